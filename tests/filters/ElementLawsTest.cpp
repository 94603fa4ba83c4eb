#include "filters/ElementLaws.h"
#include "filters/ElementRamps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace ElementLaws;

TEST(ElementLaws, ValueLawsAtTheirAnchors)
{
    const struct
    {
        const char* what;
        double got, want, tolerance;
    } cases[] = {
        {"cutoff at 0", cutoffHz(0.0f), 20.0, 0.01},
        {"cutoff at 1", cutoffHz(1.0f), 25000.0, 30.0},
        {"cutoff default", cutoffHz(0.549f), 1003.0, 1.0},
        {"cutoff one octave span", std::log2(cutoffHz(1.0f) / cutoffHz(0.0f)), cutoffOctaveSpan, 0.002},
        {"cutoff past any range stays finite", std::isfinite(cutoffHz(1e30f)) ? 1.0 : 0.0, 1.0, 0.0},
        {"damping at 0", resonanceDamping(0.0f), 2.0, 1e-6},
        {"damping at 1", resonanceDamping(1.0f), 0.05, 1e-6},
        {"level unity", levelGain(unityLevel), 1.0, 1e-5},
        {"level top in dB", 20.0 * std::log10(levelGain(1.0f)), 12.04, 0.01},
        {"time at 0", timeSeconds(0.0), 0.00928, 0.00001},
        {"time at 1", timeSeconds(1.0), 16.0, 0.01},
        {"tune centre Hz", tuneStep(32.703197f / 44100.0f, 0.5f, 0.0f, 0.0f) * 44100.0, 261.63, 0.01},
        {"tune slot 1 is an octave", tuneStep(1.0f, 0.5f, 1.0f, 0.0f) / tuneStep(1.0f, 0.5f, 0.0f, 0.0f), 2.0,
         1e-5},
        {"tune row top is 36 semitones up",
         tuneStep(1.0f, 1.0f, 0.0f, 0.0f) / tuneStep(1.0f, 0.5f, 0.0f, 0.0f), 8.0, 1e-4},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.got, c.want, c.tolerance) << c.what;
}

// The coefficient tunes a Chamberlin state-variable filter (lp += F·bp; hp = x − lp − q·bp;
// bp += F·hp) to the requested frequency at any damping: there its band output is in phase with
// the input (apart from the structure's half-sample delay) at a gain of 1/(q·cos(π·f)).
TEST(ElementLaws, SvfExactFreqTunesTheBandPass)
{
    const float freqs[] = {0.002f, 0.01f, 0.05f, 0.1f, 0.2f, 0.3f};
    const float dampings[] = {0.1f, 0.7f, 1.4f, 2.0f};
    for (float f : freqs)
    {
        // Within float precision of the cosine near 0.
        EXPECT_NEAR(svfExactFreq(f, 0.0f), 2.0f * std::sin(3.14159265f * f), 2e-3f * f) << f;
        for (float q : dampings)
        {
            const double F = svfExactFreq(f, q);
            const double w = 2.0 * M_PI * f;
            double lp = 0.0, bp = 0.0, in = 0.0, quad = 0.0;
            const int settle = 60000, cycles = 10000; // a whole number of periods of every f
            for (int n = 0; n < settle + cycles; ++n)
            {
                const double x = std::cos(w * n);
                lp += F * bp;
                const double hp = x - lp - q * bp;
                bp += F * hp;
                if (n >= settle)
                {
                    in += bp * std::cos(w * n);
                    quad += bp * std::sin(w * n);
                }
            }
            const double phase = std::atan2(quad, in);
            const double gain = 2.0 * std::hypot(in, quad) / cycles;
            EXPECT_NEAR(std::fabs(phase), M_PI * f, 0.01) << "f " << f << " q " << q;
            EXPECT_NEAR(gain * q * std::cos(M_PI * f), 1.0, 0.01) << "f " << f << " q " << q;
        }
    }
}

TEST(ElementLaws, EqualPowerCrossfades)
{
    const struct
    {
        double x;
        float first, second;
    } plain[] = {{0.0, 1.414f, 0.0f}, {0.5, 1.0f, 1.0f}, {1.0, 0.0f, 1.414f}, {0.25, 1.3105f, 0.5f}};
    for (const auto& c : plain)
    {
        float second = -1.0f;
        EXPECT_NEAR(equalPowerMix(second, c.x), c.first, 1e-4f) << c.x;
        EXPECT_NEAR(second, c.second, 1e-4f) << c.x;
    }
    const struct
    {
        double x;
        float first, second;
    } square[] = {{0.0, 1.414f, 0.0f}, {0.5, 1.0f, 1.0f}, {1.0, 0.0f, 1.414f}, {0.25, 1.38813f, 0.25f}};
    for (const auto& c : square)
    {
        float second = -1.0f;
        EXPECT_NEAR(equalPowerMixSquareLaw(second, c.x), c.first, 1e-4f) << c.x;
        EXPECT_NEAR(second, c.second, 1e-4f) << c.x;
    }
    // The power of the plain crossfade stays near 2 across the whole travel.
    for (double x = 0.0; x <= 1.0; x += 0.01)
    {
        float second = 0.0f;
        const float first = equalPowerMix(second, x);
        EXPECT_NEAR(first * first + second * second, 2.0f, 0.08f) << x;
    }
}

TEST(ElementRamps, BlockAnd64FrameRamps)
{
    const float unset = -1.0f;
    LinearRamp block{unset, 0.0f};
    EXPECT_EQ(block.beginBlock(0.8f, 32, unset), 0.8f); // the first block starts at its target
    EXPECT_EQ(block.step, 0.0f);
    EXPECT_EQ(block.beginBlock(0.4f, 16, unset), 0.8f);
    EXPECT_NEAR(0.8f + 16 * block.step, 0.4f, 1e-6f); // reaches the target at the block's end
    EXPECT_EQ(block.current, 0.4f);

    LinearRamp ramp{unset, 0.0f};
    EXPECT_EQ(ramp.begin64(1.0f, 64, unset), 1.0f);
    EXPECT_EQ(ramp.begin64(0.0f, 32, unset), 1.0f);
    EXPECT_NEAR(ramp.current, 0.5f, 1e-6f); // half way after a 32-frame block
    EXPECT_NEAR(ramp.begin64(0.0f, 32, unset), 0.5f, 1e-6f);
    EXPECT_NEAR(ramp.current, 0.25f, 1e-6f); // continues toward the then current target
    EXPECT_NEAR(ramp.begin64(0.25f, 64, unset), 0.25f, 1e-6f);
    EXPECT_NEAR(ramp.current, 0.25f, 1e-6f);
}

TEST(ElementRamps, DenormalFlushAndAllpassReduction)
{
    float states[] = {1e-9f, -1e-8f, 2e-8f, -0.5f, 0.0f, 1e-30f};
    flushDenormals(states, 6);
    const float want[] = {0.0f, 0.0f, 2e-8f, -0.5f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(states[i], want[i]) << i;

    // Each section passes every frequency at unity gain; a steady input of 1 and 1 settles at 2.
    for (double f : {0.01, 0.1, 0.3})
    {
        TwoTimesReducer r{};
        double inPower = 0.0, outPower = 0.0;
        for (int n = 0; n < 4000; ++n)
        {
            const float x = static_cast<float>(std::sin(2.0 * M_PI * f * n));
            const float y = TwoTimesReducer::section(TwoTimesReducer::coeffA, x, r.stateA[0]);
            if (n >= 2000)
                inPower += x * x, outPower += y * y;
        }
        EXPECT_NEAR(std::sqrt(outPower / inPower), 1.0, 0.01) << f;
    }
    TwoTimesReducer r{};
    float y = 0.0f;
    for (int n = 0; n < 200; ++n)
        y = r.reduce(3, 1.0f, 1.0f);
    EXPECT_NEAR(y, 2.0f, 1e-4f);
    EXPECT_EQ(r.stateA[0], 0.0f); // other channels untouched
}
