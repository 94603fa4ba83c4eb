// The guitar amplifiers: the oversampling around the models, the models' bounds and character,
// how a model restarts when it is selected, and the building blocks under them (the
// quarter-band filter, the triode curves and the models' tanh).

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectGuitarAmps.h"
#include "effects/EffectHarness.h"
#include "effects/QuarterBandFilter.h"
#include "effects/TriodeTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
constexpr int second = 44100;
const char* const models[] = {"F", "V", "M", "M HOT"};

std::string ampText(const std::string& rows)
{
    return R"({ "Module": "EffectGuitarAmps", )" + rows + " }";
}

// A rig whose effects run at `rate` (the signals are only numbers to them).
struct RateRig
{
    explicit RateRig(const std::string& text, float rate)
    {
        effect = rig.add(text);
        rig.context.setSampleRate(rate);
        rig.instrument.initAudio(&rig.context);
    }
    EffectRig rig;
    Effect* effect = nullptr;
};

// A full-scale square wave.
Stereo square(double hz, int frames)
{
    Stereo s = fx::sine(hz, frames, 1.0f);
    for (float& x : s.left)
        x = x >= 0.0f ? 1.0f : -1.0f;
    s.right = s.left;
    return s;
}

// Energy of harmonics 2 to 5 against the fundamental.
double harmonicRatio(const std::vector<float>& x, double hz, int from)
{
    double h = 0.0;
    for (int k = 2; k <= 5; ++k)
        h += std::pow(fx::amplitudeAt(x, k * hz, from), 2.0);
    return std::sqrt(h) / fx::amplitudeAt(x, hz, from);
}
} // namespace

TEST(EffectGuitarAmps, TheOversamplingKeepsTheModelsBetween128And256Kilohertz)
{
    const struct
    {
        float rate;
        int factor;
    } cases[] = {{32000.0f, 4}, {44100.0f, 4}, {48000.0f, 4},  {64000.0f, 2},
                 {88200.0f, 2}, {96000.0f, 2}, {128000.0f, 1}, {192000.0f, 1}};
    for (const auto& c : cases)
    {
        RateRig r("EffectGuitarAmps", c.rate);
        auto* amp = dynamic_cast<EffectGuitarAmps*>(r.effect);
        ASSERT_NE(amp, nullptr);
        EXPECT_EQ(amp->oversampling(), c.factor) << c.rate;
    }
}

TEST(EffectGuitarAmps, EveryModelStaysBoundedForAFullScaleInput)
{
    // A full-scale square and full-scale noise, at every oversampling factor, at the ends of
    // the controls, the output level at its maximum (0.1): the models end in tanh curves and
    // clamped tables, so the output stays within the output level's reach.
    const Stereo in = fx::then(square(82.41, second / 8), fx::noise(second / 8, 1.0f));
    for (const char* model : models)
        for (const float rate : {44100.0f, 96000.0f, 192000.0f})
            for (const char* controls : {R"("Gain": 1.0, "Bass": 1.0, "Mid": 1.0, "Treble": 1.0)",
                                         R"("Gain": 0.0, "Bass": 0.0, "Mid": 0.0, "Treble": 0.0)"})
            {
                RateRig r(ampText(std::string(R"("Output": 1.0, "Model": ")") + model + "\", " + controls),
                          rate);
                const Stereo out = r.rig.render(in);
                for (float x : out.left)
                    ASSERT_TRUE(std::isfinite(x)) << model << " at " << rate;
                const double peak = fx::peakLevel(out.left);
                EXPECT_LT(peak, 1.0) << model << " at " << rate << ": " << controls;
                EXPECT_GT(peak, 0.0) << model << " at " << rate << ": " << controls;
                EXPECT_EQ(out.left, out.right);
            }
}

TEST(EffectGuitarAmps, GainDrivesEachModelIntoDistortion)
{
    // A quiet 220 Hz tone: at Gain 10 % the harmonics stay below the fundamental; from 50 %
    // on the triodes and the power stage square the wave off (harmonics 2 to 5 at about a
    // fifth of the fundamental or more).
    const Stereo in = fx::sine(220.0, second / 2, 0.1f);
    for (const char* model : models)
    {
        auto ratio = [&](double gain)
        {
            EffectRig rig;
            rig.add(ampText(std::string(R"("Model": ")") + model + "\", \"Gain\": " + std::to_string(gain)));
            return harmonicRatio(rig.render(in).left, 220.0, second / 4);
        };
        const double clean = ratio(0.1);
        const double driven = ratio(0.5);
        EXPECT_GT(driven, 1.5 * clean) << model << ": " << clean << " -> " << driven;
        EXPECT_GT(driven, 0.2) << model;
    }
}

TEST(EffectGuitarAmps, OutputIsATenthOfItsCubeAndOnlyChannelZeroIsHeard)
{
    // The default Output (0.63, shown as 0 dB) is a gain of 0.025; 1.0 is 0.1.
    const Stereo in = fx::noise(second / 4);
    EffectRig quiet, full;
    quiet.add("EffectGuitarAmps");
    full.add(ampText(R"("Output": 1.0)"));
    const Stereo a = quiet.render(in);
    const Stereo b = full.render(in);
    for (int i = 0; i < a.frames(); i += 37)
        ASSERT_NEAR(a.left[static_cast<size_t>(i)], 0.25f * b.left[static_cast<size_t>(i)], 1e-7f) << i;

    // A different right channel changes nothing: the amplifier is mono, on both sides.
    Stereo other = in;
    other.right = fx::noise(second / 4, 0.5f, 99).right;
    EffectRig mono;
    mono.add("EffectGuitarAmps");
    const Stereo c = mono.render(other);
    EXPECT_EQ(c.left, a.left);
    EXPECT_EQ(c.right, a.left);
}

TEST(EffectGuitarAmps, ASelectedModelStartsFromRest)
{
    // V plays, then F, then V again; against F all along, then V: after the switch both V
    // models hear the same input from cleared states, so once the output filter has forgotten
    // F the two agree. A V that kept its first second's states would not.
    const Stereo in = fx::noise(second + second / 2);
    EffectRig switched, straight;
    Effect* a = switched.add(ampText(R"("Model": "V", "Gain": 0.8)"));
    Effect* b = straight.add(ampText(R"("Model": "F", "Gain": 0.8)"));
    constexpr int blocks = (second + second / 2) / fx::block;
    constexpr int toF = second / fx::block - 40;
    constexpr int backToV = second / fx::block;
    for (int k = 0; k < blocks; ++k)
    {
        if (k == toF)
            EffectRig::set(*a, "Model", 0);
        if (k == backToV)
        {
            EffectRig::set(*a, "Model", 1);
            EffectRig::set(*b, "Model", 1);
        }
        switched.renderBlock(in, k * fx::block, fx::block, 0);
        straight.renderBlock(in, k * fx::block, fx::block, 0);
    }
    const std::vector<float>& x = switched.output().left;
    const std::vector<float>& y = straight.output().left;
    const int from = backToV * fx::block;
    double differs = 0.0;
    for (size_t i = static_cast<size_t>(from + 256); i < x.size(); ++i)
        differs = std::max(differs, static_cast<double>(std::fabs(x[i] - y[i])));
    // Before the switch back the two play different models.
    EXPECT_GT(fx::peakLevel(x, from - 64), 0.0);
    EXPECT_LT(differs, 1e-5 * fx::peakLevel(y, from));
}

TEST(EffectGuitarAmps, AnOddBlockAtTheHighestRateReadsOnlyNumbers)
{
    // At 192 kHz the models run at the host rate and an odd block leaves the quarter-band
    // filter one entry past the block to read. The effect is built in memory full of
    // not-a-number patterns: the entry it reads first must have been zeroed with it.
    alignas(EffectGuitarAmps) unsigned char memory[sizeof(EffectGuitarAmps)];
    std::memset(memory, 0xFF, sizeof(memory));
    auto* amp = new (memory) EffectGuitarAmps(nullptr);
    EffectGuitarAmps reference(nullptr);
    Context context;
    context.setSampleRate(192000.0f);
    amp->initAudio(&context);
    reference.initAudio(&context);

    float samples[2][2][fx::block];
    float* channels[2][2] = {{samples[0][0], samples[0][1]}, {samples[1][0], samples[1][1]}};
    Bus bus(channels[0], 2, fx::block);
    Bus referenceBus(channels[1], 2, fx::block);
    const Stereo in = fx::noise(4096, 0.9f);
    int at = 0;
    for (const int n : {63, 1, 33, 63, 17, 63, 5})
    {
        for (int k = 0; k < n; ++k)
            samples[0][0][k] = samples[0][1][k] = samples[1][0][k] = samples[1][1][k] =
                in.left[static_cast<size_t>(at + k)];
        bus.activeMask = referenceBus.activeMask = 3u;
        amp->renderAudio(&bus, n);
        reference.renderAudio(&referenceBus, n);
        for (int k = 0; k < n; ++k)
        {
            ASSERT_TRUE(std::isfinite(samples[0][0][k])) << "block of " << n << ", frame " << k;
            ASSERT_EQ(samples[0][0][k], samples[1][0][k]) << "block of " << n << ", frame " << k;
        }
        at += n;
    }
    amp->~EffectGuitarAmps();
}

TEST(QuarterBandFilter, PassesItsLowQuarterBandAtTwiceTheLevelAndRejectsTheRest)
{
    // Frequencies as fractions of the filter's own rate; a sine through it once settled.
    auto gainDb = [](double f)
    {
        QuarterBandFilter filter;
        filter.reset();
        std::vector<float> x(16384);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(std::cos(6.283185307179586 * f * static_cast<double>(i)));
        const std::vector<float> in = x;
        filter.process(x.data(), static_cast<int>(x.size()));
        const int from = 8192;
        const double hz = f * fx::sampleRate; // amplitudeAt works in hertz at the harness rate
        return fx::toDb(fx::amplitudeAt(x, hz, from) / fx::amplitudeAt(in, hz, from));
    };
    EXPECT_NEAR(gainDb(0.001), 6.02, 0.01);
    EXPECT_NEAR(gainDb(0.05), 6.02, 0.05);
    EXPECT_NEAR(gainDb(0.1), -11.5, 0.2);
    for (double f = 0.15; f < 0.5; f += 0.01)
        EXPECT_LT(gainDb(f), -38.9) << f;
}

TEST(TriodeTables, EachCurveFallsThroughItsPointsWithASlopeOfAboutMinusOneAtRest)
{
    const struct
    {
        TriodeTables::Stage stage;
        double values[9];
    } cases[] = {
        {TriodeTables::FenderAX7_2,
         {1.90986, 1.66720, 0.94192, 0.01000, -1.00985, -1.77151, -1.98922, -2.20661, -3.72305}},
        {TriodeTables::VoxAX7_2,
         {2.31959, 1.77399, 0.95442, 0.01000, -1.01370, -2.27968, -4.71613, -5.14202, -7.91611}},
        {TriodeTables::MarshallAX7_2,
         {2.87431, 1.88844, 0.97568, 0.00999, -0.99671, -2.02868, -5.24324, -10.75418, -27.94152}},
        {TriodeTables::MarshallAX7_3,
         {2.19726, 1.73069, 0.94390, 0.00999, -1.17918, -2.49998, -2.83379, -3.10971, -5.00950}},
    };
    const double inputs[9] = {-10.0, -2.0, -1.0, 0.0, 1.0, 2.0, 5.0, 10.0, 100.0};
    for (const auto& c : cases)
    {
        const TriodeTables::Curve t = TriodeTables::curve(c.stage);
        SCOPED_TRACE(c.stage);
        for (int i = 0; i + 1 < TriodeTables::size; ++i)
            ASSERT_LE(t.table[i + 1], t.table[i]) << "entry " << i;
        // Position 0 is the -10 point; the others fall between entries, where a stage's linear
        // read passes through them.
        EXPECT_NEAR(t.at(0.0), c.values[0], 1e-5);
        for (int k = 1; k < 9; ++k)
            EXPECT_NEAR(t.transfer(inputs[k]), c.values[k], 1e-6) << inputs[k];
        const double slope = (t.transfer(0.1) - t.transfer(-0.1)) / 0.2;
        EXPECT_NEAR(slope, -1.0, 0.12);
        // Outside the table the ends hold; not-a-number reads the start.
        EXPECT_EQ(t.transfer(-1e9), t.at(0.0));
        EXPECT_EQ(t.transfer(1e9), t.at(TriodeTables::lastPosition));
        EXPECT_EQ(t.transfer(NAN), t.at(0.0));
    }

    const TriodeTables::Tanh tanhOf = TriodeTables::tanhCurve();
    double worst = 0.0;
    for (double x = -12.0; x <= 12.0; x += 0.000731)
        worst = std::max(worst, std::fabs(tanhOf(x) - std::tanh(x)));
    EXPECT_LT(worst, 1e-7);
}
