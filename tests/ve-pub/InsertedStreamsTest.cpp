// Effects, effect modulators and buses put into an instrument while its audio runs: each starts a
// random stream no other element of the run has, and the elements it displaced keep theirs. An
// element seeded from its new place used to start the stream the displaced element had started
// with, and so played its values over again.
#include "VEPub.h"
#include "audio/Instrument.h"
#include "audio/RandomStreams.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "effects/EffectHarness.h"
#include "effects/EffectMod.h"
#include "state/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
void quietLog(const char*) {}

// An effect that draws at every block with input (its jitter), with a modulator of random steps.
const std::string jitter = R"({ "Module": "EffectLoFi", "Sample Rate": 0.4, "Jitter": 0.5,
    "EffectMods": [ { "Module": "EffectMod", "LFO": "On", "Randomize": 0.5 } ] })";
const std::string modulator = R"({ "Module": "EffectMod", "LFO": "On", "Randomize": 0.5 })";

// Every element of the instrument that keeps a stream of its own, with where its stream stands.
struct Element
{
    std::string where;
    uint64_t position;
    uint64_t placeSeed; // where a start of audio starts it
};

std::map<const void*, Element> elementsOf(const Instrument& instrument)
{
    std::map<const void*, Element> out;
    for (int b = 0; b < instrument.effectBusCount(); ++b)
    {
        const auto* bus = dynamic_cast<const EffectBus*>(instrument.getEffectBus(b));
        if (bus == nullptr)
            continue;
        for (int e = 0; e < bus->numEffects(); ++e)
        {
            Effect* effect = bus->getEffect(e);
            const std::string where = "bus " + std::to_string(b) + " effect " + std::to_string(e);
            out[effect] = {where, effect->randomStream().position(), RandomStreams::effectSeed(effect)};
            int m = 0;
            for (Module* module : effect->getModulators())
            {
                auto* mod = static_cast<EffectMod*>(module);
                out[mod] = {where + " modulator " + std::to_string(m++), mod->randomStream().position(),
                            RandomStreams::effectSeed(mod)};
            }
        }
    }
    return out;
}

// Where a stream started at `start` stands after each of its first `draws` draws, itself included.
std::vector<uint64_t> streamFrom(uint64_t start, int draws)
{
    RandomGenerator g(start);
    std::vector<uint64_t> out{g.position()};
    for (int i = 0; i < draws; ++i)
    {
        g.next();
        out.push_back(g.position());
    }
    return out;
}

bool setModule(VombrixEngine::VEPub& pub, const std::string& path, const std::string& text)
{
    VombrixEngine::VEPub::ValueAtPath v;
    v.type = VombrixEngine::VEPub::ValueAtPath::ModuleText;
    v.value = text.c_str();
    return pub.setValueAtPath(path.c_str(), v);
}
} // namespace

TEST(InsertedStreams, WhatIsPutInWhileAudioRunsStartsAStreamOfItsOwn)
{
    setLogSink(quietLog);
    fx::ContentRig rig(fx::instrumentText({fx::busText({jitter, jitter}), fx::busText({jitter, jitter})}));
    ASSERT_TRUE(rig.loaded());
    Instrument& instrument = *rig.instrument();

    // As audio starts, every element starts from its place.
    std::map<const void*, Element> before = elementsOf(instrument);
    ASSERT_EQ(before.size(), 8u);
    std::map<const void*, uint64_t> starts; // where each element's stream started in this run
    for (const auto& [who, e] : before)
    {
        EXPECT_EQ(e.position, e.placeSeed) << e.where;
        starts[who] = e.position;
    }
    const fx::Stereo input = fx::noise(64 * 40);
    rig.render(input, 0);
    rig.render(input, 1);
    before = elementsOf(instrument);

    const struct
    {
        const char* what;
        std::string path;
        const std::string& text;
        int newElements;
    } inserts[] = {
        {"an effect in front of the first bus's first", "FX Busses/0/Effects/0", jitter, 2},
        {"an effect between the second bus's two", "FX Busses/1/Effects/1", jitter, 2},
        {"an effect at the end of the first bus", "FX Busses/0/Effects/3", jitter, 2},
        {"an effect in front of the first bus's first again", "FX Busses/0/Effects/0", jitter, 2},
        {"a modulator in front of an effect's first", "FX Busses/1/Effects/0/EffectMods/0", modulator, 1},
        {"a modulator behind an effect's first", "FX Busses/0/Effects/2/EffectMods/1", modulator, 1},
        {"a bus in front of the first", "FX Busses/0", fx::busText({jitter, jitter}), 4},
        {"a bus between two", "FX Busses/2", fx::busText({jitter}), 2},
    };
    for (const auto& insert : inserts)
    {
        SCOPED_TRACE(insert.what);
        ASSERT_TRUE(setModule(rig.facade(), insert.path, insert.text));
        const std::map<const void*, Element> after = elementsOf(instrument);
        ASSERT_EQ(after.size(), before.size() + static_cast<size_t>(insert.newElements));
        for (const auto& [who, e] : after)
        {
            if (const auto was = before.find(who); was != before.end())
            {
                EXPECT_EQ(e.position, was->second.position) << e.where << " is moved off its stream";
                continue;
            }
            // A newcomer: its stream is none other's of this run, nor a later part of one.
            for (const auto& [other, start] : starts)
            {
                const std::vector<uint64_t> stream = streamFrom(start, 4096);
                EXPECT_EQ(std::find(stream.begin(), stream.end(), e.position), stream.end())
                    << e.where << " starts on the stream of " << after.at(other).where;
            }
            EXPECT_NE(e.position, e.placeSeed) << e.where << " starts from its place while audio runs";
            // The next newcomer is held to this one's stream too.
            starts.emplace(who, e.position);
        }
        rig.render(input, 0);
        rig.render(input, 1);
        before = elementsOf(instrument);
    }

    // Every start of audio starts every element from its place again, the newcomers too, so a
    // render from there repeats as on a new engine.
    rig.facade().startAudio();
    for (const auto& [who, e] : elementsOf(instrument))
        EXPECT_EQ(e.position, e.placeSeed) << e.where;
    setLogSink(nullptr);
}

// The same edits at the same moments give the newcomers the same streams, in every run.
TEST(InsertedStreams, TheSameEditsGiveTheSameStreamsInEveryRun)
{
    setLogSink(quietLog);
    auto run = [](fx::ContentRig& rig)
    {
        std::vector<uint64_t> positions;
        const fx::Stereo input = fx::noise(64 * 10);
        rig.render(input, 0);
        EXPECT_TRUE(setModule(rig.facade(), "FX Busses/0/Effects/0", jitter));
        rig.render(input, 0);
        EXPECT_TRUE(setModule(rig.facade(), "FX Busses/0", fx::busText({jitter})));
        rig.render(input, 0);
        for (const auto& [who, e] : elementsOf(*rig.instrument()))
            positions.push_back(e.position);
        std::sort(positions.begin(), positions.end());
        return positions;
    };
    const std::string text = fx::instrumentText({fx::busText({jitter})});
    fx::ContentRig first(text), second(text);
    ASSERT_TRUE(first.loaded() && second.loaded());
    const std::vector<uint64_t> once = run(first);
    EXPECT_EQ(run(second), once);
    setLogSink(nullptr);
}
