#include "filters/ElementHarness.h"

#include "audio/Mapping.h"
#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "filters/FilterEnvFollower.h"
#include "filters/FilterModWaveform.h"
#include "modulation/FakeVoice.h"
#include "state/InstrumentText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Control values agree within this.
constexpr float valueTolerance = 1e-4f;
constexpr float rate = 48000.0f;

std::vector<float> constant(int frames, float value, int channels = 1)
{
    return std::vector<float>(static_cast<size_t>(frames * channels), value);
}

// Two zones of one group, one per key range, each a constant level: two notes give two voices
// whose envelopes settle at different values.
std::string twoLevelInstrument(const std::string& filters)
{
    return R"({ "Module": "Instrument",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 8 } ],
  "Groups": [ { "Module": "Group", "Name": "Levels", "De-glitch Start": "Off", "Filters": [ )" +
           filters + R"( ],
    "Zones": [
      { "Module": "Zone", "Sample": "quiet.wav", "Root Key": 48, "Low Key": 0, "High Key": 59, "End": 24000 },
      { "Module": "Zone", "Sample": "loud.wav", "Root Key": 72, "Low Key": 60, "High Key": 127, "End": 24000 } ] } ] })";
}

std::unique_ptr<Filter> makeElement(const std::string& text)
{
    Module* m = deserialize(text.c_str(), nullptr);
    auto* f = dynamic_cast<Filter*>(m);
    if (f == nullptr)
        delete m;
    return std::unique_ptr<Filter>(f);
}

// Runs an element on a fake voice over blocks of one level, with the Dest slot set before each.
struct FollowerRun
{
    explicit FollowerRun(const std::string& text) : element(makeElement(text))
    {
        element->init(&state, &voice, 1.0f / rate);
    }
    void block(float level, float destSlot = 1.0f)
    {
        float data[2][64];
        float* channels[config::busChannels] = {data[0], data[1]};
        for (int i = 0; i < 64; ++i)
            data[0][i] = data[1][i] = i % 2 ? -level : level;
        state.slots()[2] = destSlot;
        int n = 2;
        element->render(&state, channels, 64, n);
    }
    std::unique_ptr<Filter> element;
    FakeVoice voice;
    FilterState state;
};
} // namespace

// The follower writes each voice's level into its event parameter and the loudest voice's into
// its controller, once per block, whichever voice renders first; the controller's integer form
// is its 0..127 value in the instrument and in the scripts' controller array.
TEST(EnvFollower, LoudestVoiceOfTheBlockOwnsTheController)
{
    for (bool loudFirst : {true, false})
    {
        ElementHarness h;
        h.addSample("quiet.wav", 1, constant(24000, 0.2f));
        h.addSample("loud.wav", 1, constant(24000, 0.8f));
        ASSERT_TRUE(h.loadInstrument(
            twoLevelInstrument(R"({ "Module": "FilterEnvFollower", "Attack": 0.0, "Output CC": 21 })")));
        int32_t scriptControllers[config::numControllerValues] = {};
        h.instrument->scriptControllers = scriptControllers;
        ScriptEvent* first = h.note(loudFirst ? 72 : 48);
        ScriptEvent* second = h.note(loudFirst ? 48 : 72);
        h.render(10);
        ScriptEvent* loud = loudFirst ? first : second;
        ScriptEvent* quiet = loudFirst ? second : first;
        EXPECT_NEAR(loud->eventParFloat[0], 0.8f, valueTolerance);
        EXPECT_NEAR(quiet->eventParFloat[0], 0.2f, valueTolerance);
        EXPECT_NEAR(h.instrument->controllers.floats[21], 0.8f, valueTolerance) << loudFirst;
        EXPECT_EQ(h.instrument->controllers.ints[21], static_cast<int>(0.8f * 127.999f));
        EXPECT_EQ(scriptControllers[21], h.instrument->controllers.ints[21]);
        h.instrument->scriptControllers = nullptr;
    }
}

// "Attack" and "Release" are time constants of e^(6.7·v - 7.8) s and e^(6.7·v - 5.5) s (about
// 12 ms and 0.12 s at the default 0.5), whatever the display shows: one time constant into a
// step the envelope has come 1 - 1/e of the way, within the block it steps by.
TEST(EnvFollower, FollowsWithTheTimeConstantsOfItsLaw)
{
    const double attack = std::exp(6.7 * 0.5 - 7.8), release = std::exp(6.7 * 0.5 - 5.5);
    const double blockSeconds = 64.0 / rate;
    FollowerRun run(R"({ "Module": "FilterEnvFollower" })");
    int blocks = 0;
    while (run.voice.eventParams[0] < 0.5f * (1.0f - std::exp(-1.0f)) && blocks < 1000)
    {
        run.block(0.5f);
        ++blocks;
    }
    EXPECT_NEAR(blocks * blockSeconds, attack, blockSeconds);
    for (int b = 0; b < 200; ++b)
        run.block(0.5f);
    EXPECT_NEAR(run.voice.eventParams[0], 0.5f, valueTolerance);
    blocks = 0;
    while (run.voice.eventParams[0] > 0.5f * std::exp(-1.0f) && blocks < 10000)
    {
        run.block(0.0f);
        ++blocks;
    }
    EXPECT_NEAR(blocks * blockSeconds, release, blockSeconds);
}

TEST(EnvFollower, MapsLevelsAndKeepsEveryValueFinite)
{
    // Peak of silence converges to the 1e-8 floor; over a 60 dB range that is 0.
    {
        FollowerRun linear(R"({ "Module": "FilterEnvFollower", "Attack": 0.0, "Release": 0.0 })");
        FollowerRun ranged(
            R"({ "Module": "FilterEnvFollower", "Attack": 0.0, "Release": 0.0, "Range": 60 })");
        for (int b = 0; b < 50; ++b)
        {
            linear.block(0.0f);
            ranged.block(0.0f);
        }
        EXPECT_NEAR(linear.voice.eventParams[0], 1e-8f, 1e-10f);
        EXPECT_EQ(ranged.voice.eventParams[0], 0.0f);
    }
    // Over a range, -r dB is 0 and 0 dB is 1: -20 dB over 40 dB is halfway.
    {
        FollowerRun ranged(R"({ "Module": "FilterEnvFollower", "Attack": 0.0, "Range": 40 })");
        ranged.block(0.1f);
        EXPECT_NEAR(ranged.voice.eventParams[0], 0.5f, 1e-3f);
    }
    // RMS of a full-scale square is 1.414 · its level.
    {
        FollowerRun rms(
            R"({ "Module": "FilterEnvFollower", "Attack": 0.0, "Mode": "RMS", "Dest": "Event Param 2" })");
        rms.block(0.5f);
        EXPECT_NEAR(rms.voice.eventParams[2], 0.707f, 1e-3f);
    }
    // "Mod Input" writes what the routings put into "Dest", 1 without any.
    {
        FollowerRun input(
            R"({ "Module": "FilterEnvFollower", "Mode": "Mod Input", "Dest": "Event Param 3" })");
        input.block(0.3f);
        EXPECT_EQ(input.voice.eventParams[3], 1.0f);
        input.block(0.3f, 0.25f);
        EXPECT_EQ(input.voice.eventParams[3], 0.25f);
    }
    // Routings can drive "Dest" to 0, below, past any range or to no number at all. Over a range
    // the log of such a value used to reach the event parameter as infinity or no number; now a
    // level that is not above 0 maps to 0 there, and in any mode a value that is not a finite
    // number comes out as 0.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* text;
        bool ranged;
    } modes[] = {
        {R"({ "Module": "FilterEnvFollower", "Mode": "Mod Input", "Range": 60 })", true},
        {R"({ "Module": "FilterEnvFollower", "Attack": 0.0, "Range": 60 })", true},
        {R"({ "Module": "FilterEnvFollower", "Mode": "Mod Input" })", false},
    };
    for (const auto& m : modes)
        for (float slot : {0.0f, -1.0f, -inf, inf, nan})
        {
            FollowerRun run(m.text);
            run.voice.eventParams[0] = 7.0f;
            run.block(0.5f, slot);
            const float v = run.voice.eventParams[0];
            EXPECT_TRUE(std::isfinite(v)) << m.text << " slot " << slot;
            if (!std::isfinite(slot) || (m.ranged && slot <= 0.0f))
            {
                EXPECT_EQ(v, 0.0f) << m.text << " slot " << slot;
            }
        }
}

// The voice's own writes of event parameters and controllers never make an out-of-range
// integer: they saturate, and a value that is no number is stored as 0.
TEST(EnvFollower, VoiceWritesSaturateTheIntegerForms)
{
    ElementHarness h;
    ASSERT_TRUE(h.load(""));
    ScriptEvent* e = h.note();
    Voice* voice = h.pool.getVoicePool()->activeVoices();
    ASSERT_NE(voice, nullptr);
    voice->setModSource(-1, 1e30f);
    EXPECT_EQ(e->eventParInt[0], static_cast<int32_t>(2.0e9f));
    voice->setModSource(-2, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(e->eventParFloat[1], 0.0f);
    EXPECT_EQ(e->eventParInt[1], 0);
    voice->setModSource(7, 1.0f);
    EXPECT_EQ(h.instrument->controllers.ints[7], 127);
    voice->setModSource(7, -1e30f);
    EXPECT_EQ(h.instrument->controllers.ints[7], static_cast<int32_t>(-2.0e9f));
}

namespace
{
// A control sample of ramp values (frame / 1000, channel 2 negated) in mapping 1, which covers
// every key; or two constant zones split at key 60.
std::string controlInstrument(const std::string& element, bool split = false)
{
    const std::string zones =
        split ? R"({ "Module": "Zone", "Sample": "low.wav", "Low Key": 0, "High Key": 59, "End": 4800 },
                   { "Module": "Zone", "Sample": "high.wav", "Low Key": 60, "High Key": 127, "End": 4800 })"
              : R"({ "Module": "Zone", "Sample": "ramp.wav", "End": 48000 })";
    return R"({ "Module": "Instrument",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 8 } ],
  "Groups": [ { "Module": "Group", "Name": "Tone", "Filters": [ )" +
           element + R"( ],
    "Zones": [ { "Module": "Zone", "Sample": "tone.wav", "Root Key": 60, "End": 24000 } ] } ],
  "Mappings": [ { "Module": "Mapping", "Name": "Control", "Zones": [ )" +
           zones + R"( ] } ] })";
}

struct ControlRig : ElementHarness
{
    explicit ControlRig(int channels = 1)
    {
        std::vector<float> ramp(static_cast<size_t>(48000 * channels));
        for (int i = 0; i < 48000; ++i)
            for (int c = 0; c < channels; ++c)
                ramp[static_cast<size_t>(i * channels + c)] =
                    (c == 0 ? 1.0f : -1.0f) * static_cast<float>(i) / 1000.0f;
        addSample("ramp.wav", channels, ramp);
        addSample("low.wav", 1, constant(4800, 0.25f));
        addSample("high.wav", 1, constant(4800, 0.75f));
    }
    StreamBuffer* region(const char* path)
    {
        for (int z = 0; instrument->getMapping(0)->zoneAt(z) != nullptr; ++z)
        {
            Zone* zone = instrument->getMapping(0)->zoneAt(z);
            if (zone->samplePath != nullptr && std::string(zone->samplePath) == path)
                return zone->sampleRef.sample->firstRegion();
        }
        return nullptr;
    }
};
} // namespace

// "Speed" 0.5 steps one sample frame per output frame at equal rates (with "Keytrack" Off):
// each block's value is the sample's at the block's first frame. "Speed" 0 holds the start.
TEST(ModWaveform, PlaysTheControlSampleBlockByBlock)
{
    struct Case
    {
        const char* what;
        std::string element;
        double framesPerBlock; // of the sample
        double start;          // sample frame of the first block
    };
    const Case cases[] = {
        {"one frame per frame", R"({ "Module": "FilterModWaveform", "Keytrack": "Off" })", 64.0, 0.0},
        {"tempo track changes nothing",
         R"({ "Module": "FilterModWaveform", "Keytrack": "Off", "Tempo Track": "On" })", 64.0, 0.0},
        {"four times as fast", R"({ "Module": "FilterModWaveform", "Keytrack": "Off", "Speed": 1.0 })", 256.0,
         0.0},
        {"held at its start",
         R"({ "Module": "FilterModWaveform", "Keytrack": "Off", "Speed": 0.0, "Start Pos": 0.5 })", 0.0,
         0.5 * 47999.0},
        // With "Keytrack" the step follows "Key" + 60 against the zone's root key (60): an octave
        // up at "Key" 12, whatever key is played.
        {"keytracked an octave up", R"({ "Module": "FilterModWaveform", "Key": 12 })", 128.0, 0.0},
    };
    for (const Case& c : cases)
    {
        ControlRig rig;
        ASSERT_TRUE(rig.loadInstrument(controlInstrument(c.element))) << c.what;
        ScriptEvent* e = rig.note(60);
        for (int b = 0; b < 20; ++b)
        {
            rig.render(1);
            const double frame = c.start + b * c.framesPerBlock;
            EXPECT_NEAR(e->eventParFloat[0], frame / 1000.0, 1e-3) << c.what << " block " << b;
        }
    }
}

TEST(ModWaveform, StereoSampleDrivesTwoEventParameters)
{
    ControlRig rig(2);
    ASSERT_TRUE(
        rig.loadInstrument(controlInstrument(R"({ "Module": "FilterModWaveform", "Keytrack": "Off" })")));
    ScriptEvent* e = rig.note(60);
    rig.render(5);
    EXPECT_NEAR(e->eventParFloat[0], 4 * 64 / 1000.0f, valueTolerance);
    EXPECT_NEAR(e->eventParFloat[1], -4 * 64 / 1000.0f, valueTolerance);
}

// "Key" -1, its default, looks the zone up one key below the played key.
TEST(ModWaveform, KeyShiftsTheZoneLookup)
{
    const struct
    {
        int key, played;
        float value;
    } cases[] = {{-1, 60, 0.25f}, {0, 60, 0.75f}, {-1, 61, 0.75f}, {5, 55, 0.75f}};
    for (const auto& c : cases)
    {
        ControlRig rig;
        ASSERT_TRUE(rig.loadInstrument(controlInstrument(
            R"({ "Module": "FilterModWaveform", "Key": )" + std::to_string(c.key) + " }", true)));
        ScriptEvent* e = rig.note(c.played);
        rig.render(2);
        EXPECT_NEAR(e->eventParFloat[0], c.value, valueTolerance) << c.key << " " << c.played;
    }
}

// A mapping number outside the instrument's mappings (on either side; the text reader keeps
// "Mapping" at 1 or more, path access and scripts may not) leaves the element idle. The
// region's readers count rises by one only for a voice that reads it and falls back by one
// only for that voice.
TEST(ModWaveform, IdleForMissingMappingsAndCountsItsReaders)
{
    for (int mapping : {1, 2, 0, -5})
    {
        ControlRig rig;
        ASSERT_TRUE(rig.loadInstrument(controlInstrument(R"({ "Module": "FilterModWaveform" })")));
        rig.element(0)->setInt(FilterModWaveform::RowMapping, mapping);
        StreamBuffer* region = rig.region("ramp.wav");
        ASSERT_NE(region, nullptr);
        const int before = region->readers.load();
        ScriptEvent* e = rig.note(60);
        e->eventParFloat[0] = 0.5f;
        rig.render(4);
        EXPECT_EQ(region->readers.load(), before + (mapping == 1 ? 1 : 0)) << mapping;
        if (mapping != 1)
        {
            EXPECT_EQ(e->eventParFloat[0], 0.5f) << mapping << " leaves the parameter alone";
        }
        rig.release(e);
        rig.render(40);
        EXPECT_EQ(rig.activeVoices(), 0) << mapping;
        EXPECT_EQ(region->readers.load(), before) << mapping;
    }
}

// The control waveform keeps its voice sounding after the voice's own sample has ended.
TEST(ModWaveform, KeepsTheVoiceSounding)
{
    ControlRig rig;
    ASSERT_TRUE(
        rig.loadInstrument(controlInstrument(R"({ "Module": "FilterModWaveform", "Keytrack": "Off" })")));
    ScriptEvent* e = rig.note(60);
    rig.renderSeconds(0.75); // the voice's sample lasts 0.5 s
    EXPECT_EQ(rig.activeVoices(), 1);
    EXPECT_NEAR(e->eventParFloat[0], (rig.frames() - 64) / 1000.0f, 1e-2f);
}

// Each place that starts a zone counts the start in the zone's change counter: its high 16 bits
// count the starts, its low ones hold key · 256 + velocity of the latest. A zone played all day
// passes 32,768 starts, where the count reaches the int's sign bit, and 65,536, where it comes
// back to 0: the group's own zone, the sample oscillator's and the control waveform's zones each
// count on through both.
TEST(ZoneStarts, CountOnPastTheWrapWhereverAZoneStarts)
{
    constexpr int32_t latest = 60 * 256 + 100;
    const struct
    {
        const char* what;
        uint32_t before, after;
    } cases[] = {
        {"first start", 0u, 0x00010000u + latest},
        {"last positive count", 0x7FFE0005u, 0x7FFF0000u + latest},
        {"into the sign bit", 0x7FFF1234u, 0x80000000u + latest},
        {"on from there", 0x80000007u, 0x80010000u + latest},
        {"back to 0", 0xFFFF00FFu, 0x00000000u + latest},
    };
    for (const auto& c : cases)
    {
        ControlRig rig;
        rig.addSample("osc.wav", 1, constant(4800, 0.5f));
        ASSERT_TRUE(rig.loadInstrument(R"({ "Module": "Instrument",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 8 } ],
  "Groups": [ { "Module": "Group", "Name": "Tone", "Filters": [
      { "Module": "FilterSampleOsc", "Mapping": 1 }, { "Module": "FilterModWaveform", "Mapping": 2, "Key": 0 } ],
    "Zones": [ { "Module": "Zone", "Sample": "tone.wav", "Root Key": 60, "End": 24000 } ] } ],
  "Mappings": [
    { "Module": "Mapping", "Name": "Osc", "Zones": [ { "Module": "Zone", "Sample": "osc.wav", "End": 4800 } ] },
    { "Module": "Mapping", "Name": "Control", "Zones": [ { "Module": "Zone", "Sample": "ramp.wav", "End": 48000 } ] } ] })"))
            << c.what;
        Zone* zones[] = {rig.group(0)->zoneAt(0), rig.instrument->getMapping(0)->zoneAt(0),
                         rig.instrument->getMapping(1)->zoneAt(0)};
        for (Zone* z : zones)
            z->changeCounter = static_cast<int32_t>(c.before);
        rig.note(60, 100);
        rig.render(1);
        const char* places[] = {"group", "sample oscillator", "control waveform"};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(zones[i]->changeCounter, static_cast<int32_t>(c.after)) << c.what << ", " << places[i];
    }
}
