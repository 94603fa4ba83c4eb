#pragma once

#include <cmath>

// Value laws shared by the per-voice elements and generators. Row values v are normalised
// (0..1); s is the sum a destination slot received from modulation. The exponents are bounded
// so that no amount of modulation can drive a law to infinity.
namespace ElementLaws
{
constexpr double cutoffOctaveSpan = 10.287712379549449; // log2(1250): octaves of a full cutoff sweep
constexpr float unityLevel = 0.629961f;                 // the level row value of gain 1

inline float boundedExponent(float x, float limit)
{
    if (!(x > -limit)) // also catches NaN
        return -limit;
    return x < limit ? x : limit;
}

// Cutoff in Hz: 20 Hz at 0, 25 kHz at 1.
inline float cutoffHz(float vs)
{
    return 20.0f * std::exp(boundedExponent(vs, 10.0f) * 7.1309f);
}

// Damping of the two-pole filters: 2 at resonance 0, 0.05 at resonance 1.
inline float resonanceDamping(float r)
{
    const float o = 1.0f - r;
    return 0.05f + 1.95f * o * o;
}

// Element level: 4·v³, unity at 0.629961, +12 dB at 1.
inline float levelGain(float v)
{
    if (!(v > -4.0f))
        v = -4.0f;
    if (v > 4.0f)
        v = 4.0f;
    return 4.0f * v * v * v;
}

// Envelope and modulation times in seconds: 0.00928 s at 0, 16 s at 1.
inline double timeSeconds(double v)
{
    if (!(v > -10.0))
        v = -10.0;
    if (v > 10.0)
        v = 10.0;
    return std::exp(7.45228 * v - 4.67969);
}

// Oscillator frequency in cycles per sample for a "Tune" row (-36..36 semitones) with its slot
// s and the voice pitch p in octaves: 261.6 Hz at v = 0.5 and p = 0. `baseStep` is
// 32.703197 · the sample period.
inline float tuneStep(float baseStep, float v, float s, float pitch)
{
    return baseStep * std::exp2(boundedExponent(6.0f * v + s + pitch, 30.0f));
}

// Frequency coefficient of a Chamberlin state-variable filter that tunes exactly to the
// normalised frequency f (cycles per sample) at damping q.
float svfExactFreq(float f, float q);

// Equal-power crossfade gains for x in 0..1: returns the first gain, stores the second; the
// squares add to about 2 and both are 1 at x = 0.5.
float equalPowerMix(float& second, double x);
// The same with the second gain rising with the square of the position below the middle.
float equalPowerMixSquareLaw(float& second, double x);
} // namespace ElementLaws
