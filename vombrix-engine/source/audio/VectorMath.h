#pragma once

// Block functions on float buffers. The loops are plain enough for the compiler to vectorise;
// a step of 0 takes the scalar fast paths (plain copy or add, zeroing, or a constant scale).
struct VectorMath
{
    // Zeroes n floats.
    static void clear(float* dest, int n) noexcept;
    // Largest magnitude of n floats; 0 for n < 1.
    static float peakLevel(const float* src, int n) noexcept;
    // dest = src * gain for n samples, gain changing by step after every sample. Returns the
    // gain after the last sample.
    static float copy(float* dest, const float* src, int n, float gain, float step) noexcept;
    // dest += src * gain, with the same ramp as copy.
    static float mix(float* dest, const float* src, int n, float gain, float step) noexcept;
};
