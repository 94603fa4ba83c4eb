#pragma once

#include <cstdint>

// Random numbers for generators and routings on the audio thread, in the range of the C
// library's rand (0 .. 2^31 - 1). The C library's rand takes a lock on some platforms, which the
// audio thread must never wait on, so each thread keeps its own small generator instead.
namespace ModRandom
{
inline int32_t next()
{
    thread_local uint32_t state = 0x9E3779B9u;
    // xorshift32: full period over the non-zero states, no allocation, no lock.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int32_t>(state >> 1);
}

// A bipolar draw in -1..1 (rand · 2^-30 - 1) and a unipolar one in 0..1 (rand · 2^-31).
inline float bipolar()
{
    return static_cast<float>(next() * (1.0 / 1073741824.0) - 1.0);
}
inline float unipolar()
{
    return static_cast<float>(next() * (1.0 / 2147483648.0));
}
} // namespace ModRandom
