// The plate reverb and the gated reverb through the effect harness: the tank's laws and how its
// tail decays, the pre-delay, the gated trains that stop without residue and the clearing that a
// new Time needs; and the delays and reverbs at rates far from 44.1 kHz.

#include "effects/EffectNonLinearReverb.h"
#include "effects/EffectReverb.h"

#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using fx::EffectRig;
using fx::Stereo;

namespace
{
// Frames of the plate's four tank lines at 44.1 kHz, longest first.
constexpr double lineSeconds[4] = {0.2, 0.2 * 0.8409, 0.2 * 0.8409 * 0.8409, 0.2 * 0.8409 * 0.8409 * 0.8409};

// Slope in dB per second of the RMS level (10 ms windows) between two times, by least squares.
double decayRate(const std::vector<float>& x, double from, double to)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (double t = from; t < to; t += 0.01, ++n)
    {
        const double y = fx::toDb(fx::levelAfter(x, t, 0.01));
        sx += t;
        sy += y;
        sxx += t * t;
        sxy += t * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// Every frame of [from, end) exactly 0 on both sides.
bool exactlySilent(const Stereo& s, int from, int count)
{
    for (int i = from; i < from + count && i < s.frames(); ++i)
        if (s.left[static_cast<size_t>(i)] != 0.0f || s.right[static_cast<size_t>(i)] != 0.0f)
            return false;
    return true;
}
} // namespace

TEST(Reverbs, TimeSetsTheTanksFeedbackAndDiffusion)
{
    struct Case
    {
        double time;
        bool bypassed;
        float g, d, e;
    } cases[] = {
        {0.0, false, 0.0f, 0.0f, 0.2f},         // no feedback: the diffused input passes the tank once
        {0.05, false, 0.0f, 0.0975f, 0.2f},     // a = 0.0975, below 0.1
        {0.1, false, 0.1f, 0.21400f, 0.29f},    // a = 0.19
        {0.5, false, 0.72222f, 0.65370f, 0.6f}, // a = 0.75
        {1.0, false, 0.99999f, 0.70000f, 0.6f}, // a = 1
        {1.0, true, 0.0f, 0.0f, 0.2f},          // Bypass empties the tank
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "time " << c.time << (c.bypassed ? " bypassed" : ""));
        const EffectReverb::Tank t = EffectReverb::tankFor(c.time, c.bypassed);
        EXPECT_NEAR(t.feedback, c.g, 1e-4);
        EXPECT_NEAR(t.diffusion, c.d, 1e-4);
        EXPECT_NEAR(t.inputDiffusion, c.e, 1e-5);
    }
}

// Each pass through the tank scales the tail by its feedback g: the late tail falls at
// 20 log10 g per pass, which the lengths of the longest and shortest line bound (with the tank's
// damping out of the way). With Time 0 nothing recirculates. Once the tail has faded the bus
// falls asleep.
TEST(Reverbs, TheTailDecaysAtTheTankFeedbackPerPassAndTheBusSleepsAfterIt)
{
    for (const double time : {0.0, 0.3, 0.5, 0.7})
    {
        SCOPED_TRACE(time);
        EffectRig rig;
        ASSERT_NE(
            rig.add(R"({ "Module": "EffectReverb", "Damping": 1.0, "Dry": 0.0, "Pre Delay": 0.0, "Time": )" +
                    std::to_string(time) + " }"),
            nullptr);
        const Stereo out = rig.render(fx::then(fx::noise(4410, 0.5f), fx::silence(3 * 44100)));
        const double g = EffectReverb::tankFor(time, false).feedback;
        if (g == 0.0)
        {
            EXPECT_LT(fx::toDb(fx::levelAfter(out.left, 0.7, 0.1)), -140.0) << "no recirculation";
            continue;
        }
        const double perPass = 20.0 * std::log10(g);
        const double rate = decayRate(out.left, 1.0, 3.0);
        EXPECT_LE(rate, 0.95 * perPass / lineSeconds[0]);
        EXPECT_GE(rate, 1.05 * perPass / lineSeconds[3]);

        // Awake while it still sounds, asleep once it has faded below -120 dB for a quarter second
        // (the longest tail is not waited for).
        EXPECT_FALSE(rig.bus()->isAsleep());
        if (time > 0.5)
            continue;
        const int limit = static_cast<int>((140.0 / -rate + 1.0) * 44100);
        int frames = 0;
        while (!rig.bus()->isAsleep() && frames < limit)
        {
            rig.renderSilence(640);
            frames += 640;
        }
        EXPECT_TRUE(rig.bus()->isAsleep());
        EXPECT_TRUE(exactlySilent(rig.renderSilence(4410), 0, 4410));
    }
}

// The pre-delay moves the reverb's onset by int(sr 0.2 v^2) frames.
TEST(Reverbs, PreDelayMovesTheOnset)
{
    auto onset = [](double preDelay)
    {
        EffectRig rig;
        rig.add(R"({ "Module": "EffectReverb", "Dry": 0.0, "Pre Delay": )" + std::to_string(preDelay) + " }");
        const Stereo out = rig.render(fx::impulse(20000));
        return fx::onsetFrame(out.left, 1e-6f);
    };
    const int base = onset(0.0);
    ASSERT_GE(base, 0);
    EXPECT_EQ(onset(0.5) - base, 2205);
    EXPECT_EQ(onset(1.0) - base, 8820);
}

// A pre-delay change while the reverb sounds: its input fades out through the high cut, the
// delay switches and the input fades back, so the output dips for a moment instead of jumping.
TEST(Reverbs, APreDelayChangeFadesTheInputAroundTheSwitch)
{
    EffectRig rig;
    Effect* reverb = rig.add(R"({ "Module": "EffectReverb", "Time": 0.0, "Dry": 0.0, "Pre Delay": 0.0 })");
    const Stereo tone = fx::sine(300.0, 44100);
    rig.render(tone);
    const double steady = fx::levelAfter(rig.output().left, 0.8, 0.1);
    EffectRig::set(*reverb, "Pre Delay", 0.5);
    const Stereo out = rig.render(tone);
    double lowest = 1.0;
    for (double t = 0.0; t < 0.4; t += 0.005)
        lowest = std::min(lowest, fx::levelAfter(out.left, t, 0.005));
    EXPECT_LT(lowest, 0.25 * steady);
    EXPECT_NEAR(fx::levelAfter(out.left, 0.8, 0.1) / steady, 1.0, 0.05);
}

TEST(Reverbs, GatedTrainsHoldWholeEchoCounts)
{
    struct Case
    {
        double time;
        int echoes[4];
    } cases[] = {
        {0.4, {9, 7, 6, 5}}, // 8820 frames: floor(8820 / 959) ...
        {1.0, {22, 19, 17, 14}},
        {0.0, {1, 1, 1, 1}}, // never shorter than 35 ms: 1543 frames
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.time);
        EffectRig rig;
        auto* gated = dynamic_cast<EffectNonLinearReverb*>(rig.add("EffectNonLinearReverb"));
        ASSERT_NE(gated, nullptr);
        EffectRig::set(*gated, "Time", c.time);
        rig.renderSilence(44100); // the new Time clears the ring first
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(gated->echoes(k), c.echoes[k]) << k;
    }
}

// Every echo a train adds is taken out again, in integers: once the input and its diffusion have
// died away the output is exactly 0, not a residue. It also holds for input loud enough to
// overflow the sums (they wrap around and still cancel).
TEST(Reverbs, GatedTrainsStopWithoutResidueEvenWhenOverdriven)
{
    for (const float level : {0.5f, 30.0f, 3000.0f})
    {
        SCOPED_TRACE(level);
        EffectRig rig;
        rig.add(R"({ "Module": "EffectNonLinearReverb", "Dry": 0.0 })");
        const Stereo out = rig.render(fx::then(fx::noise(4410, level), fx::silence(2 * 44100)));
        for (float x : out.left)
            ASSERT_TRUE(std::isfinite(x));
        EXPECT_GT(fx::levelAfter(out.left, 0.15, 0.05), 1e-3 * level);
        EXPECT_TRUE(exactlySilent(out, 44100, 44100));
    }
}

// A new Time: the wet signal fades out, then for 16 blocks (30870 ints, 2048 a block) the ring is
// cleared and the output is exactly the dry signal, here none; then the trains start again.
TEST(Reverbs, GatedReverbClearsSixteenBlocksAfterATimeChange)
{
    EffectRig rig;
    auto* gated =
        dynamic_cast<EffectNonLinearReverb*>(rig.add(R"({ "Module": "EffectNonLinearReverb", "Dry": 0.0 })"));
    ASSERT_NE(gated, nullptr);
    const Stereo noise = fx::noise(44100, 0.5f);
    rig.render(noise);
    EffectRig::set(*gated, "Time", 0.6);
    int clearing = 0, silentWhileClearing = 0, sounding = 0;
    for (int b = 0; b < 400; ++b)
    {
        const bool wasClearing = gated->isClearing();
        rig.renderBlock(noise, b * 64 % 40000, 64, 0);
        const std::vector<float>& left = rig.output().left;
        bool silent = true;
        for (size_t i = left.size() - 64; i < left.size(); ++i)
            silent = silent && left[i] == 0.0f;
        if (wasClearing)
        {
            ++clearing;
            silentWhileClearing += silent;
        }
        else if (clearing > 0 && !silent)
            ++sounding;
    }
    EXPECT_GT(clearing, 16) << "the wet signal fades out first";
    EXPECT_EQ(silentWhileClearing, 16);
    EXPECT_GT(sounding, 100) << "the trains sound again";
}

// A Time change while the effect has gone to sleep still clears the ring at once: the next sound
// finds the new trains ready.
TEST(Reverbs, GatedReverbClearsEvenWhileSilent)
{
    EffectRig rig;
    auto* gated =
        dynamic_cast<EffectNonLinearReverb*>(rig.add(R"({ "Module": "EffectNonLinearReverb", "Dry": 0.0 })"));
    ASSERT_NE(gated, nullptr);
    rig.render(fx::noise(4410, 0.5f));
    rig.renderSilence(2 * 44100);
    ASSERT_TRUE(gated->isAsleep());
    ASSERT_TRUE(rig.bus()->isAsleep());
    EffectRig::set(*gated, "Time", 0.2);
    EXPECT_TRUE(gated->isClearing());
    const Stereo quiet = rig.renderSilence(20 * 64);
    EXPECT_FALSE(gated->isClearing());
    EXPECT_TRUE(exactlySilent(quiet, 0, quiet.frames()));
    EXPECT_EQ(gated->echoes(0), static_cast<int>(44100 * 0.1) / 959);
    // The next sound reverberates from its first echo on, at full level.
    const Stereo out = rig.render(fx::then(fx::noise(4410, 0.5f), fx::silence(4410)));
    EXPECT_GT(fx::levelAfter(out.left, 0.05, 0.02), 1e-3);
}

// At low rates some stated lengths exceed their buffers, at high ones the geometry grows: every
// kind plays finite output with its settings at their ends, and reads stay inside its buffers
// (the sanitizer build checks every access).
TEST(Reverbs, DelaysAndReverbsStayInsideTheirBuffersAtAnyRate)
{
    const char* effects[] = {
        R"({ "Module": "EffectDelay", "Time": 1.0, "Ratio": 0.0, "Feedback Mode": "Ping Pong" })",
        R"({ "Module": "EffectDelay", "Time": 0.0, "Ratio": 1.0, "Feedback Mode": "Cross" })",
        R"({ "Module": "EffectMultiTapDelay", "Time": 1.0, "Blur": 1.0, "Ratio": 1.0, "Blur 1": 1.0 })",
        R"({ "Module": "EffectMultiTapDelay", "Time": 0.0, "Blur": 0.0 })",
        R"({ "Module": "EffectReverb", "Time": 1.0, "Pre Delay": 1.0 })",
        R"({ "Module": "EffectReverb", "Time": 0.0, "Pre Delay": 0.0 })",
        R"({ "Module": "EffectNonLinearReverb", "Time": 1.0 })",
        R"({ "Module": "EffectNonLinearReverb", "Time": 0.0 })",
        R"({ "Module": "EffectConvolution", "Pre Delay": 1.0 })",
    };
    for (const float rate : {1000.0f, 8000.0f, 22050.0f, 96000.0f, 192000.0f})
        for (const char* text : effects)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz: " << text);
            EffectRig rig;
            rig.context.setSampleRate(rate);
            rig.instrument.initAudio(&rig.context);
            ASSERT_NE(rig.add(text), nullptr);
            const Stereo out = rig.render(fx::then(fx::noise(4096, 0.5f), fx::silence(8192)));
            for (int i = 0; i < out.frames(); ++i)
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        }
}

// At 22.05 kHz the longest train and the segments before it need more than 0.7 s of ring: the
// ring grows, so the trains keep their whole length there too.
TEST(Reverbs, GatedTrainsKeepTheirLengthAtLowRates)
{
    EffectRig rig;
    rig.context.setSampleRate(22050.0f);
    rig.instrument.initAudio(&rig.context);
    auto* gated = dynamic_cast<EffectNonLinearReverb*>(
        rig.add(R"({ "Module": "EffectNonLinearReverb", "Time": 1.0 })"));
    ASSERT_NE(gated, nullptr);
    EXPECT_EQ(gated->echoes(0), 11025 / 959);
    EXPECT_EQ(gated->echoes(3), 11025 / 1477);
    EXPECT_GT(gated->getTailLength(), 11025 + 959 + 1131 + 1271 + 1477);
}
