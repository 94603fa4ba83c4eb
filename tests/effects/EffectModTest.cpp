#include "effects/EffectMod.h"

#include "audio/Bus.h"
#include "audio/Instrument.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "effects/EffectHarness.h"
#include "effects/TestEffects.h"
#include "state/InstrumentText.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A small effect with two normalised rows between others, as modulation destinations.
class FakeEffect : public Effect
{
public:
    explicit FakeEffect(Module* parent) : Effect(parent)
    {
        static const Param rows[] = {
            Effect::moduleRow("EffectFake"),
            Effect::bypassRow,
            Effect::effectModsRow,
            {"Cutoff", "Hz", 20, 0.5, 20000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
            {"Mode", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "A|B|C", nullptr},
            {"Mix", "%", 0, 1, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
            {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
        };
        void* const storage[] = {&typeNameStorage, &bypass, nullptr, &cutoff, &mode, &mix};
        initParams(rows, storage);
    }
    void renderAudio(Bus*, int) override {}
    double cutoff = 0, mix = 0;
    int32_t mode = 0;
};

std::string write(const Module* m, bool full)
{
    int length = 0;
    std::unique_ptr<char[]> text(serialize(m, length, full));
    return std::string(text.get(), size_t(length));
}
} // namespace

TEST(EffectMod, DestinationsAreTheParentsNormalisedRows)
{
    FakeEffect effect(nullptr);
    EffectMod mod(&effect);
    const Param& dest = mod.getParameterList()[EffectMod::RowDest];
    EXPECT_STREQ(dest.options, "Cutoff|Mix");
    EXPECT_DOUBLE_EQ(dest.maximum, 1.0);
    mod.setInt(EffectMod::RowDest, 1);
    EXPECT_NE(write(&mod, false).find("\"Dest\": \"Mix\""), std::string::npos);

    EffectMod orphan(nullptr);
    EXPECT_STREQ(orphan.getParameterList()[EffectMod::RowDest].options, "");
    EXPECT_DOUBLE_EQ(orphan.getParameterList()[EffectMod::RowDest].maximum, 0.0);
}

TEST(EffectMod, DefaultPatternAndStepCount)
{
    EffectMod mod(nullptr);
    ASSERT_EQ(mod.numSteps(), 16);
    EXPECT_FLOAT_EQ(float(mod.step(4)), 1.0f);
    EXPECT_FLOAT_EQ(float(mod.step(10)), -0.70711f);
    EXPECT_EQ(mod.step(16), 0.0);

    mod.setDouble(EffectMod::RowSteps, 0.5, 200); // past the last slot: ignored
    EXPECT_EQ(mod.numSteps(), 16);
    mod.setDouble(EffectMod::RowSteps, 0.5, 20);
    EXPECT_EQ(mod.numSteps(), 21);
    EXPECT_DOUBLE_EQ(mod.step(20), 0.5);
    mod.setNumSteps(500);
    EXPECT_EQ(mod.numSteps(), 128);
    mod.setNumSteps(0);
    EXPECT_EQ(mod.numSteps(), 1);
}

TEST(EffectBus, ReadsAndWritesItsRows)
{
    LogCapture log;
    const std::string text = "{\r\n"
                             "  \"Module\": \"EffectBus\",\r\n"
                             "  \"Name\": \"Drums\",\r\n"
                             "  \"Volume\": 0.5,\r\n"
                             "  \"Output\": -2\r\n"
                             "}\r\n";
    std::unique_ptr<Module> bus(deserialize(text.c_str(), nullptr));
    ASSERT_NE(bus, nullptr) << log.text();
    EXPECT_EQ(write(bus.get(), false), text);
    const std::string full = write(bus.get(), true);
    EXPECT_NE(full.find("  \"Output\": -2,\r\n  \"Effects\": [\r\n  ]\r\n}"), std::string::npos) << full;

    // Only effects join the chain.
    std::unique_ptr<Module> other(deserialize("{ \"Module\": \"EffectBus\", \"Effects\": [ { \"Module\": "
                                              "\"EffectMod\" }, { \"Module\": \"EffectBus\" } ] }",
                                              nullptr));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(static_cast<EffectBus*>(other.get())->numEffects(), 0);
    EXPECT_NE(log.text().find("EffectMod module not allowed in Effects of EffectBus module!"),
              std::string::npos);
}

TEST(EffectBus, ModulatorsRoundTripInsideAnEffect)
{
    FakeEffect effect(nullptr);
    auto* mod = new EffectMod(&effect);
    mod->setInt(EffectMod::RowSource, 3);
    mod->setInt(EffectMod::RowCC, 74);
    mod->setDouble(EffectMod::RowSteps, 0.25, 16);
    ParamValue v{mod, 0};
    effect.setParameter(Effect::RowEffectMods, v);
    const std::string text = write(&effect, false);
    EXPECT_NE(text.find("\"Source\": \"MIDI CC\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"CC\": 74"), std::string::npos);
    // The default steps are single-precision values: written exactly, as they read back.
    EXPECT_NE(text.find("\"Steps\": [ 0.0, 0.3826799988746643, 0.7071099877357483,"), std::string::npos)
        << text;
    EXPECT_NE(text.find("-0.3826799988746643, 0.25 ]"), std::string::npos) << text;
}

// ---- Modulators at work, on the test effect of a bus ---------------------------------------

namespace
{
using fx::EffectRig;

struct ModRig
{
    ModRig() { effect = static_cast<TestGainEffect*>(rig.add("EffectTestGain")); }

    // Appends a modulator read from `rows` (the text inside its braces, after the type).
    EffectMod* add(const std::string& rows = "")
    {
        const std::string text = "{ \"Module\": \"EffectMod\"" + (rows.empty() ? "" : ", " + rows) + " }";
        auto* mod = dynamic_cast<EffectMod*>(deserialize(text.c_str(), effect));
        EXPECT_NE(mod, nullptr) << text;
        ParamValue v{mod, effect->getModulators().size()};
        effect->setParameter(Effect::RowEffectMods, v);
        return mod;
    }
    void remove(int index)
    {
        ParamValue v{nullptr, index};
        effect->setParameter(Effect::RowEffectMods, v);
    }
    // Renders blocks of sound (the modulators run only while the bus does).
    void blocks(int n) { rig.render(fx::sine(220.0, n * fx::block)); }

    EffectRig rig;
    TestGainEffect* effect = nullptr;
};

// Depth d gives the factor d^2: this depth makes it 0.5.
const std::string halfDepth = "\"Depth\": 0.7071067811865476";

// Rate row value for r steps per second (or per beat).
double rateRow(double r)
{
    return std::log(r / 0.01) / 9.210340372;
}
} // namespace

TEST(EffectMod, ADefaultModulatorDrivesItsRowAtBasePlusAQuarterClampedToOne)
{
    struct Case
    {
        double base;
        double driven;
    } cases[] = {{0.5, 0.75}, {0.2, 0.45}, {0.9, 1.0}};
    for (const auto& c : cases)
    {
        ModRig m;
        m.effect->setDouble(TestGainEffect::RowGain, c.base);
        EffectMod* mod = m.add();
        EXPECT_EQ(mod->connectedRow(), TestGainEffect::RowGain);
        m.blocks(1);
        EXPECT_NEAR(m.effect->gain, c.driven, 1e-6) << c.base;
        EXPECT_NEAR(m.effect->gainRamp.target, 2.0 * c.driven, 1e-6) << c.base;
        // What is set and saved is the base, not the driven value.
        EXPECT_DOUBLE_EQ(m.effect->getDouble(TestGainEffect::RowGain), c.base);
        m.effect->setDouble(TestGainEffect::RowGain, 0.1);
        m.blocks(1);
        EXPECT_NEAR(m.effect->gain, 0.35, 1e-6);
    }
}

TEST(EffectMod, ModulatorsOnOneRowChainAndLeaveWithoutAJump)
{
    ModRig m;
    m.effect->setDouble(TestGainEffect::RowGain, 0.3);
    EffectMod* first = m.add();                      // + 0.25
    EffectMod* second = m.add("\"Depth\": 0.4");     // + 0.16
    EffectMod* other = m.add("\"Dest\": \"Decay\""); // another row
    m.blocks(1);
    EXPECT_NEAR(second->baseValue(), 0.55, 1e-6); // the first one's result is the second one's base
    EXPECT_NEAR(m.effect->gain, 0.71, 1e-6);
    EXPECT_NEAR(m.effect->decay, 0.25, 1e-6);
    EXPECT_NEAR(first->baseValue(), 0.3, 1e-12);

    // Only the last of the chain calls the effect's setter, and only when the value changes.
    const int changes = m.effect->gainChanges;
    m.blocks(4);
    EXPECT_EQ(m.effect->gainChanges, changes);

    // Removing the first: the second takes over the base.
    m.remove(0);
    EXPECT_NEAR(second->baseValue(), 0.3, 1e-12);
    m.blocks(1);
    EXPECT_NEAR(m.effect->gain, 0.46, 1e-6);

    // Removing the last of a row gives the row back at its base, through the setter.
    m.remove(0);
    EXPECT_DOUBLE_EQ(m.effect->gain, 0.3);
    EXPECT_FLOAT_EQ(m.effect->gainRamp.target, 0.6f);
    EXPECT_EQ(other->connectedRow(), TestGainEffect::RowDecay);

    // Moving a modulator to another row hands the old one back.
    other->setInt(EffectMod::RowDest, 0);
    EXPECT_EQ(other->connectedRow(), TestGainEffect::RowGain);
    EXPECT_DOUBLE_EQ(m.effect->decay, 0.0);
    m.blocks(1);
    EXPECT_NEAR(m.effect->gain, 0.55, 1e-6);
}

TEST(EffectMod, SourcesAreReadEveryBlock)
{
    struct Case
    {
        const char* rows;
        void (*set)(ModRig&);
        double expected; // the source value, as Depth 1 adds it to base 0
    } cases[] = {
        {"\"Source\": \"Constant\"", [](ModRig&) {}, 1.0},
        {"\"Source\": \"MIDI CC\", \"CC\": 74",
         [](ModRig& m) { m.rig.instrument.controllers.floats[74] = 0.5f; }, 0.5},
        {"\"Source\": \"Pitch Bend\"",
         [](ModRig& m) { m.rig.instrument.controllers.floats[ControllerValues::pitchBend] = 0.25f; }, 0.25},
        {"\"Source\": \"Aftertouch\"",
         [](ModRig& m) { m.rig.instrument.controllers.floats[ControllerValues::channelPressure] = 0.75f; },
         0.75},
        {"\"Source\": \"Env Follower\"", [](ModRig& m) { m.rig.bus()->envelope = 0.125f; }, 0.125},
    };
    for (const auto& c : cases)
    {
        ModRig m;
        m.effect->setDouble(TestGainEffect::RowGain, 0.0);
        m.add(std::string(c.rows) + ", \"Depth\": 1.0");
        c.set(m);
        m.blocks(1);
        EXPECT_NEAR(m.effect->gain, c.expected, 1e-6) << c.rows;
    }

    // Prev Mod: the output of the modulator that ran before on the same bus, 0 for the first.
    ModRig m;
    m.effect->setDouble(TestGainEffect::RowGain, 0.0);
    m.add("\"Source\": \"Prev Mod\", \"Depth\": 1.0");
    m.add("\"Source\": \"MIDI CC\", \"CC\": 7, \"Depth\": 0.0, \"Dest\": \"Tail\"");
    m.add("\"Source\": \"Prev Mod\", \"Depth\": 1.0, \"Dest\": \"Decay\"");
    m.rig.instrument.controllers.floats[7] = 0.5f;
    m.blocks(1);
    EXPECT_NEAR(m.effect->gain, 0.0, 1e-6);
    EXPECT_NEAR(m.effect->decay, 0.5, 1e-6);
}

TEST(EffectMod, SmoothingFollowsTheSourceOverItsTime)
{
    ModRig m;
    m.effect->setDouble(TestGainEffect::RowGain, 0.0);
    m.add("\"Smooth\": 0.5, \"Depth\": 1.0");
    m.blocks(1);
    // 0.5 is exp(6.909 * 0.5 - 4.605) s: the smoothed value moves 64 / (rate * t) of the way per block.
    const double t = static_cast<float>(std::exp(6.909 * 0.5 - 4.605));
    const double k = 64.0 / static_cast<float>(44100.0f * static_cast<float>(t));
    EXPECT_NEAR(m.effect->gain, k, 1e-6);
    m.blocks(1);
    EXPECT_NEAR(m.effect->gain, k + (1.0 - k) * k, 1e-6);
}

TEST(EffectMod, SyncedRatesSnapToMusicalFractions)
{
    struct Case
    {
        double r;       // the row's law value
        double perBeat; // steps per beat
    } cases[] = {{1.0, 1.0},        {2.37, 2.375}, {1.13, 1.125},     {3.33, 3.0 + 1.0 / 3.0},
                 {0.67, 2.0 / 3.0}, {4.5, 4.5},    {0.16, 1.0 / 6.0}, {2.88, 2.875}};
    for (const auto& c : cases)
    {
        ModRig m;
        EffectMod* mod = m.add("\"LFO\": \"On\", \"Sync\": \"per beat\"");
        mod->setDouble(EffectMod::RowRate, rateRow(c.r));
        EXPECT_NEAR(mod->stepRate(), c.perBeat, 1e-9) << c.r;
    }
    ModRig m;
    EffectMod* mod = m.add("\"LFO\": \"On\", \"Rate\": 0.5");
    EXPECT_NEAR(mod->stepRate(), 1.0 / 44100.0, 1e-12); // per sec: steps per frame
}

TEST(EffectMod, PerBeatAtRateHalfStepsEveryBeat)
{
    // 120 bpm at 44.1 kHz: a beat is 22050 frames; step n starts in the first block at or after
    // frame 22050 n.
    ModRig m;
    EffectMod* mod = m.add("\"LFO\": \"On\", \"Sync\": \"per beat\", \"Rate\": 0.5");
    std::vector<int> changes;
    double last = -1.0;
    for (int b = 0; b < 1400; ++b)
    {
        m.blocks(1);
        if (mod->playhead() != last)
        {
            changes.push_back(b);
            last = mod->playhead();
        }
    }
    ASSERT_GE(changes.size(), 5u);
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(changes[static_cast<size_t>(n)], static_cast<int>(std::ceil(n * 22050.0 / 64.0))) << n;
}

TEST(EffectMod, RampGlidesOverItsFractionOfTheStepExceptAcrossLargeJumps)
{
    // One step per 16 blocks (free rate 44100 / 1024 steps a second); level sampled a quarter and
    // three quarters into the first step, base 0.5 and a depth factor of 0.5.
    struct Case
    {
        const char* steps;
        double ramp;
        double quarter;      // level 4 blocks in
        double threeQuarter; // level 12 blocks in
    } cases[] = {
        {"", 1.0, 0.38268 * 0.25, 0.38268 * 0.75}, // the default sine pattern, gliding all along
        {"", 0.5, 0.0, 0.38268 * 0.5},             // held for half a step, then gliding
        {"\"Steps\": [ 0.0, 1.0 ], \"Length\": 2,", 0.5, 0.0, 0.0}, // a jump switches at the boundary
        {"\"Steps\": [ 0.0, 1.0 ], \"Length\": 2,", 1.0, 0.25, 0.75},
    };
    for (const auto& c : cases)
    {
        ModRig m;
        EffectMod* mod = m.add(std::string(c.steps) + "\"LFO\": \"On\", \"Ramp\": " + std::to_string(c.ramp) +
                               ", " + halfDepth);
        mod->setDouble(EffectMod::RowRate, rateRow(44100.0 / 1024.0));
        std::vector<double> levels;
        for (int b = 0; b < 13; ++b)
        {
            m.blocks(1);
            levels.push_back(2.0 * (m.effect->gain - 0.5));
        }
        EXPECT_NEAR(levels[0], 0.0, 1e-6) << c.steps << c.ramp;
        EXPECT_NEAR(levels[4], c.quarter, 1e-4) << c.steps << c.ramp;
        EXPECT_NEAR(levels[12], c.threeQuarter, 1e-4) << c.steps << c.ramp;
    }
}

TEST(EffectMod, DepthModScalesThePatternBySource)
{
    struct Case
    {
        double depthMod;
        float source;
        double out;
    } cases[] = {{1.0, 0.25f, 0.25}, {0.0, 0.25f, 0.75}, {0.5, 0.25f, 1.0}, {0.75, 0.5f, 0.65625}};
    for (const auto& c : cases)
    {
        ModRig m;
        m.effect->setDouble(TestGainEffect::RowGain, 0.0);
        m.add("\"Source\": \"MIDI CC\", \"CC\": 20, \"LFO\": \"On\", \"Steps\": [ 1.0 ], \"Length\": 1, "
              "\"Depth\": 1.0, \"Depth Mod\": " +
              std::to_string(c.depthMod));
        m.rig.instrument.controllers.floats[20] = c.source;
        m.blocks(1);
        // dm = 6 v^2 - 4 v^3 - 1; out = level (1 + dm (s - 1)) above 0, level (1 + dm s) below.
        EXPECT_NEAR(m.effect->gain, c.out, 1e-5) << c.depthMod;
    }
}

TEST(EffectMod, RateModSpeedsThePatternUpByUpToAHundred)
{
    for (double rateMod : {0.5, 1.0})
    {
        ModRig m;
        EffectMod* mod = m.add("\"LFO\": \"On\", \"Rate\": 0.0, \"Rate Mod\": " + std::to_string(rateMod));
        m.blocks(1400); // just over 2 s at 0.01 steps a second, or 1 step a second sped up
        EXPECT_EQ(mod->playhead(), rateMod == 1.0 ? 2.0 : 0.0) << rateMod;
    }
}

TEST(EffectMod, BarJumpsRetriggerAndASevenEightBarIsNoJump)
{
    struct Case
    {
        int numerator;
        int denominator;
        int retrig;
        const char* sync;
        double playhead; // after the song jumps to beat 10.25 with its bar at 3.5
    } cases[] = {
        {4, 4, 0, "per beat", 6.0}, // 3.5 beats is no whole bar: retriggered at 10.25 - 3.5
        {7, 8, 0, "per beat", 0.0}, // a 7/8 bar is 3.5 beats: no jump, the pattern runs on
        {4, 4, 0, "per sec", 0.0},  // Retrig off and free: flags do nothing
        {4, 4, 1, "per beat", 0.0}, // Retrig on without a script bar start: a free restart
    };
    for (const auto& c : cases)
    {
        ModRig m;
        m.rig.context.timeSigNumerator = c.numerator;
        m.rig.context.timeSigDenominator = c.denominator;
        EffectMod* mod = m.add("\"LFO\": \"On\", \"Rate\": 0.5, \"Retrig\": " + std::to_string(c.retrig) +
                               ", \"Sync\": \"" + c.sync + "\"");
        m.blocks(4);
        EXPECT_EQ(mod->playhead(), 0.0);
        m.rig.context.beatPosition = 10.25;
        m.rig.context.barStart = 3.5;
        m.blocks(1);
        EXPECT_EQ(mod->playhead(), c.playhead) << c.numerator << "/" << c.denominator << " " << c.sync;
    }
}

TEST(EffectMod, ALengthOfZeroOrAStepIndexPastTheEndPlaysSafely)
{
    ModRig m;
    EffectMod* mod = m.add("\"LFO\": \"On\", \"Rate\": 1.0, \"Start\": 128, \"Length\": 0");
    EXPECT_EQ(mod->getInt(EffectMod::RowLength), 1);
    int32_t zero = 0;
    ParamValue v{&zero, 0};
    mod->setParameter(EffectMod::RowLength, v);
    EXPECT_EQ(mod->getInt(EffectMod::RowLength), 1);
    m.blocks(200);
    EXPECT_TRUE(std::isfinite(m.effect->gain));
    EXPECT_GE(m.effect->gain, 0.0);
    EXPECT_LE(m.effect->gain, 1.0);
}

TEST(EffectMod, GoingWithItsEffectLeavesNothingBehind)
{
    ModRig m;
    m.add();
    m.add("\"Dest\": 2");
    m.blocks(2);
    ParamValue v{nullptr, 0};
    m.rig.bus()->setParameter(EffectBus::RowEffects, v); // sanitizers watch the teardown
    EXPECT_EQ(m.rig.bus()->numEffects(), 0);
}
