// Reads arbitrary text as modulation generators and routings (alone or inside a group) and runs
// them for a while as one voice would: no output may ever be other than a finite number, and
// nothing may read outside its records.
#include "audio/Context.h"
#include "audio/Group.h"
#include "modulation/Mod.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "modulation/ModSrc.h"
#include "modulation/ModVoice.h"
#include "state/EngineConfig.h"
#include "state/InstrumentText.h"
#include "state/Log.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Stands in for a playing voice, so that generators and routings can run without an engine. The
// entry point sorts the module it reads into sources and routings, prepares one generator per
// source, binds each routing to a slot array and then steps everything through 400 blocks. The
// order matters: generators are set up before the routings, which need their slots and look them
// up through the voice. In each block the generators update first, so what a routing writes into a
// generator's slots can reach that generator's update only in the next block.
class FuzzVoice : public ModVoice
{
public:
    float values[NumValues] = {0.5f,  0.5f, 0.5f,  0.2f, -0.3f, 0.1f, 0.4f,
                               -0.4f, 0.9f, -0.9f, 0.3f, 0.6f,  -0.6f};
    ModSrc generators[config::maxModSourcesPerVoice];
    int count = 0;
    ModSrc* envelope = nullptr;

    const float* modValue(Value which) override { return &values[which]; }
    // Only generators already prepared are handed out; an index outside 0 to count - 1 gives null.
    ModSrc* modGenerator(int index) override
    {
        return index >= 0 && index < count ? &generators[index] : nullptr;
    }
    int midiChannel() const override { return 5; }
    ModSrc* amplitudeEnvelope() const override { return envelope; }
    void setAmplitudeEnvelope(ModSrc* g) override { envelope = g; }
    RandomGenerator& random() override { return randomValues; }
    RandomGenerator randomValues;
};

void check(float v)
{
    if (!std::isfinite(v))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = []
    {
        setLogSink([](const char*) {});
        return true;
    }();
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<Module> module(deserialize(text.c_str(), nullptr));
    if (!module)
        return 0;

    std::vector<ModSource*> sources;
    std::vector<ModRouting*> routings;
    if (auto* s = dynamic_cast<ModSource*>(module.get()))
        sources.push_back(s);
    else if (auto* r = dynamic_cast<ModRouting*>(module.get()))
        routings.push_back(r);
    else if (auto* g = dynamic_cast<Group*>(module.get()))
    {
        for (Module* m : g->getModSources())
            if (auto* s = dynamic_cast<ModSource*>(m))
                sources.push_back(s);
        for (Module* m : g->getModRoutings())
            if (auto* r = dynamic_cast<ModRouting*>(m))
                routings.push_back(r);
    }
    else
        return 0;
    // A source's own routings go after the group's, so they are the first to be dropped when there
    // are more than 64.
    for (ModSource* s : sources)
        for (Module* m : s->modRoutings())
            routings.push_back(static_cast<ModRouting*>(m));

    Context context;
    context.sampleClock = 12345;
    context.beatPosition = 7.3;
    FuzzVoice voice;
    // One flat array holds the shared controller values, then a run of values for each MIDI
    // channel; the routings get a pointer to the start of each part.
    std::vector<float> controllers(
        config::numControllerValues + config::midiChannels * config::channelControllerValues, 0.7f);
    controllers[128] = -1.0f;
    for (ModSource* s : sources)
    {
        if (voice.count >= config::maxModSourcesPerVoice)
            break;
        voice.generators[voice.count].setInputCount(config::modSourceInputs);
        voice.generators[voice.count++].preInit(s, &context);
    }
    std::vector<Mod> mods(routings.size() < 64 ? routings.size() : 64);
    float slots[64] = {};
    for (size_t i = 0; i < mods.size(); ++i)
    {
        // Generator routings aim at their generator's slots; the rest at a scratch slot array
        // large enough for any destination index.
        float* base = slots;
        // A routing whose source was left out by the generator limit finds no match here and keeps
        // the scratch slots.
        for (int k = 0; k < voice.count; ++k)
            if (routings[i]->parent == voice.generators[k].getSource())
                base = voice.generators[k].slots();
        mods[i].init(routings[i], &voice, base, controllers.data(),
                     controllers.data() + config::numControllerValues, 64.0f / 44100.0f);
    }
    for (int k = 0; k < voice.count; ++k)
        voice.generators[k].startSegments();
    for (int block = 0; block < 400; ++block)
    {
        for (int k = 0; k < voice.count; ++k)
        {
            // Blocks 0, 3, 6 and so on advance by half a second, the others by 64 / 44100, about
            // 1.5 ms, so the 400 blocks cover some 67 seconds.
            voice.generators[k].update(block % 3 ? 64.0 / 44100.0 : 0.5, 0.003);
            check(voice.generators[k].output());
            // The jump comes after this block's check, so its effect on the output is first
            // checked in block 201, a half-second step.
            if (block == 200)
            {
                voice.generators[k].setSegmentPosition(0.0);
                voice.generators[k].setStep(voice.generators[k].getSource()->loopEnd, true);
            }
        }
        // Only the scratch slots are reset and checked; values in a generator's slots are judged
        // through its output.
        for (float& s : slots)
            s = 1.0f;
        for (Mod& m : mods)
            m.apply();
        for (float s : slots)
            check(s);
    }
    return 0;
}
