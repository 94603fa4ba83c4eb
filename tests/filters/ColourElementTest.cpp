#include "filters/ElementHarness.h"

#include "filters/FilterComb.h"
#include "filters/FilterShaper.h"
#include "modulation/FakeVoice.h"
#include "state/InstrumentText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

ToneSetup sine(double hz, float amplitude = 0.5f)
{
    ToneSetup tone;
    tone.hz = hz;
    tone.amplitude = amplitude;
    return tone;
}

double amplitudeAt(const std::vector<float>& x, double hz, double r = rate)
{
    return Measure::toneAmplitude(x, x.size() / 2, x.size(), hz, r);
}

// The frame from which two renders differ; the length when they never do.
size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, float tolerance = 0.0f)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(a[i] - b[i]) > tolerance)
            return i;
    return n;
}
} // namespace

// The frequency shifter at its defaults (Up by 50 Hz at key 60, full depth and mix) turns 1000 Hz
// into 1050 Hz, with the image at 950 Hz more than 50 dB down and nothing left at 1000 Hz.
TEST(ColourElements, FrequencyShifterMovesATone)
{
    const ToneSetup tone = sine(1000.0);
    const auto out = ElementHarness::capture(R"({ "Module": "FilterFreqShifter" })", tone, 0.5);
    const double shifted = amplitudeAt(out.left, 1050.0);
    EXPECT_NEAR(shifted, 0.25, 0.25 * 0.02) << "the voice plays the sine at 0.25 per side";
    EXPECT_LT(Measure::dB(amplitudeAt(out.left, 950.0) / shifted), -50.0);
    EXPECT_LT(Measure::dB(amplitudeAt(out.left, 1000.0) / shifted), -50.0);

    // Down, and the keytracked range: an octave up the shift doubles.
    const auto down =
        ElementHarness::capture(R"({ "Module": "FilterFreqShifter", "Mode": "Down" })", tone, 0.5);
    EXPECT_NEAR(amplitudeAt(down.left, 950.0), 0.25, 0.25 * 0.02);
    ToneSetup longer = tone;
    longer.seconds = 2.0;
    ElementHarness h(longer);
    ASSERT_TRUE(h.load(R"({ "Module": "FilterFreqShifter" })"));
    h.note(72);
    h.renderSeconds(0.5);
    // The zone's root is key 60: key 72 plays the sample an octave up, at 2000 Hz.
    EXPECT_NEAR(amplitudeAt(h.left(), 2100.0), 0.25, 0.25 * 0.02);
}

// "Up/Down" makes a mono voice stereo, shifting left up and right down.
TEST(ColourElements, FrequencyShifterUpDownMakesAMonoVoiceStereo)
{
    const auto out =
        ElementHarness::capture(R"({ "Module": "FilterFreqShifter", "Mode": "Up/Down" })", sine(1000.0), 0.5);
    EXPECT_NEAR(amplitudeAt(out.left, 1050.0), 0.25, 0.25 * 0.02);
    EXPECT_NEAR(amplitudeAt(out.right, 950.0), 0.25, 0.25 * 0.02);
    EXPECT_LT(amplitudeAt(out.left, 950.0), 0.25 * 0.003);
    EXPECT_LT(amplitudeAt(out.right, 1050.0), 0.25 * 0.003);
}

// The shaper with the identity curve and 0 dB drive passes the signal; a curve that halves every
// point halves it; a curve whose last point is 0.5 holds loud inputs at 0.5.
TEST(ColourElements, ShaperFollowsItsCurve)
{
    std::ostringstream half, capped;
    half << R"({ "Module": "FilterShaper", "Curve": [ )";
    capped << R"({ "Module": "FilterShaper", "Drive": 0.5, "Curve": [ )";
    for (int i = 0; i < FilterShaper::curvePoints; ++i)
    {
        const double x = -1.0 + 0.02 * i;
        half << (i ? ", " : "") << 0.5 * x;
        capped << (i ? ", " : "") << (x > 0.5 ? 0.5 : (x < -0.5 ? -0.5 : x));
    }
    half << " ] }";
    capped << " ] }";
    const ToneSetup tone = sine(1000.0, 0.8f);
    const struct
    {
        std::string element;
        double gainDb;
    } cases[] = {
        {R"({ "Module": "FilterShaper" })", 0.0},
        {R"({ "Module": "FilterShaper", "Oversample": "On" })", 0.0},
        {half.str(), -6.0206},
    };
    for (const auto& c : cases)
    {
        const auto gain = ElementHarness::gainAgainstBypass(c.element, tone);
        EXPECT_NEAR(gain.left, c.gainDb, 0.05) << c.element;
    }
    // 0.8 driven by 2.85 (Drive 0.5 is 0.1·e^3.454) lies far beyond 0.5 for most of the cycle.
    const auto out = ElementHarness::capture(capped.str(), tone, 0.3);
    EXPECT_NEAR(Measure::peak(out.left, out.left.size() / 2, out.left.size()), 0.5f * 0.5f, 0.01f);
}

// Setting the curve's first or last point also sets the entries the lookup uses beyond the ends,
// and the row shows the curve the shaper plays from the start, so an instrument text written from
// a fresh shaper reads back to the same sound.
TEST(ColourElements, ShaperCurveEndsAndRow)
{
    FilterShaper shaper(nullptr);
    EXPECT_DOUBLE_EQ(shaper.getDouble(FilterShaper::RowCurve, 0), -1.0);
    EXPECT_DOUBLE_EQ(shaper.getDouble(FilterShaper::RowCurve, 100), 1.0);
    EXPECT_NEAR(shaper.lookup(0.3f), 0.3f, 1e-4f);
    EXPECT_NEAR(shaper.lookup(5.0f), 1.0f, 1e-4f);
    shaper.setDouble(FilterShaper::RowCurve, 0.5, 100);
    EXPECT_NEAR(shaper.lookup(1.0f), 0.5f, 1e-4f);
    EXPECT_NEAR(shaper.lookup(40.0f), 0.5f, 1e-4f);
    shaper.setDouble(FilterShaper::RowCurve, -0.25, 0);
    EXPECT_NEAR(shaper.lookup(-3.0f), -0.25f, 1e-4f);
    EXPECT_TRUE(std::isfinite(shaper.lookup(std::nanf(""))));

    int length = 0;
    std::unique_ptr<char[]> text(serialize(&shaper, length, false));
    std::unique_ptr<Module> again(deserialize(text.get(), nullptr));
    auto* copy = dynamic_cast<FilterShaper*>(again.get());
    ASSERT_NE(copy, nullptr);
    for (float x : {-2.0f, -0.7f, 0.0f, 0.31f, 0.99f, 3.0f})
        EXPECT_FLOAT_EQ(copy->lookup(x), shaper.lookup(x)) << x;
}

// With more than two channels "Oversample" has no effect: every channel is shaped at the sample
// rate alike.
TEST(ColourElements, ShaperOversamplesOnlyUpToTwoChannels)
{
    Context context;
    FakeVoice voice;
    voice.ctx = &context;
    FilterShaper shaper(nullptr);
    shaper.setInt(FilterShaper::RowOversample, 1);
    shaper.setDouble(FilterShaper::RowDrive, 0.6);
    FilterState state;
    shaper.init(&state, &voice, 1.0f / 48000.0f);
    std::vector<std::vector<float>> data(3, std::vector<float>(64));
    for (int i = 0; i < 64; ++i)
        data[0][static_cast<size_t>(i)] = data[1][static_cast<size_t>(i)] = data[2][static_cast<size_t>(i)] =
            0.7f * std::sin(0.3f * i);
    float* channels[3] = {data[0].data(), data[1].data(), data[2].data()};
    int count = 3;
    shaper.render(&state, channels, 64, count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(data[0], data[2]);
    EXPECT_EQ(data[1], data[2]);
}

// The lo-fi element at its defaults captures 2500 Hz at pitch 0 (every 19.2 samples at 48 kHz)
// without quantising: a 1000 Hz tone gains the hold's image at 1500 Hz about 3.5 dB below it.
// With Keytrack an octave up captures twice as often (image at 4000 Hz of 2000 Hz).
TEST(ColourElements, LoFiHoldsAtItsSampleRate)
{
    const auto out = ElementHarness::capture(R"({ "Module": "FilterLoFi" })", sine(1000.0), 0.5);
    const double tone = amplitudeAt(out.left, 1000.0);
    EXPECT_NEAR(Measure::dB(amplitudeAt(out.left, 1500.0) / tone), -3.5, 1.0);
    EXPECT_NEAR(Measure::dB(amplitudeAt(out.left, 3500.0) / tone), -10.9, 2.0);
    EXPECT_LT(Measure::dB(amplitudeAt(out.left, 2000.0) / tone), -60.0);

    ToneSetup longer = sine(1000.0);
    longer.seconds = 2.0;
    ElementHarness h(longer);
    ASSERT_TRUE(h.load(R"({ "Module": "FilterLoFi" })"));
    h.note(72);
    h.renderSeconds(0.5);
    const double octave = amplitudeAt(h.left(), 2000.0);
    EXPECT_NEAR(Measure::dB(amplitudeAt(h.left(), 3000.0) / octave), -3.5, 1.0);
}

// At the highest "Sample Rate" every sample is captured. The output then is the input two samples
// late (one for the capture of the input interpolated back to its capture time, one for the step
// smoothing), exactly but for the rounding of the interpolation; at "Bit Depth" 0 every value is a
// multiple of 1/2.
TEST(ColourElements, LoFiAtFullRateDelaysAndQuantises)
{
    const ToneSetup tone = sine(1000.0);
    const auto dry = ElementHarness::capture(R"({ "Module": "FilterLoFi" })", tone, 0.1, true);
    const auto wet = ElementHarness::capture(R"({ "Module": "FilterLoFi", "Sample Rate": 1.0 })", tone, 0.1);
    for (size_t i = 2; i < dry.left.size(); ++i)
        ASSERT_NEAR(wet.left[i], dry.left[i - 2], 1e-7f) << i;

    const auto crushed = ElementHarness::capture(
        R"({ "Module": "FilterLoFi", "Sample Rate": 1.0, "Bit Depth": 0.0 })", tone, 0.1);
    for (float v : crushed.left)
    {
        const float steps = v / 0.5f / 0.5f; // the voice's half, then steps of 1/2
        ASSERT_NEAR(steps, std::round(steps), 1e-4f) << v;
    }
}

// Routings to the three rows the lo-fi element reads without modulation land in reserved slots and
// change nothing, while a routing to "Sample Rate" does.
TEST(ColourElements, LoFiRoutingsToUnmodulatedRowsAreIgnored)
{
    const ToneSetup tone = sine(1000.0);
    const auto plain = ElementHarness::capture(R"({ "Module": "FilterLoFi" })", tone, 0.1);
    for (const char* dest : {"Bit Depth", "Bit Bias", "Slew Rate"})
    {
        const std::string element =
            std::string(R"({ "Module": "FilterLoFi", "ModRoutings": [ { "Module": "ModRouting",
            "Source": "Constant", "Depth": 1.0, "Dest": ")") +
            dest + R"(" } ] })";
        EXPECT_EQ(ElementHarness::capture(element, tone, 0.1).left, plain.left) << dest;
    }
    const auto routed =
        ElementHarness::capture(R"({ "Module": "FilterLoFi", "ModRoutings": [ { "Module": "ModRouting",
            "Source": "Constant", "Depth": 0.5, "Dest": "Sample Rate" } ] })",
                                tone, 0.1);
    EXPECT_NE(routed.left, plain.left);
}

// The comb at its defaults (no feedback, mix +1, "Post") passes the input until its loop length
// has gone by and then adds the delayed input; with Keytrack an octave up halves the loop. Its
// default tuning is 30·333.33^0.3728 Hz, middle C.
TEST(ColourElements, CombEchoArrivesAfterItsLoopLength)
{
    const double q = std::exp(-5.809143 * 0.3728118);
    const double loop = (q + 0.017 * q * q) * rate / 30.0;
    const ToneSetup tone = sine(1000.0);
    for (const char* keytrack : {"Off", "On"})
    {
        const std::string element =
            std::string(R"({ "Module": "FilterComb", "Keytrack": ")") + keytrack + "\" }";
        for (int key : {60, 72})
        {
            ElementHarness dry(tone), wet(tone);
            ASSERT_TRUE(dry.load(element));
            ASSERT_TRUE(wet.load(element));
            dry.bypassAll(true);
            dry.note(key);
            wet.note(key);
            dry.render(30);
            wet.render(30);
            const double expected = keytrack[1] == 'n' && key == 72 ? loop / 2.0 : loop;
            const auto at = static_cast<double>(firstDifference(dry.left(), wet.left(), 1e-6f));
            EXPECT_NEAR(at, expected, 3.0) << keytrack << " key " << key;
        }
    }
}

// "FilterPhaseMod" is the comb under another name: with the same rows it renders exactly alike.
TEST(ColourElements, PhaseModIsTheComb)
{
    const ToneSetup tone = sine(330.0);
    const char* rows =
        R"("Tune": 0.6, "Feedback": 0.8, "Damping": 0.7, "Stiffness": 30, "Mix": 0.8, "Mix Mode": "Pre")";
    const auto comb =
        ElementHarness::capture(std::string(R"({ "Module": "FilterComb", )") + rows + " }", tone, 0.2);
    const auto phaseMod =
        ElementHarness::capture(std::string(R"({ "Module": "FilterPhaseMod", )") + rows + " }", tone, 0.2);
    EXPECT_EQ(comb.left, phaseMod.left);
    EXPECT_NE(comb.left, ElementHarness::capture("", tone, 0.2).left);
}

// A comb started while bypassed takes no memory and leaves its note as it is, even when Bypass is
// switched off during the note.
TEST(ColourElements, CombStartedBypassedStaysOutOfItsNote)
{
    const ToneSetup tone = sine(1000.0);
    ElementHarness h(tone);
    ASSERT_TRUE(h.load(R"({ "Module": "FilterComb" })"));
    h.bypassAll(true);
    h.note();
    h.render(5);
    h.bypassAll(false);
    h.render(25);
    const auto plain = ElementHarness::capture("", tone, 30 * 64 / rate);
    EXPECT_EQ(h.left(), plain.left);
}

// The loop length is held to what the line holds at every sample rate and channel count: at the
// lowest tuning (30 Hz, 1.017·rate/30 samples) two channels fit up to 96 kHz and one up to 192 kHz;
// above, the echo comes at the line's length instead of reading past it.
TEST(ColourElements, CombLineHoldsItsLongestLoopAtEveryRate)
{
    const struct
    {
        float rate;
        int channels;
        double echo;
    } cases[] = {{44100.0f, 2, 1.017 * 44100 / 30},
                 {96000.0f, 2, 1.017 * 96000 / 30},
                 {192000.0f, 1, 1.017 * 192000 / 30},
                 {192000.0f, 2, FilterComb::lineFloats / 2 - 2}};
    for (const auto& c : cases)
    {
        ToneSetup tone = sine(1000.0);
        tone.sampleRate = tone.renderRate = c.rate;
        tone.channels = c.channels;
        tone.channelPhase = 1.0;
        tone.seconds = 0.1;
        const char* element = R"({ "Module": "FilterComb", "Tune": 0.0 })";
        const auto dry = ElementHarness::capture(element, tone, 0.1, true);
        const auto wet = ElementHarness::capture(element, tone, 0.1);
        const auto at = static_cast<double>(firstDifference(dry.left, wet.left, 1e-6f));
        EXPECT_NEAR(at, c.echo, 3.0) << c.rate << " Hz, " << c.channels << " channels";
        for (float v : wet.left)
            ASSERT_TRUE(std::isfinite(v));
    }
}

// With feedback the comb resonates at its loop frequency and its multiples: a tone there rises
// toward 1/(1 - g) (Post mode adds the dry signal), one halfway between falls toward 1/(1 + g);
// damping takes the upper resonances down.
TEST(ColourElements, CombResonatesAtItsLoopFrequency)
{
    const double q = std::exp(-5.809143 * 0.3728118);
    const double f0 = rate / ((q + 0.017 * q * q) * rate / 30.0); // 262 Hz
    const char* open = R"({ "Module": "FilterComb", "Feedback": 0.95, "Mix": 0.5 })";
    auto gain = [](const char* element, double hz)
    {
        ToneSetup tone = sine(hz);
        tone.seconds = 1.0;
        return ElementHarness::gainAgainstBypass(element, tone, 0.9, 0.3).left;
    };
    // Mix 0.5 adds none of the loop: the line still rings, the output is the dry signal.
    EXPECT_NEAR(gain(open, f0), 0.0, 0.01);
    const char* wet = R"({ "Module": "FilterComb", "Feedback": 0.95, "Mix": 1.0 })";
    const double g = (1.0 + 10.0 / rate) * 0.9;
    EXPECT_NEAR(gain(wet, f0), Measure::dB(1.0 + g / (1.0 - g)), 1.0);
    EXPECT_NEAR(gain(wet, 1.5 * f0), Measure::dB(1.0 - g / (1.0 + g)), 1.0);
    const char* damped = R"({ "Module": "FilterComb", "Feedback": 0.95, "Mix": 1.0, "Damping": 0.2 })";
    EXPECT_LT(gain(damped, 8.0 * f0), gain(wet, 8.0 * f0) - 10.0);
}
