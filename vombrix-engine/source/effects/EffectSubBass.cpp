/*
 * Builds a sub-octave from the sum of channels 0 and 1 and mixes it back into both. Row changes
 * set the ramp targets and the split frequencies, which renderAudio then uses frame by frame:
 * split, sign flip, wet gain, smoothing, sum. The divider's memory is previousLow and sign, which
 * must survive from one block to the next for the halving to continue across block edges.
 */
#include "effects/EffectSubBass.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param subBassRows[] = {
    Effect::moduleRow("EffectSubBass"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Max Freq", "Hz", 35, 0.5, 560, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Tone", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Dry", "dB", -100, 1.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.7937, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectSubBass> registrar("EffectSubBass");

float cube(double v)
{
    // The wet default of 0.7937 gives 0.5, about -6 dB.
    return static_cast<float>(v * v * v);
}
} // namespace

EffectSubBass::EffectSubBass(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &maxFreqRow,
                             &toneRow,         &dryRow, &wetRow, &mixRow};
    addRamp(dry);
    addRamp(wet);
    initParams(subBassRows, storage);
}

void EffectSubBass::parameterChanged(int row)
{
    switch (row)
    {
    case RowMaxFreq:
    case RowTone:
        // The splits need the sample rate; a change made before there is a context is picked up by
        // initAudio.
        if (context != nullptr)
            updateSplits();
        break;
    case RowMix:
    {
        const float m = static_cast<float>(mixRow);
        // The curves meet at the middle, where both factors are 1 (1.414 - 1.656 * 0.25). At 0.25
        // dry is about 1.31 and wet 0.5; at either end one factor is 1.414 and the other 0. Both
        // targets are renewed because Mix scales both levels.
        if (m <= 0.5f)
        {
            dryFactor = 1.414f - 1.656f * m * m;
            wetFactor = 2.0f * m;
        }
        else
        {
            const float a = 1.0f - m;
            dryFactor = 2.0f * a;
            wetFactor = 1.414f - 1.656f * a * a;
        }
        dry.target = cube(dryRow) * dryFactor;
        wet.target = cube(wetRow) * wetFactor;
        break;
    }
    case RowDry:
        dry.target = cube(dryRow) * dryFactor;
        break;
    case RowWet:
        wet.target = cube(wetRow) * wetFactor;
        break;
    default:
        break;
    }
}

void EffectSubBass::updateSplits() noexcept
{
    // Split frequencies are given as a fraction of the sample rate.
    const float t = context->invSampleRate;
    // The band that feeds the divider: 35 .. 560 Hz.
    input.setFrequency(static_cast<float>(35.0 * std::exp(2.77259 * maxFreqRow)) * t);
    // The smoothing of the divided signal: about 45 Hz at 0 %, 122 Hz at 50 %.
    const double hz = 35.0 * std::exp(8.0 * toneRow * toneRow * toneRow + 0.25);
    // The cap matters at high Tone: 100 % asks for about 134 kHz, which is held at half the sample
    // rate.
    tone.setFrequency(std::min(static_cast<float>(hz) * t, 0.5f));
}

void EffectSubBass::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.5);
    if (context != nullptr)
        updateSplits();
    input.reset();
    tone.reset();
    previousLow = 0.0f;
    sign = 1.0f;
}

void EffectSubBass::wake()
{
    // With the last value at zero, the first positive sample counts as a crossing, so a new sound
    // begins with the sign at -1.
    previousLow = 0.0f;
    sign = 1.0f;
}

void EffectSubBass::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2)
        return;
    // A channel that was silent holds zeros; both carry the sub-octave from here on.
    bus->activeMask |= 3u;
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    for (int k = 0; k < frames; ++k)
    {
        // Reads both channels before they are overwritten below.
        const float g = input.process(left[k] + 1e-8f + right[k]).low();
        // Every upward zero crossing flips the sign: every second cycle inverted halves the
        // frequency.
        if (g > 0.0f && previousLow <= 0.0f)
            sign = -sign;
        previousLow = g;
        // The wet gain and the sign are applied ahead of the tone split, so it also smooths the
        // kinks that the flips leave. A 100 Hz tone repeats its inverted and upright pair 50 times
        // a second.
        const float s = wet.next() * g * sign;
        const float c = tone.process(s).low();
        const float d = dry.next();
        left[k] = d * left[k] + c;
        right[k] = d * right[k] + c;
    }
    endTailBlock(*bus, frames, false);
}
