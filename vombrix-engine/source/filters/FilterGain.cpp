/*
 * Scales the channels by one gain per block, moving linearly from the previous block's gain to the
 * new one. render consumes the level slot and sets it for the next block, and State keeps the gain
 * that the next ramp starts from.
 */
#include "filters/FilterGain.h"

#include "filters/ElementLaws.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterGain"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Level", "dB", -100, 0.629960525, 12.04, Param::ModSpecial, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Invert Phase", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterGain> reg("FilterGain");
} // namespace

FilterGain::FilterGain(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &level, &invertPhase};
    initParams(elementRows, storage);
}

void FilterGain::init(FilterState* state, VoiceInfo*, float)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->levelSlot = 1.0f;
    // A negative gain means no block has played, so the first one starts at its target without a
    // ramp.
    s->last = -1.0f;
}

void FilterGain::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    if (isBypassed())
    {
        // The slot stays at 0 while bypassed: the first block back plays at gain 0 and the
        // next ramps up from there, so switching back on fades in rather than clicks.
        s->levelSlot = 0.0f;
        s->last = 0.0f;
        return;
    }
    if (count <= 0)
    {
        // An empty block resets the slot but keeps the last gain, and it must leave before the
        // division by count.
        s->levelSlot = 1.0f;
        return;
    }
    const float slot = s->levelSlot;
    const float target = slot > 0.0f ? ElementLaws::levelGain(static_cast<float>(level)) * slot : 0.0f;
    float c = s->last < 0.0f ? target : s->last;
    // From 0 to 1 over 64 samples the step is 1/64: the last sample gets 63/64 and the next block
    // starts at 1.
    float step = target != c ? (target - c) / static_cast<float>(count) : 0.0f;
    // Stored before the polarity flip, so the negative mark stays unambiguous.
    s->last = target;
    s->levelSlot = 1.0f;
    if (invertPhase != 0)
    {
        c = -c;
        step = -step;
    }
    if (step == 0.0f && std::fabs(c - 1.0f) < 0.001f)
        return;
    const int n = std::clamp(channelCount, 0, config::busChannels);
    for (int ch = 0; ch < n; ++ch)
    {
        float* __restrict x = channels[ch];
        if (step == 0.0f)
            for (int i = 0; i < count; ++i)
                x[i] *= c;
        else
            for (int i = 0; i < count; ++i)
                x[i] *= c + static_cast<float>(i) * step;
    }
}
