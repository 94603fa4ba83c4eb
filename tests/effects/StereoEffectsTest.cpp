// Pan, width and tremolo-pan through the effect harness: where the pan matrix puts each input,
// how far the width effect delays the right channel, and how the tremolo's cycle runs.

#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
// A steady level on the left or the right input only.
Stereo steady(int frames, float left, float right)
{
    return Stereo{std::vector<float>(static_cast<size_t>(frames), left),
                  std::vector<float>(static_cast<size_t>(frames), right)};
}

// Frames at which x falls through `level` (from above to at or below it).
std::vector<int> falls(const std::vector<float>& x, float level, int from = 0)
{
    std::vector<int> at;
    for (size_t i = static_cast<size_t>(from) + 1; i < x.size(); ++i)
        if (x[i - 1] > level && x[i] <= level)
            at.push_back(static_cast<int>(i));
    return at;
}
} // namespace

// Each input's contribution to each output, measured with one input sounding at a time.
TEST(EffectPan, PlacesEachInputByWidthPanSwapInversionAndGain)
{
    constexpr float tolerance = 1e-4f;
    struct Case
    {
        const char* rows;
        float leftToLeft, leftToRight, rightToLeft, rightToRight;
    } cases[] = {
        {"", 1.0f, 0.0f, 0.0f, 1.0f}, // the defaults pass the signal on
        {R"("Width": 0.0)", 0.7071f, 0.7071f, 0.7071f, 0.7071f},
        {R"("Pan": 0.0)", 1.0f, 0.0f, 1.0f, 0.0f}, // hard left: both inputs on the left
        {R"("Pan": 1.0)", 0.0f, 1.0f, 0.0f, 1.0f},
        {R"("Width": 0.0, "Pan": 0.75)", 0.4053f, 0.9053f, 0.4053f, 0.9053f},
        {R"("Swap Channels": "On")", 0.0f, 1.0f, 1.0f, 0.0f},
        {R"("Invert Phase": "On")", -1.0f, 0.0f, 0.0f, -1.0f},
        {R"("Invert Phase": "Left Only")", -1.0f, 0.0f, 0.0f, 1.0f},
        {R"("Invert Phase": "Right Only")", 1.0f, 0.0f, 0.0f, -1.0f},
        // 150 %: the inputs sit beyond the ends and the cross terms turn negative.
        {R"("Width": 1.0)", 0.9911f, -0.5089f, -0.5089f, 0.9911f},
        {R"("Gain": 0.5)", 0.5f, 0.0f, 0.0f, 0.5f}, // 4 v^3, no unity snap
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rows);
        const std::string text =
            std::string(R"({ "Module": "EffectPan")") + (*c.rows ? ", " : "") + c.rows + " }";
        for (int side = 0; side < 2; ++side)
        {
            EffectRig rig;
            ASSERT_NE(rig.add(text), nullptr);
            const Stereo out = rig.render(steady(256, side == 0 ? 0.5f : 0.0f, side == 0 ? 0.0f : 0.5f));
            const float toLeft = side == 0 ? c.leftToLeft : c.rightToLeft;
            const float toRight = side == 0 ? c.leftToRight : c.rightToRight;
            for (int k : {0, 100, 255})
            {
                EXPECT_NEAR(out.left[k], 0.5f * toLeft, tolerance) << "input side " << side << " frame " << k;
                EXPECT_NEAR(out.right[k], 0.5f * toRight, tolerance)
                    << "input side " << side << " frame " << k;
            }
        }
    }
}

TEST(EffectPan, ACoefficientChangeGlidesWhileSoundingAndJumpsAfterSilence)
{
    EffectRig rig;
    Effect* pan = rig.add("EffectPan");
    rig.render(steady(640, 0.5f, 0.0f));
    EffectRig::set(*pan, "Width", 0.0);
    Stereo out = rig.render(steady(44100 / 4, 0.5f, 0.0f));
    // The first frame moved by one ramp step of the 60 T law, not to the target.
    EXPECT_NEAR(out.right[0], 0.5f * 0.7071f * 60.0f / fx::sampleRate, 1e-5f);
    EXPECT_NEAR(out.right.back(), 0.5f * 0.7071f, 1e-3f);

    // Asleep after a silent block: the next sound starts at the new target.
    rig.renderSilence(64);
    EffectRig::set(*pan, "Width", 0.6666667);
    out = rig.render(steady(64, 0.5f, 0.0f));
    EXPECT_NEAR(out.left[0], 0.5f, 1e-5f);
    EXPECT_NEAR(out.right[0], 0.0f, 1e-5f);
}

// Delay 0.1 d^2 seconds, truncated to frames; Trim exp((t - 0.5) 1.38629) on the right only.
TEST(EffectWidth, DelaysAndTrimsTheRightChannelAndLeavesTheLeft)
{
    struct Case
    {
        double delay, trim;
        int frames;
        float gain;
    } cases[] = {
        {0.5, 0.5, 1102, 1.0f}, // 25 ms at 44.1 kHz is 1102.5 frames
        {0.0, 0.5, 0, 1.0f},    // no delay: only trimmed
        {1.0, 0.5, 4410, 1.0f}, // the longest, 100 ms
        {0.3, 0.0, 396, 0.5f},  // 9 ms, -6 dB
        {0.0, 1.0, 0, 2.0f},    // +6 dB
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " trim " << c.trim);
        EffectRig rig;
        Effect* width = rig.add("EffectWidth");
        EffectRig::set(*width, "Delay", c.delay);
        EffectRig::set(*width, "Trim", c.trim);
        // The impulse's echo comes after its block: the line empties while the input is silent.
        const Stereo out = rig.render(fx::impulse(4410 + 640, 0, 0.5f));
        EXPECT_EQ(fx::onsetFrame(out.right, 1e-6f), c.frames);
        EXPECT_NEAR(out.right[static_cast<size_t>(c.frames)], 0.5f * c.gain, 1e-5f);
        EXPECT_EQ(fx::onsetFrame(out.left, 1e-6f), 0);
        EXPECT_EQ(out.left[0], 0.5f);
        EXPECT_EQ(fx::onsetFrame(out.left, 1e-6f, 1), -1);
    }
}

// The cycle's period in hertz or per beat, measured by where a square cycle falls.
TEST(EffectTremoloPan, CyclesAtItsRateInHertzOrPerBeat)
{
    struct Case
    {
        double rate;
        const char* sync;
        double period; // frames at 44.1 kHz and 120 bpm
    } cases[] = {
        {0.5, "Hz", 44100.0},               // 0.05 exp(5.99 / 2) = 1 Hz
        {0.76862, "Hz", 8820.0},            // 5 Hz
        {0.5, "per beat", 22050.0},         // one cycle a beat
        {1.0, "per beat", 22050.0 / 20.0},  // the top of the range: 20 a beat
        {0.616, "per beat", 22050.0 / 2.0}, // 2.004 Hz read per beat, on the 1/24 grid
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " " << c.sync);
        EffectRig rig;
        ASSERT_NE(rig.add(std::string(R"({ "Module": "EffectTremoloPan", "Sync": ")") + c.sync +
                          R"(", "Attack": 0.0, "Release": 0.0, "Rate": )" + std::to_string(c.rate) + " }"),
                  nullptr);
        const Stereo out = rig.render(steady(3 * 44100, 0.5f, 0.5f));
        const std::vector<int> at = falls(out.left, 0.25f);
        ASSERT_GE(at.size(), 2u);
        const double measured =
            static_cast<double>(at.back() - at.front()) / static_cast<double>(at.size() - 1);
        // The gains are worked out once per 64-frame block.
        EXPECT_NEAR(measured, c.period, 64.0 / static_cast<double>(at.size() - 1) + 1.0);
    }
}

TEST(EffectTremoloPan, ShapesLevelsByDepthSymmetryAndSpread)
{
    // One cycle a beat, a square cycle: full level over the first half of each beat, the floor
    // over the second; the 4000 T smoother rounds the corners within a few milliseconds.
    const std::string square =
        R"({ "Module": "EffectTremoloPan", "Rate": 0.5, "Attack": 0.0, "Release": 0.0)";
    struct Case
    {
        const char* rows;
        float firstHalfLeft, secondHalfLeft, firstHalfRight, secondHalfRight;
    } cases[] = {
        {"", 1.0f, 0.0f, 1.0f, 0.0f},
        {R"(, "Depth": 0.0)", 1.0f, 1.0f, 1.0f, 1.0f},
        {R"(, "Depth": 0.5)", 1.0f, 0.5f, 1.0f, 0.5f},
        {R"(, "Spread": 0.5)", 1.0f, 0.0f, 0.0f, 1.0f}, // 180 degrees: an auto-pan
        {R"(, "Phase": 0.5)", 0.0f, 1.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rows);
        EffectRig rig;
        ASSERT_NE(rig.add(square + c.rows + " }"), nullptr);
        const Stereo out = rig.render(steady(44100, 0.5f, 0.5f));
        // Quarter-beat points into each half of the second beat.
        const int first = 22050 + 22050 / 8, second = 22050 + 5 * 22050 / 8;
        EXPECT_NEAR(out.left[first], 0.5f * c.firstHalfLeft, 1e-3f);
        EXPECT_NEAR(out.left[second], 0.5f * c.secondHalfLeft, 1e-3f);
        EXPECT_NEAR(out.right[first], 0.5f * c.firstHalfRight, 1e-3f);
        EXPECT_NEAR(out.right[second], 0.5f * c.secondHalfRight, 1e-3f);
    }

    // Symmetry 25 %: full level for the first quarter only.
    EffectRig rig;
    rig.add(square + R"(, "Symmetry": 0.25 })");
    const Stereo out = rig.render(steady(22050, 0.5f, 0.5f));
    EXPECT_NEAR(out.left[22050 / 8], 0.5f, 1e-3f);
    EXPECT_NEAR(out.left[3 * 22050 / 8], 0.0f, 1e-3f);
}

TEST(EffectTremoloPan, AttackAndReleaseCurvesShapeTheRiseAndTheFall)
{
    // Symmetry 50 %, Attack and Release 100 %: the level falls along the release curve over
    // the first half of the cycle and rises along the attack curve over the second. At the
    // segment's middle the curves give u^3, u, 1 - (1 - u)^3 and the smoothstep at u = 1/2.
    struct Case
    {
        double curve;
        float middle; // curve(1/2)
    } cases[] = {{0.0, 0.125f}, {1.0 / 3.0, 0.5f}, {2.0 / 3.0, 0.875f}, {1.0, 0.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve);
        EffectRig rig;
        ASSERT_NE(rig.add(R"({ "Module": "EffectTremoloPan", "Rate": 0.5, "Symmetry": 0.5, "Attack": 1.0,
                               "Release": 1.0, "Attack Curve": )" +
                          std::to_string(c.curve) + R"(, "Release Curve": )" + std::to_string(c.curve) +
                          " }"),
                  nullptr);
        const Stereo out = rig.render(steady(22050, 0.5f, 0.5f));
        // The fall runs over [0, 0.5) of the beat, the rise over [0.5, 1).
        // The gains lag the cycle by about a block.
        EXPECT_NEAR(out.left[22050 / 4], 0.5f * (1.0f - c.middle), 0.01f);
        EXPECT_NEAR(out.left[3 * 22050 / 4], 0.5f * c.middle, 0.01f);
    }
}
