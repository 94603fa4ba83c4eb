#pragma once

#include "effects/DelayLine.h"

// The modulated delay of the chorus, the flanger and the rotary speaker's horn: a ring whose
// write position moves downwards with one guard slot past its end, read by DelayMod taps that
// glide. A tap's modulation is worked out once per block: it gets a speed that brings it to the
// block's target delay by the block's end, and then moves by that speed twice per output sample
// with an interpolated read after each move. The delay therefore changes smoothly inside the
// block however the target jumps, and the speed limits keep it inside the ring.
namespace GlidingTap
{
// Writes the newest sample. The position moves down first; when it wraps from 0 to the top, the
// sample at 0 is copied into the guard slot, so that a read at the top slot interpolates toward
// the sample that came before it.
inline void write(DelayLine& line, float x) noexcept
{
    if (line.writePos == 0)
    {
        line.buffer[line.length] = line.buffer[0];
        line.writePos = line.length - 1;
    }
    else
        --line.writePos;
    line.buffer[line.writePos] = x;
}

// The tap's delay in samples behind the write position.
inline float delay(const DelayMod& tap) noexcept
{
    int slots = tap.readPos - tap.line->writePos;
    if (slots < 0)
        slots += tap.line->length;
    return static_cast<float>(slots) + tap.fraction;
}

// Sets the tap's speed (DelayMod's 0.5 at rest) so that it arrives at `target` samples after
// `frames` more samples. The write position adds one sample of delay per sample and the tap's
// two moves take 2 x speed away, so a speed of 0.5 holds the delay; 0.25 .. 1 lets the delay
// grow by at most half a sample and shrink by at most one sample per sample.
inline void glideTo(DelayMod& tap, float target, int frames) noexcept
{
    const float speed = 0.5f + (delay(tap) - target) * 0.5f / static_cast<float>(frames);
    // Written so that a target that is not a number holds the tap back too.
    tap.half = speed > 0.25f ? (speed < 1.0f ? speed : 1.0f) : 0.25f;
}

// One output sample of the tap: two moves, each followed by a linear read; the sum of both reads
// (about twice the line's level).
inline float read(DelayMod& tap) noexcept
{
    float sum = 0.0f;
    for (int move = 0; move < 2; ++move)
    {
        tap.fraction -= tap.half;
        if (tap.fraction < 0.0f)
        {
            tap.fraction += 1.0f;
            if (--tap.readPos < 0)
                tap.readPos = tap.line->length - 1;
        }
        const float* at = tap.buffer + tap.readPos;
        sum += at[0] + (at[1] - at[0]) * tap.fraction;
    }
    return sum;
}
} // namespace GlidingTap
