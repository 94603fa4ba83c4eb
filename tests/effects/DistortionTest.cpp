// The single-band distortion and the saturator through the effect harness: what the shapers do
// to small and large signals, the laws of their mix and drive rows, and that the saturator's
// split stays stable at every sample rate.

#include "effects/EffectDistortion.h"

#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using fx::EffectRig;
using fx::Stereo;

namespace
{
// Gains are read over whole periods after the filters settled; this covers the low cut's
// phase shift and the shelves' one-pole approximation.
constexpr double gainTolerance = 0.02;

std::string distortion(const std::string& rows)
{
    return R"({ "Module": "EffectDistortion", )" + rows + " }";
}

std::string saturation(const std::string& rows)
{
    return R"({ "Module": "EffectSaturation")" + (rows.empty() ? std::string() : ", " + rows) + " }";
}

// Gain at hz of the effect for a sine of the given amplitude, over the last half of a second.
double sineGain(const std::string& effect, double hz, float amplitude, float rate = fx::sampleRate)
{
    EffectRig rig;
    rig.context.setSampleRate(rate);
    if (rig.add(effect) == nullptr)
        return -1.0;
    const Stereo in = fx::sine(hz * fx::sampleRate / rate, 44100, amplitude);
    const Stereo out = rig.render(in);
    return fx::gainAt(out.left, in.left, hz * fx::sampleRate / rate, 22050, 22050);
}
} // namespace

// With an identity curve and Drive 0 the wet path is the input; Dry v^2 and Wet v^2 scale the
// two paths, Mix m multiplies them by 2 - 2m and 2m.
TEST(EffectDistortion, TheIdentityCurvePassesTheInputAtTheMixLaw)
{
    struct Case
    {
        const char* rows;
        double gain;
    } cases[] = {
        {R"("Wet": 1.0)", 1.0},
        {R"("Wet": 1.0, "Mix": 1.0)", 2.0},             // the wet path doubled
        {R"("Wet": 1.0, "Dry": 1.0, "Mix": 0.0)", 2.0}, // the dry path doubled, wet gone
        {R"("Wet": 0.5, "Dry": 0.5, "Mix": 0.75)", 0.5 * 0.25 + 1.5 * 0.25},
        {R"("Wet": 0.0, "Dry": 1.0)", 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rows);
        const double gain =
            sineGain(distortion(R"("Mode": "Curve...", "Drive": 0.0, )" + std::string(c.rows)), 1000.0, 0.5f);
        EXPECT_NEAR(gain, c.gain, gainTolerance * c.gain);
    }
}

TEST(EffectDistortion, ACurveDrawnUpsideDownInvertsTheSignal)
{
    EffectRig rig;
    Effect* effect = rig.add(distortion(R"("Mode": "Curve...", "Drive": 0.0, "Wet": 1.0)"));
    const int row = Param::find(effect->getParameterList(), "Curve", 5);
    for (int k = 0; k < EffectDistortion::curvePoints; ++k)
        effect->setDouble(row, 1.0 - 0.02 * k, k);
    const Stereo in = fx::sine(1000.0, 44100, 0.5f);
    const Stereo out = rig.render(in);
    Stereo inverted = in;
    for (float& x : inverted.left)
        x = -x;
    EXPECT_NEAR(fx::gainAt(out.left, inverted.left, 1000.0, 22050, 22050), 1.0, gainTolerance);
    // In phase with the inverted input: their difference is small against the input.
    double worst = 0.0;
    for (int k = 22050; k < 44100; ++k)
        worst = std::max(worst, std::fabs(static_cast<double>(out.left[k]) - inverted.left[k]));
    EXPECT_LT(worst, 0.02);
}

// A loud sine through the full drive: the transistor clipper stops at 0.8 and -1.2; the tube's
// stages stay inside their soft limits; the curve at its ends. All of them are bounded.
TEST(EffectDistortion, EachShaperBoundsALoudInputWhereItsLawSays)
{
    struct Case
    {
        const char* mode;
        double top, bottom; // peak levels at unity wet gain
        double tolerance;
    } cases[] = {
        {"Transistor", 0.8, -1.2, 1e-3},
        {"Curve...", 1.0, -1.0, 1e-3},
        // Two stages of y / (1 + |y|) less 1/11 (0.91 up, 1.09 down at full drive), the last one
        // high-passed: a square of +-1 about its centre, tilted by the 20 Hz low cut.
        {"Tube", 1.1, -1.1, 0.05},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        EffectRig rig;
        ASSERT_NE(
            rig.add(distortion(std::string(R"("Mode": ")") + c.mode + R"(", "Drive": 1.0, "Wet": 1.0)")),
            nullptr);
        const Stereo out = rig.render(fx::sine(200.0, 44100, 1.0f));
        double top = -10.0, bottom = 10.0;
        for (int k = 22050; k < 44100; ++k)
        {
            top = std::max(top, static_cast<double>(out.left[k]));
            bottom = std::min(bottom, static_cast<double>(out.left[k]));
        }
        EXPECT_NEAR(top, c.top, c.tolerance);
        EXPECT_NEAR(bottom, c.bottom, c.tolerance);
    }
}

TEST(EffectDistortion, RectifyFoldsTheSignalSoItsFundamentalGivesWayToTheOctave)
{
    const auto levels = [](double rectify)
    {
        EffectRig rig;
        rig.add(distortion(R"("Mode": "Transistor", "Drive": 0.0, "Wet": 1.0, "Rectify": )" +
                           std::to_string(rectify)));
        // The rectifier glides to its setting over about half a second.
        const Stereo out = rig.render(fx::sine(500.0, 88200, 0.2f));
        return std::make_pair(fx::amplitudeAt(out.left, 500.0, 44100, 44100),
                              fx::amplitudeAt(out.left, 1000.0, 44100, 44100));
    };
    const auto plain = levels(0.0);
    const auto folded = levels(1.0);
    EXPECT_NEAR(plain.first, 0.2, 0.2 * gainTolerance);
    EXPECT_LT(plain.second, 1e-3);
    // |sin| has no fundamental and an octave of 4 / (3 pi) of the amplitude.
    EXPECT_LT(folded.first, 0.01);
    EXPECT_NEAR(folded.second, 0.2 * 4.0 / (3.0 * M_PI), 0.2 * 0.05);
}

// Density 0 %, Drive 0 and Thresh 0 dB: half the input into a clip that doubles again, between
// shelves that undo each other, so a quiet signal passes at unity at any frequency.
TEST(EffectSaturation, AQuietSignalPassesAtUnityWhenNothingDrivesIt)
{
    for (const double hz : {100.0, 1000.0, 5000.0})
    {
        SCOPED_TRACE(hz);
        const double gain = sineGain(saturation(R"("Density": 0.5, "Thresh": 1.0)"), hz, 0.05f);
        EXPECT_NEAR(fx::toDb(gain), 0.0, 0.5);
    }
}

// The clipper's knee, c ((1 - u) c^2 + u) with u = 2 Density: a quiet signal below the split
// sees its slope u at 0, from a pure cube at -100 % to twice the level at 100 %.
TEST(EffectSaturation, DensitySetsTheSlopeOfTheClipperForQuietSignals)
{
    struct Case
    {
        double density, gain;
    } cases[] = {{0.5, 1.0}, {0.75, 1.5}, {1.0, 2.0}, {0.25, 0.5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.density);
        const double gain = sineGain(
            saturation(R"("Thresh": 1.0, "High Bypass": 1.0, "Density": )" + std::to_string(c.density)),
            200.0, 0.01f);
        EXPECT_NEAR(gain, c.gain, gainTolerance * c.gain);
    }
    // -100 %: the cube of a quiet signal is nearly nothing.
    EXPECT_LT(sineGain(saturation(R"("Thresh": 1.0, "High Bypass": 1.0, "Density": 0.0)"), 200.0, 0.01f),
              0.01);
}

// The split's one-pole runs away once its coefficient passes 2, which a 16 kHz split reaches at
// low sample rates; it is held at half the rate, so the saturator stays bounded at every rate.
TEST(EffectSaturation, StaysBoundedAtLowSampleRatesWithTheSplitAtTheTop)
{
    for (const float rate : {8000.0f, 11025.0f, 22050.0f, 32000.0f, 44100.0f})
    {
        SCOPED_TRACE(rate);
        EffectRig rig;
        rig.context.setSampleRate(rate);
        ASSERT_NE(rig.add(saturation(R"("High Bypass": 1.0, "Drive": 1.0, "High Drive": 1.0)")), nullptr);
        const Stereo out = rig.render(fx::noise(22050, 0.5f));
        double peak = 0.0;
        for (float x : out.left)
        {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
        }
        EXPECT_LT(peak, 4.0);
        EXPECT_GT(peak, 0.1);
    }
}
