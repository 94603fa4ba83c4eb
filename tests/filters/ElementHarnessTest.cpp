#include "filters/ElementHarness.h"

#include <gtest/gtest.h>

#include <cmath>

// The harness's own measurements first: every element test leans on them.
TEST(ElementHarness, MeasuresWhatAMeterWouldShow)
{
    const double rate = 48000.0;
    std::vector<float> x(4800, 0.0f);
    for (size_t i = 1200; i < x.size(); ++i)
        x[i] = 0.3f * static_cast<float>(
                          std::sin(2.0 * 3.14159265358979 * 1234.5 * static_cast<double>(i - 1200) / rate));
    EXPECT_NEAR(Measure::toneAmplitude(x, 1200, 4800, 1234.5, rate), 0.3, 1e-3);
    EXPECT_LT(Measure::toneAmplitude(x, 1200, 4800, 3000.0, rate), 1e-3);
    EXPECT_NEAR(Measure::rms(x, 1200, 4800), 0.3 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(Measure::peak(x, 0, 4800), 0.3f, 1e-3f);
    EXPECT_EQ(Measure::onsetFrame(x, 0.01f), 1201);
    EXPECT_NEAR(Measure::levelAt(x, 0.05, rate), 0.3 / std::sqrt(2.0), 2e-3);
    EXPECT_NEAR(Measure::frequency(x, 1200, 4800, rate), 1234.5, 0.5);
    EXPECT_NEAR(Measure::dB(2.0), 6.0206, 1e-4);
}

// A voice plays the sine through the chain at half its level per side (the centre pan law and
// the fade gain), and a bypassed element leaves that render exactly as it is without one.
TEST(ElementHarness, PlaysTheToneThroughTheChain)
{
    ToneSetup tone;
    tone.hz = 750.0;
    const auto plain = ElementHarness::capture("", tone, 0.1);
    ASSERT_EQ(plain.left.size(), 4800u);
    EXPECT_NEAR(Measure::toneAmplitude(plain.left, 1000, 4800, 750.0, 48000.0), 0.25, 1e-3);
    EXPECT_NEAR(Measure::toneAmplitude(plain.right, 1000, 4800, 750.0, 48000.0), 0.25, 1e-3);

    const char* probe = R"({ "Module": "FilterTestProbe", "Level": 1.0 })";
    const auto bypassed = ElementHarness::capture(probe, tone, 0.1, true);
    EXPECT_EQ(bypassed.left, plain.left);
    EXPECT_EQ(bypassed.right, plain.right);
    const auto gain = ElementHarness::gainAgainstBypass(probe, tone);
    EXPECT_NEAR(gain.left, 12.04, 0.01);
    EXPECT_NEAR(gain.right, 12.04, 0.01);
}

// Elements that make their own sound play over a short silent sample; without one the voice
// ends as soon as its sample has.
TEST(ElementHarness, SilentSampleVoiceEndsWithoutAGenerator)
{
    ToneSetup tone;
    tone.silent = true;
    ElementHarness h(tone);
    ASSERT_TRUE(h.load(""));
    h.note();
    EXPECT_EQ(h.activeVoices(), 1);
    h.render(4);
    EXPECT_EQ(h.activeVoices(), 0);
    EXPECT_EQ(Measure::peak(h.left(), 0, h.frames()), 0.0f);
}

// Rendering in shorter spans and into several outputs: the second output stays silent while
// the group plays into the first.
TEST(ElementHarness, RendersInSpansIntoSeveralOutputs)
{
    ToneSetup tone;
    tone.outputs = 2;
    ElementHarness h(tone);
    ASSERT_TRUE(h.load(""));
    h.note();
    h.render(20, 32);
    EXPECT_EQ(h.frames(), 20u * 64u);
    EXPECT_NEAR(Measure::toneAmplitude(h.out(0, 0), 200, 1280, 1000.0, 48000.0), 0.25, 2e-3);
    EXPECT_EQ(Measure::peak(h.out(0, 1), 0, h.frames()), 0.0f);
    EXPECT_EQ(Measure::peak(h.out(1, 1), 0, h.frames()), 0.0f);
}
