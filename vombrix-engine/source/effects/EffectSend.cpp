/*
 * Sends two source channels to channels 0 and 1 of a bus that the owning instrument looks up on
 * each sounding block. renderAudio turns the level row into a target gain, ramps currentGain
 * towards it, writes the destination and only then clears the source if it is muted. currentGain
 * carries the ramp from block to block, and a negative tailCountdown records that silence came
 * between.
 */
#include "effects/EffectSend.h"

#include "audio/Bus.h"
#include "audio/Instrument.h"
#include "audio/VectorMath.h"
#include "state/EngineConfig.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param sendRows[] = {
    Effect::moduleRow("EffectSend"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Output", nullptr, -999, 0, 999, 0, 1, Param::Int, 8, nullptr, nullptr},
    {"Send Level", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Source Chan L", nullptr, 1, 1, 8, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Source Chan R", nullptr, 1, 2, 8, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Mute Source", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectSend> registrar("EffectSend");

// Per frame, 1/640 of the gap between the gain and its target.
constexpr float glidePerFrame = 0.0015625f;

// Source channel rows are 1-based; their range keeps them on the bus.
int channelIndex(int32_t row)
{
    return std::clamp(row, 1, config::busChannels) - 1;
}
} // namespace

EffectSend::EffectSend(Module* parent) : Effect(parent)
{
    // One pointer per row in the order of sendRows, without the end row; the null holds the place
    // of the mods row. Both lists must change together.
    void* const storage[] = {&typeNameStorage, &bypass,  nullptr,  &output,
                             &sendLevel,       &sourceL, &sourceR, &muteSource};
    initParams(sendRows, storage);
}

void EffectSend::renderAudio(Bus* bus, int frames)
{
    if (bus->activeMask == 0)
    {
        // When sound resumes the gain starts at its target.
        tailCountdown = -1;
        return;
    }
    float level = EffectLaws::sendGain(sendLevel);
    Instrument* owner = getInstrument();
    Bus* destination = owner != nullptr ? owner->getBus(output, level) : nullptr;
    if (tailCountdown < 0)
    {
        tailCountdown = 0;
        currentGain = level;
    }
    const int left = channelIndex(sourceL);
    const int right = channelIndex(sourceR);

    // With both gains at zero the destination is left alone, so a closed send does not mark its
    // channels active.
    if (destination != nullptr && currentGain + level != 0.0f)
    {
        float step = 0.0f;
        if (currentGain != level)
        {
            // A gap of 0.5 over 64 frames moves the gain by 0.05, and the next block takes its
            // step from the 0.45 left. Such steps shrink without arriving, hence the snap within
            // 0.001.
            if (std::fabs(level - currentGain) > 0.001f)
                step = (level - currentGain) * glidePerFrame;
            else
                currentGain = level;
        }
        // Both channels ramp from this one start. The end is worked out beforehand so that the
        // gain still advances when no source channel is active.
        const float start = currentGain;
        float reached = start + step * static_cast<float>(frames);
        const int outputs = std::min(destination->numChannels, 2);
        const int at = getBlockFrame();
        for (int i = 0; i < outputs; ++i)
        {
            const int s = i == 0 ? left : right;
            if (s >= bus->numChannels || !(bus->activeMask & (1u << s)))
                continue;
            const uint32_t bit = 1u << i;
            if (destination->activeMask & bit)
                reached =
                    VectorMath::mix(destination->channels[i] + at, bus->channels[s], frames, start, step);
            else
            {
                // An inactive destination channel is overwritten rather than added to, then marked
                // so that later senders mix into it.
                reached =
                    VectorMath::copy(destination->channels[i] + at, bus->channels[s], frames, start, step);
                destination->activeMask |= bit;
            }
        }
        currentGain = reached;
    }

    // Runs even without a destination. If both rows name one channel, the second pass finds its
    // bit already cleared.
    if (muteSource != 0)
        for (const int s : {left, right})
            if (s < bus->numChannels && (bus->activeMask & (1u << s)))
            {
                VectorMath::clear(bus->channels[s], frames);
                bus->activeMask &= ~(1u << s);
            }
}
