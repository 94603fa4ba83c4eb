/*
 * Registers two small test filters by module name, each constructor tying a parameter table to
 * member addresses. The probe's init creates the per-voice state that its render needs; render
 * scales the audio in place, records the gain and cutoff it used, then returns the modulation
 * slots to neutral. The tone only carries parameters.
 */
#include "filters/TestElements.h"

#include "state/ModuleFactory.h"

namespace
{
const Param probeRows[] = {
    Filter::moduleRow("FilterTestProbe"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Level", "dB", 0, ElementLaws::unityLevel, 12.04, Param::ModSpecial, 1, Param::Normalised, 6, nullptr,
     nullptr},
    {"Cutoff", "Hz", 20, 0.549, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mode", nullptr, 0, 0, 3, Param::ModTargetPlain, 1, Param::Int, 0, "A|B|C|D", nullptr},
    {"Steps", nullptr, 0, 0, 8, 0, 1, Param::Int, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
const Param toneRows[] = {
    Filter::moduleRow("FilterTestTone"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Tune", "semi", -36, 0.5, 36, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Shape", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};

ModuleRegistrar<FilterTestProbe> probeReg("FilterTestProbe");
ModuleRegistrar<FilterTestTone> toneReg("FilterTestTone");
} // namespace

FilterTestProbe::FilterTestProbe(Module* parent) : Filter(parent)
{
    // Entries pair by position with probeRows, so the two change together, as does the Row enum:
    // level is index 3, RowLevel.
    void* const storage[] = {&typeName, &bypass, nullptr, &level, &cutoff, &mode, &steps};
    initParams(probeRows, storage);
}

void FilterTestProbe::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    // render multiplies by this slot, so it rests at 1; 0 would silence the first block.
    s->slots[SlotLevel] = 1.0f;
    period = samplePeriod;
}

void FilterTestProbe::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    if (isBypassed())
    {
        // Reset here too, so modulation written during bypass cannot leak into a later block.
        s->slots[SlotLevel] = 1.0f;
        s->slots[SlotCutoff] = 0.0f;
        s->slots[SlotMode] = 0.0f;
        return;
    }
    const float gain = ElementLaws::levelGain(static_cast<float>(level)) * s->slots[SlotLevel];
    s->lastGain = gain;
    // The slot is added before conversion to hertz: 0.549 with a slot of 0.1 converts 0.649. The
    // audio is not filtered by it.
    s->lastCutoff = ElementLaws::cutoffHz(static_cast<float>(cutoff) + s->slots[SlotCutoff]);
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < count; ++i)
            channels[c][i] *= gain;
    s->slots[SlotLevel] = 1.0f;
    s->slots[SlotCutoff] = 0.0f;
    s->slots[SlotMode] = 0.0f;
}

FilterTestTone::FilterTestTone(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &tune, &shape};
    initParams(toneRows, storage);
}
