// The beat cutter at 120 bpm, 44.1 kHz (a beat is 22050 frames), counted from where it woke:
// where its slices start and its gates cut, which beats the mask lets it act on, and what a
// repeated, reversed or repitched slice plays.

#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
constexpr int second = 44100;
constexpr double beat = 22050.0;
// The default "Smooth" (2.5 ms) in frames: int(44100 x 0.0025) + 1.
constexpr int fade = 111;
// An open voice passes the line plus the filters' 1e-8 offsets; a shut one leaves those alone.
constexpr float exact = 1e-6f;

Stereo constant(int frames, float level = 0.5f)
{
    Stereo s;
    s.left.assign(static_cast<size_t>(frames), level);
    s.right = s.left;
    return s;
}

// A ramp with a value of its own at every frame: left rising, right falling.
Stereo ramp(int frames)
{
    Stereo s = fx::silence(frames);
    for (int i = 0; i < frames; ++i)
    {
        s.left[static_cast<size_t>(i)] = 1e-5f * static_cast<float>(i + 1);
        s.right[static_cast<size_t>(i)] = -1e-5f * static_cast<float>(i + 1);
    }
    return s;
}

Stereo cut(const std::string& rows, const Stereo& in)
{
    EffectRig rig;
    rig.add(R"({ "Module": "EffectBeatCutter", )" + rows + " }");
    return rig.render(in);
}

// The frame of slice k's start for pairs of `first` and `second` beats.
double boundary(int k, double first, double secondHalf)
{
    return (k / 2) * (first + secondHalf) + (k % 2) * first;
}
} // namespace

TEST(EffectBeatCutter, SlicesGateOnTheGridWithTheirFade)
{
    // Every slice but the first (whose voice was started by the wake, ungated) opens with a
    // fade that ends on its boundary, and is cut at the first block start past 70 % of it.
    const struct
    {
        const char* rows;
        double first, second; // beats of the two slices of a pair
    } cases[] = {
        // Sixteenths at 120 bpm: every 5512.5 frames.
        {R"("Can Repeat": 0.0)", 0.25, 0.25},
        // Swing 100 %: 5/12 and 1/12 of a beat.
        {R"("Can Repeat": 0.0, "Swing": 1.0)", 5.0 / 12.0, 1.0 / 12.0},
        // Eighth triplets, swung back (Swing 25 %: 2/3 of the straight first half).
        {R"("Can Repeat": 0.0, "Grid": "8T", "Swing": 0.25)", 2.0 / 9.0, 4.0 / 9.0},
    };
    const Stereo in = constant(2 * second);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rows);
        const Stereo out = cut(c.rows, in);
        for (int k = 1; boundary(k + 1, c.first, c.second) * beat < 2 * second; ++k)
        {
            SCOPED_TRACE(testing::Message() << "slice " << k);
            const double start = boundary(k, c.first, c.second) * beat;
            const double end = boundary(k + 1, c.first, c.second) * beat;
            const int open = static_cast<int>(std::floor(end + 1e-6)) - 1;
            // The next slice's fade in: shut before it, open on its last frame.
            EXPECT_NEAR(out.left[static_cast<size_t>(open)], 0.5f, exact);
            EXPECT_NEAR(out.right[static_cast<size_t>(open)], 0.5f, exact);
            EXPECT_NEAR(out.left[static_cast<size_t>(open - fade)], 0.0f, 1e-4f);
            EXPECT_GT(out.left[static_cast<size_t>(open - fade + 1)], 0.0f);
            EXPECT_LT(out.left[static_cast<size_t>(open - 1)], 0.5f);
            // This slice's cut.
            const int cutAt = 64 * (static_cast<int>((start + 0.7 * (end - start)) / 64.0) + 1);
            EXPECT_NEAR(out.left[static_cast<size_t>(cutAt - 1)], 0.5f, exact);
            EXPECT_LT(out.left[static_cast<size_t>(cutAt)], 0.5f);
            EXPECT_NEAR(out.left[static_cast<size_t>(cutAt + fade - 1)], 0.0f, exact);
        }
    }
}

TEST(EffectBeatCutter, TheBeatMaskAllowsActionsBeatByBeat)
{
    // Per beat of each group of eight, whether the signal is ever cut (the fade into the
    // beat's first slice, which the beat before owns, left out).
    const struct
    {
        const char* mask;
        bool gated[8];
    } cases[] = {
        {"77777777", {true, true, true, true, true, true, true, true}},
        // The second digit governs beat 1.
        {"70777777", {true, false, true, true, true, true, true, true}},
        // Read as 00000001: only beat 7 may gate.
        {"1", {false, false, false, false, false, false, false, true}},
        // Digits are taken modulo 8: 8 is 0, 9 is 1.
        {"17189171", {true, true, true, false, true, true, true, true}},
    };
    const Stereo in = constant(8 * static_cast<int>(beat) + 64);
    for (const auto& c : cases)
    {
        const Stereo out = cut(std::string(R"("Can Repeat": 0.0, "Beat Mask": )") + c.mask, in);
        for (int b = 0; b < 8; ++b)
        {
            const int from = static_cast<int>(b * beat) + 64;
            const double low = *std::min_element(out.left.begin() + from, out.left.begin() + from + 21800);
            // Beat 0's first slice is the wake's, never cut; its other three slices are.
            EXPECT_EQ(low < 0.25, c.gated[b]) << "mask " << c.mask << ", beat " << b << ": " << low;
        }
    }
}

TEST(EffectBeatCutter, RepeatsReplayTheSliceBeforeAndEveryOtherOneSwapsTheChannels)
{
    // Can Repeat 100 %: slices 5, 6 and 7 replay slice 4 (the first of beat 1, which may only
    // gate, so it plays live); the odd repeat starts one slot early, which swaps the channels.
    const Stereo in = ramp(2 * second);
    const Stereo out = cut(R"("Can Gate": 0.0, "Can Repeat": 1.0)", in);
    auto at = [](int slice) { return static_cast<int>(std::floor(slice * beat / 4.0)); };
    for (int slice = 4; slice <= 8; ++slice)
    {
        const int start = at(slice);
        const int back = slice == 4 || slice == 8 ? 0 : start - at(4);
        for (int t = start + 10; t < at(slice + 1) - 2 * fade; t += 97)
        {
            SCOPED_TRACE(testing::Message() << "slice " << slice << ", frame " << t);
            const size_t played = static_cast<size_t>(t - back);
            if (slice == 6)
            {
                EXPECT_NEAR(out.left[static_cast<size_t>(t)], in.right[played + 1], exact);
                EXPECT_NEAR(out.right[static_cast<size_t>(t)], in.left[played], exact);
            }
            else
            {
                EXPECT_NEAR(out.left[static_cast<size_t>(t)], in.left[played], exact);
                EXPECT_NEAR(out.right[static_cast<size_t>(t)], in.right[played], exact);
            }
        }
    }
}

TEST(EffectBeatCutter, ReversedSlicesRunBackFromTheOffsetAndRepitchedOnesAtHalfSpeed)
{
    const Stereo in = ramp(2 * second);
    auto at = [](int slice) { return static_cast<int>(std::floor(slice * beat / 4.0)); };
    // Can Reverse 100 %, "Reverse Offset" 0.1 beat: slice 5's voice starts 2205 frames back and
    // plays backwards from its start one fade before the boundary.
    {
        const Stereo out = cut(R"("Can Gate": 0.0, "Can Repeat": 0.0, "Can Reverse": 1.0)", in);
        const int voiceStart = at(5) - fade;
        for (int t = at(5) + 10; t < at(6) - 2 * fade; t += 101)
        {
            const size_t played = static_cast<size_t>(2 * voiceStart - 2205 - t);
            EXPECT_NEAR(out.left[static_cast<size_t>(t)], in.left[played], exact) << t;
            EXPECT_NEAR(out.right[static_cast<size_t>(t)], in.right[played], exact) << t;
        }
        // The first slice of the beat plays live.
        EXPECT_NEAR(out.left[static_cast<size_t>(at(4) + 500)], in.left[static_cast<size_t>(at(4) + 500)],
                    exact);
    }
    // Can Repitch 100 % on forward slices that do not repeat: an octave down (a step of one
    // slot, half a frame), from the frame the voice starts on.
    {
        Stereo mono = in;
        mono.right = mono.left;
        const Stereo out = cut(R"("Can Gate": 0.0, "Can Repeat": 0.0, "Can Repitch": 1.0)", mono);
        const int voiceStart = at(5) - fade;
        for (int j = 200; 2 * j < at(6) - voiceStart - 2 * fade; j += 53)
            EXPECT_NEAR(out.left[static_cast<size_t>(voiceStart + 2 * j)],
                        mono.left[static_cast<size_t>(voiceStart + j)], exact)
                << j;
    }
}

TEST(EffectBeatCutter, JumpsBeyondTheLineWrapIntoItAtAnyTempo)
{
    // At 5 bpm a beat is longer than the three-second line; the reverse jump of a whole beat
    // and the repeats wrap into it. Near a standstill a slice never ends. Nothing reads outside
    // the line and the output stays the size of the input.
    for (const double bpm : {5.0, 1e-6, 999.0})
    {
        EffectRig rig;
        rig.context.setTempo(bpm);
        rig.add(R"({ "Module": "EffectBeatCutter", "Grid": "32", "Can Reverse": 1.0, "Reverse Offset": 1.0,
                     "Can Repeat": 0.5, "Can Repitch": 0.5, "Grid Per Beat": 1, "Filter Random": 1.0,
                     "Gate Filter": 0.0 })");
        const Stereo out = rig.render(fx::noise(4 * second, 1.0f));
        for (float x : out.left)
            ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 4.0f) << bpm << " bpm: " << x;
    }
}
