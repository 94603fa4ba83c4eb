#include "filters/ElementHarness.h"

#include "filters/ElementLaws.h"
#include "modulation/FakeVoice.h"
#include "state/InstrumentText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Gains of the tone against the bypassed render, in dB, agree within this.
constexpr double toleranceDb = 0.1;

std::string element(const std::string& type, const std::string& rows)
{
    return "{ \"Module\": \"" + type + "\"" + (rows.empty() ? "" : ", " + rows) + " }";
}

// A routing from the constant source into one of the element's own destinations, adding d²
// (or multiplying by it).
std::string constantRouting(const char* dest, double depth)
{
    return "\"ModRoutings\": [ { \"Module\": \"ModRouting\", \"Source\": \"Constant\", \"Depth\": " +
           std::to_string(depth) + ", \"Dest\": \"" + dest + "\" } ]";
}
} // namespace

// The basic filters' laws as a listener meets them: the gain of a 48 kHz tone at the cutoff,
// below and above it. "Cutoff" 0.549 is 1002.85 Hz by the cutoff law (20 · 1250^v).
TEST(BasicFilters, GainAtFrequencyFollowsEachLaw)
{
    struct Law
    {
        const char* what;
        std::string element;
        double hz;
        double dB;
    };
    const std::string at = "\"Cutoff\": 0.549";
    const Law laws[] = {
        // The two-pole core at its corner gives 1/k: k = 2 without resonance, 0.05 with all of it.
        {"LP12 at cutoff", element("FilterLP12", at), 1002.85, -6.02},
        {"LP12 a decade below", element("FilterLP12", at), 100.0, -0.09},
        {"LP12 three octaves above", element("FilterLP12", at), 8000.0, -37.86},
        {"LP12 full resonance", element("FilterLP12", at + ", \"Resonance\": 1.0"), 1002.85, 26.02},
        {"LP12 resonance slot past the top holds k at 0.05",
         element("FilterLP12", at + ", \"Resonance\": 1.0, " + constantRouting("Resonance", 0.70710678)),
         1002.85, 26.02},
        {"BP6 at cutoff", element("FilterBP6", at), 1002.85, -6.02},
        {"BP6 a decade below", element("FilterBP6", at), 100.0, -20.12},
        {"HP12 at cutoff", element("FilterHP12", at), 1002.85, -6.02},
        {"HP12 a decade below", element("FilterHP12", at), 100.0, -40.16},
        {"LP24 at cutoff", element("FilterLP24", at), 1002.85, -11.89},
        {"LP24 a decade below", element("FilterLP24", at), 100.0, -0.17},
        {"MultiMode LP12", element("FilterMultiMode", at + ", \"Mode\": \"LP12\""), 1002.85, -6.02},
        {"MultiMode HP", element("FilterMultiMode", at + ", \"Mode\": \"HP\""), 100.0, -40.16},
        {"MultiMode BP", element("FilterMultiMode", at + ", \"Mode\": \"BP\""), 100.0, -20.12},
        {"MultiMode LP24", element("FilterMultiMode", at), 1002.85, -11.89},
        {"MultiMode full resonance",
         element("FilterMultiMode", at + ", \"Mode\": \"LP12\", \"Resonance\": 1.0"), 1002.85, 26.02},
        // One-pole filters are 3 dB down at their corner.
        {"LP6 at cutoff", element("FilterLP6", at), 1002.85, -2.98},
        {"LP6 three octaves above", element("FilterLP6", at), 8000.0, -17.66},
        {"HP6 at cutoff", element("FilterHP6", at), 1002.85, -3.04},
        {"HP6 three octaves above", element("FilterHP6", at), 8000.0, -0.06},
        // The shelf's corner is 60 · 400^v Hz (1200 Hz at 0.5), lowered to a fifth while the low
        // shelf is more than 30 % above the high one: 240 Hz for a 20 dB low boost.
        {"Shelf low +20 dB far below", element("FilterShelf", "\"Low Gain\": 1.0"), 30.0, 19.93},
        {"Shelf low +20 dB at its corner", element("FilterShelf", "\"Low Gain\": 1.0"), 240.0, 17.04},
        {"Shelf low +20 dB at 1 kHz", element("FilterShelf", "\"Low Gain\": 1.0"), 1000.0, 8.06},
        {"Shelf high +20 dB at 1 kHz", element("FilterShelf", "\"High Gain\": 1.0"), 1000.0, 16.14},
        {"Shelf high +20 dB far above", element("FilterShelf", "\"High Gain\": 1.0"), 10000.0, 19.95},
        {"Shelf flat", element("FilterShelf", ""), 1000.0, 0.0},
        // The peak band sits at 40 · 400^v Hz (800 Hz at 0.5), about ±20 dB at its ends.
        {"EQ boost at its centre", element("FilterEQ", "\"Gain\": 1.0"), 800.0, 19.98},
        {"EQ cut at its centre", element("FilterEQ", "\"Gain\": 0.0"), 800.0, -19.98},
        {"EQ boost three octaves away", element("FilterEQ", "\"Gain\": 1.0"), 100.0, 0.24},
        {"EQ flat", element("FilterEQ", ""), 800.0, 0.0},
        {"Damping off is transparent", element("FilterDamping", "\"Damping\": 0.0"), 4000.0, 0.0},
        {"Damping half", element("FilterDamping", at + ", \"Damping\": 0.5"), 4000.0, -13.86},
        {"Damping full", element("FilterDamping", at + ", \"Damping\": 1.0"), 4000.0, -43.27},
    };
    for (const Law& law : laws)
    {
        ToneSetup tone;
        tone.hz = law.hz;
        tone.channels = 2;
        const auto gain = ElementHarness::gainAgainstBypass(law.element, tone);
        EXPECT_NEAR(gain.left, law.dB, toleranceDb) << law.what;
        EXPECT_NEAR(gain.right, law.dB, toleranceDb) << law.what;
    }
}

// Without a peak limit the multimode filter is the two-pole family: the same render, sample for
// sample (its damping is worked out from the resonance in another order, so within rounding).
TEST(BasicFilters, MultiModeWithoutLimitIsTheTwoPoleFamily)
{
    const char* pairs[][2] = {
        {"FilterLP12", "LP12"},
        {"FilterBP6", "BP"},
        {"FilterHP12", "HP"},
        {"FilterLP24", "LP24"},
    };
    ToneSetup tone;
    tone.hz = 700.0;
    for (const auto& pair : pairs)
    {
        const std::string rows = "\"Cutoff\": 0.6, \"Resonance\": 0.7";
        const auto family = ElementHarness::capture(element(pair[0], rows), tone, 0.05);
        const auto multi = ElementHarness::capture(
            element("FilterMultiMode", rows + ", \"Mode\": \"" + pair[1] + "\""), tone, 0.05);
        ASSERT_EQ(family.left.size(), multi.left.size());
        const float scale = Measure::peak(family.left, 0, family.left.size());
        for (size_t i = 0; i < family.left.size(); ++i)
            ASSERT_NEAR(family.left[i], multi.left[i], 1e-4f * scale) << pair[1] << " frame " << i;
    }
}

// With a peak limit and full resonance the multimode filter's damping goes negative: it rings on
// after its input has ended, near its cutoff, held at a bounded level by the clip on its state.
TEST(BasicFilters, MultiModeAtFullResonanceWithALimitSelfOscillatesBounded)
{
    ToneSetup tone;
    tone.seconds = 0.02;
    ElementHarness h(tone);
    ASSERT_TRUE(
        h.load(element("FilterMultiMode", "\"Cutoff\": 0.549, \"Resonance\": 1.0, \"Mode\": \"LP12\", "
                                          "\"Peak Limit\": 6")));
    h.note();
    h.renderSeconds(0.5);
    EXPECT_EQ(h.activeVoices(), 1) << "the ringing keeps the voice alive";
    const size_t end = h.frames();
    const size_t begin = end - 9600;
    const float peak = Measure::peak(h.left(), begin, end);
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 5.0f);
    EXPECT_NEAR(Measure::frequency(h.left(), begin, end, h.rate()), 1002.85, 30.0);
    // And it stays where it settled.
    EXPECT_NEAR(Measure::peak(h.left(), begin - 9600, begin), peak, 0.05f * peak);
}

// Damping at 0 with nothing modulating it leaves the audio exactly as it was.
TEST(BasicFilters, DampingAtZeroIsBitTransparent)
{
    ToneSetup tone;
    tone.channels = 2;
    tone.channelPhase = 1.0;
    const auto dry = ElementHarness::capture("", tone, 0.05);
    const auto damped = ElementHarness::capture(element("FilterDamping", "\"Damping\": 0.0"), tone, 0.05);
    EXPECT_EQ(dry.left, damped.left);
    EXPECT_EQ(dry.right, damped.right);
}

// A cutoff that moves while a note plays glides: the coefficient ramps across the block, and
// the filters that run eight frames a step while it holds still hand their states on to the
// frame-by-frame form and back without a step in the output.
TEST(BasicFilters, MovingCutoffGlidesWithoutSteps)
{
    const struct
    {
        const char* element;
        int row; // the moving row
    } cases[] = {
        {R"({ "Module": "FilterLP6", "Cutoff": 0.3 })", 3},
        {R"({ "Module": "FilterHP6", "Cutoff": 0.3 })", 3},
        {R"({ "Module": "FilterLP12", "Cutoff": 0.3, "Resonance": 0.5 })", 3},
        {R"({ "Module": "FilterShelf", "Freq": 0.3, "Low Gain": 0.8 })", 4},
        {R"({ "Module": "FilterEQ", "Freq": 0.3, "Gain": 0.8 })", 5},
        {R"({ "Module": "FilterDamping", "Cutoff": 0.3, "Damping": 0.3 })", 4},
    };
    for (const auto& c : cases)
    {
        for (int channels : {1, 2})
        {
            ToneSetup tone;
            tone.hz = 500.0;
            tone.channels = channels;
            ElementHarness h(tone);
            ASSERT_TRUE(h.load(c.element)) << c.element;
            h.note();
            h.render(10);
            h.element(0)->setDouble(c.row, 0.7);
            h.render(10);
            h.element(0)->setDouble(c.row, 0.5);
            h.render(10);
            // The tone itself moves by at most 0.25 · 2π · 500 / 48000 per frame at the output; a
            // filter that lost its state on the way would jump by far more.
            float largest = 0.0f;
            for (size_t i = 700; i < h.frames(); ++i)
                for (int side = 0; side < 2; ++side)
                    largest = std::max(largest, std::fabs(h.out(side)[i] - h.out(side)[i - 1]));
            EXPECT_LT(largest, 0.06f) << c.element << ", " << channels << " channels";
        }
    }
}

// The filters that run their core and stages (the damping filter its four stages, the peak band
// its band with the previous input) as one recursion give the frame-by-frame law worked out in
// double precision, within float rounding (74 dB down on the
// peak), in every mode, for a stereo pair and for a single channel, block after block.
TEST(BasicFilters, FourStateFiltersFollowTheirFrameByFrameLaws)
{
    constexpr double rate = 48000.0, dt = 1.0 / rate;
    // The two-pole core with its stages at the cutoff law's corner, the multimode "Mode" output.
    const auto fourPole = [](double cutoff, double k, int mode)
    {
        const double phi = 20.0 * 3.14159265 * dt * std::exp(cutoff * 7.1309);
        const double g = std::tan(phi), a = phi * (2.0 - 1.5 * phi + 0.39213 * phi * phi);
        return [=](double* s, double x)
        {
            const double band = (s[0] + g * (x - s[1])) / (1.0 + g * (g + k));
            const double low = s[1] + g * band;
            s[0] = 2.0 * band - s[0];
            s[1] = 2.0 * low - s[1];
            s[2] += a * (low - s[2]);
            s[3] += a * (s[2] - s[3]);
            const double out[] = {x - k * band - low, band, low + band, low, s[2], s[3]};
            return out[mode];
        };
    };
    const auto damping = [](double cutoff, double amount)
    {
        const double w = 10.0 * dt * std::exp(cutoff * 7.1309);
        const double spread = 4.75 - 3.0 * amount, b = (1.6 - 0.6 * amount) * amount;
        double f[4];
        f[3] = w * (2.0 * 3.14159265 + 18.0 * (w * w - w));
        for (int j = 2; j >= 0; --j)
            f[j] = std::min(f[j + 1] * spread, 1.0);
        return [=](double* s, double x)
        {
            double u = x;
            for (int j = 0; j < 4; ++j)
            {
                s[j] += f[j] * (u - s[j]);
                u += b * (s[j] - u);
            }
            return u;
        };
    };
    // The peak band at "Freq", "Width" and "Gain", with the band's coefficients as the element
    // works them out (in float: at the extremes their rounding alone moves the output by more
    // than the recursion's does).
    const auto peak = [](float freq, float width, float gain)
    {
        const float tf = (std::exp((gain - 0.5f) * 4.6f) - 1.0f) * 0.5f;
        const float of = (5.38f * width + 0.67f) * width * (0.185f / (0.65f + tf) + 0.075f);
        const double t = tf, o = of;
        const double m =
            ElementLaws::svfExactFreq(std::exp(freq * 5.99146f) * (40.0f * static_cast<float>(dt)), of);
        return [=](double* s, double x)
        {
            s[0] += m * (1e-8 - s[1] + o * (t * (x + s[2]) - s[0]));
            s[1] += m * s[0];
            s[2] = x;
            return x + s[0];
        };
    };
    const auto k = [](double r) { return 0.05 + 1.95 * (1.0 - r) * (1.0 - r); };
    using Law = std::function<double(double*, double)>;
    const struct
    {
        const char* element;
        Law law;
    } cases[] = {
        {R"({ "Module": "FilterLP24", "Cutoff": 0.45, "Resonance": 0.8 })", fourPole(0.45, k(0.8), 5)},
        {R"({ "Module": "FilterLP24", "Cutoff": 0.1, "Resonance": 1.0 })", fourPole(0.1, k(1.0), 5)},
        {R"({ "Module": "FilterMultiMode", "Cutoff": 0.5, "Resonance": 0.7, "Mode": "HP" })",
         fourPole(0.5, 2.0 - 3.9 * 0.7 + 1.95 * 0.49, 0)},
        {R"({ "Module": "FilterMultiMode", "Cutoff": 0.5, "Resonance": 0.7, "Mode": "BP" })",
         fourPole(0.5, 2.0 - 3.9 * 0.7 + 1.95 * 0.49, 1)},
        {R"({ "Module": "FilterMultiMode", "Cutoff": 0.5, "Resonance": 0.7, "Mode": "LP6" })",
         fourPole(0.5, 2.0 - 3.9 * 0.7 + 1.95 * 0.49, 2)},
        {R"({ "Module": "FilterMultiMode", "Cutoff": 0.5, "Resonance": 0.7, "Mode": "LP12" })",
         fourPole(0.5, 2.0 - 3.9 * 0.7 + 1.95 * 0.49, 3)},
        {R"({ "Module": "FilterMultiMode", "Cutoff": 0.5, "Resonance": 0.7, "Mode": "LP18" })",
         fourPole(0.5, 2.0 - 3.9 * 0.7 + 1.95 * 0.49, 4)},
        {R"({ "Module": "FilterMultiMode", "Cutoff": 0.7, "Resonance": 0.3 })",
         fourPole(0.7, 2.0 - 3.9 * 0.3 + 1.95 * 0.09, 5)},
        {R"({ "Module": "FilterEQ", "Freq": 0.45, "Width": 0.3, "Gain": 0.9 })", peak(0.45f, 0.3f, 0.9f)},
        {R"({ "Module": "FilterEQ", "Freq": 0.05, "Width": 1.0, "Gain": 0.0 })", peak(0.05f, 1.0f, 0.0f)},
        {R"({ "Module": "FilterEQ", "Freq": 0.95, "Width": 0.0, "Gain": 1.0 })", peak(0.95f, 0.0f, 1.0f)},
        {R"({ "Module": "FilterDamping", "Cutoff": 0.5, "Damping": 0.7 })", damping(0.5, 0.7)},
        {R"({ "Module": "FilterDamping", "Cutoff": 0.2, "Damping": 1.0 })", damping(0.2, 1.0)},
    };
    constexpr int block = 64, blocks = 200;
    for (const auto& c : cases)
        for (int channels : {2, 1})
        {
            std::unique_ptr<Filter> element(dynamic_cast<Filter*>(deserialize(c.element, nullptr)));
            ASSERT_NE(element, nullptr) << c.element;
            FakeVoice voice;
            FilterState state;
            element->init(&state, &voice, static_cast<float>(dt));
            double s[2][4] = {};
            double peak = 0.0, worst = 0.0;
            float data[config::busChannels][block] = {};
            float* pointers[config::busChannels];
            for (int ch = 0; ch < config::busChannels; ++ch)
                pointers[ch] = data[ch];
            uint32_t noise = 99u;
            std::vector<double> want[2];
            for (int b = 0; b < blocks; ++b)
            {
                for (int ch = 0; ch < channels; ++ch)
                    want[ch].clear();
                for (int i = 0; i < block; ++i)
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        noise = noise * 1664525u + 1013904223u;
                        const double t = (b * block + i) * dt;
                        const float x =
                            static_cast<float>(0.5 * std::sin(2.0 * 3.14159265 * (300.0 + 900.0 * ch) * t) +
                                               0.2 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
                        data[ch][i] = x;
                        want[ch].push_back(c.law(s[ch], x));
                    }
                int n = channels;
                element->render(&state, pointers, block, n);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < block; ++i)
                    {
                        peak = std::max(peak, std::fabs(want[ch][static_cast<size_t>(i)]));
                        worst = std::max(worst, std::fabs(data[ch][i] - want[ch][static_cast<size_t>(i)]));
                    }
            }
            EXPECT_LT(worst, 2e-4 * peak) << c.element << ", " << channels << " channels";
            element->free(&state);
        }
}
