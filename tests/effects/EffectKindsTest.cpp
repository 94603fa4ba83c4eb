// What holds for every effect kind the factory knows: each is reachable from an instrument text
// as content reaches it, renders a chain without allocating, and keeps its integer rows (the ones
// that index tables or divide) inside their ranges on every road in. New kinds join these tests by
// registering with the factory; rows of the clamping table name the rows of each kind.

#include "VEPub.h"
#include "audio/Instrument.h"
#include "effects/EffectBus.h"
#include "effects/EffectConvolution.h"
#include "effects/EffectHarness.h"
#include "effects/EffectMod.h"
#include "state/InstrumentText.h"
#include "state/ModuleFactory.h"
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// An effect text of `kind` with a running modulator on its first normalised row, when it has one.
// The convolution gets the content's impulse, so that it transforms while it plays.
std::string modulatedEffectText(const std::string& kind)
{
    const std::string impulse = kind == "EffectConvolution" ? "\"Impulse\": \"room\", " : "";
    return "{ \"Module\": \"" + kind + "\", " + impulse +
           "\"EffectMods\": [ { \"Module\": \"EffectMod\", \"LFO\": \"On\", \"Rate\": 0.8, \"Depth\": 0.3 } "
           "] }";
}

// A decaying stereo noise impulse of 20,000 frames as content holds it (32-bit float frames,
// interleaved): long enough that the convolution runs both its short and its long partitions.
VombrixEngine::ContentSample roomImpulse()
{
    constexpr int frames = 20000;
    VombrixEngine::ContentSample s;
    s.name = "room";
    s.sampleRate = fx::sampleRate;
    s.channels = 2;
    s.format = 32;
    s.frames = frames;
    std::vector<float> interleaved(2 * frames);
    uint32_t seed = 7;
    for (int i = 0; i < 2 * frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float u = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        interleaved[static_cast<size_t>(i)] = u * std::exp(-static_cast<float>(i / 2) / 4410.0f);
    }
    s.data.assign(reinterpret_cast<const char*>(interleaved.data()), interleaved.size() * sizeof(float));
    return s;
}

int rowOf(const Module& module, const char* name)
{
    return Param::find(module.getParameterList(), name, static_cast<int>(std::strlen(name)));
}
} // namespace

TEST(EffectKinds, TheFactoryListsEveryKindAndEachReadsBackItsOwnText)
{
    const auto kinds = fx::effectKinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "EffectSend"), kinds.end());
    for (const std::string& kind : kinds)
    {
        std::unique_ptr<Module> effect(ModuleFactory::create(kind.c_str(), nullptr));
        ASSERT_NE(effect, nullptr) << kind;
        EXPECT_STREQ(effect->getTypeName(), kind.c_str());
        int length = 0;
        std::unique_ptr<char[]> text(serialize(effect.get(), length, true));
        std::unique_ptr<Module> again(deserialize(text.get(), nullptr));
        ASSERT_NE(again, nullptr) << kind;
        std::unique_ptr<char[]> textAgain(serialize(again.get(), length, true));
        EXPECT_STREQ(text.get(), textAgain.get()) << kind;
    }
}

TEST(EffectKinds, EveryKindPlaysFromContentWithAModulatorAndAllocatesNothing)
{
    // One bus holds every kind, each with a running modulator, the grain pitch shifter once more
    // in each of its other timing modes, and a send into a second bus.
    std::vector<std::string> effects;
    for (const std::string& kind : fx::effectKinds())
        effects.push_back(modulatedEffectText(kind));
    effects.push_back(R"({ "Module": "EffectGrainPitch", "Sync": "beats", "Delay": 0.3, "Tempo Track": "On",
        "Snap To Grid": 5, "Direction": "Random", "Feedback": 0.5, "Density": 1.0, "Random Size": 0.5,
        "Random Delay": 0.4, "Random Pitch": 0.3, "Random Pan": 0.5 })");
    effects.push_back(
        R"({ "Module": "EffectGrainPitch", "Direction": "Alt.", "De-Glitch": "On", "Alt. Pitch": 0.5,
        "Pitch": 0.8, "Grain Size": 0.2 })");
    effects.push_back(R"({ "Module": "EffectSend", "Output": -2, "Send Level": 0.5 })");
    fx::ContentRig rig(fx::instrumentText({fx::busText(effects), fx::busText({})}), {roomImpulse()});
    ASSERT_TRUE(rig.loaded());
    auto* bus = dynamic_cast<EffectBus*>(rig.instrument()->getEffectBus(0));
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus->numEffects(), static_cast<int>(effects.size()));

    const fx::Stereo sound = fx::noise(64 * 40, 0.3f);
    const fx::Stereo quiet = fx::silence(64 * 40);
    fx::Stereo out;
    out.left.reserve(200 * 64);
    out.right.reserve(200 * 64);
    rig.renderBlock(sound, 0, 64, 0, out); // the first block may settle lazily built state
    EffectConvolution* convolution = nullptr;
    for (int e = 0; e < bus->numEffects(); ++e)
        if (convolution == nullptr)
            convolution = dynamic_cast<EffectConvolution*>(bus->getEffect(e));
    ASSERT_NE(convolution, nullptr);
    EXPECT_EQ(convolution->getInt(Convolution::RowMode), Convolution::Stereo);
    const Effect* randomGrains = bus->getEffect(bus->numEffects() - 3);
    const Effect* alternateGrains = bus->getEffect(bus->numEffects() - 2);
    EXPECT_EQ(randomGrains->getInt(rowOf(*randomGrains, "Direction")), 3);
    EXPECT_EQ(randomGrains->getInt(rowOf(*randomGrains, "Snap To Grid")), 5);
    EXPECT_EQ(alternateGrains->getInt(rowOf(*alternateGrains, "De-Glitch")), 1);
    {
        AllocationScope scope;
        for (int b = 1; b < 40; ++b)
        {
            // Bypass switches on and off while sound plays and while it rings out.
            if (b % 10 == 0)
                for (int e = 0; e < bus->numEffects(); ++e)
                    bus->getEffect(e)->setInt(Effect::RowBypass, (b / 10) % 2);
            rig.renderBlock(sound, b * 64, 64, b % 2, out);
        }
        for (int b = 0; b < 40; ++b)
            rig.renderBlock(quiet, b * 64, b % 3 == 0 ? 32 : 64, 0, out);
        EXPECT_EQ(scope.count(), 0);
    }
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(fx::peakLevel(out.left), 0.0);
}

TEST(EffectKinds, IntegerRowsThatIndexOrDivideStayInTheirRangesOnEveryRoad)
{
    struct Case
    {
        const char* module; // effect kind, or "EffectMod" on the test effect
        const char* row;
        int bad;
        int expected;
    } cases[] = {
        {"EffectSend", "Source Chan L", 0, 1},
        {"EffectSend", "Source Chan L", 9, 8},
        {"EffectSend", "Source Chan R", -4, 1},
        {"EffectSend", "Source Chan R", 1000, 8},
        {"EffectSend", "Output", -5000, -999},
        {"EffectSend", "Mute Source", 7, 1},
        {"EffectDelay", "Feedback Mode", 9, 4},
        {"EffectDelay", "Feedback Mode", -1, 0},
        {"EffectDelay", "Sync", 2, 1},
        {"EffectMultiTapDelay", "Sync", -3, 0},
        {"EffectConvolution", "Select Impulse", 0, 1},
        {"EffectConvolution", "Select Impulse", 5000, 999},
        {"EffectEQ", "Type", 5, 1},
        {"EffectFilter", "Mode", 6, 5},
        {"EffectFilter", "Mode", -1, 0},
        {"EffectVocoder", "Mode", 99, 5},
        {"EffectCrossover", "Slope", 3, 2},
        {"EffectCrossover", "Slope", -2, 0},
        {"EffectMultiband", "Slope", 7, 2},
        {"EffectMultiband", "Overshoot", 2, 1},
        {"EffectBusCompressor", "Detector Mode", 5, 2},
        {"EffectBusCompressor", "Sidechain", 4, 1},
        {"EffectLimiter", "Mode", -1, 0},
        {"EffectEnvelopeFollower", "Mode", 3, 2},
        {"EffectEnvelopeFollower", "Output CC", 300, 127}, // indexes the controller table
        {"EffectEnvelopeFollower", "Output CC", -2, 0},
        {"EffectGrainPitch", "Snap To Grid", 8, 7}, // indexes the grid lengths
        {"EffectGrainPitch", "Snap To Grid", -1, 0},
        {"EffectGrainPitch", "Direction", 4, 3},
        {"EffectFreqShifter", "Mode", 9, 3},
        {"EffectPan", "Invert Phase", 4, 3},
        {"EffectDistortion", "Mode", 3, 2},
        {"EffectMultiDistortion", "1 Curve", 101, 100}, // picks a shape table and an offset
        {"EffectMultiDistortion", "3 Curve", -250, -100},
        {"EffectMultiDistortion", "Band 4", 2, 1},
        {"EffectGuitarAmps", "Model", 9, 3},
        {"EffectGuitarAmps", "Model", -2, 0},
        {"EffectChorus", "Voices", 9, 4},
        {"EffectChorus", "Voices", 0, 1},
        {"EffectPhaser", "Poles", 7, 3},
        {"EffectRotary", "Speed", 5, 2},
        {"EffectRotary", "Speed", -1, 0},
        {"EffectBeatCutter", "Grid", 20, 8},
        {"EffectBeatCutter", "Grid Per Beat", 0, 1},
        {"EffectBeatCutter", "Beat Mask", -5, 0},
        {"EffectBeatCutter", "Beat Mask", 99999999, 77777777},
        {"EffectMod", "Length", 0, 1},
        {"EffectMod", "Length", 500, 128},
        {"EffectMod", "Start", -1, 0},
        {"EffectMod", "CC", 300, 127},
        {"EffectMod", "Source", 9, 5},
        {"EffectMod", "Dest", 7, 2}, // the test effect has three normalised rows
        {"EffectMod", "Dest", -3, 0},
    };
    for (const auto& c : cases)
    {
        const bool mod = std::strcmp(c.module, "EffectMod") == 0;
        const std::string value = std::to_string(c.bad);
        const std::string effect =
            mod ? R"({ "Module": "EffectTestGain", "EffectMods": [ { "Module": "EffectMod", ")" +
                      std::string(c.row) + "\": " + value + " } ] }"
                : "{ \"Module\": \"" + std::string(c.module) + "\", \"" + c.row + "\": " + value + " }";
        fx::ContentRig rig(fx::instrumentText({fx::busText({effect})}));
        ASSERT_TRUE(rig.loaded()) << c.module << " " << c.row;
        auto* bus = dynamic_cast<EffectBus*>(rig.instrument()->getEffectBus(0));
        ASSERT_NE(bus, nullptr);
        ASSERT_EQ(bus->numEffects(), 1);
        Module* target = mod ? bus->getEffect(0)->getModulators()[0] : bus->getEffect(0);
        const int row = rowOf(*target, c.row);
        ASSERT_GE(row, 0) << c.row;
        EXPECT_EQ(target->getInt(row), c.expected) << "text: " << c.module << " " << c.row << " " << c.bad;

        // By path, and through the module's setter as scripts and learned controllers reach it.
        const std::string path = std::string("FX Busses/0/Effects/0/") + (mod ? "EffectMods/0/" : "") + c.row;
        VombrixEngine::VEPub::ValueAtPath v;
        const int32_t bad = c.bad;
        v.type = VombrixEngine::VEPub::ValueAtPath::Integer;
        v.value = &bad;
        target->setInt(row, 3);
        EXPECT_TRUE(rig.facade().setValueAtPath(path.c_str(), v)) << path;
        EXPECT_EQ(target->getInt(row), c.expected) << "path: " << path;
        target->setInt(row, 3);
        target->setInt(row, c.bad);
        EXPECT_EQ(target->getInt(row), c.expected) << "setter: " << c.module << " " << c.row;

        // And it plays.
        const fx::Stereo out = rig.render(fx::sine(440.0, 512));
        for (float x : out.left)
            ASSERT_TRUE(std::isfinite(x)) << c.module << " " << c.row;
    }
}

TEST(EffectKinds, ContentReachesEveryKindExactlyAsTheDirectRigDoes)
{
    const fx::Stereo in = fx::then(fx::noise(64 * 20, 0.3f), fx::silence(64 * 20));
    for (const std::string& kind : fx::effectKinds())
    {
        const std::string text = "{ \"Module\": \"" + kind + "\" }";
        fx::EffectRig direct;
        ASSERT_NE(direct.add(text), nullptr) << kind;
        // Each rig is an engine of its own, whose generator starts where every new one does:
        // kinds that draw random values draw the same ones.
        const fx::Stereo a = direct.render(in);

        fx::ContentRig content(fx::instrumentText({fx::busText({text})}));
        ASSERT_TRUE(content.loaded()) << kind;
        const fx::Stereo b = content.render(in);
        ASSERT_EQ(a.frames(), b.frames());
        for (int k = 0; k < a.frames(); ++k)
        {
            ASSERT_EQ(a.left[k], b.left[k]) << kind << " frame " << k;
            ASSERT_EQ(a.right[k], b.right[k]) << kind << " frame " << k;
        }
    }
}
