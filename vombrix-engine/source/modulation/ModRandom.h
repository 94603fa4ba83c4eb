#pragma once

#include "audio/RandomGenerator.h"

#include <cstdint>

// The draws of generators, routings and per-voice elements, in the range of the C library's rand
// (0 .. 2^31 - 1). They come from the drawing part's own stream in its note (RandomStreams), which
// the caller passes: the C library's rand takes a lock on some platforms, which the audio thread
// must never wait on, and shares one state with the whole process.
namespace ModRandom
{
inline int32_t next(RandomGenerator& random)
{
    return random.next();
}

// A bipolar draw in -1..1 (rand · 2^-30 - 1) and a unipolar one in 0..1 (rand · 2^-31).
inline float bipolar(RandomGenerator& random)
{
    return static_cast<float>(next(random) * (1.0 / 1073741824.0) - 1.0);
}
inline float unipolar(RandomGenerator& random)
{
    return static_cast<float>(next(random) * (1.0 / 2147483648.0));
}
} // namespace ModRandom
