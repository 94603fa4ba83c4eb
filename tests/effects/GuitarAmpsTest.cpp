// The guitar amplifiers: the oversampling around the models, the models' bounds and character,
// how a model restarts when it is selected, and the building blocks under them (the
// quarter-band filter, the triode curves and the models' tanh).

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/WideKernels.h"
#include "effects/EffectGuitarAmps.h"
#include "effects/EffectHarness.h"
#include "effects/GuitarAmp.h"
#include "effects/QuarterBandFilter.h"
#include "effects/TriodeTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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
// The four models written out plainly, one step after another as their laws read, with the
// library's tanh: what the models' own loops (their steps regrouped into multiply-adds, staged,
// fused where the processor allows, the tanh from its table) must sound like.
struct ReferenceAmp
{
    enum Kind
    {
        F,
        V,
        M,
        MHot
    };

    ReferenceAmp(Kind kind, double period, const float (&controls)[5])
        : kind(kind), T(period), g(controls[0]), bass(controls[1]), mid(controls[2]), tre(controls[3]),
          vol(controls[4])
    {
    }

    double k(double hz) const
    {
        const double phi = hz * T;
        return ((phi * phi - phi) * 18.0 + 2.0 * M_PI) * phi;
    }
    double w(double hz) const { return 2.0 * M_PI * hz * T; }

    // The push-pull pair with bias shift.
    double pushPull(double e, double floor, double rate)
    {
        const double t0 = -e > floor ? std::min(-e, 1.0) : floor;
        const double t1 = e > floor ? std::min(e, 1.0) : floor;
        b0 += rate * (t0 - b0);
        b1 += rate * (t1 - b1);
        return std::tanh(1.3 * b1 + e) - std::tanh(1.3 * b0 - e);
    }

    double step(double x)
    {
        switch (kind)
        {
        case F:
            return fender(x);
        case V:
            return vox(x);
        default:
            return marshall(x);
        }
    }

    double fender(double x)
    {
        const TriodeTables::Curve tube = TriodeTables::curve(TriodeTables::FenderAX7_2);
        const double cG1 = k(17000.0 - 13000.0 * g * g);
        const double cG2 = k(140.0 * std::exp(5.0 * (1.0 - g)) + 2800.0);
        const double pD = 1.7 * g * g * g + (3.4 - 4.1 * g) * g;
        const double pL = (g * g * g - 1.0) * 0.56 * g + g - pD;
        const double dB = bass <= 250.0 * T ? 1.0 : 250.0 * T / bass;
        const double fT = 0.0189 * mid + 0.32 * tre * (tre + 1.0);
        const double cB = (1.0 - 0.2 * fT) * 160.0 * T;

        s[1] += k(7000.0) * (x - s[1]);
        const double a = -s[1] - i1;
        i1 += 80.0 * T * a;
        s[2] += 16000.0 * T * (a - s[2]);
        s[3] += a - dB * s[3];
        const double ts = fT * (a - s[2]) + 0.063 * mid * a + cB * s[3];
        s[4] += cG1 * (ts - s[4]);
        const double d = 63.1 * (pL * s[4] + pD * ts);
        s[5] += k(5.0) * (std::min(d, 2.0) - s[5]);
        s[6] += cG2 * (d + 2.0 * s[6 - 1] - s[6]);
        const double y1 = tube.transfer(s[6]) - c[1];
        c[1] += w(5.0) * y1;
        s[7] += k(6000.0) * (y1 - s[7]);
        const double y2 = tube.at(186.813 * (y1 - 0.5 * s[7]) + 333.333) * 2.0 * vol * vol - c[2];
        c[2] += w(35.0) * y2;
        const double z = 2.81 * (y2 - s[8] - 0.02535 * out);
        s[8] += w(70.0) * (y2 - s[8]);
        const double p = z + previous;
        previous = z;
        s[9] += k(25.0) * (std::min(p, 2.0) - s[9]);
        const double e = 6.31 * std::tanh(p + 2.0 * s[9]) - c[3];
        c[3] += w(50.0) * e;
        out = pushPull(e, -4.0, k(15.0));
        return out;
    }

    double vox(double x)
    {
        const TriodeTables::Curve tube = TriodeTables::curve(TriodeTables::VoxAX7_2);
        const double cG1 = k((1.0 - g) * (1.0 - g) * 12000.0 + 6500.0);
        const double cG2 = k((1.0 - g) * 20000.0 + 4000.0);
        const double pD = g > 0.1 ? 3.6 * std::pow(g - 0.5, 3.0) + 0.55 : 3.196 * g;
        const double pL = (g * g * g - 1.0) * 0.56 * g + g - pD;
        const double mB = 200.0 * T / (0.445 * bass * (2.0 - bass) + 0.035);
        const double tT = 0.3 * tre * (1.0 + tre);
        const double tM =
            (3.0 * mid * mid + 0.25) * (bass > 0.9 ? 0.06 - 6.0 * (bass - 0.9) * (bass - 0.9) : 0.06);
        const double tL = 330.0 * T * (1.0 - 0.4 * tre) - mid * mB;

        s[1] += k(9000.0) * (x - s[1]);
        const double a = -s[1] - i1;
        i1 += w(550.0) * a;
        s[2] += cG1 * (a - s[2]);
        const double d = 63.1 * (pL * s[2] + pD * a);
        s[3] += k(5.0) * (std::min(d, 2.0) - s[3]);
        s[4] += cG2 * (d + 2.0 * s[3] - s[4]);
        const double y1 = tube.transfer(s[4]) - c[1];
        c[1] += 150.0 * T * y1;
        s[5] += 44000.0 * T * (y1 - s[5]);
        s[6] += y1 - mB * s[6];
        const double z = 16.0 * vol * vol * (tT * (y1 - s[5]) + tM * y1 + tL * s[6]) - c[2];
        c[2] += w(3.0) * z;
        s[7] += k(5.0) * (std::min(z, 2.0) - s[7]);
        const double q = std::tanh(2.0 * s[7] + z) - c[3];
        c[3] += w(8.0) * q;
        s[8] += k(100.0) * (q - s[8]);
        const double e = 20.0 * (q - 0.29 * s[8]);
        return pushPull(e, -4.0, k(10.0));
    }

    double marshall(double x)
    {
        const bool hot = kind == MHot;
        const TriodeTables::Curve first = TriodeTables::curve(TriodeTables::MarshallAX7_2);
        const TriodeTables::Curve second = TriodeTables::curve(TriodeTables::MarshallAX7_3);
        const double A1 = hot ? 120.0 : 170.0, m1 = hot ? 0.5 : 0.602;
        const double A2 = hot ? 400.0 : 800.0, m2 = hot ? 0.5 : 0.369;
        const double G1 = hot ? 39.8 : 6.3, A3 = hot ? 5000.0 : 10000.0;
        const double A4 = hot ? 400.0 : 800.0, A5 = hot ? 5000.0 : 20000.0;
        const double e2 = g * g;
        const double cG = hot ? k(1500.0) : k(5500.0 * g * g - 7500.0 * g + 3200.0);
        const double pD =
            hot ? (e2 > 0.295 ? 0.5 * e2 * e2 + 0.5 : 1.842 * e2) : (g > 0.2 ? 1.0 : (10.0 - 25.0 * g) * g);
        const double pL =
            hot ? (e2 * e2 * e2 - 1.0) * 0.56 * e2 + e2 - pD : (g * g * g - 1.0) * 0.56 * g + g - pD;
        const double bU = 250.0 * T / (0.119 * bass + 0.053);
        const double tB = (1.0 - 0.45 * mid) * 0.45 * tre * (tre + 1.0);
        const double tT = T * (1400.0 - 420.0 * tB) - 0.315 * mid * bU;

        s[1] += k(A1) * (-x - s[1]);
        double u = -x - m1 * s[1];
        s[2] += k(A2) * (u - s[2]);
        u -= m2 * s[2];
        s[3] += cG * (u - s[3]);
        s[4] += k(A3) * (G1 * (pD * u + pL * s[3]) - s[4]);
        const double y1 = first.transfer(s[4]) - c[1];
        c[1] += w(5.0) * y1;
        s[5] += k(A4) * (y1 - s[5]);
        const double d = 39.8 * (y1 - 0.5 * s[5]);
        s[6] += k(5.0) * (std::min(d, 2.0) - s[6]);
        s[7] += k(A5) * (d + 2.0 * s[6] - s[7]);
        const double y2 = second.transfer(s[7]) - c[2];
        c[2] += 0.12 * bU * y2;
        s[8] += 14000.0 * T * (y2 - s[8]);
        s[9] += y2 - bU * s[9];
        const double z = vol * vol * (tB * (y2 - s[8]) + 0.45 * mid * y2 + tT * s[9]) - c[3];
        c[3] += w(4.0) * z;
        s[10] += k(400.0) * (out - s[10]);
        const double h = -0.02835 * (out - 0.99 * (out - s[10])) + z;
        const double p = h + previous;
        previous = h;
        s[11] += k(5.0) * (std::min(4.0 * p, 2.0) - s[11]);
        const double e = 4.0 * std::tanh(2.0 * s[11] + 4.0 * p) - c[4];
        c[4] += w(7.0) * e;
        out = pushPull(e, -8.0, k(10.0));
        const double y = out - c[5];
        c[5] += w(50.0) * (out - c[5]);
        return y;
    }

    Kind kind;
    double T, g, bass, mid, tre, vol;
    double s[12] = {}, c[6] = {}, i1 = 0.0, previous = 0.0, out = 0.0, b0 = 0.0, b1 = 0.0;
};

// Every form of the models' loops, each with its name for the messages.
struct LoopsForm
{
    GuitarAmp::Loops form;
    const char* name;
};
const LoopsForm loopsForms[] = {{GuitarAmp::Loops::Plain, "plain"},
                                {GuitarAmp::Loops::Fused, "fused"},
                                {GuitarAmp::Loops::Fused32, "fused, 32 registers"}};

// Renders in `form` from now on; false where the processor lacks it.
bool useForm(GuitarAmp::Loops form)
{
    wide::use(form != GuitarAmp::Loops::Plain);
    return GuitarAmp::useLoops(form) == form;
}

// Back to what a render uses outside the tests: the best form the processor has.
void useBestForm()
{
    wide::use(true);
    GuitarAmp::useLoops(GuitarAmp::Loops::Fused32);
}

std::unique_ptr<GuitarAmp> makeModel(ReferenceAmp::Kind kind)
{
    switch (kind)
    {
    case ReferenceAmp::F:
        return std::make_unique<Fender>();
    case ReferenceAmp::V:
        return std::make_unique<Vox>();
    case ReferenceAmp::M:
        return std::make_unique<Marshall>();
    default:
        return std::make_unique<MarshallHotRod>();
    }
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

TEST(GuitarAmp, EachModelSoundsLikeItsLawsWrittenOutPlainly)
{
    // Noise that swings past every stage's table ends, then a quiet tone, at the oversampled
    // rate of 48 kHz, through each model and through its plain form, in both forms of the models'
    // loops. Their table tanh (within 1e-7) and their regrouped, fused sums differ from the plain
    // form by rounding, which the feedback and the bias shift carry along but never let grow: the
    // two stay within a millionth of the output's peak (a float step or two of the output).
    constexpr float period = 1.0f / 192000.0f;
    constexpr int frames = 24000;
    std::vector<float> in(frames);
    const Stereo n = fx::noise(frames / 2, 1.0f, 7);
    for (int i = 0; i < frames; ++i)
        in[static_cast<size_t>(i)] = i < frames / 2 ? 2.0f * n.left[static_cast<size_t>(i)]
                                                    : 0.05f * static_cast<float>(std::sin(0.01 * i));
    const float settings[][5] = {{0.5f, 0.5f, 0.5f, 0.5f, 1.0f},
                                 {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
                                 {0.05f, 0.0f, 0.0f, 0.0f, 0.3f},
                                 {0.8f, 0.95f, 0.2f, 0.7f, 0.6f}};
    for (const LoopsForm& form : loopsForms)
    {
        if (!useForm(form.form))
            continue;
        for (const ReferenceAmp::Kind kind :
             {ReferenceAmp::F, ReferenceAmp::V, ReferenceAmp::M, ReferenceAmp::MHot})
            for (const auto& controls : settings)
            {
                std::unique_ptr<GuitarAmp> model = makeModel(kind);
                model->init(period);
                for (int c = 0; c < 5; ++c)
                    model->setParameter(c, controls[c]);
                ReferenceAmp reference(kind, static_cast<double>(period), controls);
                std::vector<float> y = in;
                // Blocks of the effect's largest oversampled size and an odd one.
                for (int at = 0; at < frames;)
                {
                    const int count = std::min(at % 3 == 0 ? 256 : 77, frames - at);
                    model->render(y.data() + at, count);
                    at += count;
                }
                double peak = 0.0, worst = 0.0;
                for (int i = 0; i < frames; ++i)
                {
                    const double expected = static_cast<float>(reference.step(in[static_cast<size_t>(i)]));
                    peak = std::max(peak, std::fabs(expected));
                    worst = std::max(worst, std::fabs(expected - y[static_cast<size_t>(i)]));
                }
                EXPECT_GT(peak, 0.01) << kind;
                EXPECT_LT(worst, 1e-6 * peak)
                    << "model " << kind << ", " << form.name << ", gain " << controls[0];
            }
    }
    useBestForm();
}

TEST(GuitarAmp, TheOneOversampledPassIsTheThreePassesOverABuffer)
{
    // Zero stuffing, the input filter, the model and the output filter over a buffer, every
    // F-th entry kept, against the model's single oversampled pass: the same numbers, in both
    // forms of the loops, for whole blocks and for blocks too short for the pass's steady part
    // or with an odd number of filter steps (odd blocks at twice the rate).
    const Stereo n = fx::noise(1024, 0.9f, 3);
    const int evenBlocks[] = {64, 2, 6, 18, 4, 62, 10, 64, 12, 8, 64};
    const int oddBlocks[] = {64, 1, 5, 17, 3, 63, 9, 64, 11, 7, 64};
    for (const LoopsForm& form : loopsForms)
    {
        if (!useForm(form.form))
            continue;
        for (const int factor : {1, 2, 4})
            for (const ReferenceAmp::Kind kind :
                 {ReferenceAmp::F, ReferenceAmp::V, ReferenceAmp::M, ReferenceAmp::MHot})
                for (const int* blocks : {evenBlocks, oddBlocks})
                {
                    // A pass takes an even number of oversampled entries.
                    if (factor == 1 && blocks == oddBlocks)
                        continue;
                    std::unique_ptr<GuitarAmp> passes = makeModel(kind), single = makeModel(kind);
                    for (GuitarAmp* m : {passes.get(), single.get()})
                    {
                        m->init(1.0f / (48000.0f * static_cast<float>(factor)));
                        const float controls[] = {0.7f, 0.6f, 0.4f, 0.8f, 0.9f};
                        for (int c = 0; c < 5; ++c)
                            m->setParameter(c, controls[c]);
                    }
                    QuarterBandFilter up[2], down[2];
                    for (int k = 0; k < 2; ++k)
                    {
                        up[k].reset();
                        down[k].reset();
                    }
                    int at = 0;
                    for (int block = 0; block < 11; ++block)
                    {
                        const int frames = blocks[block];
                        const float* x = n.left.data() + at;
                        at += frames;
                        float work[256] = {};
                        for (int i = 0; i < frames; ++i)
                            work[factor * i] = x[i] + 1e-8f;
                        up[0].process(work, frames * factor);
                        passes->render(work, frames * factor);
                        down[0].process(work, frames * factor);
                        float out[64];
                        single->renderOversampled(x, out, frames, factor, up[1], down[1]);
                        for (int i = 0; i < frames; ++i)
                            ASSERT_EQ(out[i], work[factor * i])
                                << "model " << kind << " at " << factor << "x, " << form.name << ", block "
                                << block << " of " << frames << ", frame " << i;
                    }
                }
    }
    useBestForm();
}

TEST(GuitarAmp, BothFusedFormsGiveTheSameNumbers)
{
    // The form for AVX-512's 32 registers is the fused form's loops compiled again, the same sums
    // in the same order: bit for bit the same output, in place and oversampled at every factor,
    // for every model.
    if (!useForm(GuitarAmp::Loops::Fused32))
        GTEST_SKIP() << "the processor has no AVX-512";
    const Stereo n = fx::noise(4096, 1.5f, 11);
    const float controls[][5] = {{0.9f, 0.3f, 0.8f, 0.2f, 1.0f}, {0.1f, 1.0f, 0.0f, 1.0f, 0.5f}};
    for (const ReferenceAmp::Kind kind :
         {ReferenceAmp::F, ReferenceAmp::V, ReferenceAmp::M, ReferenceAmp::MHot})
        for (const auto& setting : controls)
            for (const int factor : {0, 1, 2, 4})
            {
                std::vector<float> outputs[2];
                for (int k = 0; k < 2; ++k)
                {
                    ASSERT_TRUE(useForm(k == 0 ? GuitarAmp::Loops::Fused : GuitarAmp::Loops::Fused32));
                    std::unique_ptr<GuitarAmp> model = makeModel(kind);
                    model->init(1.0f / (48000.0f * static_cast<float>(factor == 0 ? 4 : factor)));
                    for (int c = 0; c < 5; ++c)
                        model->setParameter(c, setting[c]);
                    QuarterBandFilter up, down;
                    up.reset();
                    down.reset();
                    std::vector<float>& y = outputs[k];
                    y = n.left;
                    // In place (factor 0) in blocks of 256 and 77 samples; oversampled in blocks
                    // of whole, short and odd sizes.
                    const int sizes[] = {64, 1, 5, 17, 2, 63, 18};
                    for (int at = 0, block = 0; at < static_cast<int>(y.size()); ++block)
                    {
                        const int left = static_cast<int>(y.size()) - at;
                        int count = factor == 0 ? (block % 2 == 0 ? 256 : 77) : sizes[block % 7];
                        if (factor == 1)
                            count += count % 2;
                        count = std::min({count, left, factor == 0 ? 256 : 256 / factor});
                        if (factor == 0)
                            model->render(y.data() + at, count);
                        else
                            model->renderOversampled(n.left.data() + at, y.data() + at, count, factor, up,
                                                     down);
                        at += count;
                    }
                }
                ASSERT_EQ(
                    0, std::memcmp(outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof(float)))
                    << "model " << kind << " at factor " << factor << ", gain " << setting[0];
            }
    useBestForm();
}
