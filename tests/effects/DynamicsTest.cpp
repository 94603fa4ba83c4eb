// The compressors and the limiter, measured as a meter would: the level a steady signal settles
// to, the gain reduction shown, how long the bus keeps running after the input stops.

#include "effects/EffectBusCompressor.h"
#include "effects/EffectCompressor.h"
#include "effects/EffectLimiter.h"

#include "audio/Bus.h"
#include "effects/EffectBus.h"
#include "effects/EffectHarness.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
// Settled levels are compared within this fraction of the expected level.
constexpr double levelTolerance = 1e-3;

Stereo dc(float level, int frames)
{
    return {std::vector<float>(static_cast<size_t>(frames), level),
            std::vector<float>(static_cast<size_t>(frames), level)};
}

// A level meter with one value, as a script's meter control gives a module.
class OneValueMeter : public ModuleMeter
{
public:
    void setMeterModule(Module*) override {}
    void meterUpdated() override {}
    double* levelValues(int& count) override
    {
        count = 1;
        return &value;
    }
    double value = -1.0;
};

// Writes frames [at, at + n) of `in` into a bus's input, as a group sounding there would.
void feed(Bus& bus, const Stereo& in, int at, int n)
{
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float>& x = c == 0 ? in.left : in.right;
        for (int k = 0; k < n; ++k)
            bus.channels[c][k] = x[static_cast<size_t>(at + k)];
        bus.activeMask |= 1u << c;
    }
}

// Renders `own` into bus 0 and `next` into bus 1, block by block; returns output 1.
Stereo renderTwo(EffectRig& rig, const Stereo& own, const Stereo& next)
{
    rig.render(Stereo{}); // clears the captures
    for (int at = 0; at < own.frames(); at += fx::block)
    {
        const int n = std::min(fx::block, own.frames() - at);
        if (fx::peakLevel(next.left, at, n) > 0.0)
            feed(*rig.bus(1)->getInputBus(), next, at, n);
        rig.renderBlock(own, at, n, 0);
    }
    return rig.output(1);
}

double last(const std::vector<float>& x)
{
    return x.back();
}
} // namespace

TEST(Dynamics, ASteadyLevelSettlesWhereTheGainLawPutsIt)
{
    struct Case
    {
        const char* what;
        const char* effect;
        float input;  // DC on both channels
        double level; // settled output
    } cases[] = {
        // Threshold -30 dB: 0.5 is 31.6 times the threshold; ratio 0.4 is the exponent -0.7525.
        {"compressor at its defaults", R"({ "Module": "EffectCompressor" })", 0.5f, 0.0626},
        {"compressor, ratio 1.0 (20:1)", R"({ "Module": "EffectCompressor", "Ratio": 1.0 })", 0.5f, 0.03630},
        {"compressor, Slam: past unity", R"({ "Module": "EffectCompressor", "Slam": "On" })", 0.5f, 0.003960},
        {"compressor, Slam, louder in, quieter out", R"({ "Module": "EffectCompressor", "Slam": "On" })",
         0.8f, 0.002780},
        {"compressor below the threshold: the output gain alone",
         R"({ "Module": "EffectCompressor", "Output": 0.5 })", 0.02f, 0.02 * 3.16293},
        {"compressor, 20 dB soft knee reaches below the threshold",
         R"({ "Module": "EffectCompressor", "Soft Knee": 1.0 })", 0.02f, 0.014505},
        // Ratio 1.0 holds the level at the threshold, times the +10 dB output.
        {"bus compressor at its defaults", R"({ "Module": "EffectBusCompressor" })", 0.5f, 0.09999},
        {"bus compressor, ratio 2:1", R"({ "Module": "EffectBusCompressor", "Ratio": 0.5 })", 0.5f, 0.39765},
        {"bus compressor, 2:1 with Slam",
         R"({ "Module": "EffectBusCompressor", "Ratio": 0.5, "Slam": "On" })", 0.5f, 0.025142},
        {"bus compressor, half the parallel mix",
         R"({ "Module": "EffectBusCompressor", "Parallel Mix": 0.70710678 })", 0.5f, 0.5 * (0.2 + 0.8 * 0.5)},
        {"bus compressor, all parallel: untouched",
         R"({ "Module": "EffectBusCompressor", "Parallel Mix": 1.0 })", 0.5f, 0.5},
        {"bus compressor below the threshold", R"({ "Module": "EffectBusCompressor" })", 0.02f,
         0.02 * 3.16293},
        {"limiter clip at full scale", R"({ "Module": "EffectLimiter", "Mode": "Clip" })", 1.0f, 0.7995},
        {"limiter clip below 0.5 passes", R"({ "Module": "EffectLimiter", "Mode": "Clip" })", 0.4f, 0.4},
        {"limiter soft at full scale: near 0.5", R"({ "Module": "EffectLimiter" })", 1.0f, 0.5},
        {"limiter hard at full scale: two thirds", R"({ "Module": "EffectLimiter", "Mode": "Hard" })", 1.0f,
         0.666667},
        {"limiter hard, quiet: untouched", R"({ "Module": "EffectLimiter", "Mode": "Hard" })", 0.3f, 0.3},
        {"limiter soft, quiet: bent gently", R"({ "Module": "EffectLimiter" })", 0.3f,
         0.3 * (1.0 - 0.5925926 * 0.3 * 0.3)},
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        ASSERT_NE(rig.add(c.effect), nullptr) << c.what;
        const Stereo out = rig.render(dc(c.input, 44100));
        EXPECT_NEAR(last(out.left), c.level, c.level * levelTolerance) << c.what;
        EXPECT_NEAR(last(out.right), c.level, c.level * levelTolerance) << c.what;
    }
}

TEST(Dynamics, TheMeterShowsOneMinusTheGainAndFallsToZeroWhenTheEffectSleeps)
{
    struct Case
    {
        const char* what;
        const char* effect;
        float input;
    } cases[] = {
        {"compressor", R"({ "Module": "EffectCompressor" })", 0.5f},
        {"compressor, no reduction", R"({ "Module": "EffectCompressor" })", 0.01f},
        {"bus compressor", R"({ "Module": "EffectBusCompressor", "Output": 0.0 })", 0.5f},
        {"bus compressor, no reduction", R"({ "Module": "EffectBusCompressor", "Output": 0.0 })", 0.01f},
        {"limiter soft", R"({ "Module": "EffectLimiter" })", 0.9f},
        {"limiter clip", R"({ "Module": "EffectLimiter", "Mode": "Clip" })", 1.0f},
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        Effect* effect = rig.add(c.effect);
        ASSERT_NE(effect, nullptr) << c.what;
        OneValueMeter meter;
        effect->meter = &meter;
        const Stereo out = rig.render(dc(c.input, 22050));
        const double gain = last(out.left) / c.input;
        EXPECT_NEAR(meter.value, 1.0 - gain, 1e-5) << c.what;

        // Without input the reduction shown releases with the effect, and is 0 once it sleeps.
        rig.renderSilence(64 * 8);
        EXPECT_LE(meter.value, std::max(0.0, 1.0 - gain)) << c.what;
        rig.renderSilence(44100 * 3);
        EXPECT_TRUE(effect->isAsleep()) << c.what;
        EXPECT_EQ(meter.value, 0.0) << c.what;
        effect->meter = nullptr;
    }
}

TEST(Dynamics, AfterTheInputStopsTheBusRunsWhileTheEnvelopeReleasesAndThenSleeps)
{
    struct Case
    {
        const char* what;
        const char* effect;
        double awakeAfter;  // seconds of silence after which the bus still runs
        double asleepAfter; // and after which it sleeps
    } cases[] = {
        // Default releases (rate 8.6 / s) from 31.6 times the threshold (compressor), from ln of
        // it (bus compressor), from the limiter's 0.5 + 0.5.
        {"compressor", R"({ "Module": "EffectCompressor" })", 0.9, 1.3},
        {"bus compressor", R"({ "Module": "EffectBusCompressor" })", 0.75, 1.1},
        {"limiter", R"({ "Module": "EffectLimiter" })", 0.4, 0.7},
        {"limiter, leveller", R"({ "Module": "EffectLimiter", "Maximize": "On" })", 0.4, 1.0},
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        Effect* effect = rig.add(c.effect);
        ASSERT_NE(effect, nullptr) << c.what;
        rig.render(dc(0.5f, 4410));
        Stereo tail = rig.renderSilence(static_cast<int>(c.awakeAfter * fx::sampleRate));
        EXPECT_FALSE(rig.bus()->isAsleep()) << c.what;
        EXPECT_FALSE(effect->isAsleep()) << c.what;
        // The bus runs on silence: nothing but zeros comes out.
        EXPECT_EQ(fx::peakLevel(tail.left), 0.0) << c.what;
        tail = rig.renderSilence(static_cast<int>((c.asleepAfter - c.awakeAfter) * fx::sampleRate));
        EXPECT_TRUE(effect->isAsleep()) << c.what;
        rig.renderSilence(64);
        EXPECT_TRUE(rig.bus()->isAsleep()) << c.what;
        EXPECT_EQ(fx::peakLevel(tail.left), 0.0) << c.what;

        // Sound again: the effect wakes and works as before.
        const Stereo again = rig.render(dc(0.5f, 44100));
        EXPECT_FALSE(effect->isAsleep()) << c.what;
        EXPECT_LT(last(again.left), 0.5) << c.what;
    }
}

TEST(Dynamics, BusCompressorModesDifferInHowALoudOnsetAfterQuietMaterialIsCaught)
{
    // 0.2 s at -60 dB (30 dB under the threshold), then 0.5. Punch's gain envelope has sunk to
    // ln(1/31.6) and climbs back through the threshold first: the onset passes louder for a
    // moment. Fast and Smooth start from the threshold.
    const Stereo in = fx::then(dc(0.001f, 8820), dc(0.5f, 4410));
    double onset[3] = {};
    const char* modes[] = {"Punch", "Fast", "Smooth"};
    for (int m = 0; m < 3; ++m)
    {
        EffectRig rig;
        rig.add(std::string(R"({ "Module": "EffectBusCompressor", "Detector Mode": ")") + modes[m] + "\" }");
        const Stereo out = rig.render(in);
        onset[m] = fx::peakLevel(out.left, 8820 + 30, 10); // 0.7 ms after the onset
        EXPECT_NEAR(last(out.left), 0.09999, 0.09999 * levelTolerance) << modes[m];
    }
    EXPECT_GT(onset[EffectBusCompressor::Punch], 1.5 * onset[EffectBusCompressor::Fast]);
    EXPECT_NEAR(onset[EffectBusCompressor::Smooth], onset[EffectBusCompressor::Fast], 1e-6);
}

TEST(Dynamics, BusCompressorDetectorVoicingShiftsWhatIsCompressed)
{
    // A 2:1 compressor on a bass tone and on a high tone, detector plain and voiced: the low cut
    // lets the bass through louder, the high lift catches the high tone harder.
    struct Case
    {
        const char* rows;
        double hz;
        bool louder; // than with the plain detector
    } cases[] = {
        {R"("Detector LF": 1.0)", 60.0, true},
        {R"("Detector HF": 1.0)", 6000.0, false},
    };
    for (const auto& c : cases)
    {
        double level[2] = {};
        for (int voiced = 0; voiced < 2; ++voiced)
        {
            EffectRig rig;
            rig.add(std::string(R"({ "Module": "EffectBusCompressor", "Ratio": 0.5, "Detector Rel": 0.5)") +
                    (voiced ? std::string(", ") + c.rows : std::string()) + " }");
            const Stereo out = rig.render(fx::sine(c.hz, 44100, 0.5f));
            level[voiced] = fx::rmsLevel(out.left, 22050);
        }
        if (c.louder)
            EXPECT_GT(level[1], level[0] * 1.2) << c.rows;
        else
            EXPECT_LT(level[1], level[0] / 1.2) << c.rows;
    }
}

TEST(Dynamics, BusCompressorWithSidechainRunsAndDucksWhenOnlyTheNextBusSounds)
{
    // Bus 1 goes to output 2, so output 1 carries bus 0 alone.
    EffectRig rig(2);
    auto* compressor = dynamic_cast<EffectBusCompressor*>(
        rig.add(R"({ "Module": "EffectBusCompressor", "Sidechain": "Next Bus" })"));
    ASSERT_NE(compressor, nullptr);
    EffectRig::set(*rig.bus(1), "Output", 2);
    OneValueMeter meter;
    compressor->meter = &meter;

    // Only the next bus sounds: the chain of bus 0 runs on its silent input all the same.
    renderTwo(rig, fx::silence(4410), dc(0.5f, 4410));
    EXPECT_FALSE(compressor->isAsleep());
    EXPECT_GT(compressor->getGainEnvelope(), 2.5f); // ln(0.5 x 31.6) = 2.76 over the threshold
    EXPECT_GT(meter.value, 0.9);
    EXPECT_EQ(fx::peakLevel(rig.output(1).left), 0.0);
    EXPECT_NEAR(last(rig.output(2).left), 0.5, 1e-6); // the next bus itself is not touched

    // Its own quiet input is ducked while the next bus is loud, and not without it.
    const Stereo quiet = dc(0.02f, 8820);
    Stereo out = renderTwo(rig, quiet, dc(0.5f, 8820));
    EXPECT_NEAR(last(out.left), 0.02 * 3.16293 / (0.5001 * 31.6266), 1e-4);
    rig.renderSilence(44100 * 2);
    out = renderTwo(rig, quiet, fx::silence(8820));
    EXPECT_NEAR(last(out.left), 0.02 * 3.16293, 0.02 * 3.16293 * levelTolerance);

    // Neither sounds: it releases, then the bus sleeps.
    rig.renderSilence(44100 * 2);
    EXPECT_TRUE(compressor->isAsleep());
    EXPECT_TRUE(rig.bus(0)->isAsleep());
    EXPECT_EQ(meter.value, 0.0);
    compressor->meter = nullptr;
}

TEST(Dynamics, BusCompressorSidechainOnTheLastBusListensToTheDefaultOutput)
{
    // Bus 0 has no effects and goes to output 1; bus 1, the last, goes to output 2 and listens
    // to output 1, where bus 0 has already mixed in when bus 1 runs.
    EffectRig rig(2);
    rig.add(R"({ "Module": "EffectBusCompressor", "Sidechain": "Next Bus" })", 1);
    EffectRig::set(*rig.bus(1), "Output", 2);
    rig.render(Stereo{});
    const Stereo loud = dc(0.5f, 8820);
    const Stereo quiet = dc(0.02f, 8820);
    for (int at = 0; at < loud.frames(); at += fx::block)
    {
        const int n = std::min(fx::block, loud.frames() - at);
        feed(*rig.bus(1)->getInputBus(), quiet, at, n);
        rig.renderBlock(loud, at, n, 0);
    }
    EXPECT_NEAR(last(rig.output(1).left), 0.5, 1e-6);
    EXPECT_NEAR(last(rig.output(2).left), 0.02 * 3.16293 / (0.5001 * 31.6266), 1e-4);
}

TEST(Dynamics, TheSidechainCountOfTheBusFollowsItsListeners)
{
    EffectRig rig(2);
    EffectBus& bus = *rig.bus(0);
    Effect* a = rig.add("EffectBusCompressor");
    EXPECT_EQ(bus.sidechainUsers, 0);
    struct Step
    {
        int value;
        int count;
    } steps[] = {{1, 1}, {1, 1}, {0, 0}, {0, 0}, {1, 1}};
    for (const Step& s : steps)
    {
        EffectRig::set(*a, "Sidechain", s.value);
        EXPECT_EQ(bus.sidechainUsers, s.count) << s.value;
    }
    // A second listener read from text counts too; removing one lowers the count.
    rig.add(R"({ "Module": "EffectBusCompressor", "Sidechain": "Next Bus" })");
    EXPECT_EQ(bus.sidechainUsers, 2);
    ParamValue remove{nullptr, 0};
    bus.setParameter(EffectBus::RowEffects, remove);
    EXPECT_EQ(bus.sidechainUsers, 1);
    EXPECT_EQ(rig.bus(1)->sidechainUsers, 0);

    // From content, as a kit's text brings it.
    fx::ContentRig content(fx::instrumentText(
        {fx::busText({R"({ "Module": "EffectBusCompressor", "Sidechain": "Next Bus" })"}), fx::busText({})}));
    ASSERT_TRUE(content.loaded());
    auto* loaded = dynamic_cast<EffectBus*>(content.instrument()->getEffectBus(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->sidechainUsers, 1);
}

TEST(Dynamics, LimiterLevellerLiftsQuietMaterialByUpToTheDrive)
{
    // A -40 dB tone: Drive 60 dB lets the leveller bring it up towards 0.5 (the clip stage
    // then barely touches it); Drive 0 leaves it where it is.
    struct Case
    {
        double drive;
        double low, high; // settled peak
    } cases[] = {
        {1.0, 0.4, 0.5},
        {0.0, 0.0095, 0.0101},
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        Effect* limiter = rig.add(R"({ "Module": "EffectLimiter", "Mode": "Clip", "Maximize": "On" })");
        ASSERT_NE(limiter, nullptr);
        EffectRig::set(*limiter, "Drive", c.drive);
        const Stereo out = rig.render(fx::sine(441.0, 44100, 0.01f));
        const double peak = fx::peakLevel(out.left, 33075);
        EXPECT_GT(peak, c.low) << c.drive;
        EXPECT_LT(peak, c.high) << c.drive;
    }
}

TEST(Dynamics, ParameterChangesGlideWhileSoundPlays)
{
    // The compressor's output gain moves over a few milliseconds, never in a step.
    EffectRig rig;
    Effect* compressor = rig.add(R"({ "Module": "EffectCompressor" })");
    rig.render(dc(0.01f, 4410));
    EffectRig::set(*compressor, "Output", 1.0); // +20 dB
    const Stereo out = rig.render(dc(0.01f, 8820));
    EXPECT_LT(out.left[0], 0.0102);
    for (int k = 1; k < out.frames(); ++k)
        ASSERT_LT(std::fabs(out.left[k] - out.left[k - 1]), 0.0005) << k;
    EXPECT_NEAR(last(out.left), 0.1, 0.1 * levelTolerance);
}
