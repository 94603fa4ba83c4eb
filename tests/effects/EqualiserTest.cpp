// The allpass-pair split, the equaliser, the isolator and the sub-bass, measured as a meter
// would: the gain at a frequency once the filters have settled. Gains are read over the last
// half second of a one-second sine, so start-up transients are over.

#include "effects/AllpassSplit.h"
#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
constexpr int second = 44100;
// Tolerance of a level that should be exact by the law (filter ripple of the measurement).
constexpr double lawDb = 0.05;

// Gain in dB of `effect` (an instrument text) for a sine at `hz`, left channel.
double gainDbOf(const std::string& effect, double hz)
{
    EffectRig rig;
    if (rig.add(effect) == nullptr)
        return NAN;
    const Stereo in = fx::sine(hz, second, 0.25f);
    const Stereo out = rig.render(in);
    return fx::toDb(fx::gainAt(out.left, in.left, hz, second / 2));
}

// The split's bands, halved, for a sine at `hz`.
struct SplitGains
{
    double low, high, sum;
};

SplitGains splitGains(float normalisedFrequency, double hz)
{
    AllpassSplit split;
    split.setFrequency(normalisedFrequency);
    const Stereo in = fx::sine(hz, second, 0.5f);
    std::vector<float> low(in.left.size()), high(in.left.size()), sum(in.left.size());
    for (size_t k = 0; k < in.left.size(); ++k)
    {
        const AllpassSplit::Branches b = split.process(in.left[k]);
        low[k] = 0.5f * b.low();
        high[k] = 0.5f * b.high();
        sum[k] = low[k] + high[k];
    }
    const int from = second / 2;
    return {fx::toDb(fx::gainAt(low, in.left, hz, from)), fx::toDb(fx::gainAt(high, in.left, hz, from)),
            fx::toDb(fx::gainAt(sum, in.left, hz, from))};
}
} // namespace

TEST(AllpassSplit, BandsPassTheirSideRejectTheOtherAndSumToAFlatAllpass)
{
    const float at1k = 1000.0f / fx::sampleRate;
    const struct
    {
        double hz;
        double lowDb, highDb; // expected within 0.1 dB; NAN: below the rejection floor
    } cases[] = {
        {40.0, 0.0, NAN},
        {100.0, 0.0, NAN},
        {10000.0, NAN, 0.0},
        {18000.0, NAN, 0.0},
    };
    constexpr double rejectedDb = -30.0;
    for (const auto& c : cases)
    {
        const SplitGains g = splitGains(at1k, c.hz);
        SCOPED_TRACE(testing::Message() << c.hz << " Hz: low " << g.low << " dB, high " << g.high << " dB");
        if (std::isnan(c.lowDb))
            EXPECT_LT(g.low, rejectedDb);
        else
            EXPECT_NEAR(g.low, c.lowDb, 0.1);
        if (std::isnan(c.highDb))
            EXPECT_LT(g.high, rejectedDb);
        else
            EXPECT_NEAR(g.high, c.highDb, 0.1);
    }
    // Splitting and rejoining changes only the phase, at any frequency.
    for (double hz : {30.0, 300.0, 1000.0, 3000.0, 15000.0})
        EXPECT_NEAR(splitGains(at1k, hz).sum, 0.0, 0.01) << hz << " Hz";
}

TEST(AllpassSplit, StaysStableAtEveryFrequencyARowCanAskFor)
{
    // Beyond the ends of every user's range, including a negative one and the Nyquist frequency:
    // the clamp keeps the poles inside the unit circle, so an impulse dies away.
    for (float ft : {-1.0f, 0.0f, 1e-6f, 0.001f, 0.25f, 0.49f, 0.5f, 0.75f, 2.0f})
    {
        AllpassSplit split;
        split.setFrequency(ft);
        double lateEnergy = 0.0;
        for (int k = 0; k < 4 * second; ++k)
        {
            const AllpassSplit::Branches b = split.process(k == 0 ? 1.0f : 0.0f);
            ASSERT_TRUE(std::isfinite(b.low()) && std::isfinite(b.high())) << ft;
            if (k >= 3 * second)
                lateEnergy +=
                    static_cast<double>(b.low()) * b.low() + static_cast<double>(b.high()) * b.high();
        }
        EXPECT_LT(lateEnergy, 1e-12) << ft;
    }
}

TEST(EffectEQ, EachBandLiftsOrCutsByItsLaw)
{
    // Mid 1 at its default 800 Hz and width; gain amount g gives 1 + 2 g, 9.974 (+19.98 dB) at
    // the top of the row and 0.1003 (-19.98 dB) at the bottom.
    const struct
    {
        const char* rows;
        double hz;
        double db;
        double tolerance;
    } cases[] = {
        {R"("Mid 1 Gain": 1.0)", 800.0, 19.98, lawDb},
        {R"("Mid 1 Gain": 0.0)", 800.0, -19.98, lawDb},
        {R"("Mid 2 Gain": 1.0, "Mid 2 Freq": 0.5)", 800.0, 19.98, lawDb},
        {R"("Mid 1 Gain": 1.0)", 40.0, 0.0, 0.5},
        {R"("Mid 1 Gain": 1.0)", 16000.0, 0.0, 0.5},
        // The shelves reach their full gain well past their corners.
        {R"("Low Gain": 1.0, "Low Freq": 1.0)", 25.0, 19.98, 0.3},
        {R"("Low Gain": 0.0, "Low Freq": 1.0)", 25.0, -19.98, 0.3},
        {R"("Low Gain": 1.0, "Low Freq": 0.5)", 8000.0, 0.0, 0.3},
        {R"("High Gain": 1.0, "High Freq": 0.25)", 20000.0, 19.98, 0.5},
        {R"("High Gain": 1.0, "High Freq": 0.25)", 100.0, 0.0, 0.3},
        {R"("Output": 1.0)", 1000.0, 19.98, 0.01},
        {R"("Output": 0.0)", 1000.0, -19.98, 0.01},
    };
    for (const auto& c : cases)
    {
        const std::string text = std::string(R"({ "Module": "EffectEQ", )") + c.rows + " }";
        EXPECT_NEAR(gainDbOf(text, c.hz), c.db, c.tolerance) << c.rows << " at " << c.hz << " Hz";
    }
}

TEST(EffectEQ, AtItsDefaultsPassesTheSignalUntouchedOnceSettled)
{
    EffectRig rig;
    rig.add("EffectEQ");
    const Stereo in = fx::noise(64 * 20);
    const Stereo out = rig.render(in);
    // The first block lets the bands compute their coefficients; from then on they are skipped.
    for (int k = 64; k < in.frames(); ++k)
    {
        ASSERT_EQ(out.left[k], in.left[k]) << k;
        ASSERT_EQ(out.right[k], in.right[k]) << k;
    }
}

TEST(EffectEQ, TypeTwoWidensTheBandsAndSwitchingItAloneTakesEffect)
{
    EffectRig rig;
    Effect* eq = rig.add(R"({ "Module": "EffectEQ", "Mid 1 Gain": 1.0 })");
    const Stereo in = fx::sine(1600.0, second, 0.25f);
    const double typeI = fx::gainAt(rig.render(in).left, in.left, 1600.0, second / 2);
    EffectRig::set(*eq, "Type", 1);
    const double typeII = fx::gainAt(rig.render(in).left, in.left, 1600.0, second / 2);
    // An octave above the centre a wider band lifts more.
    EXPECT_GT(fx::toDb(typeII), fx::toDb(typeI) + 1.0);
    // The centre stays at the band's full gain.
    const Stereo centre = fx::sine(800.0, second, 0.25f);
    EXPECT_NEAR(fx::toDb(fx::gainAt(rig.render(centre).left, centre.left, 800.0, second / 2)), 19.98, lawDb);
}

TEST(EffectIsolatorEQ, BandsRejoinFlatAndEachLevelRemovesItsBand)
{
    // Default splits at 250 Hz and 2.5 kHz.
    const struct
    {
        const char* rows;
        double hz;
        double db; // NAN: removed
    } cases[] = {
        {"", 40.0, 0.0},
        {"", 800.0, 0.0},
        {"", 12000.0, 0.0},
        {R"("Mid": 0.0)", 800.0, NAN},
        {R"("Mid": 0.0)", 30.0, 0.0},
        {R"("Mid": 0.0)", 15000.0, 0.0},
        {R"("Low": 0.0)", 30.0, NAN},
        {R"("Low": 0.0)", 800.0, 0.0},
        {R"("High": 0.0)", 15000.0, NAN},
        {R"("High": 0.0)", 800.0, 0.0},
        {R"("Mid": 0.5)", 800.0, -12.04}, // 0.25 v^2: a quarter of the band
    };
    for (const auto& c : cases)
    {
        const std::string text =
            std::string(R"({ "Module": "EffectIsolatorEQ")") + (c.rows[0] ? ", " : "") + c.rows + " }";
        const double db = gainDbOf(text, c.hz);
        if (std::isnan(c.db))
            EXPECT_LT(db, -24.0) << c.rows << " at " << c.hz << " Hz";
        else
            EXPECT_NEAR(db, c.db, 0.3) << c.rows << " at " << c.hz << " Hz";
    }
}

TEST(EffectSubBass, AddsTheOctaveBelowAndBalancesItByMix)
{
    const Stereo in = fx::sine(100.0, second, 0.25f);
    const int from = second / 2;
    const struct
    {
        const char* mix;
        double dryGain; // gain at 100 Hz (the dry signal; the sub-octave has no even harmonic)
        bool subOctave; // a 50 Hz component
    } cases[] = {
        {"0.0", 1.414, false},
        {"0.5", 1.0, true},
        {"1.0", 0.0, true},
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        rig.add(std::string(R"({ "Module": "EffectSubBass", "Mix": )") + c.mix + " }");
        const Stereo out = rig.render(in);
        SCOPED_TRACE(c.mix);
        EXPECT_NEAR(fx::gainAt(out.left, in.left, 100.0, from), c.dryGain, 0.02);
        const double sub = fx::amplitudeAt(out.left, 50.0, from);
        if (c.subOctave)
            EXPECT_GT(sub, 0.1);
        else
            EXPECT_LT(sub, 1e-3);
        EXPECT_EQ(out.left, out.right);
    }
}
