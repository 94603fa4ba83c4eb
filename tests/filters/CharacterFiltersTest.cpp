#include "filters/ElementHarness.h"

#include "filters/FilterLadder.h"
#include "modulation/FakeVoice.h"
#include "state/InstrumentText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Gains of the tone against the bypassed render, in dB, agree within this.
constexpr double toleranceDb = 0.1;

std::string element(const std::string& type, const std::string& rows)
{
    return "{ \"Module\": \"" + type + "\", \"Cutoff\": 0.549" + (rows.empty() ? "" : ", " + rows) + " }";
}
} // namespace

// The character filters as a listener meets them: the gain of a 48 kHz tone (0.5 in amplitude,
// where the clipped feedback of FilterMS12 still bends a little) at the cutoff (1002.85 Hz),
// a decade below and three octaves above, on both channels of a stereo voice.
TEST(CharacterFilters, GainAtFrequencyFollowsEachLaw)
{
    struct Law
    {
        const char* what;
        std::string element;
        double hz;
        double dB;
    };
    const Law laws[] = {
        {"SVF low-pass at cutoff", element("FilterStateVariable", ""), 1002.85, -6.03},
        {"SVF low-pass a decade below", element("FilterStateVariable", ""), 100.0, -0.09},
        {"SVF low-pass three octaves above", element("FilterStateVariable", ""), 8000.0, -35.45},
        {"SVF high-pass at cutoff", element("FilterStateVariable", "\"Low/High\": 1.0"), 1002.85, -6.05},
        {"SVF high-pass a decade below", element("FilterStateVariable", "\"Low/High\": 1.0"), 100.0, -40.16},
        {"SVF band-pass at cutoff", element("FilterStateVariable", "\"Low/High\": 0.5"), 1002.85, -6.02},
        {"SVF band-pass a decade below", element("FilterStateVariable", "\"Low/High\": 0.5"), 100.0, -20.11},
        {"SVF notch a decade below", element("FilterStateVariable", "\"Low/High\": 0.5, \"Notch/Peak\": 0.0"),
         100.0, -6.20},
        {"MS12 low-pass at cutoff", element("FilterMS12", ""), 1002.85, -6.30},
        {"MS12 low-pass a decade below", element("FilterMS12", ""), 100.0, -0.64},
        {"MS12 low-pass three octaves above", element("FilterMS12", ""), 8000.0, -37.87},
        {"MS12 high-pass at cutoff", element("FilterMS12", "\"Mode\": \"HP\""), 1002.85, -3.29},
        {"MS12 high-pass a decade below", element("FilterMS12", "\"Mode\": \"HP\""), 100.0, -20.09},
        {"Ladder LP24 at cutoff", element("FilterLadder", ""), 1002.85, -11.83},
        {"Ladder LP24 a decade below", element("FilterLadder", ""), 100.0, -0.17},
        {"Ladder LP12 at cutoff", element("FilterLadder", "\"Mode\": \"LP12\""), 1002.85, -5.92},
        {"Ladder LP6 three octaves above", element("FilterLadder", "\"Mode\": \"LP6\""), 8000.0, -17.89},
        {"Ladder BP at cutoff", element("FilterLadder", "\"Mode\": \"BP\""), 1002.85, -3.08},
        {"Ladder HP a decade below", element("FilterLadder", "\"Mode\": \"HP\""), 100.0, -34.95},
        {"Ladder half resonance lifts the corner", element("FilterLadder", "\"Resonance\": 0.5"), 1002.85,
         1.20},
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
    // The notch itself: nothing of the tone is left at the cutoff.
    ToneSetup tone;
    tone.hz = 1002.85;
    EXPECT_LT(ElementHarness::gainAgainstBypass(
                  element("FilterStateVariable", "\"Low/High\": 0.5, \"Notch/Peak\": 0.0"), tone)
                  .left,
              -40.0);
}

// At full resonance the state-variable filter and the ladder ring on their own from the first
// block, on a voice whose sample is silent, near their cutoff and at a bounded level.
TEST(CharacterFilters, FullResonanceRingsFromTheFirstBlockAndStaysBounded)
{
    struct Case
    {
        const char* what;
        std::string element;
        float minimumPeak, maximumPeak;
    };
    const Case cases[] = {
        {"state-variable", element("FilterStateVariable", "\"Resonance\": 1.0"), 0.1f, 2.0f},
        {"ladder", element("FilterLadder", "\"Resonance\": 1.0"), 0.1f, 2.0f},
    };
    for (const Case& c : cases)
    {
        ToneSetup tone;
        tone.silent = true;
        ElementHarness h(tone);
        ASSERT_TRUE(h.load(c.element)) << c.what;
        h.note();
        h.renderSeconds(0.5);
        EXPECT_EQ(h.activeVoices(), 1) << c.what << ": the ringing keeps the voice alive";
        EXPECT_GT(Measure::peak(h.left(), 0, 64), 1e-4f) << c.what << " rings in the first block";
        const size_t end = h.frames(), begin = end - 9600;
        const float peak = Measure::peak(h.left(), begin, end);
        EXPECT_GT(peak, c.minimumPeak) << c.what;
        EXPECT_LT(peak, c.maximumPeak) << c.what;
        EXPECT_NEAR(Measure::frequency(h.left(), begin, end, h.rate()), 1002.85, 30.0) << c.what;
    }
}

// Above 85 % resonance the ladder's stages start from a seed of alternating signs.
TEST(CharacterFilters, LadderSeedsItsStagesNearFullResonance)
{
    std::unique_ptr<Module> m(deserialize(R"({ "Module": "FilterLadder", "Resonance": 0.95 })", nullptr));
    auto* ladder = dynamic_cast<FilterLadder*>(m.get());
    ASSERT_NE(ladder, nullptr);
    FakeVoice voice;
    FilterState state;
    ladder->init(&state, &voice, 1.0f / 48000.0f);
    float* none[config::busChannels] = {};
    int channels = 2;
    ladder->render(&state, none, 0, channels);
    const auto* s = state.get<LadderState>();
    for (const auto& c : s->channel)
    {
        EXPECT_NE(c.s[0], 0.0f);
        EXPECT_LE(std::fabs(c.s[0]), 6.0f * 0.1f * 0.1f);
        EXPECT_EQ(c.s[1], -c.s[0]);
        EXPECT_EQ(c.s[2], c.s[0]);
        EXPECT_EQ(c.s[3], -c.s[0]);
    }
}

// "Tweak" is a row and a destination of FilterMS12 but no part of its sound.
TEST(CharacterFilters, TweakLeavesTheClippedFilterAlone)
{
    ToneSetup tone;
    tone.channels = 2;
    const auto plain = ElementHarness::capture(element("FilterMS12", "\"Resonance\": 0.8"), tone, 0.05);
    const auto tweaked = ElementHarness::capture(
        element("FilterMS12",
                "\"Resonance\": 0.8, \"Tweak\": 1.0, \"ModRoutings\": [ { \"Module\": \"ModRouting\", "
                "\"Source\": \"Velocity\", \"Depth\": 1.0, \"Dest\": \"Tweak\" } ]"),
        tone, 0.05);
    EXPECT_EQ(plain.left, tweaked.left);
    EXPECT_EQ(plain.right, tweaked.right);
}

// The character filters filter the first two channels; a third passes as it came.
TEST(CharacterFilters, ChannelsPastTheSecondPassUnchanged)
{
    for (const char* type : {"FilterMS12", "FilterStateVariable", "FilterLadder"})
    {
        std::unique_ptr<Module> m(deserialize(element(type, "\"Resonance\": 0.5").c_str(), nullptr));
        auto* f = dynamic_cast<Filter*>(m.get());
        ASSERT_NE(f, nullptr) << type;
        FakeVoice voice;
        FilterState state;
        f->init(&state, &voice, 1.0f / 48000.0f);
        float data[3][64], third[64];
        float* channels[config::busChannels] = {data[0], data[1], data[2]};
        for (int i = 0; i < 64; ++i)
            data[0][i] = data[1][i] = data[2][i] = third[i] = 0.5f * static_cast<float>(std::sin(0.3 * i));
        int n = 3;
        f->render(&state, channels, 64, n);
        EXPECT_EQ(n, 3) << type;
        EXPECT_EQ(std::memcmp(data[2], third, sizeof third), 0) << type;
        EXPECT_NE(std::memcmp(data[1], third, sizeof third), 0) << type << " filters the second channel";
    }
}
