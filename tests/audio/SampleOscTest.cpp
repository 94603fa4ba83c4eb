#include "filters/ElementHarness.h"

#include "audio/FilterSampleOsc.h"
#include "audio/Mapping.h"
#include "audio/SampleFixture.h"
#include "audio/Zone.h"
#include "scripting/UIControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// The sample oscillator plays a zone of another mapping inside a voice. The voice itself plays a
// short silent sample, so what comes out is the oscillator at half its level per side (the voice's
// fade gain and centre pan law).
namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr double voiceLaw = 0.5;

// A sine of `hz` at 0.8 whose amplitude rises from 0 to full over the sample when `ramp`.
std::vector<float> tone(double hz, double sampleRate, int frames, bool ramp, int channels = 1,
                        double hz2 = 0.0)
{
    std::vector<float> v(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const double f = c == 1 && hz2 > 0.0 ? hz2 : hz;
            const double envelope = ramp ? static_cast<double>(i) / frames : 1.0;
            v[static_cast<size_t>(i * channels + c)] =
                static_cast<float>(0.8 * envelope * std::sin(2.0 * pi * f * i / sampleRate));
        }
    return v;
}

struct OscRig
{
    ElementHarness h;

    explicit OscRig() : h(silentSetup()) {}
    static ToneSetup silentSetup()
    {
        ToneSetup t;
        t.silent = true;
        t.instrumentRows = R"("Mappings": [ { "Module": "Mapping", "Name": "Osc", "Zones": [
            { "Module": "Zone", "Sample": "osc.wav", "Root Key": 60, "Low Key": 36, "High Key": 96, "End": 48000 },
            { "Module": "Zone", "Sample": "wide.wav", "Root Key": 60, "Low Key": 20, "High Key": 21, "End": 4800 },
            { "Module": "Zone", "Sample": "missing.wav", "Root Key": 60, "Low Key": 22, "High Key": 22, "End": 4800 }
        ] } ])";
        return t;
    }

    // The other mapping's zones link to their samples like the group's.
    bool load(const std::string& element, const std::vector<float>& osc, float sampleRate = 48000.0f,
              int channels = 1)
    {
        SampleFixture::defineFloat(*h.server, "osc.wav", sampleRate, channels, osc);
        SampleFixture::defineFloat(*h.server, "wide.wav", 48000.0f, 3, std::vector<float>(3 * 4800, 0.5f));
        if (!h.load(element))
            return false;
        for (int m = 0; m < h.instrument->mappingCount(); ++m)
            for (int z = 0; h.instrument->getMapping(m)->zoneAt(z) != nullptr; ++z)
                h.pool.attachZone(*h.instrument->getMapping(m)->zoneAt(z));
        h.pool.updatePreload();
        if (!h.server->waitIdle())
            return false;
        h.instrument->initAudio(&h.context);
        return true;
    }

    const std::vector<float>& play(int key, double seconds)
    {
        h.note(key);
        h.renderSeconds(seconds);
        return h.left();
    }
};

std::string sampleOsc(const std::string& rows = "")
{
    return R"({ "Module": "FilterSampleOsc")" + (rows.empty() ? std::string() : ", " + rows) + " }";
}

double levelAt(const std::vector<float>& x, double seconds)
{
    return Measure::rms(x, static_cast<size_t>(seconds * rate),
                        static_cast<size_t>((seconds + 0.02) * rate)) *
           std::sqrt(2.0) / voiceLaw;
}
} // namespace

// With "Tune" 0.5 and Keytrack at the zone's root key the sample plays at its own rate whatever
// the engine's: a 500 Hz tone recorded at 24 kHz still sounds at 500 Hz. "Key Shift" and the key
// move it by equal temperament; without Keytrack the key does not.
TEST(SampleOsc, PlaysAtTheSamplesOwnRate)
{
    const struct
    {
        float sampleRate;
        int key;
        const char* rows;
        double hz;
    } cases[] = {
        {48000.0f, 60, "", 500.0},
        {24000.0f, 60, "", 500.0},
        {96000.0f, 60, "", 500.0},
        {48000.0f, 72, "", 1000.0},
        {48000.0f, 60, R"("Key Shift": -12)", 250.0},
        {48000.0f, 72, R"("Keytrack": "Off")", 500.0},
        {48000.0f, 60, R"("Tune": 0.6666667)", 1000.0},
    };
    for (const auto& c : cases)
    {
        OscRig rig;
        const int frames = static_cast<int>(c.sampleRate);
        ASSERT_TRUE(rig.load(sampleOsc(c.rows), tone(500.0, c.sampleRate, frames, false), c.sampleRate));
        const auto& out = rig.play(c.key, 0.3);
        EXPECT_NEAR(Measure::frequency(out, 2400, out.size(), rate) / c.hz, 1.0, 1e-3)
            << c.sampleRate << " " << c.key << " " << c.rows;
        EXPECT_NEAR(Measure::toneAmplitude(out, 2400, out.size(), c.hz, rate) / voiceLaw, 0.8, 0.01)
            << c.sampleRate << " " << c.key << " " << c.rows;
    }
}

// "Mix" 0.5 with a zone gain of 1 gives a level of 0.25: the level is the square of "Mix" times
// the zone's gain (the neutral value of the Mix slot), so a zone at -6 dB plays 12 dB down.
TEST(SampleOsc, MixAndZoneGain)
{
    for (double volume : {0.0, -6.0206})
    {
        OscRig rig;
        ASSERT_TRUE(rig.load(sampleOsc(R"("Mix": 0.5)"), tone(500.0, rate, 48000, false)));
        rig.h.instrument->getMapping(0)->zoneAt(0)->setDouble(Zone::RowVolume, volume);
        const auto& out = rig.play(60, 0.2);
        EXPECT_NEAR(Measure::toneAmplitude(out, 2400, out.size(), 500.0, rate) / voiceLaw,
                    0.8 * std::pow(0.5 * std::pow(10.0, volume / 20.0), 2.0), 0.004)
            << volume;
    }
}

// A stereo sample in a mono voice makes the voice stereo: its left channel to the left, its right
// to the right.
TEST(SampleOsc, StereoSampleMakesAMonoVoiceStereo)
{
    OscRig rig;
    ASSERT_TRUE(rig.load(sampleOsc(), tone(500.0, rate, 48000, false, 2, 700.0), 48000.0f, 2));
    rig.play(60, 0.2);
    const auto& l = rig.h.left();
    const auto& r = rig.h.right();
    EXPECT_NEAR(Measure::toneAmplitude(l, 2400, l.size(), 500.0, rate) / voiceLaw, 0.8, 0.01);
    EXPECT_NEAR(Measure::toneAmplitude(r, 2400, r.size(), 700.0, rate) / voiceLaw, 0.8, 0.01);
    EXPECT_LT(Measure::toneAmplitude(l, 2400, l.size(), 700.0, rate), 1e-3);
    EXPECT_LT(Measure::toneAmplitude(r, 2400, r.size(), 500.0, rate), 1e-3);
}

// In grain mode "Sample Speed" 0.5 stops the grains' motion: they repeat the same spot, so on a
// sample whose level rises from 0 to full the level stays where "Sample Pos" put it. At speed 100%
// the grains move through the sample as plain playback does. "Sample Pos" counts once: grains
// from the middle play the middle, as plain playback from there does.
TEST(SampleOsc, GrainsFreezeAndMoveFromTheirPosition)
{
    const auto ramp = tone(1000.0, rate, 48000, true);
    auto levels = [&](const std::string& rows)
    {
        OscRig rig;
        EXPECT_TRUE(rig.load(sampleOsc(rows), ramp));
        const auto& out = rig.play(60, 0.45);
        return std::vector<double>{levelAt(out, 0.05), levelAt(out, 0.2), levelAt(out, 0.4)};
    };
    const auto plain = levels(R"("Sample Pos": 0.5)");
    EXPECT_NEAR(plain[0], 0.8 * 0.55, 0.02);
    EXPECT_NEAR(plain[2], 0.8 * 0.9, 0.02);

    const auto frozen =
        levels(R"("Sample Pos": 0.5, "Grain Mode": "On", "Sample Speed": 0.5, "Grain Size": 0.5)");
    for (double level : frozen)
        EXPECT_NEAR(level, 0.8 * 0.5, 0.04);

    const auto moving = levels(R"("Sample Pos": 0.5, "Grain Mode": "On", "Grain Size": 0.5)");
    for (size_t i = 0; i < moving.size(); ++i)
        EXPECT_NEAR(moving[i], plain[i], 0.05) << i;

    // A routing to "Sample Pos" moves the frozen grains: 0.25 plus a quarter from the routing.
    const auto routed =
        levels(R"("Sample Pos": 0.25, "Grain Mode": "On", "Sample Speed": 0.5, "Grain Size": 0.5,
        "ModRoutings": [ { "Module": "ModRouting", "Source": "Constant", "Depth": 0.5, "Dest": "Sample Pos" } ])");
    for (double level : routed)
        EXPECT_NEAR(level, 0.8 * 0.5, 0.04);
}

// Nothing to play is silence, never a crash: a mapping index beyond the list or below it, a key
// with no zone, a zone whose sample is missing (and so has no preload region), a sample of more
// than two channels.
TEST(SampleOsc, SilentWithoutSomethingToPlay)
{
    const struct
    {
        const char* what;
        const char* rows;
        int key;
        int setMapping;
    } cases[] = {
        {"mapping beyond the list", R"("Mapping": 2)", 60, 0},
        {"mapping 0 set by path", "", 60, 0 + 1000},
        {"negative mapping set by path", "", 60, -5 + 1000},
        {"no zone for the key", "", 10, 0},
        {"sample missing", "", 22, 0},
        {"three channels", "", 20, 0},
    };
    for (const auto& c : cases)
    {
        OscRig rig;
        ASSERT_TRUE(rig.load(sampleOsc(c.rows), tone(500.0, rate, 48000, false))) << c.what;
        if (c.setMapping != 0)
            rig.h.element(0)->setInt(FilterSampleOsc::RowMapping, c.setMapping - 1000);
        const auto& out = rig.play(c.key, 0.05);
        EXPECT_EQ(Measure::peak(out, 0, out.size()), 0.0f) << c.what;
        EXPECT_EQ(rig.h.activeVoices(), 0) << c.what;
    }
}

// An attached meter shows where the newest voice reads, as a share of the sample, and rests at 0
// once no voice plays. The 1 s sample at its own rate has been read a quarter of the way after
// 187 blocks (just under a quarter of a second); from the middle three quarters; an octave up
// half. Frozen grains hold their place. A start that a routing puts beyond the end shows the end.
TEST(SampleOsc, MeterShowsWhereTheNewestVoiceReads)
{
    const struct
    {
        const char* rows;
        int key;
        int blocks;
        double position;
        double tolerance;
    } cases[] = {
        {"", 60, 187, 0.25, 64.0 / 48000.0},
        {R"("Sample Pos": 0.5)", 60, 187, 0.75, 64.0 / 48000.0},
        {"", 72, 187, 0.5, 128.0 / 48000.0},
        {R"("Sample Pos": 0.5, "Grain Mode": "On", "Sample Speed": 0.5, "Grain Size": 0.3)", 60, 187, 0.5,
         0.01},
        {R"("Sample Pos": 1.0, "ModRoutings": [ { "Module": "ModRouting", "Source": "Constant", "Depth": 1.0, "Dest": "Sample Pos" } ])",
         60, 1, 1.0, 0.0},
    };
    for (const auto& c : cases)
    {
        OscRig rig;
        ASSERT_TRUE(rig.load(sampleOsc(c.rows), tone(500.0, rate, 48000, false))) << c.rows;
        UIControl meter(nullptr, 0, nullptr);
        meter.kind = UIControl::LevelMeter;
        meter.setMeterValueCount(1);
        meter.setMeterModule(rig.h.element(0));
        int count = 0;
        double* shown = meter.levelValues(count);
        ASSERT_EQ(count, 1);
        shown[0] = -1.0;
        ScriptEvent* note = rig.h.note(c.key);
        rig.h.render(c.blocks);
        EXPECT_NEAR(shown[0], c.position, c.tolerance) << c.rows << " key " << c.key;

        rig.h.release(note);
        for (int b = 0; b < 200 && rig.h.activeVoices() > 0; ++b)
            rig.h.render(1);
        ASSERT_EQ(rig.h.activeVoices(), 0) << c.rows;
        EXPECT_EQ(shown[0], 0.0) << c.rows << " key " << c.key;
    }
}
