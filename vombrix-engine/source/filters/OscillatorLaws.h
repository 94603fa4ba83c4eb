#pragma once

// Level laws of the oscillators' level rows: x is the row value times (or plus) its slot.
namespace OscillatorLaws
{
// Hz at the bottom of a "Tune" row (three octaves below its centre) at pitch 0.
constexpr float tuneBase = 32.703197f;

// Analog oscillator levels: 0.5·x², topping out at 0.5.
inline float analogLevel(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    return x >= 1.0f ? 0.5f : 0.5f * x * x;
}

// Super and sine oscillator levels: x², topping out at 1.
inline float squareLevel(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    return x > 1.0f ? 1.0f : x * x;
}
} // namespace OscillatorLaws
