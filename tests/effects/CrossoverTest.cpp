// The crossover's bands and where they go, and the multiband limiter built on the same networks.

#include "audio/Bus.h"
#include "effects/EffectHarness.h"
#include "effects/EffectMultiband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
constexpr int second = 44100;

class FakeMeter : public ModuleMeter
{
public:
    void setMeterModule(Module*) override {}
    void meterUpdated() override {}
    double* levelValues(int& count) override
    {
        count = 3;
        return levels;
    }
    double levels[3] = {-1.0, -1.0, -1.0};
};

Stereo sum(const Stereo& a, const Stereo& b)
{
    Stereo s = a;
    for (int k = 0; k < s.frames(); ++k)
    {
        s.left[k] += b.left[k];
        s.right[k] += b.right[k];
    }
    return s;
}
} // namespace

TEST(EffectCrossover, SixDbBandsSumBackToTheInput)
{
    // On the only bus every band reaches the default output: low through the bus, mid and high
    // added by the crossover. The networks add 1e-8 offsets on their way (4e-8 in all);
    // rounding at signal level adds a few units in the last place of the signal.
    for (const float amplitude : {0.001f, 0.5f})
    {
        EffectRig rig;
        rig.add(R"({ "Module": "EffectCrossover", "Slope": "6 dB/oct" })");
        const Stereo in = fx::noise(second / 4, amplitude);
        const Stereo out = rig.render(in);
        const float tolerance = 4e-8f + 4.0f * amplitude * 0x1p-24f;
        for (int k = 0; k < in.frames(); ++k)
        {
            ASSERT_NEAR(out.left[k], in.left[k], tolerance) << amplitude << " frame " << k;
            ASSERT_NEAR(out.right[k], in.right[k], tolerance) << amplitude << " frame " << k;
        }
    }
}

TEST(EffectCrossover, SendsMidToTheNextBusAndHighToTheOneAfterByListPosition)
{
    // A low (40 Hz), a mid (630 Hz) and a high (10 kHz) sine, at 24 dB per octave around the
    // default 200 Hz and 2 kHz: each lands at unity on the output its band is routed to and is
    // gone from the other.
    const struct
    {
        const char* what;
        int buses;
        int crossoverBus;
        std::vector<int> busOutputs;
        int instrumentOutput;
        int low, mid, high; // the output (1 or 2) each band reaches
    } cases[] = {
        {"first of three: mid to bus 2, high to bus 3", 3, 0, {1, 2, 1}, 1, 1, 2, 1},
        {"first of three, other outputs", 3, 0, {2, 1, 2}, 1, 2, 1, 2},
        {"second of three: high to the default output", 3, 1, {1, 1, 2}, 1, 1, 2, 1},
        {"second to last: high to the default output", 2, 0, {1, 2}, 2, 1, 2, 2},
        {"last: mid and high to the default output", 1, 0, {2}, 1, 2, 1, 1},
    };
    const double bands[3] = {40.0, 630.0, 10000.0};
    const Stereo in = sum(sum(fx::sine(bands[0], second, 0.2f), fx::sine(bands[1], second, 0.2f)),
                          fx::sine(bands[2], second, 0.2f));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EffectRig rig(c.buses);
        for (int b = 0; b < c.buses; ++b)
            EffectRig::set(*rig.bus(b), "Output", c.busOutputs[static_cast<size_t>(b)]);
        EffectRig::set(rig.instrument, "Output", c.instrumentOutput);
        rig.add(R"({ "Module": "EffectCrossover", "Slope": "24 dB/oct" })", c.crossoverBus);
        rig.render(in, c.crossoverBus);
        const int expected[3] = {c.low, c.mid, c.high};
        for (int b = 0; b < 3; ++b)
            for (int output = 1; output <= 2; ++output)
            {
                const double db =
                    fx::toDb(fx::gainAt(rig.output(output).left, in.left, bands[b], second / 2));
                if (output == expected[b])
                    EXPECT_NEAR(db, 0.0, 0.5) << bands[b] << " Hz on output " << output;
                else
                    EXPECT_LT(db, -20.0) << bands[b] << " Hz on output " << output;
            }
    }
}

// Turning the instrument down turns every road to the output down alike: the low band through
// the buses' mix, the mid and high bands where the list ends and they fall back to the default
// output, and the mid band through the next bus. At "Volume" 0.3 each band stands 4 * 0.3^3 of
// its level at unity.
TEST(EffectCrossover, EveryBandReachesTheOutputAtTheInstrumentsVolume)
{
    const struct
    {
        const char* what;
        int buses;
        int crossoverBus;
    } cases[] = {
        {"last bus: mid and high to the default output", 1, 0},
        {"second to last: mid through the last bus, high to the default output", 2, 0},
        {"first of three: every band through a bus", 3, 0},
    };
    const double bands[3] = {40.0, 630.0, 10000.0};
    const Stereo in = sum(sum(fx::sine(bands[0], second, 0.2f), fx::sine(bands[1], second, 0.2f)),
                          fx::sine(bands[2], second, 0.2f));
    const double volume = 0.3;
    const double expected = fx::toDb(4.0 * volume * volume * volume);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EffectRig unity(c.buses), down(c.buses);
        EffectRig::set(down.instrument, "Volume", volume);
        unity.add(R"({ "Module": "EffectCrossover", "Slope": "24 dB/oct" })", c.crossoverBus);
        down.add(R"({ "Module": "EffectCrossover", "Slope": "24 dB/oct" })", c.crossoverBus);
        const Stereo loud = unity.render(in, c.crossoverBus);
        const Stereo quiet = down.render(in, c.crossoverBus);
        for (const double hz : bands)
        {
            const double db = fx::toDb(fx::amplitudeAt(quiet.left, hz, second / 2)) -
                              fx::toDb(fx::amplitudeAt(loud.left, hz, second / 2));
            EXPECT_NEAR(db, expected, 0.05) << hz << " Hz";
        }
    }
}

// A change of volume while the bands sound ramps them as the buses' mix ramps the low band: at
// 6 dB per octave, where the bands rebuild the input, the output stays the input times the one
// ramp, which a bus without the crossover shows on its own.
TEST(EffectCrossover, BandsFollowAVolumeChangeOnTheMainMixsRamp)
{
    EffectRig plain, split;
    split.add(R"({ "Module": "EffectCrossover", "Slope": "6 dB/oct" })");
    const Stereo in = fx::noise(64 * 40, 0.5f, 9);
    const Stereo before{std::vector<float>(in.left.begin(), in.left.begin() + 64 * 10),
                        std::vector<float>(in.right.begin(), in.right.begin() + 64 * 10)};
    const Stereo after{std::vector<float>(in.left.begin() + 64 * 10, in.left.end()),
                       std::vector<float>(in.right.begin() + 64 * 10, in.right.end())};
    Stereo outPlain = plain.render(before), outSplit = split.render(before);
    EffectRig::set(plain.instrument, "Volume", 0.3);
    EffectRig::set(split.instrument, "Volume", 0.3);
    outPlain = fx::then(outPlain, plain.render(after));
    outSplit = fx::then(outSplit, split.render(after));
    // The networks' 1e-8 offsets and rounding at signal level.
    const float tolerance = 4e-8f + 8.0f * 0.5f * 0x1p-24f;
    for (int k = 0; k < in.frames(); ++k)
    {
        ASSERT_NEAR(outSplit.left[k], outPlain.left[k], tolerance) << "frame " << k;
        ASSERT_NEAR(outSplit.right[k], outPlain.right[k], tolerance) << "frame " << k;
    }
    // And the ramp did take the level down.
    EXPECT_LT(fx::peakLevel(outSplit.left, in.frames() - 64), 0.1);
}

TEST(EffectCrossover, TwentyFourDbKeepsDirectCurrentInTheLowBand)
{
    EffectRig rig(3);
    EffectRig::set(*rig.bus(1), "Output", 2);
    EffectRig::set(*rig.bus(2), "Output", 2);
    rig.add(R"({ "Module": "EffectCrossover", "Slope": "24 dB/oct" })");
    const Stereo dc{std::vector<float>(second / 2, 0.5f), std::vector<float>(second / 2, 0.5f)};
    rig.render(dc);
    EXPECT_NEAR(rig.output(1).left.back(), 0.5f, 1e-4f);
    EXPECT_NEAR(fx::peakLevel(rig.output(2).left, second / 4), 0.0, 1e-4);
}

TEST(EffectCrossover, ADestinationTakesActivityOnlyForTheChannelsItHas)
{
    // The crossover on the last bus sends mid and high to the default output, here a mono one.
    EffectRig rig;
    EffectRig::set(rig.instrument, "Output", 2);
    rig.context.outputBuses[1]->numChannels = 1;
    rig.add(R"({ "Module": "EffectCrossover", "Slope": "6 dB/oct" })");
    const Stereo in = fx::noise(64);
    rig.render(in);
    EXPECT_EQ(rig.context.outputBuses[1]->activeMask, 1u);
    // Its one channel holds the whole signal again; the absent second channel was not touched.
    for (int k = 0; k < 64; ++k)
        ASSERT_NEAR(rig.output(2).left[k], in.left[k], 1e-6f) << k;
    EXPECT_EQ(fx::peakLevel(rig.output(2).right), 0.0);
}

TEST(EffectCrossover, ChangingTheSlopeRestartsTheNetworksFromSilence)
{
    EffectRig used, fresh;
    Effect* crossover = used.add(R"({ "Module": "EffectCrossover", "Slope": "12 dB/oct" })");
    used.render(fx::noise(4096, 0.5f, 3));
    EffectRig::set(*crossover, "Slope", 2);
    fresh.add(R"({ "Module": "EffectCrossover", "Slope": "24 dB/oct" })");
    const Stereo in = fx::noise(4096, 0.5f, 5);
    EXPECT_EQ(used.render(in).left, fresh.render(in).left);
}

TEST(EffectMultiband, AtUnityDriveAndFullOutputTheBandsRejoinUntouched)
{
    // Drives at 0 dB, Out rows at 1.0 (their display range reads 0..0 dB), band peaks below 1.
    for (const char* slope : {"6 dB/oct", "12 dB/oct", "24 dB/oct"})
    {
        EffectRig rig;
        auto* multiband = static_cast<EffectMultiband*>(rig.add(
            std::string(
                R"({ "Module": "EffectMultiband", "Low Drive": 0.0, "Mid Drive": 0.0, "High Drive": 0.0,
            "Low Out": 1.0, "Mid Out": 1.0, "High Out": 1.0, "Slope": ")") +
            slope + "\" }"));
        FakeMeter meter;
        multiband->meter = &meter;
        const Stereo in = fx::sine(300.0, second / 2, 0.2f);
        const Stereo out = rig.render(in);
        SCOPED_TRACE(slope);
        for (int b = 0; b < 3; ++b)
        {
            EXPECT_EQ(multiband->bandGain(b), 1.0f) << b;
            EXPECT_EQ(meter.levels[b], 0.0) << b;
        }
        // At 6 dB per octave the bands rebuild the input; the steeper networks shift its phase
        // (and the 12 dB one has a broad ripple of up to 0.35 dB between its corners).
        if (std::string(slope) == "6 dB/oct")
        {
            for (int k = 0; k < in.frames(); ++k)
                ASSERT_NEAR(out.left[k], in.left[k], 1e-6f) << k;
        }
        EXPECT_NEAR(fx::toDb(fx::gainAt(out.left, in.left, 300.0, second / 4)), 0.0, 0.4);
        multiband->meter = nullptr;
    }
}

TEST(EffectMultiband, EachBandIsLimitedOnItsOwnAndRecoversBeforeItSleeps)
{
    EffectRig rig;
    auto* multiband = static_cast<EffectMultiband*>(rig.add(
        R"({ "Module": "EffectMultiband", "Low Drive": 1.0, "Mid Drive": 0.0, "High Drive": 0.0,
        "Low Out": 1.0, "Mid Out": 1.0, "High Out": 1.0 })"));
    FakeMeter meter;
    multiband->meter = &meter;
    // +24 dB on a 40 Hz sine at 0.25 drives the low band to 4: held at full scale.
    const Stereo in = fx::sine(40.0, second / 2, 0.25f);
    const Stereo out = rig.render(in);
    EXPECT_LT(fx::peakLevel(out.left, second / 4), 1.1);
    EXPECT_GT(fx::peakLevel(out.left, second / 4), 0.8);
    EXPECT_GT(meter.levels[0], 0.6);
    EXPECT_LT(meter.levels[1], 0.05);
    EXPECT_LT(meter.levels[2], 0.05);

    // Silence: the gains climb back at the release rate, the bus stays awake meanwhile, and the
    // limiter sleeps once all three are back at 1.
    rig.renderSilence(second / 10);
    EXPECT_FALSE(multiband->isAsleep());
    EXPECT_GT(meter.levels[0], 0.0);
    rig.renderSilence(second);
    EXPECT_TRUE(multiband->isAsleep());
    EXPECT_EQ(meter.levels[0], 0.0);
    multiband->meter = nullptr;
}

TEST(EffectMultiband, OvershootLetsPeaksUpToFourTimesFullScalePass)
{
    const struct
    {
        float amplitude;
        bool reduced;
    } cases[] = {{3.5f, false}, {5.0f, true}};
    for (const auto& c : cases)
    {
        EffectRig rig;
        auto* multiband = static_cast<EffectMultiband*>(rig.add(
            R"({ "Module": "EffectMultiband", "Low Drive": 0.0, "Mid Drive": 0.0, "High Drive": 0.0,
            "Low Out": 1.0, "Mid Out": 1.0, "High Out": 1.0, "Overshoot": "On" })"));
        // A 40 Hz sine lives in the low band alone.
        rig.render(fx::sine(40.0, second / 4, c.amplitude));
        if (c.reduced)
            EXPECT_LT(multiband->bandGain(0), 0.95f) << c.amplitude;
        else
            EXPECT_EQ(multiband->bandGain(0), 1.0f) << c.amplitude;
    }
}
