// The facade over the demo content the build generates: its host-facing parameters, and the
// whole demo song rendered offline without an allocation on the audio thread.

#include "VEPub.h"
#include "demo/DemoFiles.h"
#include "state/Log.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using VombrixEngine::VEParameter;
using VombrixEngine::VEPub;

namespace
{
void quiet(const char*) {}

struct QuietLog
{
    QuietLog() { setLogSink(quiet); }
    ~QuietLog() { setLogSink(nullptr); }
};

bool openDemo(VEPub& pub)
{
    if (!pub.initialiseFromBlobFile((demofiles::dir() / "demo.blob").string()))
        return false;
    const auto names = pub.getInstrumentNames();
    return !names.empty() && pub.loadInstrument(names.front());
}

// The keys the product's editor binds to, in declaration order.
std::vector<std::string> editorKeys()
{
    std::vector<std::string> keys = {"kit",    "character", "characteramount", "special",   "filter",
                                     "reverb", "phrase",    "pitchwheel",      "modhwheel", "latch",
                                     "speed",  "swing",     "volume",          "style"};
    for (const char* family : {"volume", "tune", "decay", "mute", "solo"})
        for (int n = 1; n <= 16; ++n)
            keys.push_back(family + std::to_string(n));
    keys.push_back("phraseinque");
    for (int n = 1; n <= 16; ++n)
        keys.push_back("solostate" + std::to_string(n));
    return keys;
}
} // namespace

TEST(VEPubDemo, EveryEditorKeyIsAHostParameterInOrder)
{
    QuietLog log;
    VEPub pub;
    ASSERT_TRUE(openDemo(pub));
    const std::vector<std::string> keys = editorKeys();
    const auto& params = pub.getParamsByIndex();
    ASSERT_EQ(params.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const VEParameter* p = params.at(static_cast<int>(i));
        EXPECT_EQ(p->getKey(), keys[i]);
        EXPECT_EQ(p->getName(), keys[i]) << "the controls carry no display text";
        EXPECT_EQ(pub.getParamsByKey().at(keys[i]), p);
        EXPECT_FALSE(std::isnan(p->getValue()));
    }
}

TEST(VEPubDemo, ParameterPresentation)
{
    QuietLog log;
    VEPub pub;
    ASSERT_TRUE(openDemo(pub));
    struct Case
    {
        const char* key;
        float min, max;
        int resolution;
        std::vector<std::string> steps;
        const char* unit;
        int persistence;
        const char* text; // at the current value
    };
    const std::vector<std::string> none;
    const std::vector<std::string> offOn = {"Off", "On"};
    const Case cases[] = {
        {"speed", 0, 2, 3, {"Half", "Normal", "Double"}, "", 7, "Normal"},
        {"latch", 0, 1, 2, offOn, "", 7, "Off"},
        {"mute7", 0, 1, 2, offOn, "", 7, "Off"},
        {"solo16", 0, 1, 2, offOn, "", 7, "Off"},
        // Set by the script alone: neither the host nor presets store it.
        {"solostate3", 0, 1, 2, offOn, "", 0, "On"},
        {"volume", 0, 100, 0, none, "", 7, "63.0"},
        {"volume4", 0, 100, 0, none, "", 7, "50.0"},
        {"tune2", -12, 12, 0, none, "semi", 7, "0.00 semi"},
        {"decay9", 0, 100, 0, none, "", 7, "100.0"},
        {"reverb", 0, 100, 0, none, "%", 7, "0 %"},
        {"swing", 0, 100, 0, none, "%", 7, "0 %"},
        {"phrase", -1, 23, 0, none, "", 7, "-1"},
        {"phraseinque", -1, 23, 0, none, "", 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        const VEParameter* p = pub.getParamsByKey().at(c.key);
        EXPECT_FLOAT_EQ(p->getMinValue(), c.min);
        EXPECT_FLOAT_EQ(p->getMaxValue(), c.max);
        EXPECT_EQ(p->getResolution(), c.resolution);
        EXPECT_EQ(p->getStepNames(), c.steps);
        EXPECT_EQ(p->getUnit(), c.unit);
        EXPECT_EQ(p->getPersistence(), c.persistence);
        EXPECT_EQ(p->isAutomatable(), (c.persistence & 1) != 0);
        EXPECT_EQ(p->getDefaultCC(), -1);
        if (c.text != nullptr)
        {
            EXPECT_EQ(p->getText(), c.text);
        }
    }
}

// In real-time mode the stream thread loads what the voices ask for; in offline mode the
// render thread loads it itself, which is the one place where it may allocate.
TEST(VEPubDemo, TheDemoSongRendersWithoutAllocating)
{
    QuietLog log;
    VEPub pub;
    ASSERT_TRUE(openDemo(pub));
    const demofiles::Smf smf = demofiles::parseSmf(demofiles::read(demofiles::dir() / "demo.mid"));
    ASSERT_TRUE(smf.wellFormed);
    constexpr double rate = 48000.0;
    const double tempo = smf.tempo > 0 ? 60e6 / smf.tempo : 120.0;
    const double framesPerTick = rate * 60.0 / tempo / smf.division;
    pub.startStreamingSampleData(true);
    pub.setSampleRate(static_cast<float>(rate));
    float left[64], right[64];
    float* outs[] = {left, right};
    const int counts[] = {2, 0};
    pub.setAudioOutputBuffers(outs, counts);
    pub.startAudio();

    const int64_t frames = std::llround(smf.events.back().tick * framesPerTick) + 48000;
    size_t next = 0;
    float loudest = 0.0f;
    VEPub::TransportInfo t;
    t.tempo = tempo;
    t.playing = true;
    AllocationScope scope;
    for (int64_t start = 0; start < frames; start += 512)
    {
        pub.setOfflineRenderingMode(false);
        t.songPosition = start / (rate * 60.0 / tempo);
        pub.syncToHostTransport(t);
        for (int64_t from = start; from < start + 512;)
        {
            while (next < smf.events.size() && std::llround(smf.events[next].tick * framesPerTick) <= from)
            {
                const auto& e = smf.events[next++];
                pub.receiveMidi(e.status, e.data1, e.data2, 0.0f);
            }
            int64_t until = start + 512;
            if (next < smf.events.size())
                until = std::min<int64_t>(until, std::llround(smf.events[next].tick * framesPerTick));
            const int n = static_cast<int>(std::min<int64_t>(64, until - from));
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
            pub.renderVoices(0, n);
            pub.renderEffects(n);
            for (int i = 0; i < n; ++i)
                loudest = std::max({loudest, std::abs(left[i]), std::abs(right[i])});
            from += n;
        }
    }
    EXPECT_EQ(scope.count(), 0);
    EXPECT_GT(loudest, 0.05f);
}
