// One voice's modulation step at its limits: 16 generators and 64 routing records per control
// block, as a voice runs them at every 64-frame block.
#include "audio/Context.h"
#include "modulation/Mod.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "modulation/ModSrc.h"
#include "modulation/ModVoice.h"
#include "state/EngineConfig.h"
#include "state/ModuleFactory.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
// Holds the state that generators and routings reach through the ModVoice interface. modValue
// hands out an address into values without checking the index, while modGenerator answers null
// outside its range.
class BenchVoice : public ModVoice
{
public:
    float values[NumValues] = {};
    ModSrc generators[config::maxModSourcesPerVoice];
    ModSrc* envelope = nullptr;
    const float* modValue(Value which) override { return &values[which]; }
    ModSrc* modGenerator(int index) override
    {
        return index >= 0 && index < config::maxModSourcesPerVoice ? &generators[index] : nullptr;
    }
    int midiChannel() const override { return 0; }
    ModSrc* amplitudeEnvelope() const override { return envelope; }
    void setAmplitudeEnvelope(ModSrc* g) override { envelope = g; }
    RandomGenerator& random() override { return randomValues; }
    RandomGenerator randomValues;
};
} // namespace

static void modulationBlock(benchmark::State& state)
{
    const char* kinds[] = {"ModSourceADSR", "ModSourceLFO", "ModSourceStepSeq", "ModSourceCustom"};
    std::vector<std::unique_ptr<Module>> sources;
    // The kinds take turns, so sources 0, 4, 8 and so on are ADSRs. Each name must create a
    // ModSource, as the cast below is unchecked.
    for (int i = 0; i < config::maxModSourcesPerVoice; ++i)
        sources.emplace_back(ModuleFactory::create(kinds[i % 4], nullptr));
    std::vector<std::unique_ptr<ModRouting>> routings;
    for (int i = 0; i < config::maxModRoutingsPerVoice; ++i)
    {
        auto r = std::make_unique<ModRouting>(sources[i % config::maxModSourcesPerVoice].get());
        // Stepping by 5 spreads the inputs: with 16 sources, routings 0 to 3 read Mod1 plus 0, 5,
        // 10 and 15, and 16 routings in a row cover every source once.
        r->setInt(ModRouting::RowSource, ModRouting::Mod1 + (i * 5) % config::maxModSourcesPerVoice);
        r->setInt(ModRouting::RowDest, 1);
        r->setDouble(ModRouting::RowSmooth, 0.3);
        r->setInt(ModRouting::RowCurveActive, i % 2);
        routings.push_back(std::move(r));
    }
    Context context;
    BenchVoice voice;
    // One zeroed array in two parts: the shared controller values, then a set for each MIDI
    // channel. Mod::init gets a pointer to each part.
    std::vector<float> controllers(config::numControllerValues +
                                   config::midiChannels * config::channelControllerValues);
    for (int i = 0; i < config::maxModSourcesPerVoice; ++i)
    {
        voice.generators[i].setInputCount(1);
        voice.generators[i].preInit(static_cast<ModSource*>(sources[i].get()), &context);
        voice.generators[i].startSegments();
    }
    std::vector<Mod> mods(config::maxModRoutingsPerVoice);
    // Routing i gets the slots of generator i modulo the source count, the same index as the
    // source it was built on.
    for (int i = 0; i < config::maxModRoutingsPerVoice; ++i)
        mods[i].init(routings[i].get(), &voice, voice.generators[i % config::maxModSourcesPerVoice].slots(),
                     controllers.data(), controllers.data() + config::numControllerValues, 64.0f / 44100.0f);
    // A block lasts 64 / 44100 s, about 1.45 ms; two beats a second make that 120 BPM.
    const double seconds = 64.0 / 44100.0, beats = seconds * 2.0;
    for (auto _ : state)
    {
        // All generators step before any routing is applied, so the routings run after this
        // block's updates.
        for (ModSrc& g : voice.generators)
            g.update(seconds, beats);
        for (Mod& m : mods)
            m.apply();
        benchmark::DoNotOptimize(voice.generators[0].output());
    }
}
BENCHMARK(modulationBlock);
