#pragma once

#include "filters/ElementLaws.h"

#include <cmath>

// Coefficient forms the per-voice filters share. Each is computed once per block from a row
// value and its destination slot; none is evaluated per sample.
namespace FilterCoefficients
{
constexpr float twoPi = 6.28318530717958647692f;

// 1250^x, the cutoff law without its 20 Hz: elements multiply it by their own constant (20·dt,
// 10·dt, 20π·dt). The exponent is bounded so that no amount of modulation reaches infinity.
inline float cutoffRatio(float x)
{
    return std::exp(ElementLaws::boundedExponent(x, 10.0f) * 7.1309f);
}

// One-pole low-pass coefficient for a normalised frequency w (cycles per sample): a polynomial
// fit of 1 - e^(-2πw), exactly 1 from w = 0.548 on.
inline float onePoleLow(float w)
{
    return w >= 0.548f ? 1.0f : w * (twoPi + 18.0f * (w * w - w));
}

// Damping of the two-pole filters from the resonance r and its slot: 0.05 at full resonance,
// 2 at none; a slot that pushes past either end (or a value that is not a number) stays there.
inline float twoPoleDamping(float resonance)
{
    const float r = 1.0f - resonance;
    if (!(r >= 0.0f))
        return 0.05f;
    if (r > 1.0f)
        return 2.0f;
    return 0.05f + 1.95f * r * r;
}

// The results of a costly law kept with the inputs they came from, so the next voice or block
// with the same inputs skips the exponentials. Voices render one after another.
struct Memo
{
    float key[3] = {-1.0e30f, 0.0f, 0.0f};
    float value[4] = {};

    // True when the memo holds these inputs; otherwise takes them (the caller then fills value).
    bool holds(float a, float b = 0.0f, float c = 0.0f)
    {
        if (key[0] == a && key[1] == b && key[2] == c)
            return true;
        key[0] = a;
        key[1] = b;
        key[2] = c;
        return false;
    }
};

// Clamp to 0..1; a value that is not a number becomes 0.
inline float unit(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    return x < 1.0f ? x : 1.0f;
}
} // namespace FilterCoefficients
