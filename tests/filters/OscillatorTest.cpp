#include "filters/ElementHarness.h"

#include "audio/FFT.h"
#include "filters/FilterAnalogOsc.h"
#include "filters/FilterSuperOsc.h"
#include "modulation/FakeVoice.h"
#include "state/InstrumentText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// The oscillators play over a short silent sample: the voice keeps sounding because they take
// its pitch, and what comes out is their own sound at half its level per side (the voice's fade
// gain and centre pan law, 0.7071 each).
namespace
{
constexpr double rate = 48000.0;
constexpr double voiceLaw = 0.5;

ToneSetup silent()
{
    ToneSetup tone;
    tone.silent = true;
    return tone;
}

double noteHz(int key)
{
    return 261.6256 * std::pow(2.0, (key - 60) / 12.0);
}

// Magnitude spectrum of n frames from `begin`, Blackman-Harris windowed (side lobes below -92
// dB) and scaled so a sine of amplitude a shows a.
std::vector<double> spectrum(const std::vector<float>& x, size_t begin, int n)
{
    FFT fft(n);
    std::vector<float> buffer(static_cast<size_t>(n));
    double windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = 2.0 * M_PI * i / (n - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        windowSum += w;
        buffer[static_cast<size_t>(i)] = static_cast<float>(x[begin + static_cast<size_t>(i)] * w);
    }
    fft.realForward(buffer.data());
    std::vector<double> magnitude(static_cast<size_t>(n / 2));
    for (int k = 1; k < n / 2; ++k)
        magnitude[static_cast<size_t>(k)] =
            2.0 * std::hypot(buffer[static_cast<size_t>(2 * k)], buffer[static_cast<size_t>(2 * k + 1)]) /
            windowSum;
    return magnitude;
}

// The largest magnitude within a few bins of hz.
double around(const std::vector<double>& magnitude, double hz, int n)
{
    const int centre = static_cast<int>(std::lround(hz * n / rate));
    double best = 0.0;
    for (int k = std::max(1, centre - 6); k <= std::min(n / 2 - 1, centre + 6); ++k)
        best = std::max(best, magnitude[static_cast<size_t>(k)]);
    return best;
}

// A 5 kHz tone at 48 kHz: every harmonic folds onto a multiple of 1 kHz. The true harmonics are
// those of 5 kHz; the others are aliasing products, given relative to the fundamental in dB: the
// worst of all, and the worst below 15 kHz (where the ear finds them).
struct Aliasing
{
    double worst = -300.0, worstBelow15k = -300.0;
};
Aliasing aliasing(const std::vector<float>& x)
{
    const int n = 16384;
    const auto magnitude = spectrum(x, x.size() - static_cast<size_t>(n), n);
    const double fundamental = around(magnitude, 5000.0, n);
    Aliasing a;
    for (int khz = 1; khz <= 23; ++khz)
    {
        if (khz % 5 == 0)
            continue;
        const double db = Measure::dB(around(magnitude, khz * 1000.0, n) / fundamental);
        a.worst = std::max(a.worst, db);
        if (khz < 15)
            a.worstBelow15k = std::max(a.worstBelow15k, db);
    }
    return a;
}
} // namespace

// The sine oscillator at its defaults with Keytrack On at key 60 is middle C at 0.25 peak (its
// Mix 0.5 squared), before the voice's laws.
TEST(Oscillators, SineAtItsDefaultsIsMiddleCAtAQuarter)
{
    ElementHarness h(silent());
    ASSERT_TRUE(h.load(R"({ "Module": "FilterSineOsc" })"));
    h.note(60);
    h.renderSeconds(0.5);
    EXPECT_NEAR(Measure::frequency(h.left(), 2400, h.frames(), rate), 261.63, 0.02);
    EXPECT_NEAR(Measure::peak(h.left(), 2400, h.frames()) / voiceLaw, 0.25, 0.25 * 0.001);
    EXPECT_EQ(h.activeVoices(), 1) << "the oscillator keeps its voice sounding past the silent sample";
}

// Every Keytrack-On oscillator follows the key by equal temperament.
TEST(Oscillators, FollowTheKeyByEqualTemperament)
{
    const char* const wavetables = R"("Wavetables": [ { "Module": "Wavetable", "Name": "Basic" } ])";
    const struct
    {
        const char* element;
        bool needsWavetable;
    } oscillators[] = {
        {R"({ "Module": "FilterSineOsc" })", false},
        {R"({ "Module": "FilterAnalogOsc", "Phase Mode": "Reset" })", false},
        {R"({ "Module": "FilterSuperOsc", "Oscillators": 1, "Detune": 0 })", false},
        {R"({ "Module": "FilterFMOsc" })", false},
        {R"({ "Module": "FilterWavetableOsc", "Wavetable": 0, "Wave": 0.99 })", true},
    };
    for (const auto& o : oscillators)
        for (int key : {36, 57, 60, 69, 84})
        {
            ToneSetup tone = silent();
            if (o.needsWavetable)
                tone.instrumentRows = wavetables;
            ElementHarness h(tone);
            ASSERT_TRUE(h.load(o.element)) << o.element;
            h.note(key);
            h.renderSeconds(0.4);
            const double hz = Measure::frequency(h.left(), 4800, h.frames(), rate);
            EXPECT_NEAR(hz / noteHz(key), 1.0, 2e-4) << o.element << " key " << key;
        }
}

// A routing adds to the Tune slot in octaves: full depth from a constant source plays an octave up,
// and the slot is back at its neutral value after every block (the pitch stays put).
TEST(Oscillators, TuneSlotTakesModulationInOctaves)
{
    const char* const elements[] = {R"("FilterAnalogOsc")",
                                    R"("FilterSuperOsc", "Oscillators": 1, "Detune": 0)", R"("FilterFMOsc")"};
    for (const char* name : elements)
    {
        ElementHarness h(silent());
        const std::string text = std::string(R"({ "Module": )") + name +
                                 R"(, "ModRoutings": [ { "Module": "ModRouting",
                "Source": "Constant", "Depth": 1.0, "Dest": "Tune" } ] })";
        ASSERT_TRUE(h.load(text)) << name;
        h.note(60);
        h.renderSeconds(0.5);
        EXPECT_NEAR(Measure::frequency(h.left(), 12000, h.frames(), rate) / (2.0 * noteHz(60)), 1.0, 2e-4)
            << name;
    }
}

// The analog and super oscillators spread each step over three samples (the integral of a
// quadratic B-spline, whose images fall as sinc³). The figures at a 5 kHz fundamental at 48 kHz,
// over 16384 samples with a Blackman-Harris window: an uncorrected saw has its worst aliasing
// product 14 dB below the fundamental (the fifth harmonic folded to 23 kHz) and 17 dB below it
// under 15 kHz; the analog saw and square reach 18 dB and 42 dB, the super saw 19 dB and 36 dB.
// Right under the Nyquist frequency the three-sample spread can do little; lower down it takes
// some 20 dB or more off every product.
TEST(Oscillators, AnalogAndSuperSawsAreBandLimited)
{
    std::vector<float> naive(24000);
    double phase = 0.0;
    for (float& v : naive)
    {
        v = static_cast<float>(0.5 - phase);
        phase += 5000.0 / rate;
        phase -= std::floor(phase);
    }
    const Aliasing plain = aliasing(naive);
    EXPECT_NEAR(plain.worst, -14.0, 0.5);
    EXPECT_NEAR(plain.worstBelow15k, -16.9, 0.5);

    const struct
    {
        const char* element;
        double worst, worstBelow15k;
    } cases[] = {
        {R"({ "Module": "FilterAnalogOsc", "Tune": 0.876059, "Phase Mode": "Reset" })", -17.0, -40.0},
        {R"({ "Module": "FilterAnalogOsc", "Tune": 0.876059, "Saw": 0, "Pulse": 1.0, "Phase Mode": "Reset" })",
         -17.0, -40.0},
        {R"({ "Module": "FilterSuperOsc", "Tune": 0.876059, "Oscillators": 1, "Detune": 0 })", -18.0, -34.0},
    };
    for (const auto& c : cases)
    {
        ElementHarness h(silent());
        ASSERT_TRUE(h.load(c.element));
        h.note(84);
        h.renderSeconds(0.5);
        // Tune 0.876059 puts key 84 (1046.5 Hz) 27.08 semitones up: 5 kHz.
        ASSERT_NEAR(Measure::frequency(h.left(), 4800, h.frames(), rate), 5000.0, 5.0) << c.element;
        const Aliasing a = aliasing(h.left());
        EXPECT_LT(a.worst, c.worst) << c.element;
        EXPECT_LT(a.worstBelow15k, c.worstBelow15k) << c.element;
    }
}

// The FM oscillator with every modulator to "Out" plays four polynomial sines at its ratios, each
// at its level (0 dB is 1.0); above the "HF Damping" note the modulators fall as 1/frequency
// while the carrier keeps its level.
TEST(Oscillators, FMOperatorsToTheOutputAtTheirRatios)
{
    const char* element =
        R"({ "Module": "FilterFMOsc", "HF Damping": 108, "Op2 Dest": "Out", "Op3 Dest": "Out",
        "Op4 Dest": "Out", "Op2 Ratio": 2, "Op3 Ratio": 3, "Op4 Ratio": 5,
        "Op2 Level": 0.6935, "Op3 Level": 0.5504, "Op4 Level": 0.4369 })";
    ElementHarness h(silent());
    ASSERT_TRUE(h.load(element));
    h.note(60);
    h.renderSeconds(0.3);
    const double f = noteHz(60);
    // Levels 0.6935, 0.5504 and 0.4369 are 0, -6 and -12 dB: 3·v³ of full scale.
    const double want[] = {1.0, 1.0, 0.5, 0.25};
    const int ratio[] = {1, 2, 3, 5};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(Measure::toneAmplitude(h.left(), 4800, h.frames(), ratio[k] * f, rate) / voiceLaw,
                    want[k], 0.01 * want[k] + 0.002)
            << "operator " << k + 1;

    // "HF Damping" 60 is middle C: two octaves up the modulators play a quarter of their level.
    ElementHarness d(silent());
    ASSERT_TRUE(d.load(R"({ "Module": "FilterFMOsc", "HF Damping": 60, "Op2 Dest": "Out", "Op2 Ratio": 2,
        "Op2 Level": 0.6935 })"));
    d.note(84);
    d.renderSeconds(0.3);
    const double f2 = noteHz(84);
    EXPECT_NEAR(Measure::toneAmplitude(d.left(), 4800, d.frames(), f2, rate) / voiceLaw, 1.0, 0.01);
    EXPECT_NEAR(Measure::toneAmplitude(d.left(), 4800, d.frames(), 2 * f2, rate) / voiceLaw, 0.25, 0.005);
}

// Noise is held for as many samples as keep its rate near 64 kHz: a new value every sample at
// 44.1 kHz, every second sample at 96 kHz.
TEST(Oscillators, AnalogNoiseHoldsAtHighRates)
{
    for (const float r : {44100.0f, 96000.0f})
    {
        ToneSetup tone = silent();
        tone.renderRate = tone.sampleRate = r;
        ElementHarness h(tone);
        ASSERT_TRUE(h.load(R"({ "Module": "FilterAnalogOsc", "Saw": 0, "Noise": 1.0, "DC Blocking": 0 })"));
        h.note(60);
        h.render(20);
        int changes = 0;
        const auto& x = h.left();
        for (size_t i = 641; i < x.size(); ++i)
            changes += x[i] != x[i - 1] ? 1 : 0;
        const double perSample = changes / static_cast<double>(x.size() - 641);
        EXPECT_NEAR(perSample, r < 64000.0f ? 1.0 : 0.5, 0.02) << r;
    }
}

// In "Free" mode the next voice continues the phase the last ended voice left (its whole part
// carrying the sub square's half cycle), advanced by the time between at the new voice's pitch.
TEST(Oscillators, AnalogFreePhaseCarriesFromVoiceToVoice)
{
    Context context;
    context.setSampleRate(48000.0f);
    FakeVoice voice;
    voice.ctx = &context;
    FilterAnalogOsc osc(nullptr);
    osc.setInt(FilterAnalogOsc::RowPhaseMode, FilterAnalogOsc::PhaseFree);
    osc.initAudio(&context, 1);
    std::vector<float> left(64), right(64);
    float* channels[2] = {left.data(), right.data()};
    int count = 2;

    FilterState first, second;
    osc.init(&first, &voice, context.invSampleRate);
    for (int b = 0; b < 7; ++b)
        osc.render(&first, channels, 64, count);
    const auto* a = first.get<FilterAnalogOsc::State>();
    const double saved = a->phase + (a->sub > 0.0f ? 1.0 : 0.0);
    context.sampleClock = 1000;
    osc.free(&first);

    context.sampleClock = 1000 + 64 * 37;
    osc.init(&second, &voice, context.invSampleRate);
    osc.render(&second, channels, 0, count); // a block of 0 frames only starts the phase
    const auto* b = second.get<FilterAnalogOsc::State>();
    const double inc = 261.6256 / 48000.0;
    double want = std::fmod(inc * 64 * 37 + saved, 2.0);
    const float sub = want >= 1.0 ? 1.0f : -1.0f;
    if (want >= 1.0)
        want -= 1.0;
    EXPECT_NEAR(b->phase, want, 1e-4);
    EXPECT_EQ(b->sub, sub);
}

// The super oscillator's ratio table is 1 throughout after construction; a change of "Oscillators"
// or "Detune" fills the first n - 1 entries for the current count and leaves the rest as they were.
TEST(Oscillators, SuperRatioTableFollowsTheCurrentCount)
{
    FilterSuperOsc osc(nullptr);
    const float* r = osc.ratioTable();
    for (int j = 0; j < 7; ++j)
        EXPECT_EQ(r[j], 1.0f) << j;
    osc.setInt(FilterSuperOsc::RowOscillators, 6);
    EXPECT_FLOAT_EQ(r[0], 0.9923f);
    EXPECT_FLOAT_EQ(r[4], 1.0037038f);
    osc.setInt(FilterSuperOsc::RowOscillators, 3);
    EXPECT_FLOAT_EQ(r[0], 0.9935f);
    EXPECT_FLOAT_EQ(r[1], 1.0065426f);
    EXPECT_FLOAT_EQ(r[2], 1.0f);
    EXPECT_FLOAT_EQ(r[4], 1.0037038f) << "entries beyond the count keep their values";
    osc.setDouble(FilterSuperOsc::RowDetune, 0.3);
    EXPECT_FLOAT_EQ(r[0], 0.9935f);

    // Seven saws at full detune: the outer ones lie 6 semitones above and below the tuned pitch
    // (times the table), and nothing sounds beyond them.
    ElementHarness h(silent());
    ASSERT_TRUE(h.load(R"({ "Module": "FilterSuperOsc", "Oscillators": 7, "Detune": 1.0 })"));
    h.note(48);
    h.renderSeconds(1.0);
    const double beta = 1.0 - 0.0561258;
    const double top = noteHz(48) / std::pow(beta, 6.0);
    const double low = top * std::pow(beta, 12.0) * 0.9923 * 1.011 * 0.9941 * 1.0037038;
    auto at = [&](double hz)
    { return Measure::toneAmplitude(h.left(), 4800, h.frames(), hz, rate) / voiceLaw; };
    // Each saw at Mix 0.5 (level 0.25) has a fundamental of 0.25/π. The top saw's shares its
    // frequency with the bottom saw's second harmonic (half as strong, at a random phase), so it
    // lies anywhere between half and one and a half times that.
    const double saw = 0.25 / M_PI;
    EXPECT_NEAR(at(low), saw, saw * 0.1);
    EXPECT_GT(at(top), saw * 0.45);
    EXPECT_LT(at(top), saw * 1.55);
    EXPECT_LT(at(low * 0.94), 0.25 / M_PI * 0.05);
    EXPECT_LT(at(low / 0.94), 0.25 / M_PI * 0.05);
}

// The sine oscillator ring-modulates: "On" with Mix 0 passes the voice unchanged; "Hard" at full
// mix multiplies it by a square, which turns a 1 kHz tone into sidebands around the square's odd
// harmonics and leaves nothing at 1 kHz itself.
TEST(Oscillators, SineRingModulates)
{
    ToneSetup tone;
    tone.hz = 1000.0;
    const auto plain = ElementHarness::capture("", tone, 0.2);
    const auto passed =
        ElementHarness::capture(R"({ "Module": "FilterSineOsc", "Ring Mod": "On", "Mix": 0 })", tone, 0.2);
    EXPECT_EQ(passed.left, plain.left);
    const auto ring = ElementHarness::capture(
        R"({ "Module": "FilterSineOsc", "Ring Mod": "On", "Mix": 1.0, "Keytrack": "Off", "Tune": 0.4347 })",
        tone, 0.2);
    // Tune 0.4347 is 2·10000^0.4347 = 110 Hz: sidebands at 890 and 1110 Hz, half each.
    EXPECT_NEAR(Measure::toneAmplitude(ring.left, 2400, ring.left.size(), 1110.0, rate) / 0.25, 0.5, 0.02);
    EXPECT_LT(Measure::toneAmplitude(ring.left, 2400, ring.left.size(), 1000.0, rate) / 0.25, 0.01);
    const auto hard = ElementHarness::capture(
        R"({ "Module": "FilterSineOsc", "Ring Mod": "Hard", "Mix": 1.0, "Keytrack": "Off", "Tune": 0.4347 })",
        tone, 0.2);
    EXPECT_NEAR(Measure::toneAmplitude(hard.left, 2400, hard.left.size(), 1110.0, rate) / 0.25, 2.0 / M_PI,
                0.03);
    EXPECT_NEAR(Measure::toneAmplitude(hard.left, 2400, hard.left.size(), 1330.0, rate) / 0.25,
                2.0 / (3.0 * M_PI), 0.02);
    EXPECT_LT(Measure::toneAmplitude(hard.left, 2400, hard.left.size(), 1000.0, rate) / 0.25, 0.01);
}

// A zone without any sample stays silent and ends at once, oscillator or not.
TEST(Oscillators, ZoneWithoutSampleStaysSilent)
{
    ElementHarness h(silent());
    ASSERT_TRUE(h.loadInstrument(R"({ "Module": "Instrument",
        "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 8 } ],
        "Groups": [ { "Module": "Group", "Filters": [ { "Module": "FilterSineOsc" }, { "Module": "FilterAnalogOsc" } ],
          "Zones": [ { "Module": "Zone", "Sample": "nowhere.wav", "End": 1000 } ] } ] })"));
    h.note(60);
    h.render(4);
    EXPECT_EQ(Measure::peak(h.left(), 0, h.frames()), 0.0f);
    EXPECT_EQ(h.activeVoices(), 0);
}
