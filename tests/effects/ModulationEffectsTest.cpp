// The chorus, the flanger and the phaser, measured as a listener or a meter meets them: the
// delay a tap plays at (the lag that best matches the input), the level of the wet and dry
// paths by their laws, how the sweep moves, and the phaser's allpass chain.

#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
constexpr int second = 44100;
// Tolerance of a level that the laws fix (interpolation and damping at low frequencies).
constexpr double levelTolerance = 0.005;

// The lag in [minLag, maxLag] at which `out` best matches `in` over the window [from, from + n).
int lagAt(const std::vector<float>& in, const std::vector<float>& out, int from, int n, int minLag,
          int maxLag)
{
    int best = minLag;
    double bestSum = -HUGE_VAL;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = from; i < from + n && i + lag < static_cast<int>(out.size()); ++i)
            sum += static_cast<double>(in[static_cast<size_t>(i)]) * out[static_cast<size_t>(i + lag)];
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// A one-channel noise on the left: the chorus line then holds the left signal alone.
Stereo leftOnly(const Stereo& s)
{
    Stereo out = s;
    std::fill(out.right.begin(), out.right.end(), 0.0f);
    return out;
}

// Samples of a "Delay"/"Depth" row value: 25 v^2 ms.
double delaySamples(double v)
{
    return 0.025 * v * v * fx::sampleRate;
}
} // namespace

TEST(EffectChorus, WetAndDryLevelsFollowTheirLaws)
{
    // A 200 Hz sine on the left alone, taps held still (Depth 0): each tap's two reads give
    // twice the line, and "Mix" scales by the chorus's own balance (1.414 at either end).
    const struct
    {
        const char* rows;
        double gain;
    } cases[] = {
        // Mix 100 %: dry 0; wet 1.414 x Wet^2 x 0.25 over four reads (Voices 3, 4) or 0.13 over
        // twice two reads (Voices 1, 2).
        {R"("Mix": 1.0, "Wet": 1.0, "Voices": 4)", 1.414 * 0.25 * 4},
        {R"("Mix": 1.0, "Wet": 1.0, "Voices": 3)", 1.414 * 0.25 * 4},
        {R"("Mix": 1.0, "Wet": 1.0, "Voices": 2)", 1.414 * 0.13 * 4},
        {R"("Mix": 1.0, "Wet": 0.5, "Voices": 1)", 1.414 * 0.25 * 0.13 * 4},
        // Mix 0 %: wet 0, dry 1.414 x Dry^2.
        {R"("Mix": 0.0)", 1.414},
        {R"("Mix": 0.0, "Dry": 0.5)", 1.414 * 0.25},
        // Mix 25 %: dry 1.414 - 1.656 m^2.
        {R"("Mix": 0.25, "Wet": 0.0)", 1.414 - 1.656 * 0.0625},
    };
    const Stereo in = leftOnly(fx::sine(200.0, second / 2, 0.25f));
    for (const auto& c : cases)
    {
        EffectRig rig;
        rig.add(std::string(R"({ "Module": "EffectChorus", "Depth": 0.0, )") + c.rows + " }");
        const Stereo out = rig.render(in);
        EXPECT_NEAR(fx::gainAt(out.left, in.left, 200.0, second / 4), c.gain, c.gain * levelTolerance)
            << c.rows;
    }
}

TEST(EffectChorus, TheTapsPlayAtTheDelayLawAndSweepByTheLfo)
{
    // "Delay" 0.5 is 6.25 ms by its law (the display's 32 ms scale says 8 ms), plus a sample.
    const Stereo in = leftOnly(fx::noise(second / 2));
    {
        EffectRig rig;
        rig.add(R"({ "Module": "EffectChorus", "Depth": 0.0, "Delay": 0.5, "Mix": 1.0 })");
        const Stereo out = rig.render(in);
        EXPECT_NEAR(lagAt(in.left, out.left, 4096, 8192, 0, 600), delaySamples(0.5) + 1.0, 1.0);
    }
    // Square mode, Voices 1, 1 Hz: the delay follows |E| with E rising 2 Hz x t from 0, a
    // quarter second in the taps are half the depth further back. The lag measured at input
    // time t is the delay at output time t + lag: lag = D(t + lag), D rising k per sample.
    EffectRig rig;
    rig.add(R"({ "Module": "EffectChorus", "Voices": 1, "Depth": 0.5, "Delay": 0.3, "Mix": 1.0 })");
    const Stereo out = rig.render(in);
    const double k = 2.0 * delaySamples(0.5) / fx::sampleRate;
    for (const double t : {0.1, 0.25, 0.4})
    {
        const int at = static_cast<int>(t * second);
        const double expected = (delaySamples(0.3) + 1.0 + k * at) / (1.0 - k);
        EXPECT_NEAR(lagAt(in.left, out.left, at - 128, 256, 0, 800), expected, 2.0) << t << " s";
    }
    EXPECT_EQ(out.left, out.right);
}

TEST(EffectChorus, VoicesSpreadTheTapsAcrossTheChannels)
{
    // Voices 1 plays the same tap on both sides; Voices 2 (Square) moves the right tap against
    // the left: at the start the right sits a full depth further back, and the two close in
    // as E (0.2 Hz x t at the slowest rate) grows.
    const Stereo in = leftOnly(fx::noise(second / 4));
    EffectRig one, two;
    one.add(R"({ "Module": "EffectChorus", "Voices": 1, "Mix": 1.0, "Rate": 0.0 })");
    two.add(R"({ "Module": "EffectChorus", "Voices": 2, "Mix": 1.0, "Rate": 0.0 })");
    const Stereo a = one.render(in);
    const Stereo b = two.render(in);
    EXPECT_EQ(a.left, a.right);
    const int left = lagAt(in.left, b.left, 4096, 2048, 0, 2500);
    const int right = lagAt(in.left, b.right, 4096, 2048, 0, 2500);
    const double e = 0.2 * (4096 + 1024 + left) / fx::sampleRate;
    EXPECT_NEAR(right - left, delaySamples(0.5) * (1.0 - 2.0 * e), 2.0);
}

TEST(EffectFlanger, AtFullMixWithoutFeedbackItIsTheInvertedDelayedInput)
{
    EffectRig rig;
    rig.add(R"({ "Module": "EffectFlanger", "Mix": 1.0, "Feedback": 0.0, "Depth": 0.0, "Delay": 0.5 })");
    const Stereo in = fx::noise(second / 4);
    const Stereo out = rig.render(in);
    // The best match of the inverted output.
    std::vector<float> inverted(out.left.size());
    std::transform(out.left.begin(), out.left.end(), inverted.begin(), [](float x) { return -x; });
    EXPECT_NEAR(lagAt(in.left, inverted, 2048, 4096, 0, 600), delaySamples(0.5) + 1.0, 1.0);
    // Low frequencies come through at unity.
    const Stereo tone = fx::sine(100.0, second / 2, 0.25f);
    EffectRig toneRig;
    toneRig.add(R"({ "Module": "EffectFlanger", "Mix": 1.0, "Feedback": 0.0, "Depth": 0.0 })");
    EXPECT_NEAR(fx::gainAt(toneRig.render(tone).left, tone.left, 100.0, second / 4), 1.0, levelTolerance);
}

TEST(EffectFlanger, PhaseSetsTheRightSweepHalfAPeriodLater)
{
    // At the slowest rate the sweep barely moves in the first tenth of a second: the left sits
    // at the bottom of its sweep and, at 180 degrees, the right at the top, a depth further.
    const Stereo in = fx::noise(second / 4);
    EffectRig rig;
    rig.add(R"({ "Module": "EffectFlanger", "Rate": 0.0, "Phase": 1.0, "Mix": 1.0, "Feedback": 0.0 })");
    const Stereo out = rig.render(in);
    std::vector<float> left(out.left.size()), right(out.right.size());
    std::transform(out.left.begin(), out.left.end(), left.begin(), [](float x) { return -x; });
    std::transform(out.right.begin(), out.right.end(), right.begin(), [](float x) { return -x; });
    const double base = delaySamples(0.1) + 1.0;
    EXPECT_NEAR(lagAt(in.left, left, 2048, 2048, 0, 600), base, 2.0);
    EXPECT_NEAR(lagAt(in.right, right, 2048, 2048, 0, 600), base + delaySamples(0.25), 2.0);
}

TEST(EffectFlanger, FeedbackRingsOnPastTheTailAndStaysBounded)
{
    // Full feedback (0.95) on full-scale noise stays bounded; an impulse through it keeps the
    // flanger awake while the ring is above the sleep threshold, past its 140 ms input tail.
    EffectRig loud;
    loud.add(R"({ "Module": "EffectFlanger", "Feedback": 1.0, "Mix": 1.0 })");
    const Stereo out = loud.render(fx::noise(second, 1.0f));
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 40.0f) << x;

    EffectRig ring;
    Effect* flanger =
        ring.add(R"({ "Module": "EffectFlanger", "Feedback": 1.0, "Mix": 1.0, "Depth": 0.0, "Delay": 0.3 })");
    const Stereo echo = ring.render(fx::then(fx::impulse(64), fx::silence(second / 4)));
    EXPECT_GT(fx::peakLevel(echo.left, second / 5), 1e-5);
    EXPECT_FALSE(flanger->isAsleep());
    ring.renderSilence(3 * second);
    EXPECT_TRUE(flanger->isAsleep());
}

TEST(EffectPhaser, AtFullMixWithoutFeedbackItIsAnAllpass)
{
    // The chain's magnitude is flat at every pole count and centre: the impulse response's
    // gain is 1 from the bass to the top of the band. Depth 0 holds the sweep still.
    const double hz[] = {30.0, 200.0, 1000.0, 3000.0, 8000.0, 15000.0, 20000.0};
    for (const char* poles : {"2", "4", "6", "8"})
        for (const double centre : {0.0, 0.5, 1.0})
        {
            EffectRig rig;
            rig.add(
                std::string(R"({ "Module": "EffectPhaser", "Mix": 1.0, "Feedback": 0.0, "Depth": 0.0, )") +
                "\"Poles\": \"" + poles + "\", \"Center\": " + std::to_string(centre) + " }");
            const Stereo in = fx::impulse(second / 2, 0, 0.5f);
            const Stereo out = rig.render(in);
            for (const double f : hz)
                EXPECT_NEAR(fx::gainAt(out.left, in.left, f), 1.0, 1e-3)
                    << poles << " poles, centre " << centre << ", " << f << " Hz";
        }
    // While it sweeps, the level of noise through it stays the level of the input.
    EffectRig sweeping;
    sweeping.add(R"({ "Module": "EffectPhaser", "Mix": 1.0, "Feedback": 0.0, "Depth": 1.0, "Rate": 1.0 })");
    const Stereo noise = fx::noise(second);
    EXPECT_NEAR(fx::toDb(fx::rmsLevel(sweeping.render(noise).left) / fx::rmsLevel(noise.left)), 0.0, 0.2);
}

TEST(EffectPhaser, MixingTheChainWithTheInputCutsNotchesAndFeedbackStaysBounded)
{
    // At Mix 50 % the chain's 180 degree points cancel against the input: a 4-pole chain at
    // 1 kHz has one deep notch in the band and passes the bass untouched.
    EffectRig rig;
    rig.add(R"({ "Module": "EffectPhaser", "Mix": 0.5, "Feedback": 0.0, "Depth": 0.0 })");
    const Stereo in = fx::impulse(second / 2, 0, 0.5f);
    const Stereo out = rig.render(in);
    double deepest = HUGE_VAL;
    for (double f = 100.0; f < 20000.0; f *= 1.01)
        deepest = std::min(deepest, fx::gainAt(out.left, in.left, f));
    EXPECT_LT(fx::toDb(deepest), -30.0);
    EXPECT_NEAR(fx::gainAt(out.left, in.left, 20.0), 1.0, 1e-2);

    // Full feedback either way (+-0.99) on full-scale noise, the sweep running: no runaway.
    for (const char* invert : {"Off", "On"})
    {
        EffectRig loud;
        loud.add(std::string(R"({ "Module": "EffectPhaser", "Feedback": 1.0, "Depth": 1.0, "Rate": 1.0, )") +
                 R"("Poles": "8", "Invert Feedback": ")" + invert + "\" }");
        const Stereo o = loud.render(fx::noise(second, 1.0f));
        for (float x : o.left)
            ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 200.0f) << invert << " " << x;
    }
}
