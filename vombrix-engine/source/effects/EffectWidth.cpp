/*
 * Delays and trims channel 1 while leaving channel 0 as it is, which sets the two sides apart in
 * time. parameterChanged keeps the delay in seconds, and renderAudio converts it to frames on each
 * block. The circular line and its write position carry the sound across blocks, so initAudio must
 * size the line before rendering.
 */
#include "effects/EffectWidth.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param widthRows[] = {
    Effect::moduleRow("EffectWidth"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Delay", "ms", 0, 0.5, 100, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Trim", "dB", -6, 0.5, 6, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectWidth> registrar("EffectWidth");

// The line holds 110 ms: the longest delay (100 ms) with room to spare; it is also the tail.
constexpr double lineSeconds = 0.11;
} // namespace

EffectWidth::EffectWidth(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &delay, &trim};
    initParams(widthRows, storage);
}

void EffectWidth::parameterChanged(int row)
{
    if (row == RowDelay)
    {
        const float d = static_cast<float>(unitValue(delay));
        // The square gives finer control of short delays: the middle of the row is 25 ms, not 50.
        delaySeconds = 0.1f * d * d;
    }
    else if (row == RowTrim)
        trimGain = static_cast<float>(std::exp((unitValue(trim) - 0.5) * 1.38629));
}

void EffectWidth::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    const int length = std::max(1, static_cast<int>(sr * lineSeconds));
    // The tail lasts as long as the line, which covers the longest delay.
    tailLength = length;
    line.init(length, 0);
}

void EffectWidth::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    const int length = line.length;
    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    // Truncated, and always inside the line (the longest delay is 100 of its 110 ms).
    const int d = std::min(static_cast<int>(delaySeconds * sr), length - 1);
    float* right = bus->channels[1];
    float* buffer = line.buffer;
    int write = line.writePos;
    // From 0.5 to 2, with 1 at the middle of the row.
    const float g = trimGain;
    for (int k = 0; k < frames; ++k)
    {
        // Writing moves downwards, so older samples lie at higher indices. The write comes before
        // the read, so a delay of 0 returns the current sample.
        if (--write < 0)
            write = length - 1;
        buffer[write] = right[k];
        int read = write + d;
        // As d is below the length, one subtraction is enough: 4000 + 1102 in a line of 4851 wraps
        // to 251.
        if (read >= length)
            read -= length;
        right[k] = buffer[read] * g;
    }
    line.writePos = write;
    endTailBlock(*bus, frames, false);
}
