// The stereo delay and the tape delay, measured through the effect harness: where echoes land,
// what the laws give them, which side they come back on, and what the tape delay's glide and
// blur do to them.

#include "effects/EffectDelay.h"
#include "effects/EffectMultiTapDelay.h"

#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using fx::EffectRig;
using fx::Stereo;

namespace
{
// Below this a frame counts as silent; echoes of a unit impulse are far above it.
constexpr float silent = 1e-3f;

// A unit impulse on both sides at frame 0, then silence, `frames` in all.
Stereo click(int frames)
{
    return fx::impulse(frames, 0, 1.0f);
}

// Sum of |x| over [from, from + count): the energy of an echo smeared by a damping filter.
double area(const std::vector<float>& x, int from, int count)
{
    double s = 0.0;
    for (int i = from; i < from + count && i < static_cast<int>(x.size()); ++i)
        s += std::fabs(x[static_cast<size_t>(i)]);
    return s;
}

double sum(const std::vector<float>& x, int from, int count)
{
    double s = 0.0;
    for (int i = from; i < from + count && i < static_cast<int>(x.size()); ++i)
        s += x[static_cast<size_t>(i)];
    return s;
}
} // namespace

// Time is Time^2 of four seconds, or of four beats in "beats", halved until it fits four
// seconds and never below 10 frames; both delays put their first echo there.
TEST(Delays, TheFirstEchoLandsWhereTimeAndSyncSayWithBothKinds)
{
    struct Case
    {
        double time;
        int sync;
        double tempo;
        int frame;
    } cases[] = {
        {0.5, 0, 120.0, 44100},                         // a quarter of four seconds
        {0.0, 0, 120.0, 10},                            // the shortest echo
        {0.1, 0, 120.0, 1764},  {0.5, 1, 120.0, 22050}, // one beat at 120 bpm
        {0.5, 1, 100.0, 26460},                         // one beat at 100 bpm
        {0.25, 1, 90.0, 7350},                          // a quarter beat at 90 bpm
        {0.75, 1, 30.0, 99225},                         // 2.25 beats at 30 bpm are 4.5 s: halved to 2.25 s
    };
    for (const char* kind : {"EffectDelay", "EffectMultiTapDelay"})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << kind << " time " << c.time << " sync " << c.sync << " at " << c.tempo << " bpm");
            EffectRig rig;
            rig.context.setTempo(c.tempo);
            Effect* delay = rig.add(std::string(R"({ "Module": ")") + kind + R"(", "Feedback": 0.0 })");
            ASSERT_NE(delay, nullptr);
            EffectRig::set(*delay, "Time", c.time);
            EffectRig::set(*delay, "Sync", c.sync);
            const Stereo out = rig.render(click(c.frame + 256));
            EXPECT_EQ(fx::onsetFrame(out.left, silent, 1), c.frame);
            EXPECT_EQ(fx::onsetFrame(out.right, silent, 1), c.frame);
        }
}

// The Mix law of the effect base on the delay: Dry and Wet at the top of their range, so the
// factors show as they are. The dry part is frame 0; the echo's area (the damping filter keeps
// a unit area) is the wet part.
TEST(Delays, MixLawSetsTheDryAndWetFactors)
{
    struct Case
    {
        double mix;
        double dry, wet;
    } cases[] = {{0.0, 1.414, 0.0},
                 {0.25, 1.414 - 6.624 / 256.0, 0.25},
                 {0.5, 1.0, 1.0},
                 {0.75, 0.5, 1.414 - 1.656 / 16.0},
                 {1.0, 0.0, 1.414}};
    for (const char* kind : {"EffectDelay", "EffectMultiTapDelay"})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << kind << " mix " << c.mix);
            EffectRig rig;
            Effect* delay = rig.add(std::string(R"({ "Module": ")") + kind +
                                    R"(", "Time": 0.0, "Feedback": 0.0, "Dry": 1.0, "Wet": 1.0 })");
            ASSERT_NE(delay, nullptr);
            EffectRig::set(*delay, "Mix", c.mix);
            const Stereo out = rig.render(click(4096));
            EXPECT_NEAR(out.left[0], c.dry, 1e-4);
            // The stereo delay's damping keeps the echo's area; the tape delay's echo is one
            // click (its 2 Hz low cut takes off 0.03 %).
            const bool tape = std::string(kind) == "EffectMultiTapDelay";
            const double wet = tape ? out.left[10] : sum(out.left, 1, 4000);
            EXPECT_NEAR(wet, c.wet, 2e-3);
        }
}

// A default modulator (a constant at depth 0.5) adds 0.25 to Time: 0.75 puts the first echo at
// 0.5625 of four seconds.
TEST(Delays, ADefaultModulatorOnTimeDrivesItToThreeQuarters)
{
    EffectRig rig;
    ASSERT_NE(rig.add(R"({ "Module": "EffectDelay", "EffectMods": [ { "Module": "EffectMod" } ] })"),
              nullptr);
    const Stereo out = rig.render(click(99225 + 256));
    EXPECT_EQ(fx::onsetFrame(out.left, silent, 1), 99225);
}

// A click on the left only; where its echoes come back at one and at two delay times.
TEST(Delays, FeedbackModesRouteTheEchoes)
{
    constexpr int d = 1764; // Time 0.1
    struct Case
    {
        const char* mode;
        bool left1, right1, left2, right2; // echo at d, at 2 d
    } cases[] = {
        {"Stereo", true, false, true, false},    {"Cross", false, true, true, false},
        {"Left", true, false, true, true},       {"Right", true, false, false, false},
        {"Ping Pong", true, false, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        EffectRig rig;
        Effect* delay = rig.add(std::string(R"({ "Module": "EffectDelay", "Time": 0.1, "Feedback Mode": ")") +
                                c.mode + R"(" })");
        ASSERT_NE(delay, nullptr);
        Stereo in = click(3 * d + 512);
        in.right[0] = 0.0f;
        const Stereo out = rig.render(in);
        const double level = 0.05;
        EXPECT_EQ(area(out.left, d, 400) > level, c.left1);
        EXPECT_EQ(area(out.right, d, 400) > level, c.right1);
        EXPECT_EQ(area(out.left, 2 * d, 400) > level, c.left2);
        EXPECT_EQ(area(out.right, 2 * d, 400) > level, c.right2);
        EXPECT_LT(area(out.left, 1, d - 1) + area(out.right, 1, d - 1), 1e-3)
            << "nothing before the first echo";
    }
}

// Ratio shortens one side: at either end that side's echo comes at half the time.
TEST(Delays, RatioShortensOneSide)
{
    struct Case
    {
        double ratio;
        int left, right;
    } cases[] = {{0.0, 882, 1764}, {0.5, 1764, 1764}, {1.0, 1764, 882}, {0.25, 1323, 1764}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ratio);
        EffectRig rig;
        Effect* delay = rig.add(R"({ "Module": "EffectDelay", "Time": 0.1, "Feedback": 0.0 })");
        EffectRig::set(*delay, "Ratio", c.ratio);
        const Stereo out = rig.render(click(2048));
        EXPECT_EQ(fx::onsetFrame(out.left, silent, 1), c.left);
        EXPECT_EQ(fx::onsetFrame(out.right, silent, 1), c.right);
    }
}

// Full feedback repeats forever; a bypass stops the repeating at once, so when the delay comes
// back from its bypass nothing of the old echoes is left.
TEST(Delays, BypassStopsTheRepeatsForBothKinds)
{
    for (const char* kind : {"EffectDelay", "EffectMultiTapDelay"})
    {
        SCOPED_TRACE(kind);
        EffectRig rig;
        Effect* delay =
            rig.add(std::string(R"({ "Module": ")") + kind + R"(", "Time": 0.1, "Feedback": 1.0 })");
        ASSERT_NE(delay, nullptr);
        rig.render(click(22050));
        const Stereo ringing = rig.renderSilence(4410);
        EXPECT_GT(fx::rmsLevel(ringing.left), 1e-3) << "still repeating";

        EffectRig::set(*delay, "Bypass", 1);
        rig.renderSilence(22050);
        EffectRig::set(*delay, "Bypass", 0);
        const Stereo after = rig.renderSilence(22050);
        EXPECT_LT(fx::peakLevel(after.left, 2205), 1e-6);
    }
}

// The tape delay's read position glides toward a new time: a shorter time raises the pitch of
// the echoes while it glides (the read position runs toward the write), then it settles.
TEST(Delays, TapeDelayTimeChangeBendsThePitch)
{
    EffectRig rig;
    Effect* delay = rig.add(R"({ "Module": "EffectMultiTapDelay", "Time": 0.3, "Feedback": 0.0, "Dry": 0.0,
                                 "Wet": 1.0 })");
    ASSERT_NE(delay, nullptr);
    const double hz = 1000.0;
    // Zero crossings in 0.1 s: 200 at 1 kHz.
    auto crossings = [](const std::vector<float>& x, int from)
    {
        int n = 0;
        for (int i = from + 1; i < from + 4410; ++i)
            n += (x[static_cast<size_t>(i - 1)] < 0.0f) != (x[static_cast<size_t>(i)] < 0.0f);
        return n;
    };
    const Stereo tone = fx::sine(hz, 3 * 44100);
    Stereo first, second;
    first.left.assign(tone.left.begin(), tone.left.begin() + 44100);
    first.right = first.left;
    second.left.assign(tone.left.begin() + 44100, tone.left.end());
    second.right = second.left;

    const Stereo before = rig.render(first);
    EXPECT_NEAR(crossings(before.left, 22050), 200, 2);
    EffectRig::set(*delay, "Time", 0.15);
    const Stereo after = rig.render(second);
    EXPECT_GT(crossings(after.left, 0), 220) << "the pitch rises while the delay shortens";
    EXPECT_NEAR(crossings(after.left, 80000), 200, 2) << "and settles";
}

// With Blur 1 at 0 every stage feedback is 0: the stages are plain delays of their rounded
// lengths and the echo stays a single click, later by their sum.
TEST(Delays, TapeDelayStagesArePureDelaysWithoutBlurFeedback)
{
    EffectRig rig;
    Effect* delay = rig.add(R"({ "Module": "EffectMultiTapDelay", "Time": 0.1, "Feedback": 0.0, "Blur": 1.0,
                                 "Blur 1": 0.0, "Blur 2": 0.0, "Wet": 1.0, "High Cut": 1.0 })");
    ASSERT_NE(delay, nullptr);
    const float length = static_cast<float>(static_cast<int>(0.05 * fx::sampleRate));
    const float m = 0.5f + 0.5f * 0.6331f;
    const float floors[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    float d = std::max(length, floors[0]);
    int left = static_cast<int>(d + 0.5f);
    for (int i = 1; i < 8; ++i)
    {
        d = std::max(d * m, floors[i]);
        left += static_cast<int>(d + 0.5f);
    }
    const Stereo out = rig.render(click(1764 + left + 1024));
    const int onset = fx::onsetFrame(out.left, silent, 1);
    EXPECT_EQ(onset, 1764 + left);
    // The 2 Hz low cut leaves the click whole.
    EXPECT_NEAR(out.left[static_cast<size_t>(onset)], 1.0, 0.01);
    EXPECT_LT(fx::peakLevel(out.left, onset + 1, 1000), 0.01);
}

// High Cut at its top filters nothing; at its bottom (1 kHz) a 10 kHz echo is far down. Low Cut
// at its bottom leaves a 2 Hz high-pass, which a 100 Hz echo passes whole.
TEST(Delays, TapeDelayFeedbackFiltersFollowTheirLaws)
{
    struct Case
    {
        double lowCut, highCut, hz;
        double minDb, maxDb;
    } cases[] = {
        {0.0, 1.0, 10000.0, -0.1, 0.1},
        {0.0, 0.0, 10000.0, -30.0, -15.0},
        {0.0, 1.0, 100.0, -0.1, 0.1},
        {1.0, 1.0, 100.0, -30.0, -15.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "low " << c.lowCut << " high " << c.highCut << " at " << c.hz);
        EffectRig rig;
        Effect* delay =
            rig.add(R"({ "Module": "EffectMultiTapDelay", "Time": 0.0, "Feedback": 0.0, "Dry": 0.0,
                                     "Wet": 1.0 })");
        EffectRig::set(*delay, "Low Cut", c.lowCut);
        EffectRig::set(*delay, "High Cut", c.highCut);
        const Stereo in = fx::sine(c.hz, 22050);
        const Stereo out = rig.render(in);
        const double db = fx::toDb(fx::gainAt(out.left, in.left, c.hz, 11025, 11025));
        EXPECT_GE(db, c.minDb);
        EXPECT_LE(db, c.maxDb);
    }
}
