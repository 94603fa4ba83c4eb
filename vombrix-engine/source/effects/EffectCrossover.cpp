#include "effects/EffectCrossover.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "audio/VectorMath.h"
#include "effects/EffectBus.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param crossoverRows[] = {
    Effect::moduleRow("EffectCrossover"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Low Freq", "Hz", 50, 0.5, 800, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Freq", "Hz", 500, 0.5, 8000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Slope", nullptr, 0, 1, 2, 0, 1, Param::Int, 0, "6 dB/oct|12 dB/oct|24 dB/oct", nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectCrossover> registrar("EffectCrossover");

// The network's input scale: low and mid come out at unity, high at half.
constexpr float inputScale = 0.25f;
} // namespace

EffectCrossover::EffectCrossover(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &lowFreqRow, &highFreqRow, &slope};
    initParams(crossoverRows, storage);
}

void EffectCrossover::parameterChanged(int row)
{
    if (row == RowLowFreq)
        coefficients.setLow(static_cast<float>(50.0 * std::exp(2.7726 * lowFreqRow)) * samplePeriod);
    else if (row == RowHighFreq)
        coefficients.setHigh(static_cast<float>(500.0 * std::exp(2.7726 * highFreqRow)) * samplePeriod);
}

void EffectCrossover::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    if (context != nullptr && context->invSampleRate != samplePeriod)
    {
        samplePeriod = context->invSampleRate;
        parameterChanged(RowLowFreq);
        parameterChanged(RowHighFreq);
    }
    slopeInUse = -1;
}

void EffectCrossover::renderAudio(Bus* bus, int frames)
{
    const int channels = std::min(bus->numChannels, 2);
    bool woke = false;
    if ((bus->activeMask & 3u) != 0)
    {
        woke = tailCountdown < 0;
        tailCountdown = tailLength;
    }
    else
    {
        if (tailCountdown < 0)
            return;
        tailCountdown -= frames;
    }
    // The low band is this bus's signal from here on, ringing out included.
    bus->activeMask |= channels >= 2 ? 3u : (channels == 1 ? 1u : 0u);

    if (slope != slopeInUse)
    {
        for (BandNetwork& n : network)
            n.reset();
        slopeInUse = slope;
    }

    // Mid goes to the bus after this one in the list, high to the one after that, either of
    // them to the default output where the list ends (the instrument's lookup by Output number
    // falls back there, and gives the instrument's volume for it). Neither is ever this bus.
    Bus* destinations[2] = {};
    float targets[2] = {1.0f, 1.0f};
    if (EffectBus* own = getBus(); own != nullptr && getInstrument() != nullptr)
    {
        destinations[0] = getInstrument()->getBus(own->ownNumber - 1, targets[0]);
        destinations[1] = getInstrument()->getBus(own->ownNumber - 2, targets[1]);
    }
    // A destination takes the activity of the channels it has; channels it already carries get
    // the band added, the others are written (and channels it gains beyond the two the bands
    // fill hold zeros).
    Road roads[2];
    const int at = getBlockFrame();
    for (int d = 0; d < 2; ++d)
    {
        // Like the buses' mix: a band that starts sounding starts at its gain, later changes ramp.
        if (woke)
            roadGain[d] = targets[d];
        roads[d].gain = roadGain[d];
        roads[d].step = Bus::rampStep(roads[d].gain, targets[d]);
        // Stepped frame by frame, as the mix steps it.
        float reached = roads[d].gain;
        for (int k = 0; k < frames; ++k)
            reached += roads[d].step;
        roadGain[d] = reached;
        Bus* dest = destinations[d];
        if (dest == nullptr || dest == bus)
            continue;
        const int has = std::min(dest->numChannels, 32);
        const uint32_t reach = has >= 32 ? 0xFFFFFFFFu : (1u << has) - 1u;
        const uint32_t bits = bus->activeMask & reach;
        for (int c = 0; c < has; ++c)
        {
            const uint32_t bit = 1u << c;
            if (!(bits & bit))
                continue;
            const bool active = (dest->activeMask & bit) != 0;
            if (c < channels)
            {
                roads[d].channel[c] = dest->channels[c] + at;
                roads[d].add[c] = active;
            }
            else if (!active)
                VectorMath::clear(dest->channels[c] + at, frames);
            dest->activeMask |= bit;
        }
    }

    switch (slopeInUse)
    {
    case BandNetwork::Slope6:
        split<BandNetwork::Slope6>(*bus, channels, frames, roads[0], roads[1]);
        break;
    case BandNetwork::Slope12:
        split<BandNetwork::Slope12>(*bus, channels, frames, roads[0], roads[1]);
        break;
    default:
        split<BandNetwork::Slope24>(*bus, channels, frames, roads[0], roads[1]);
        break;
    }
}

template <int slope>
void EffectCrossover::split(Bus& bus, int channels, int frames, const Road& mid, const Road& high) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        BandNetwork& n = network[c];
        n.takeSplits(coefficients);
        float* x = bus.channels[c];
        float* m = mid.channel[c];
        float* h = high.channel[c];
        // When mid and high share a destination (both at the default output), mid is written
        // first and high added to it.
        const bool am = mid.add[c];
        const bool ah = high.add[c] || (m != nullptr && m == h);
        float gm = mid.gain, gh = high.gain;
        for (int k = 0; k < frames; ++k)
        {
            const BandNetwork::Bands b = n.process<slope>(x[k], inputScale, coefficients);
            x[k] = b.low;
            if (m != nullptr)
                m[k] = am ? m[k] + b.mid * gm : b.mid * gm;
            if (h != nullptr)
                h[k] = ah ? h[k] + 2.0f * b.high * gh : 2.0f * b.high * gh;
            gm += mid.step;
            gh += high.step;
        }
    }
}
