// The frequency shifter and the grain pitch shifter through the effect harness: where a sine
// ends up, what is left of the rest, the grains' delay and timing, and that no setting or
// sample rate makes a grain read outside what its ring holds.

#include "effects/EffectGrainPitch.h"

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
std::string shifter(const std::string& rows)
{
    return R"({ "Module": "EffectFreqShifter")" + (rows.empty() ? std::string() : ", " + rows) + " }";
}

std::string grains(const std::string& rows)
{
    return R"({ "Module": "EffectGrainPitch")" + (rows.empty() ? std::string() : ", " + rows) + " }";
}

// Amplitude at hz over the second second of a two-second render.
double lateAmplitude(const std::vector<float>& x, double hz)
{
    return fx::amplitudeAt(x, hz, 44100, 44100);
}

// The strongest frequency of the last half second of a two-second render within an octave
// either side of `around`, in 2 Hz steps (the resolution of half a second).
double strongestFrequency(const std::vector<float>& x, double around)
{
    double best = 0.0, bestHz = 0.0;
    for (double hz = std::floor(around / 2.0); hz <= 2.0 * around; hz += 2.0)
    {
        const double a = fx::amplitudeAt(x, hz, 66150, 22050);
        if (a > best)
        {
            best = a;
            bestHz = hz;
        }
    }
    return bestHz;
}
} // namespace

// Range 0.6 is 50 Hz: the shifter moves every frequency by it, up or down by Mode and Depth,
// the right channel the other way in the split modes; what stays behind is the image on the
// other side and the input itself, both far below the shifted tone.
TEST(EffectFreqShifter, MovesASineByItsShiftWithTheImageAndTheInputWellDown)
{
    constexpr double imageBelowDb = -35.0;
    struct Case
    {
        const char* rows;
        double leftHz, rightHz;
    } cases[] = {
        {"", 1050.0, 1050.0},
        {R"("Mode": "Down")", 950.0, 950.0},
        {R"("Mode": "Up/Down")", 1050.0, 950.0},
        {R"("Mode": "Down/Up")", 950.0, 1050.0},
        {R"("Depth": 0.0)", 950.0, 950.0}, // Depth runs through 0 at its middle
        {R"("Depth": 0.75)", 1025.0, 1025.0},
        {R"("Range": 0.8)", 1500.0, 1500.0}, // 500 Hz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rows);
        EffectRig rig;
        ASSERT_NE(rig.add(shifter(c.rows)), nullptr);
        const Stereo out = rig.render(fx::sine(1000.0, 88200, 0.5f));
        for (const bool right : {false, true})
        {
            const std::vector<float>& x = right ? out.right : out.left;
            const double hz = right ? c.rightHz : c.leftHz;
            const double image = 2000.0 - hz;
            const double shifted = lateAmplitude(x, hz);
            EXPECT_NEAR(shifted, 0.5, 0.5 * 0.03) << (right ? "right" : "left");
            EXPECT_LT(fx::toDb(lateAmplitude(x, image) / shifted), imageBelowDb)
                << (right ? "right" : "left");
            EXPECT_LT(fx::toDb(lateAmplitude(x, 1000.0) / shifted), imageBelowDb)
                << (right ? "right" : "left");
        }
    }
}

TEST(EffectFreqShifter, DepthAtItsMiddleShiftsNothingAndMixZeroIsTheInput)
{
    EffectRig rig;
    rig.add(shifter(R"("Depth": 0.5)"));
    const Stereo in = fx::sine(1000.0, 88200, 0.5f);
    Stereo out = rig.render(in);
    // Only phase-shifted by the allpass chain.
    EXPECT_NEAR(lateAmplitude(out.left, 1000.0), 0.5, 0.5 * 0.03);

    EffectRig dry;
    dry.add(shifter(R"("Mix": 0.0)"));
    out = dry.render(in);
    for (int k = 0; k < in.frames(); k += 13)
        ASSERT_EQ(out.left[k], in.left[k]) << k;
}

// Feedback sends the shifted output round again at half the Feedback value: 1050 Hz comes
// back as 1100 Hz at half its level.
TEST(EffectFreqShifter, FeedbackShiftsTheShiftedToneAgain)
{
    EffectRig rig;
    rig.add(shifter(R"("Feedback": 1.0)"));
    const Stereo out = rig.render(fx::sine(1000.0, 88200, 0.5f));
    const double first = lateAmplitude(out.left, 1050.0);
    EXPECT_NEAR(lateAmplitude(out.left, 1100.0) / first, 0.5, 0.05);
    EXPECT_NEAR(lateAmplitude(out.left, 1150.0) / first, 0.25, 0.05);
}

// Pitch 0.5 is unity; each quarter of the row is an octave. Mix 100 % leaves only the grains.
TEST(EffectGrainPitch, PitchMovesASineByItsOctaves)
{
    struct Case
    {
        double pitch, ratio;
    } cases[] = {{0.5, 1.0}, {0.75, 2.0}, {0.25, 0.5}, {1.0, 4.0}, {0.5 + 7.0 / 48.0, 1.4983}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pitch);
        EffectRig rig;
        ASSERT_NE(rig.add(grains(R"("Mix": 1.0, "Pitch": )" + std::to_string(c.pitch))), nullptr);
        const Stereo out = rig.render(fx::sine(441.0, 88200, 0.5f));
        // Grains of a shifted tone overlap at unrelated phases, which spreads it a little
        // round its new frequency (by the grain rate, about 16 Hz at the default size).
        EXPECT_NEAR(strongestFrequency(out.left, 441.0 * c.ratio), 441.0 * c.ratio, 2.0);
        const double moved = lateAmplitude(out.left, 441.0 * c.ratio);
        if (c.ratio != 1.0)
        {
            EXPECT_LT(lateAmplitude(out.left, 441.0), 0.1 * moved);
        }
        EXPECT_LT(lateAmplitude(out.left, 441.0 * c.ratio * 1.4142), 0.1 * moved);
        EXPECT_LT(lateAmplitude(out.left, 441.0 * c.ratio / 1.4142), 0.1 * moved);
    }
}

// Delay^2 of four seconds, or of four beats in "beats": a burst comes out that much later.
TEST(EffectGrainPitch, TheGrainsPlayTheRingAtTheDelay)
{
    struct Case
    {
        double delay;
        const char* sync;
        int frames;
    } cases[] = {{0.5, "sec", 44100}, {0.5, "beats", 22050}, {0.25, "sec", 11025}, {0.0, "sec", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.delay << " " << c.sync);
        EffectRig rig;
        ASSERT_NE(rig.add(grains(std::string(R"("Mix": 1.0, "Sync": ")") + c.sync + R"(", "Delay": )" +
                                 std::to_string(c.delay))),
                  nullptr);
        // A quiet bed keeps the input present; the burst starts a second in.
        Stereo bed = fx::sine(100.0, 44100, 1e-4f);
        const Stereo in = fx::then(fx::then(bed, fx::noise(2205, 0.5f)), fx::sine(100.0, 88200, 1e-4f));
        const Stereo out = rig.render(in);
        const int onset = fx::onsetFrame(out.left, 0.01f);
        EXPECT_GE(onset, 44100 + c.frames);
        EXPECT_LE(onset, 44100 + c.frames + 16);
    }
}

TEST(EffectGrainPitch, DensityZeroStopsNewGrainsAndRaisingItStartsThemWithinAQuarterSecond)
{
    EffectRig rig;
    Effect* effect = rig.add(grains(R"("Mix": 1.0, "Density": 0.0)"));
    const Stereo in = fx::sine(441.0, 44100, 0.5f);
    Stereo out = rig.render(in);
    // The grain that started with the sound (about 127 ms), then nothing.
    EXPECT_GT(fx::rmsLevel(out.left, 0, 4410), 0.05);
    EXPECT_LT(fx::rmsLevel(out.left, 11025, 33075), 1e-4);

    EffectRig::set(*effect, "Density", 0.5);
    out = rig.render(in);
    // The next grain is due a quarter of a second on and fades in through its window.
    const int onset = fx::onsetFrame(out.left, 1e-3f);
    EXPECT_GE(onset, 11025);
    EXPECT_LE(onset, 11025 + 256);
}

// Snap To Grid moves each grain so that a fifth of the way into it (where its window has risen)
// lies on a grid line of the bar: with "16" at 120 bpm, grains start 0.2 t before the
// sixteenths, where the output all but vanishes between two grains.
TEST(EffectGrainPitch, SnapToGridStartsGrainsOnTheGridOfTheBar)
{
    EffectRig rig;
    ASSERT_NE(rig.add(grains(R"("Mix": 1.0, "Snap To Grid": "16")")), nullptr);
    const Stereo out = rig.render(fx::sine(3000.0, 44100 * 2, 0.5f));
    const double t = std::exp(4.60517 * 0.6) * 0.008 * 44100.0; // the default grain length
    const double sixteenth = 22050.0 / 4.0;
    for (int k = 2; k < 15; ++k)
    {
        SCOPED_TRACE(k);
        const int start = static_cast<int>(std::lround(k * sixteenth - 0.2 * t));
        // The windows of the grain ending and the grain starting are both near zero there.
        EXPECT_LT(fx::rmsLevel(out.left, start - 16, 32), 0.02 * fx::rmsLevel(out.left, start + 2000, 500));
    }
}

// A grain placed for any rate, length and wanted delay, played through a ring whose frames hold
// the time they were written: every frame it reads the audio of a steadily moving moment that
// the ring still holds. A read ahead of the newest frame, or of a frame overwritten since the
// grain began, shows as a jump of a whole ring length.
TEST(EffectGrainPitch, APlacedGrainOnlyReadsAudioTheRingStillHolds)
{
    constexpr int ringFrames = 2000;
    const double rates[] = {-16.0, -8.0, -4.0, -2.0, -1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 4.0, 16.0};
    const double lengths[] = {100.0, 1500.0, 5000.0, 50000.0};
    const double wanted[] = {0.0, 1000.0, 1990.0, 5000.0};
    for (const double h : rates)
        for (const double t : lengths)
            for (const double j : wanted)
            {
                SCOPED_TRACE(testing::Message() << "rate " << h << " length " << t << " wanted " << j);
                const EffectGrainPitch::Placement where = EffectGrainPitch::place(h, t, j, ringFrames);
                ASSERT_GE(where.start, where.lowest);
                ASSERT_LE(where.start, where.highest);
                ASSERT_LE(where.length, t);
                ASSERT_GE(where.length, 2.0);

                // Frames written at times -(ringFrames - 1) .. 0, newest at index 0.
                std::vector<float> ring(2 * ringFrames + 2);
                for (int d = 0; d < ringFrames; ++d)
                    ring[static_cast<size_t>(2 * d)] = ring[static_cast<size_t>(2 * d + 1)] =
                        static_cast<float>(-d);
                ring[2 * ringFrames] = ring[2 * ringFrames + 1] = ring[0];
                EffectGrainPitch::Grain g;
                g.rate = static_cast<float>(0.5 * h);
                g.phaseStep = static_cast<float>(2.0 / where.length);
                g.phase = g.phaseStep - 1.0f;
                g.framesLeft = static_cast<int>(where.length);
                g.leftGain = g.rightGain = 1.0f;
                const double whole = std::floor(where.start);
                g.fraction = static_cast<float>(where.start - whole);
                g.position = (2 * static_cast<int>(whole)) % (2 * ringFrames);

                int write = 0;
                double previous = 0.0;
                bool first = true;
                for (int now = 1;; ++now)
                {
                    write -= 2;
                    if (write < 0)
                        write += 2 * ringFrames;
                    ring[static_cast<size_t>(write)] = ring[static_cast<size_t>(write + 1)] =
                        static_cast<float>(now);
                    if (write == 0)
                        ring[2 * ringFrames] = ring[2 * ringFrames + 1] = ring[0];
                    float left = 0.0f, right = 0.0f;
                    if (g.tick(ring.data(), 2 * ringFrames, left, right))
                        break;
                    const float window = (2.0f * std::fabs(g.phase) - 3.0f) * g.phase * g.phase + 1.0f;
                    if (window < 1e-3f)
                        continue;
                    // The two half-step reads: written at now - d and now - d - h / 2.
                    const double moments = left / window;
                    ASSERT_LE(moments, 2.0 * now + 0.01) << "ahead of the newest frame at " << now;
                    ASSERT_GE(moments, 2.0 * (now - ringFrames + 1) - 0.01) << "outside the ring at " << now;
                    if (!first)
                    {
                        ASSERT_NEAR(moments - previous, -2.0 * h, 0.05) << "a jump at " << now;
                    }
                    previous = moments;
                    first = false;
                }
            }
}

// The extremes of every row that moves a grain through the ring: transposed far up and down,
// reversed, at random, the longest grains stretched further by a slow tempo, the longest delay.
// Each grain's start is placed, and its length cut, so that it only ever reads what the ring
// still holds (the sanitizers watch the ring), and the output stays finite and limited.
TEST(EffectGrainPitch, NoGrainReadsOutsideWhatItsRingHolds)
{
    const char* directions[] = {"Forward", "Reverse", "Alt.", "Random"};
    for (const double pitch : {0.0, 1.0})
        for (const char* direction : directions)
        {
            SCOPED_TRACE(testing::Message() << "pitch " << pitch << " " << direction);
            EffectRig rig;
            rig.context.setTempo(30.0);
            ASSERT_NE(rig.add(grains(
                          std::string(R"("Mix": 1.0, "Direction": ")") + direction +
                          R"(", "Grain Size": 1.0, "Random Size": 1.0, "Density": 1.0, "Tempo Track": "On",
                                       "Delay": 1.0, "Random Delay": 1.0, "Alt. Pitch": 1.0, "Random Pitch": 1.0,
                                       "Random Pan": 1.0, "Feedback": 1.0, "De-Glitch": "On", "Pitch": )" +
                          std::to_string(pitch))),
                      nullptr);
            // Long enough to fill the ring and play grains across its whole length.
            const Stereo out = rig.render(fx::noise(44100 * 8, 0.5f), 0, 64);
            for (int k = 0; k < out.frames(); ++k)
                ASSERT_TRUE(std::isfinite(out.left[k]) && std::fabs(out.left[k]) < 8.0f) << k;
        }
}

// De-Glitch starts each grain a whole number of the signal's periods from the grain of the same
// pitch before it, so overlapping grains of a pitched tone add up instead of cancelling: the
// shifted tone comes out steadier. The periods it looks for fit its history at every rate.
TEST(EffectGrainPitch, DeGlitchKeepsOverlappingGrainsInPhaseAtEveryRate)
{
    for (const float rate : {44100.0f, 48000.0f, 60000.0f, 64000.0f, 96000.0f, 128000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        double steadiness[2] = {};
        for (const int on : {0, 1})
        {
            EffectRig rig;
            rig.context.setSampleRate(rate);
            ASSERT_NE(rig.add(grains(std::string(R"("Mix": 1.0, "Pitch": 0.75, "De-Glitch": ")") +
                                     (on != 0 ? "On" : "Off") + "\"")),
                      nullptr);
            // 233 Hz at this rate (an octave above a De-Glitch candidate), read back an octave up.
            // Grains start half a grain apart, which is not a whole number of its periods.
            const Stereo out =
                rig.render(fx::sine(233.08 * 44100.0 / rate, static_cast<int>(rate) * 2, 0.5f));
            // The level over 10 ms windows: how little it dips between grains.
            const int window = static_cast<int>(rate / 100.0f);
            double low = 1e9, sum = 0.0;
            int n = 0;
            for (int at = static_cast<int>(rate); at + window <= out.frames(); at += window, ++n)
            {
                const double level = fx::rmsLevel(out.left, at, window);
                low = std::min(low, level);
                sum += level;
            }
            steadiness[on] = low / (sum / n);
        }
        // Without it the grains dip to about 0.86 of the mean where they cross.
        EXPECT_GT(steadiness[1], 0.95);
        EXPECT_GT(steadiness[1], steadiness[0] + 0.05);
    }
}
