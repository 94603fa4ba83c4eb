/*
 * Adds a voice's signal to one of the instrument's buses and leaves the voice's own audio as it
 * is. initAudio must have found the context and the instrument, or render sends nothing. Each
 * block works out a send gain from level, modulation and, if chosen, volume and pan, then ramps to
 * it from the gains kept in the voice's state. The ramp is multiplied by the voice's own fade
 * where there is one, and the result is mixed into the bus or starts a bus channel that is still
 * inactive.
 */
#include "filters/FilterSend.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/VectorMath.h"
#include "audio/Voice.h"
#include "filters/ElementLaws.h"
#include "state/ModuleFactory.h"

#include <algorithm>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterSend"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Output", nullptr, -999, 0, 999, 0, 1, Param::Int, 8, nullptr, nullptr},
    {"Send Level", "dB", -100, 0.5, 12.04, Param::ModSpecial, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Scaling", nullptr, 0, 2, 2, 0, 1, Param::Int, 0, "None|Volume|Volume+Pan", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterSend> reg("FilterSend");
} // namespace

FilterSend::FilterSend(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &output, &sendLevel, &scaling};
    initParams(elementRows, storage);
}

void FilterSend::initAudio(Context* audioContext, int)
{
    context = audioContext;
    instrument = parent != nullptr ? dynamic_cast<Instrument*>(parent->parent) : nullptr;
}

void FilterSend::init(FilterState* state, VoiceInfo* voice, float)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->levelSlot = 1.0f;
    // Negative means that nothing has been sent yet, so the first block starts at its target gain
    // instead of ramping up to it.
    s->last = -1.0f;
    // Null for any other kind of VoiceInfo; render then leaves out volume, pan and fade.
    s->voice = dynamic_cast<Voice*>(voice);
}

void FilterSend::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    if (isBypassed())
    {
        s->levelSlot = 0.0f;
        s->last = 0.0f;
        return;
    }
    const float slot = s->levelSlot;
    s->levelSlot = 1.0f;
    if (count <= 0 || instrument == nullptr || context == nullptr)
        return;
    // A zero, negative or NaN slot gives silence, not an inverted signal.
    float b = slot > 0.0f ? ElementLaws::levelGain(static_cast<float>(sendLevel)) * slot : 0.0f;
    Bus* bus = instrument->getBus(output, b);
    if (bus == nullptr || bus->numChannels < 1)
        return;
    const Voice* voice = s->voice;
    if (scaling != None && voice != nullptr)
    {
        const float groupGain = voice->group != nullptr ? voice->group->volumeGain : 1.0f;
        b = b * voice->volumeGain() * 1.414f * groupGain;
    }
    // Silent before and silent now: returning here leaves the bus channels unmarked.
    if (s->last == 0.0f && b == 0.0f)
        return;
    float left = b, right = b;
    const float pan = voice != nullptr ? voice->panPosition() : 0.5f;
    if (scaling == VolumePan && pan != 0.5f)
    {
        // Left and right are both 1 at the centre, so skipping this for pan 0.5 causes no jump.
        // Pan 0 gives 1.414 and 0; pan 0.25 gives about 1.28 and 0.57.
        const float h = 1.1715711f * (pan - pan * pan);
        left = (1.4142135f - 1.4142135f * pan + h) * b;
        right = (1.4142135f * pan + h) * b;
    }
    // The first block sends at its gains; later blocks ramp to them from the last ones.
    float startB = b, startL = left, startR = right;
    if (s->last >= 0.0f)
    {
        startB = s->last;
        startL = s->lastLeft;
        startR = s->lastRight;
    }
    const float inv = 1.0f / static_cast<float>(count);
    // Index 0 is the plain send gain, 1 left and 2 right. Going from 0.2 to 0.6 in 32 frames takes
    // steps of 0.0125, so the last frame has 0.5875 and the next block begins at 0.6.
    const float steps[3] = {(b - startB) * inv, (left - startL) * inv, (right - startR) * inv};
    const float starts[3] = {startB, startL, startR};
    // The targets are stored, not the ramp's summed end values, so rounding errors don't build up
    // across blocks.
    s->last = b;
    s->lastLeft = left;
    s->lastRight = right;

    // The voice's own mix fades it out (or in); the send goes the same way.
    float fade[config::renderBlockSize];
    bool fading = false;
    // The length test protects the fixed-size fade array.
    if (voice != nullptr && count <= config::renderBlockSize)
    {
        const Voice::SpanFade f = voice->spanFade(count);
        fading = !f.flat();
        if (fading)
            f.fill(fade, count);
    }

    const int voiceChannels = std::clamp(channelCount, 1, config::busChannels);
    // A mono voice counts as two channels here, but the bus sets the limit: a one-channel bus
    // receives only the voice's first channel.
    const int n = std::min(std::max(voiceChannels, 2), bus->numChannels);
    const int offset = context->renderOffset;
    for (int c = 0; c < n; ++c)
    {
        // Bus channel 1 takes the left gain (the send gain on a one-channel bus), channel 2 the
        // right, the rest the send gain; a mono voice feeds the first two from its one channel.
        const int g = bus->numChannels == 1 || c > 1 ? 0 : c + 1;
        const float* in = channels[voiceChannels == 1 ? 0 : c];
        float* out = bus->channels[c] + offset;
        const uint32_t bit = 1u << c;
        // Must be read before the bit is set. An inactive channel is overwritten, as its old
        // contents don't belong to the mix; an active one is added to.
        const bool active = (bus->activeMask & bit) != 0;
        bus->activeMask |= bit;
        if (fading)
        {
            for (int i = 0; i < count; ++i)
            {
                const float x = in[i] * ((starts[g] + static_cast<float>(i) * steps[g]) * fade[i]);
                out[i] = active ? out[i] + x : x;
            }
        }
        else if (active)
            VectorMath::mix(out, in, count, starts[g], steps[g]);
        else
            VectorMath::copy(out, in, count, starts[g], steps[g]);
    }
}
