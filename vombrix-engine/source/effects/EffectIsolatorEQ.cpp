/*
 * Splits two channels into three bands and adds them back together with a gliding gain for each
 * band. Level changes set ramp targets at once, while frequency changes only raise a counter. The
 * next rendered block notices that the counter moved and computes the split coefficients once,
 * however many changes came in between. Each sample then passes the high split, whose low branch
 * feeds the low split.
 */
#include "effects/EffectIsolatorEQ.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param isolatorRows[] = {
    Effect::moduleRow("EffectIsolatorEQ"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Low", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mid", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"High", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Low Freq", "Hz", 25, 0.33333, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Freq", "Hz", 25, 0.66667, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectIsolatorEQ> registrar("EffectIsolatorEQ");

// 25 .. 25000 Hz, as f T limited below the Nyquist frequency.
float splitFrequency(double v, float samplePeriod)
{
    // The default 0.33333 gives 25 * e^2.3026, about 250 Hz, and 0.66667 gives about 2500 Hz. At
    // 48 kHz the top value would be 25000 / 48000 = 0.52, so it is held at 0.49.
    return std::min(static_cast<float>(25.0 * std::exp(6.907755 * v)) * samplePeriod, 0.49f);
}
} // namespace

EffectIsolatorEQ::EffectIsolatorEQ(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,  nullptr,     &lowRow,
                             &midRow,          &highRow, &lowFreqRow, &highFreqRow};
    addRamp(low);
    addRamp(mid);
    addRamp(high);
    initParams(isolatorRows, storage);
}

void EffectIsolatorEQ::parameterChanged(int row)
{
    switch (row)
    {
    case RowLow:
        // The level is squared: 50 % gives 0.0625, a quarter of the 0.25 that stands for unity.
        low.target = static_cast<float>(0.25 * lowRow * lowRow);
        break;
    case RowMid:
        mid.target = static_cast<float>(0.25 * midRow * midRow);
        break;
    case RowHigh:
        high.target = static_cast<float>(0.5 * highRow * highRow);
        break;
    default:
        ++splitChanges;
        break;
    }
}

void EffectIsolatorEQ::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    for (int c = 0; c < 2; ++c)
    {
        highSplit[c].reset();
        lowSplit[c].reset();
    }
    // Makes the counters differ, so the first block computes coefficients for the new sample rate
    // even if no row has changed.
    splitsSeen = splitChanges - 1;
}

void EffectIsolatorEQ::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (splitsSeen != splitChanges)
    {
        splitsSeen = splitChanges;
        const float t = context != nullptr ? context->invSampleRate : 1.0f / 44100.0f;
        const AllpassSplit::Coefficients hi = AllpassSplit::coefficientsFor(splitFrequency(highFreqRow, t));
        const AllpassSplit::Coefficients lo = AllpassSplit::coefficientsFor(splitFrequency(lowFreqRow, t));
        for (int c = 0; c < 2; ++c)
        {
            highSplit[c].setCoefficients(hi);
            lowSplit[c].setCoefficients(lo);
        }
    }
    // Effect buses always carry eight channels; the first two are processed together.
    if (bus->numChannels < 2)
        return;
    float* const x[2] = {bus->channels[0], bus->channels[1]};
    for (int k = 0; k < frames; ++k)
    {
        // Advanced once per sample, outside the channel loop. Inside it the ramps would run twice
        // as fast and the two channels would get different gains.
        const float gl = low.next(), gm = mid.next(), gh = high.next();
        for (int c = 0; c < 2; ++c)
        {
            const AllpassSplit::Branches h = highSplit[c].process(x[c][k] + 1e-8f);
            // The low split sees only what the high split left below its frequency, so mid and low
            // are both cut from that part.
            const AllpassSplit::Branches l = lowSplit[c].process(h.low());
            x[c][k] = gh * h.high() + gm * l.high() + gl * l.low();
        }
    }
    endTailBlock(*bus, frames, false);
}
