// The laws and building blocks every effect kind shares.

#include "effects/EffectLaws.h"
#include "audio/RandomGenerator.h"
#include "effects/DelayLine.h"
#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

// Pins the shared effect maths and building blocks to hand-worked numbers, with no effect or bus
// running. Gain and filter laws are pure functions checked at chosen points, exactly where a law
// must land on 0 or 1 and within a tolerance elsewhere. The stateful helpers are driven in the
// order an effect would use them: set up or given a target, then stepped one sample at a time.
// Each test builds its own objects, so none depends on another having run.
TEST(EffectLaws, MixDryWetAndSendGains)
{
    struct MixCase
    {
        double m;
        float dry, wet;
    } mixes[] = {
        {0.0, 1.414f, 0.0f}, {0.25, 1.414f - 6.624f / 256.0f, 0.25f},
        {0.5, 1.0f, 1.0f},   {0.75, 0.5f, 1.414f - 1.656f / 16.0f},
        {1.0, 0.0f, 1.414f},
    };
    for (const auto& c : mixes)
    {
        const EffectLaws::MixFactors f = EffectLaws::mixFactors(c.m);
        EXPECT_NEAR(f.dry, c.dry, 1e-6f) << c.m;
        EXPECT_NEAR(f.wet, c.wet, 1e-6f) << c.m;
    }
    EXPECT_EQ(EffectLaws::dryWetGain(0.5), 0.25f);
    EXPECT_EQ(EffectLaws::dryWetGain(1.0), 1.0f);
    // The send has no unity snap: at the bus's unity point it is 4 v^3.
    EXPECT_NE(EffectLaws::sendGain(0.6305), 1.0f);
    // 4 * 0.6305^3 is about 1.0026, so an exact 1.0 here can come only from the snap to unity.
    EXPECT_EQ(EffectLaws::volumeGain(0.6305), 1.0f);
    EXPECT_EQ(EffectLaws::sendGain(0.5), 0.5f);
}

TEST(EffectLaws, OnePoleCoefficientFollowsTheExactOneWithinTwoPercent)
{
    const float period = 1.0f / 44100.0f;
    for (float hz : {20.0f, 200.0f, 1000.0f, 4000.0f})
    {
        const double exact = 1.0 - std::exp(-6.283185307179586 * hz * period);
        // Comparing the ratio makes the tolerance relative: at 20 Hz the coefficient is only about
        // 0.0028, so an absolute 0.02 would accept even zero.
        EXPECT_NEAR(EffectLaws::onePoleCoefficient(hz, period) / exact, 1.0, 0.02) << hz;
    }
    EXPECT_EQ(EffectLaws::onePoleCoefficient(0.0f, period), 0.0f);
    // From 0.549 of the sample rate, about 24.2 kHz, the coefficient is held at exactly 1, where a
    // one-pole filter simply follows its input; a larger value would overshoot.
    EXPECT_EQ(EffectLaws::onePoleCoefficient(0.549f * 44100.0f, period), 1.0f);
    EXPECT_EQ(EffectLaws::onePoleCoefficient(30000.0f, period), 1.0f);
}

TEST(EffectLaws, RampStepsAFractionOfTheDistanceAndSnapsWhenClose)
{
    EffectRamp ramp;
    ramp.current = 0.0f;
    ramp.target = 1.0f;
    const float rate = 60.0f / 44100.0f;
    ramp.beginBlock(rate);
    // The distance is 1, so the step equals the rate itself.
    EXPECT_FLOAT_EQ(ramp.step, rate);
    EXPECT_FLOAT_EQ(ramp.next(), rate); // advances before the value is used
    // Only 5e-5 remains, close enough for beginBlock to land on the target and zero the step
    // instead of creeping towards it.
    ramp.current = 1.0f - 5e-5f;
    ramp.beginBlock(rate);
    EXPECT_EQ(ramp.current, 1.0f);
    EXPECT_EQ(ramp.step, 0.0f);
    ramp.target = 0.5f;
    ramp.snap();
    EXPECT_EQ(ramp.current, 0.5f);
    EXPECT_EQ(ramp.next(), 0.5f);
}

TEST(EffectBlocks, RandomValuesStayInTheirIntervals)
{
    RandomGenerator random;
    float lowU = 1.0f, highU = 0.0f, lowB = 1.0f, highB = -1.0f;
    for (int i = 0; i < 20000; ++i)
    {
        const float u = randomUnipolar(random);
        const float b = randomBipolar(random);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        ASSERT_GE(b, -1.0f);
        ASSERT_LT(b, 1.0f);
        lowU = std::min(lowU, u);
        highU = std::max(highU, u);
        lowB = std::min(lowB, b);
        highB = std::max(highB, b);
    }
    // The extremes show that the draws fill their intervals; a generator stuck at one value would
    // pass the range checks above.
    EXPECT_LT(lowU, 0.01f);
    EXPECT_GT(highU, 0.99f);
    EXPECT_LT(lowB, -0.99f);
    EXPECT_GT(highB, 0.99f);
}

TEST(EffectBlocks, WindowsHaveTheirShapes)
{
    std::vector<float> w(8);
    hannWindow(w.data(), 8, 2.0f);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[4], 2.0f);
    EXPECT_FLOAT_EQ(w[2], 1.0f);
    // The window is periodic: its peak is at 8 / 2 and w[0] has no partner at the end.
    for (int i = 1; i < 8; ++i)
        EXPECT_FLOAT_EQ(w[static_cast<size_t>(i)], w[static_cast<size_t>(8 - i)]) << i;

    // This one is symmetric instead, with both end points equal and the peak on the middle sample.
    std::vector<float> b(5);
    blackmanHarrisWindow(b.data(), 5, 1.0f);
    EXPECT_NEAR(b[0], 0.00006f, 1e-6f);
    EXPECT_NEAR(b[4], 0.00006f, 1e-6f);
    EXPECT_NEAR(b[2], 1.0f, 1e-6f);
    // With a single point, a denominator of length - 1 would be zero, so the result must still be
    // finite.
    float one = -1.0f;
    blackmanHarrisWindow(&one, 1, 1.0f);
    EXPECT_TRUE(std::isfinite(one));
}

TEST(EffectBlocks, DelayLinesReallocateOnlyWhenTheirSizeChanges)
{
    DelayLine line;
    line.init(100, 2);
    ASSERT_NE(line.buffer, nullptr);
    float* first = line.buffer;
    // The marked sample and moved write position reveal whether the second init really clears and
    // rewinds.
    line.buffer[50] = 1.0f;
    line.writePos = 17;
    line.init(98, 4); // same total: same memory, zeroed, rewound
    EXPECT_EQ(line.buffer, first);
    EXPECT_EQ(line.buffer[50], 0.0f);
    EXPECT_EQ(line.writePos, 0);
    EXPECT_EQ(line.length, 98);
    EXPECT_EQ(line.extra, 4);

    DelayMod tap;
    line.writePos = 90;
    tap.init(line, 12.25f);
    EXPECT_EQ(tap.readPos, 4); // 90 + 12 wrapped by 98
    EXPECT_FLOAT_EQ(tap.fraction, 0.25f);
    EXPECT_EQ(tap.buffer, line.buffer);
}

TEST(EffectBlocks, AllpassDelayHasUnitGainAndItsImpulseResponse)
{
    AllpassDelay ap;
    ap.init(64, 0.5f);
    ap.setDelay(10);
    std::vector<float> y(40);
    for (int n = 0; n < 40; ++n)
        y[static_cast<size_t>(n)] = ap.process(n == 0 ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(y[0], 0.5f);
    EXPECT_FLOAT_EQ(y[10], 0.75f); // 1 - g^2, d samples later
    EXPECT_EQ(y[5], 0.0f);
    EXPECT_FLOAT_EQ(y[20], -0.375f); // -g (1 - g^2)

    // A plain comb with this delay would boost some frequencies and cut others, so a gain of 1 at
    // three spread-out frequencies tells the allpass from it.
    for (double hz : {100.0, 1000.0, 5000.0})
    {
        AllpassDelay pass;
        pass.init(200, 0.6f);
        pass.setDelay(37);
        const fx::Stereo in = fx::sine(hz, 44100);
        std::vector<float> out(in.left.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = pass.process(in.left[i]);
        EXPECT_NEAR(fx::gainAt(out, in.left, hz, 4410), 1.0, 0.01) << hz;
    }
}
