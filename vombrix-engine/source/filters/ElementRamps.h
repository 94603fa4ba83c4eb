#pragma once

#include "state/EngineConfig.h"

#include <cmath>

// Per-block helpers of the per-voice elements: linear ramps of values that would click when they
// jump, the denormal guard of recursive states, and the two-times oversampling reduction. All
// are plain records that live inside an element's per-voice state.

// A value ramped linearly within each block. `current` holds the value where the next block
// starts; an element marks "no previous value" with a value its law cannot produce, and the
// first block then starts at its target.
struct LinearRamp
{
    float current;
    float step;

    // Block ramp: reaches `target` at the end of this block of `count` frames. Returns the start.
    float beginBlock(float target, int count, float unsetMarker)
    {
        const float start = current == unsetMarker ? target : current;
        step = count > 0 ? (target - start) / static_cast<float>(count) : 0.0f;
        current = count > 0 ? target : start;
        return start;
    }

    // 64-frame ramp: moves a 64th of the gap per frame whatever the block length, so a shorter
    // block stops part way and the next block continues from there. Returns the start.
    float begin64(float target, int count, float unsetMarker)
    {
        const float start = current == unsetMarker ? target : current;
        step = (target - start) * (1.0f / static_cast<float>(config::renderBlockSize));
        current = start + step * static_cast<float>(count);
        return start;
    }
};

// Sets every state whose magnitude is not above 1e-8 to exactly 0, so that decaying feedback
// never reaches denormal range. Run at the end of every block, also for blocks of 0 frames.
inline void flushDenormals(float* states, int n)
{
    // Without a branch, so that a channel's states are flushed a vector at a time.
    for (int i = 0; i < n; ++i)
        states[i] = std::fabs(states[i]) <= 1e-8f ? 0.0f : states[i];
}

// Added to the input of a feedback path on every sample by filters that do not flush.
constexpr float denormalOffset = 1e-8f;

// Reduces two sub-samples to one output sample through two first-order allpass sections run at
// the input rate (coefficients 0.682 and 0.208), one state each per channel.
struct TwoTimesReducer
{
    static constexpr float coeffA = 0.682f;
    static constexpr float coeffB = 0.208f;

    float stateA[config::busChannels];
    float stateB[config::busChannels];

    static float section(float coeff, float x, float& s)
    {
        const float y = coeff * x + s;
        s = x - coeff * y;
        return y;
    }
    // The sum of both sections (callers that want half of it scale it).
    float reduce(int channel, float a, float b)
    {
        return section(coeffA, a, stateA[channel]) + section(coeffB, b, stateB[channel]);
    }
};
