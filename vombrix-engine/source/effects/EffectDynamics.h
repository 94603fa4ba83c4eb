#pragma once

#include "audio/Bus.h"
#include "state/EngineConfig.h"
#include "state/Module.h"

#include <algorithm>
#include <cmath>

// What the dynamics and envelope effects (compressors, limiter, transient shaper, envelope
// follower) share: the exponential-decay coefficient of their envelopes, the two allpass
// detectors that catch the peaks a sampled waveform hides between its samples, and the meter
// they report gain reduction to.
namespace EffectDynamics
{
// Fraction of the remaining distance an envelope moves per sample at `rate` (1/s):
// 1 - exp(-rate T).
inline float rateCoefficient(double rate, double samplePeriod) noexcept
{
    return static_cast<float>(1.0 - std::exp(-rate * samplePeriod));
}

// A phase-shifted copy of a signal peaks where the signal itself lies between two samples, so
// the detectors look at the signal and at one or two first-order allpass outputs: y = s - a x;
// s = a y + x. The two corners (42 and 280 Hz) make the pair reach the crest of low and high
// notes alike.
struct Allpass
{
    float state = 0.0f;

    float process(float x, float a) noexcept
    {
        const float y = state - a * x;
        state = a * y + x;
        return y;
    }
};

inline float allpass42Coefficient(float samplePeriod) noexcept
{
    return 1.0f - 263.886f * samplePeriod;
}
inline float allpass280Coefficient(float samplePeriod) noexcept
{
    return 1.0f - 1759.24f * samplePeriod;
}

// Channels 0 and 1 of a bus, which the dynamics effects work on. A bus of one channel gets a
// silent right channel whose output goes nowhere.
struct Channels
{
    explicit Channels(Bus& bus) noexcept
    {
        left = bus.numChannels >= 1 ? bus.channels[0] : spareLeft;
        right = bus.numChannels >= 2 ? bus.channels[1] : spareRight;
        if (bus.numChannels < 1)
            std::fill(spareLeft, spareLeft + config::renderBlockSize, 0.0f);
        if (bus.numChannels < 2)
            std::fill(spareRight, spareRight + config::renderBlockSize, 0.0f);
    }
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

    float* left;
    float* right;
    float spareLeft[config::renderBlockSize];
    float spareRight[config::renderBlockSize];
};

// Channel c of a bus to read from, or a silent block when the channel holds no signal (the
// inactive channels of an output bus hold stale samples).
inline const float* readChannel(const Bus& bus, int c) noexcept
{
    static const float silent[config::renderBlockSize] = {};
    return c < bus.numChannels && (bus.activeMask & (1u << c)) ? bus.channels[c] : silent;
}

// The gain reduction a dynamics effect shows on its meter: 1 - gain, 0 for none. A module
// without a level meter writes nothing.
inline void writeMeter(Module& module, double reduction) noexcept
{
    if (module.meter == nullptr)
        return;
    int count = 0;
    double* levels = module.meter->levelValues(count);
    if (levels != nullptr && count > 0)
        levels[0] = reduction;
}
} // namespace EffectDynamics
