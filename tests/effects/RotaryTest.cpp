// The rotary speaker: how its rotors spin up and down between their speeds, the tremolo a
// listener hears at the horn's rate, and the bass and horn paths by the crossover, balance,
// microphone angle and Doppler laws.

#include "effects/EffectHarness.h"
#include "effects/EffectRotary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
constexpr int second = 44100;

// Rotations per second of a "... Slow"/"... Fast" row value: 10^(2v - 1).
double rotationHz(double v)
{
    return std::pow(10.0, 2.0 * v - 1.0);
}

// Per second, the share of the gap to the selected speed a rotor closes: 10^(a/50 - 1).
double accelerationPerSecond(double percent)
{
    return std::pow(10.0, percent / 50.0 - 1.0);
}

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

// Renders `seconds` of a quiet tone, so that the effect stays awake while the rotors turn.
void play(EffectRig& rig, double seconds)
{
    rig.render(fx::sine(440.0, static_cast<int>(seconds * second), 0.01f));
}

// Counts the upward crossings of the mean by the level in 2 ms windows: the tremolo's cycles.
int tremoloCycles(const std::vector<float>& x)
{
    constexpr int window = 88;
    std::vector<double> level;
    for (size_t i = 0; i + window <= x.size(); i += window)
        level.push_back(fx::rmsLevel(x, static_cast<int>(i), window));
    double mean = 0.0;
    for (double v : level)
        mean += v;
    mean /= static_cast<double>(level.size());
    int cycles = 0;
    for (size_t i = 1; i < level.size(); ++i)
        if (level[i - 1] < mean && level[i] >= mean)
            ++cycles;
    return cycles;
}
} // namespace

TEST(EffectRotary, RotorsRampBetweenSlowAndFastWithTheirOwnTimeConstants)
{
    EffectRig rig;
    auto* rotary = dynamic_cast<EffectRotary*>(rig.add("EffectRotary"));
    ASSERT_NE(rotary, nullptr);
    const double hornSlow = rotationHz(0.4644), hornFast = rotationHz(0.9376);
    const double bassSlow = rotationHz(0.5733), bassFast = rotationHz(0.9117);
    // At the defaults the horn closes 1.58 and the drum 0.32 of the gap per second: time
    // constants of about 0.63 s and 3.2 s.
    const double hornRate = accelerationPerSecond(60.0), bassRate = accelerationPerSecond(25.0);
    constexpr double tolerance = 0.01; // of the speed reached, per-block stepping included

    play(rig, 0.1);
    EXPECT_NEAR(rotary->rotorRate(EffectRotary::Horn), hornSlow, hornSlow * tolerance);
    EXPECT_NEAR(rotary->rotorRate(EffectRotary::Bass), bassSlow, bassSlow * tolerance);

    // Slow to fast: an exponential approach from the slow speed.
    EffectRig::set(*rotary, "Speed", 2);
    double t = 0.0;
    for (const double until : {0.3, 0.63, 1.5, 3.2, 8.0})
    {
        play(rig, until - t);
        t = until;
        const double horn = hornFast + (hornSlow - hornFast) * std::exp(-hornRate * t);
        const double bass = bassFast + (bassSlow - bassFast) * std::exp(-bassRate * t);
        EXPECT_NEAR(rotary->rotorRate(EffectRotary::Horn), horn, horn * tolerance) << t << " s";
        EXPECT_NEAR(rotary->rotorRate(EffectRotary::Bass), bass, bass * tolerance) << t << " s";
    }

    // Fast to slow, the same way down; then Stop brings both to rest.
    EffectRig::set(*rotary, "Speed", 1);
    const double fromHorn = rotary->rotorRate(EffectRotary::Horn);
    const double fromBass = rotary->rotorRate(EffectRotary::Bass);
    play(rig, 1.0);
    const double horn = hornSlow + (fromHorn - hornSlow) * std::exp(-hornRate);
    const double bass = bassSlow + (fromBass - bassSlow) * std::exp(-bassRate);
    EXPECT_NEAR(rotary->rotorRate(EffectRotary::Horn), horn, horn * tolerance);
    EXPECT_NEAR(rotary->rotorRate(EffectRotary::Bass), bass, bass * tolerance);
    EffectRig::set(*rotary, "Speed", 0);
    play(rig, 30.0);
    EXPECT_LT(rotary->rotorRate(EffectRotary::Horn), 1e-3);
    EXPECT_LT(rotary->rotorRate(EffectRotary::Bass), 0.01);
}

TEST(EffectRotary, TheHornsTremoloRunsAtItsRotationRate)
{
    // Horn only (Balance 100 %), no Doppler, full amplitude modulation: the treble's level
    // swings once per rotation, at 7.5 Hz once fast and 0.85 Hz slow.
    for (const int speed : {1, 2})
    {
        EffectRig rig;
        Effect* rotary =
            rig.add(std::string(R"({ "Module": "EffectRotary", "Balance": 1.0, "Horn Amp Mod": 1.0, )") +
                    R"("Horn Freq Mod": 0.0, "Speed": )" + std::to_string(speed) + " }");
        ASSERT_NE(rotary, nullptr);
        // Spun up from the speed the rotors start at.
        const Stereo out = rig.render(fx::sine(5000.0, 4 * second, 0.25f));
        const std::vector<float> last(out.left.begin() + 2 * second, out.left.end());
        const double expected = 2.0 * rotationHz(speed == 2 ? 0.9376 : 0.4644);
        EXPECT_NEAR(tremoloCycles(last), expected, 1.0) << "speed " << speed;
    }
}

TEST(EffectRotary, CrossoverBalanceMicrophonesAndDopplerFollowTheirLaws)
{
    const Stereo low = fx::sine(50.0, second, 0.25f);
    const Stereo high = fx::sine(8000.0, second, 0.25f);
    auto render = [](const std::string& rows, const Stereo& in)
    {
        EffectRig rig;
        rig.add(R"({ "Module": "EffectRotary", )" + rows + " }");
        return rig.render(in);
    };
    const int from = second / 2;

    // Balance 0: the drum alone; without its amplitude modulation it plays the bass part of
    // the mono sum at half its gain, which for equal channels is the input level. The treble
    // is gone.
    const std::string drum = R"("Balance": 0.0, "Bass Amp Mod": 0.0)";
    EXPECT_NEAR(fx::gainAt(render(drum, low).left, low.left, 50.0, from), 1.0, 0.01);
    EXPECT_LT(fx::toDb(fx::gainAt(render(drum, high).left, high.left, 8000.0, from)), -30.0);
    // Balance 100 %: the horn alone; no bass.
    EXPECT_LT(fx::toDb(fx::gainAt(render(R"("Balance": 1.0)", low).left, low.left, 50.0, from)), -20.0);

    // Mic Angle 0: both microphones hear the same horn.
    const Stereo same = render(R"("Mic Angle": 0.0)", fx::noise(second / 2));
    EXPECT_EQ(same.left, same.right);
    const Stereo apart = render(R"("Mic Angle": 0.5)", fx::noise(second / 2));
    EXPECT_NE(apart.left, apart.right);

    // Horn Freq Mod 0: no Doppler, the horn plays 1.75 ms plus a sample late, steadily. At
    // 100 % its resting delay is 2.45 ms (where the rotation starts), swung by up to 0.875 ms
    // either way a quarter turn later.
    const Stereo noise = fx::noise(second);
    const Stereo still = render(R"("Balance": 1.0, "Horn Amp Mod": 0.0, "Horn Freq Mod": 0.0)", noise);
    EXPECT_NEAR(fx::latency(noise.left, still.left, 300), 0.00175 * fx::sampleRate + 1.0, 1.0);
    const Stereo moving = render(R"("Balance": 1.0, "Horn Amp Mod": 0.0, "Horn Freq Mod": 1.0)", noise);
    EXPECT_NEAR(lagAt(noise.left, moving.left, 0, 512, 0, 300), 0.00245 * fx::sampleRate + 1.0, 3.0);
    // A quarter turn at the slow speed (0.85 Hz): the delay's furthest swing.
    const int quarter = static_cast<int>(second / (4.0 * rotationHz(0.4644)));
    EXPECT_NEAR(lagAt(noise.left, moving.left, quarter - 256, 512, 0, 300),
                (0.00245 + 0.25 * 0.0035) * fx::sampleRate + 1.0, 3.0);
}
