#include "filters/ElementHarness.h"

#include "audio/FFT.h"
#include "filters/FilterSuperOsc.h"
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
