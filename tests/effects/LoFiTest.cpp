// The lo-fi and grunge effects through the effect harness: what the sample-and-hold, the
// quantiser and the slew limit make of the input, and the level, rate and fade of the noise
// and hum the grunge adds.

#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
std::string loFi(const std::string& rows)
{
    return R"({ "Module": "EffectLoFi")" + (rows.empty() ? std::string() : ", " + rows) + " }";
}

std::string grunge(const std::string& rows)
{
    return R"({ "Module": "EffectGrunge")" + (rows.empty() ? std::string() : ", " + rows) + " }";
}

Stereo steady(int frames, float level)
{
    return Stereo{std::vector<float>(static_cast<size_t>(frames), level),
                  std::vector<float>(static_cast<size_t>(frames), level)};
}

// How often x changes value between neighbouring frames over [from, from + count). The
// threshold passes the rounding of the mix (x + (held - x) m need not give held exactly).
int changes(const std::vector<float>& x, int from, int count, float threshold = 1e-6f)
{
    int n = 0;
    for (int k = from + 1; k < from + count; ++k)
        if (std::fabs(x[static_cast<size_t>(k)] - x[static_cast<size_t>(k - 1)]) > threshold)
            ++n;
    return n;
}

// out - in: what an effect added to its input.
std::vector<float> added(const Stereo& out, const Stereo& in, bool right = false)
{
    const std::vector<float>& o = right ? out.right : out.left;
    const std::vector<float>& i = right ? in.right : in.left;
    std::vector<float> d(o.size());
    for (size_t k = 0; k < o.size(); ++k)
        d[k] = o[k] - (k < i.size() ? i[k] : 0.0f);
    return d;
}
} // namespace

TEST(EffectLoFi, AtFiftyKilohertzEverySampleIsCapturedAndTheInputPassesBitForBit)
{
    for (const char* mix : {"1.0", "0.5"})
    {
        EffectRig rig;
        ASSERT_NE(rig.add(loFi(std::string(R"("Sample Rate": 1.0, "Mix": )") + mix)), nullptr);
        const Stereo in = fx::noise(4096, 0.8f);
        const Stereo out = rig.render(in);
        for (int k = 0; k < in.frames(); ++k)
        {
            ASSERT_EQ(out.left[k], in.left[k]) << "mix " << mix << " frame " << k;
            ASSERT_EQ(out.right[k], in.right[k]) << "mix " << mix << " frame " << k;
        }
    }
}

TEST(EffectLoFi, TheDefaultsHoldTheInputAtTenKilohertzFromTheFirstSample)
{
    EffectRig rig;
    rig.add("EffectLoFi");
    const Stereo in = fx::noise(44100, 0.5f);
    const Stereo out = rig.render(in);
    EXPECT_NEAR(out.left[0], in.left[0], 1e-6f);
    EXPECT_NEAR(changes(out.left, 0, 44100), 10000, 2);
    // Every held value is an input sample at most five frames old.
    for (int k = 5; k < 44100; k += 97)
    {
        bool found = false;
        for (int back = 0; back <= 5 && !found; ++back)
            found =
                std::fabs(out.left[static_cast<size_t>(k)] - in.left[static_cast<size_t>(k - back)]) < 1e-6f;
        ASSERT_TRUE(found) << k;
    }

    // Jitter slows each hold period's step at random by up to v^2 / 2: fewer captures, unevenly
    // spaced.
    EffectRig jittered;
    jittered.add(loFi(R"("Jitter": 1.0)"));
    const int captures = changes(jittered.render(in).left, 0, 44100);
    EXPECT_GT(captures, 6800); // 10 kHz at a step of 0.5 .. 1 of its own
    EXPECT_LT(captures, 7700);
}

// Q = 2^(14 v + 1) levels per unit; the bias moves the rounding from the nearest level (0) to
// the level below (1). Captured at every sample, so each output is its input quantised (the
// input stays within half a level of +-0.5, so no jump reaches the slew limit of 1).
TEST(EffectLoFi, BitDepthQuantisesToItsLevelsWithTheRoundingBias)
{
    struct Case
    {
        double depth, bias;
        double levels;
    } cases[] = {{0.0, 0.0, 2.0}, {0.0, 1.0, 2.0}, {0.5, 0.0, 256.0}, {0.5, 0.5, 256.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " bias " << c.bias);
        EffectRig rig;
        rig.add(loFi(R"("Sample Rate": 1.0, "Bit Depth": )" + std::to_string(c.depth) + R"(, "Bit Bias": )" +
                     std::to_string(c.bias)));
        const Stereo in = fx::noise(2048, 0.45f);
        const Stereo out = rig.render(in);
        for (int k = 0; k < in.frames(); ++k)
        {
            const double expected = std::floor(in.left[k] * c.levels + 0.5 - 0.5 * c.bias) / c.levels;
            ASSERT_NEAR(out.left[k], expected, 1e-4) << k;
        }
    }
}

TEST(EffectLoFi, SlewRateZeroMovesTheHeldValueByAtMostItsStepAndSilenceStartsItOver)
{
    EffectRig rig;
    Effect* effect = rig.add(loFi(R"("Sample Rate": 1.0, "Slew Rate": 0.0)"));
    Stereo out = rig.render(steady(640, 0.5f));
    // (0.8 s + 0.2)^4 = 0.0016 per capture, from the held value 0 after waking.
    for (int k : {0, 9, 99})
        EXPECT_NEAR(out.left[k], 0.0016f * (k + 1), 1e-4f) << k;
    EXPECT_NEAR(out.left[400], 0.5f, 1e-4f);

    // A silent block leaves the bus alone and puts the effect to sleep; sound starts from 0.
    out = rig.renderSilence(64);
    EXPECT_TRUE(effect->isAsleep());
    EXPECT_EQ(fx::peakLevel(out.left), 0.0);
    out = rig.render(steady(64, 0.5f));
    EXPECT_NEAR(out.left[0], 0.0016f, 1e-4f);
}

// Hum 100 %, nothing else: the held parabola (1 - |p|) p peaks at 0.25 under the noise floor of
// 0.1, so the hum peaks at 0.025, with its fundamental at 32 / pi^3 of that.
TEST(EffectGrunge, TheHumPeaksAtTheNoiseFloorTimesAQuarterAtItsFrequency)
{
    for (const double hz : {60.0, 50.0, 400.0})
    {
        SCOPED_TRACE(hz);
        EffectRig rig;
        ASSERT_NE(
            rig.add(grunge(R"("Noise": [ 0 ], "Hum": 1.0, "Dry": 0.0, "Frequency": )" + std::to_string(hz))),
            nullptr);
        const Stereo out = rig.render(fx::sine(1000.0, 44100, 0.5f));
        EXPECT_LE(fx::peakLevel(out.left), 0.025 + 1e-7);
        EXPECT_GT(fx::peakLevel(out.left), 0.0249);
        EXPECT_NEAR(fx::amplitudeAt(out.left, hz, 0, 44100), 0.025 * 32.0 / (M_PI * M_PI * M_PI),
                    0.025 * 0.02);
        EXPECT_LT(fx::amplitudeAt(out.left, 1000.0, 0, 44100), 1e-4);
    }
}

TEST(EffectGrunge, TheDefaultNoiseStaysWithinItsLevelAndRefreshesAtTheBandwidth)
{
    struct Case
    {
        double bandwidth;
        int refreshes; // per second at 44.1 kHz
    } cases[] = {{1.0, 24000}, {0.5, 12000}, {0.0, 6000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bandwidth);
        EffectRig rig;
        rig.add(grunge(R"("Bandwidth": )" + std::to_string(c.bandwidth)));
        const Stereo in = fx::sine(1000.0, 44100, 0.5f);
        const Stereo out = rig.render(in);
        for (const bool right : {false, true})
        {
            const std::vector<float> dirt = added(out, in, right);
            // Layer 0 at 50 % (0.25) under the floor of 0.1 for a walk within +-1.
            EXPECT_LE(fx::peakLevel(dirt), 0.025 + 1e-6);
            EXPECT_GT(fx::peakLevel(dirt), 0.02);
            EXPECT_NEAR(changes(dirt, 0, 44100, 1e-6f), c.refreshes, c.refreshes / 50);
        }
    }

    // Higher layers join in ever more rarely, but when they do the noise is louder.
    EffectRig rig;
    rig.add(grunge(R"("Noise": [ 50, 100, 100 ])"));
    const Stereo in = fx::sine(1000.0, 44100, 0.5f);
    EXPECT_GT(fx::peakLevel(added(rig.render(in), in)), 0.05);
}

TEST(EffectGrunge, WithModulateTheDirtFollowsTheInputAndStopsWithIt)
{
    EffectRig rig;
    Effect* effect = rig.add(grunge(R"("Modulate": 1.0, "Hum": 0.8)"));
    const Stereo in = fx::then(steady(4410, 0.5f), fx::silence(44100 / 2));
    const Stereo out = rig.render(in);
    const std::vector<float> dirt = added(out, in);
    // Half the input times up to a quarter.
    EXPECT_GT(fx::peakLevel(dirt, 0, 4410), 0.05);
    EXPECT_LE(fx::peakLevel(dirt, 0, 4410), 0.5 * (0.25 + 0.512 * 0.25) + 1e-6);
    // Silence from two frames after the input stopped (the last held value runs out), and the
    // tail starts at once: asleep 0.25 s later.
    EXPECT_EQ(fx::peakLevel(out.left, 4410 + 2), 0.0);
    EXPECT_TRUE(effect->isAsleep());
}

TEST(EffectGrunge, AfterTheInputStopsTheDirtFadesBeforeTheTailRuns)
{
    EffectRig rig;
    Effect* effect = rig.add("EffectGrunge");
    rig.render(fx::sine(1000.0, 4410, 0.5f));
    // The floor fades by 0.9999 a sample: 0.11 of its level half a second on.
    const Stereo out = rig.renderSilence(44100 + 22050);
    const double early = fx::rmsLevel(out.left, 0, 4410);
    const double later = fx::rmsLevel(out.left, 22050, 4410);
    EXPECT_NEAR(later / early, std::exp(-1e-4 * 22050), 0.03);
    EXPECT_FALSE(effect->isAsleep());
    // ln(1000) / 1e-4 frames (1.57 s) until the floor is below 1e-4, then the 0.25 s tail.
    rig.renderSilence(44100 / 4);
    EXPECT_FALSE(effect->isAsleep());
    rig.renderSilence(4410);
    EXPECT_TRUE(effect->isAsleep());
}
