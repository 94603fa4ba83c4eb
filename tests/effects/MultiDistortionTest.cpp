// The four-band distortion through the effect harness: how the bands route the channels, how
// the bypass band confines the processed difference, clipping against folding, and that no
// setting or input reads outside the shape tables.

#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
std::string multiDistortion(const std::string& rows)
{
    return R"({ "Module": "EffectMultiDistortion")" + (rows.empty() ? std::string() : ", " + rows) + " }";
}

int zeroCrossings(const std::vector<float>& x, int from, int count)
{
    int n = 0;
    for (int k = from + 1; k < from + count; ++k)
        if ((x[static_cast<size_t>(k - 1)] < 0.0f) != (x[static_cast<size_t>(k)] < 0.0f))
            ++n;
    return n;
}
} // namespace

TEST(EffectMultiDistortion, ByDefaultBandOneShapesTheLeftAndBandTwoTheRight)
{
    for (int side = 0; side < 2; ++side)
    {
        SCOPED_TRACE(side == 0 ? "left input" : "right input");
        EffectRig rig;
        rig.add("EffectMultiDistortion");
        // Loud enough to pass the default drive's linear part (8 of 32 table steps).
        Stereo in = fx::sine(200.0, 22050, 1.0f);
        (side == 0 ? in.right : in.left).assign(22050, 0.0f);
        const Stereo out = rig.render(in);
        const std::vector<float>& same = side == 0 ? out.left : out.right;
        const std::vector<float>& other = side == 0 ? out.right : out.left;
        const std::vector<float>& source = side == 0 ? in.left : in.right;
        EXPECT_LT(fx::peakLevel(other), 1e-6);
        // Shaped: not the input at its own level, and with harmonics the input does not have.
        EXPECT_GT(fx::rmsLevel(same), 0.05);
        EXPECT_GT(std::fabs(fx::gainAt(same, source, 200.0, 11025, 11025) - 1.0), 0.05);
        EXPECT_GT(fx::amplitudeAt(same, 600.0, 11025, 11025), 1e-3);
    }
}

// With every band off the processed signal is the dry one cancelled: what Mix brings back is
// the difference between "Low Bypass" and "High Bypass", so outside that range the dry passes.
TEST(EffectMultiDistortion, TheProcessedDifferenceStaysBetweenTheBypassCorners)
{
    struct Case
    {
        const char* rows;
        double hz;
        double low, high; // expected gain range
    } cases[] = {
        {R"("Mix": 0.0)", 1000.0, 0.999, 1.001},
        {R"("Mix": 0.5)", 1000.0, 0.49, 0.51},
        {R"("Mix": 1.0)", 1000.0, 0.0, 0.01}, // all of it, between 0.31 Hz and 25 kHz
        // A 1 kHz top corner: 10 kHz is mostly above it and passes.
        {R"("Mix": 1.0, "High Bypass": 0.0)", 10000.0, 0.9, 1.1},
        {R"("Mix": 1.0, "High Bypass": 0.0)", 100.0, 0.0, 0.15},
        // A 1 kHz bottom corner: 100 Hz is below it and passes, 10 kHz is cancelled.
        {R"("Mix": 1.0, "Low Bypass": 1.0)", 100.0, 0.9, 1.1},
        {R"("Mix": 1.0, "Low Bypass": 1.0)", 10000.0, 0.0, 0.15},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rows << " at " << c.hz << " Hz");
        EffectRig rig;
        ASSERT_NE(rig.add(multiDistortion(std::string(R"("Band 1": "Off", "Band 2": "Off", )") + c.rows)),
                  nullptr);
        const Stereo in = fx::sine(c.hz, 44100, 0.5f);
        const Stereo out = rig.render(in);
        const double gain = fx::gainAt(out.left, in.left, c.hz, 22050, 22050);
        EXPECT_GE(gain, c.low);
        EXPECT_LE(gain, c.high);
    }
}

// Band 1 alone on the left at full mix: its output is its level gain (l^3, 0.25 at the
// default) times the table less its value at rest, so within twice that for any table and
// offset; a positive curve clips, a negative one folds the loud signal through the periodic
// table again and again.
TEST(EffectMultiDistortion, PositiveCurvesClipAndNegativeOnesFold)
{
    struct Case
    {
        int curve;
        int crossingsAtLeast, crossingsAtMost; // per 100 Hz period
    } cases[] = {
        {0, 2, 2}, {25, 0, 4}, {-1, 20, 10000}, {-100, 20, 10000}, {-45, 20, 10000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.curve);
        EffectRig rig;
        ASSERT_NE(rig.add(multiDistortion(R"("Band 2": "Off", "Mix": 1.0, "1 Drive": 1.0, "1 Curve": )" +
                                          std::to_string(c.curve))),
                  nullptr);
        const Stereo out = rig.render(fx::sine(100.0, 44100, 0.8f));
        EXPECT_LE(fx::peakLevel(out.left, 22050), 2.0 * 0.25 * 1.05);
        const int crossings = zeroCrossings(out.left, 22050, 4410) / 10;
        EXPECT_GE(crossings, c.crossingsAtLeast);
        EXPECT_LE(crossings, c.crossingsAtMost);
    }
}

// Every table, every offset, loud and runaway inputs: the table reads stay inside the tables
// (the sanitizers watch them) and the output stays finite and bounded.
TEST(EffectMultiDistortion, NoCurveNorInputReadsOutsideTheShapeTables)
{
    for (const float amplitude : {1.0f, 1e4f, 1e7f})
        for (const int curve : {100, 99, 9, 1, -1, -9, -10, -55, -99, -100})
        {
            SCOPED_TRACE(testing::Message() << "curve " << curve << " amplitude " << amplitude);
            const std::string c = std::to_string(curve);
            EffectRig rig;
            ASSERT_NE(
                rig.add(multiDistortion(
                    R"("Band 3": "On", "Band 4": "On", "Mix": 1.0, "1 Curve": )" + c + R"(, "2 Curve": )" +
                    c + R"(, "3 Curve": )" + c + R"(, "4 Curve": )" + c +
                    R"(, "1 Drive": 1.0, "2 Drive": 1.0, "3 Resonance": 1.0, "3 Cutoff": 1.0, "4 Tilt": 1.0)")),
                nullptr);
            Stereo in = fx::noise(8192, amplitude);
            const Stereo out = rig.render(in);
            for (int k = 0; k < out.frames(); ++k)
            {
                ASSERT_TRUE(std::isfinite(out.left[k]) && std::isfinite(out.right[k])) << k;
                // The dry signal, a mixed-in difference of at most its own size and the bands.
                ASSERT_LE(std::fabs(out.left[k]), 3.0f * amplitude + 10.0f) << k;
            }
        }
}

// At the top cutoff the bands' filter loop would pass unity gain at low sample rates and run
// away; its cutoff stops at a fifth of the rate, so a band there still shapes its input the way
// it does at 44.1 kHz.
TEST(EffectMultiDistortion, TheTopCutoffStaysStableAtLowSampleRates)
{
    const auto shaped = [](float rate)
    {
        EffectRig rig;
        rig.context.setSampleRate(rate);
        rig.add(multiDistortion(R"("Band 2": "Off", "Mix": 1.0, "1 Cutoff": 1.0, "1 Tilt": 0.0)"));
        // 1 kHz at this rate, through the low-pass output.
        const Stereo in = fx::sine(1000.0 * 44100.0 / rate, static_cast<int>(rate), 0.3f);
        const Stereo out = rig.render(in);
        return fx::gainAt(out.left, in.left, 1000.0 * 44100.0 / rate, static_cast<int>(rate) / 2,
                          static_cast<int>(rate) / 2);
    };
    const double reference = shaped(44100.0f);
    EXPECT_GT(reference, 0.05);
    for (const float rate : {22050.0f, 32000.0f})
    {
        SCOPED_TRACE(rate);
        EXPECT_NEAR(fx::toDb(shaped(rate)), fx::toDb(reference), 3.0);
    }
}
