// The runtime with sounding voices: notes start voices through the instrument, fades reach
// the voices, and a released note's event returns to the pool when its last voice ends.
#include "audio/VoiceRig.h"
#include "scripting/RuntimeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// Level of one 64-frame block of the captured left channel.
float blockPeak(const VoiceRig& rig, int block)
{
    float peak = 0.0f;
    for (int i = block * VoiceRig::block; i < (block + 1) * VoiceRig::block; ++i)
        peak = std::max(peak, std::fabs(rig.capturedLeft[static_cast<size_t>(i)]));
    return peak;
}

// One group of one zone playing a second of a constant level, eight voices at most.
const char* const eightVoices =
    "\"Voice Groups\": [{ \"Module\": \"VoiceGroup\", \"Name\": \"All\", \"Max Voices\": 8 }], "
    "\"Groups\": [{ \"Module\": \"Group\", \"Name\": \"Tone\", \"Zones\": [{ \"Module\": \"Zone\", "
    "\"Sample\": \"dc.wav\", \"Root Key\": 60, \"End\": 48000 }] }], ";

struct ScriptedVoiceRig : VoiceRig
{
    // `rows`: the instrument's voice groups and groups, whose zones play "dc.wav".
    explicit ScriptedVoiceRig(const std::vector<std::string>& scripts, const char* rows = eightVoices)
    {
        ScriptInterface::installFactory();
        SampleFixture::defineFloat(*server, "dc.wav", 48000.0f, 1, std::vector<float>(48000, 0.5f));
        const std::string text = instrumentWithScripts(scripts, rows);
        Module* m = deserialize(text.c_str(), &pool);
        instrument.reset(dynamic_cast<Instrument*>(m));
        if (!instrument)
        {
            delete m;
            return;
        }
        instrument->setVoicePool(pool.getVoicePool());
        pool.attachZone(*instrument->getGroup(0)->zoneAt(0));
        started = start();
        runtime()->setMessageListener([](void* user, const char* t, int64_t)
                                      { static_cast<ScriptedVoiceRig*>(user)->lines.push_back(t); },
                                      this);
    }
    ScriptInterface* runtime() const
    {
        return dynamic_cast<ScriptInterface*>(instrument->getScriptInterface());
    }

    bool started = false;
    std::vector<std::string> lines;
    LogCapture log;
};

constexpr float silent = 1e-4f; // below -80 dB
} // namespace

TEST(ScriptVoices, NotesSoundAndReleasedEventsReturnWhenTheVoiceEnds)
{
    ScriptedVoiceRig rig({"on note\nmessage(\"voices \" & event_status($EVENT_ID))\nend on"});
    ASSERT_TRUE(rig.started);
    rig.instrument->midi(MIDI{0x90, 60, 127}, 0.0f);
    rig.render(4);
    EXPECT_GT(blockPeak(rig, 3), 0.1f);
    EXPECT_EQ(rig.runtime()->activeEventCount(), 1);
    const ScriptEvent* note = rig.runtime()->noteListHead();
    ASSERT_NE(note, nullptr);
    EXPECT_NE(note->firstVoice, nullptr);
    rig.instrument->midi(MIDI{0x80, 60, 64}, 0.0f);
    rig.render(48000 / VoiceRig::block);
    EXPECT_EQ(rig.activeVoices(), 0);
    EXPECT_EQ(rig.runtime()->activeEventCount(), 0);
    EXPECT_EQ(rig.runtime()->noteListHead(), nullptr);
}

// Held notes that fill the event pool (on a voice group that allows 999 voices, every note
// sounding, so none can be stolen) still end when their keys go up: note-offs, an all-notes-off
// and the lift of the sustain pedal get events kept for releases, and a release that still finds
// none (release callbacks that wait hold theirs) releases its note without its callbacks. After
// the release time the output is silent, no voice is left and every event is back in the pool.
TEST(ScriptVoices, NotesThatFillThePoolEndWhenTheirKeysGoUp)
{
    const char* const looped =
        "\"Voice Groups\": [{ \"Module\": \"VoiceGroup\", \"Name\": \"All\", \"Max Voices\": 999 }], "
        "\"Groups\": [{ \"Module\": \"Group\", \"Name\": \"Tone\", \"Zones\": [{ \"Module\": \"Zone\", "
        "\"Sample\": \"dc.wav\", \"Root Key\": 60, \"End\": 48000, "
        "\"Loop\": \"On\", \"Loop End\": 48000 }] }], ";
    const struct
    {
        const char* what;
        std::vector<std::string> scripts;
        bool releaseCallbacksRunForAll; // when the keys go up one by one
    } scriptCases[] = {
        {"no scripts", {}, false},
        {"note and release callbacks", {"on note\nend on\non release\nmessage(\"r\")\nend on"}, true},
        {"release callbacks that wait",
         {"on note\nend on\non release\nwait(5000)\nmessage(\"r\")\nend on"},
         false},
    };
    enum KeysUp
    {
        NoteOffs,
        AllNotesOff,
        PedalLifted,
        // Waiting release callbacks of the first keys hold the kept events when the
        // all-notes-off comes.
        FirstKeysThenAllNotesOff,
    };
    const char* const keysUpNames[] = {"note-offs", "all notes off", "pedal lifted",
                                       "first keys, then all notes off"};
    constexpr int notes = 600;
    constexpr int held = ScriptInterface::poolSize - ScriptInterface::keptForReleases;
    for (const auto& c : scriptCases)
        for (KeysUp keysUp : {NoteOffs, AllNotesOff, PedalLifted, FirstKeysThenAllNotesOff})
        {
            const std::string what = std::string(c.what) + ", " + keysUpNames[keysUp];
            ScriptedVoiceRig rig(c.scripts, looped);
            ASSERT_TRUE(rig.started) << what;
            auto keys = [&rig](int status, int velocity, int count)
            {
                for (int n = 0; n < count; ++n)
                    rig.instrument->midi(MIDI{status | n / 128, n % 128, velocity}, 0.0f);
            };
            if (keysUp == PedalLifted)
                rig.instrument->midi(MIDI{0xB0, 64, 127}, 0.0f);
            keys(0x90, 100, notes);
            rig.render(2);
            // Note-ons stop short of the events kept for releases.
            EXPECT_EQ(rig.activeVoices(), held) << what;
            EXPECT_EQ(rig.runtime()->activeEventCount(), held) << what;
            EXPECT_GT(blockPeak(rig, 1), 0.1f) << what;
            rig.lines.clear();
            if (keysUp == FirstKeysThenAllNotesOff)
                keys(0x80, 64, 2 * ScriptInterface::keptForReleases);
            if (keysUp == AllNotesOff || keysUp == FirstKeysThenAllNotesOff)
                rig.instrument->midi(MIDI{0xB0, 123, 0}, 0.0f);
            else
                keys(0x80, 64, notes);
            if (keysUp == PedalLifted)
            {
                rig.render(2);
                EXPECT_EQ(rig.activeVoices(), held) << what << ": the pedal holds them";
                rig.instrument->midi(MIDI{0xB0, 64, 0}, 0.0f);
            }
            const int releaseCallbacks = static_cast<int>(rig.lines.size());
            rig.render(20); // the voices' 10 ms fade, the callbacks' 5 ms waits
            const int lastBlock = static_cast<int>(rig.capturedLeft.size()) / VoiceRig::block - 1;
            EXPECT_LT(blockPeak(rig, lastBlock), silent) << what;
            EXPECT_EQ(rig.activeVoices(), 0) << what;
            EXPECT_EQ(rig.runtime()->activeEventCount(), 0) << what;
            EXPECT_EQ(rig.runtime()->noteListHead(), nullptr) << what;
            if (c.releaseCallbacksRunForAll && (keysUp == NoteOffs || keysUp == PedalLifted))
            {
                EXPECT_EQ(releaseCallbacks, held) << what;
            }
        }
}

TEST(ScriptVoices, FadeOutWithStopSilencesTheNote)
{
    ScriptedVoiceRig rig({"on note\nwait(10000)\nmessage(\"playing \" & event_status($EVENT_ID))\n"
                          "fade_out($EVENT_ID, 0, 1)\nend on"});
    ASSERT_TRUE(rig.started);
    rig.instrument->midi(MIDI{0x90, 60, 127}, 0.0f);
    rig.render(20);
    ASSERT_EQ(rig.lines, std::vector<std::string>{"playing 1"});
    EXPECT_GT(blockPeak(rig, 4), 0.1f); // before the wait of 480 samples ends
    EXPECT_LT(blockPeak(rig, 12), silent);
    EXPECT_EQ(rig.activeVoices(), 0);
    // The key is still held: the note stays until its release.
    EXPECT_EQ(rig.runtime()->activeEventCount(), 1);
    rig.instrument->midi(MIDI{0x80, 60, 64}, 0.0f);
    EXPECT_EQ(rig.runtime()->activeEventCount(), 0);
}

TEST(ScriptVoices, AWaitingNoteSoundsAtOnceAndStartsOnlyOnce)
{
    ScriptedVoiceRig rig(
        {"on note\nwait(2000)\nend on", "on note\nmessage(\"second \" & event_status($EVENT_ID))\nend on"});
    ASSERT_TRUE(rig.started);
    rig.instrument->midi(MIDI{0x90, 60, 127}, 0.0f);
    EXPECT_EQ(rig.activeVoices(), 1);
    EXPECT_TRUE(rig.lines.empty());
    rig.render(4);
    // The second script ran when the first resumed, 96 samples later; no second voice started.
    EXPECT_EQ(rig.lines, std::vector<std::string>{"second 1"});
    EXPECT_EQ(rig.activeVoices(), 1);
    EXPECT_GT(blockPeak(rig, 0), 0.1f);
}

TEST(ScriptVoices, WaveformControlsFollowTheirGroupAcrossRecompiles)
{
    ScriptedVoiceRig rig({"on init\ndeclare ui_waveform $w(1, 1)\nattach_waveform($w, 0)\nend on\n"
                          "on note\nmessage(get_sample_length($w))\nend on"});
    ASSERT_TRUE(rig.started);
    ASSERT_NE(rig.instrument->getGroup(0)->waveformControl, nullptr);
    rig.instrument->midi(MIDI{0x90, 60, 127}, 0.0f);
    rig.instrument->midi(MIDI{0x80, 60, 0}, 0.0f);
    // The control showed no zone when the note callback ran; the group then told it the zone.
    rig.instrument->midi(MIDI{0x90, 60, 127}, 0.0f);
    EXPECT_EQ(rig.lines, (std::vector<std::string>{"0", "1000000"}));
    // A new source destroys the control: the group lets go of it and keeps playing.
    auto* script = dynamic_cast<Script*>(rig.instrument->getScripts()[0]);
    script->setText(Script::RowSource, "on init\nend on");
    EXPECT_EQ(rig.instrument->getGroup(0)->waveformControl, nullptr);
    rig.instrument->midi(MIDI{0x90, 62, 127}, 0.0f);
    rig.render(2);
}

TEST(ScriptVoices, WaveformControlsShowTheirZonesSample)
{
    // attach_zone shows a zone at once, attach_waveform the zone its group last started; the row
    // each control makes carries what it shows: the sample's overview, else its name.
    ScriptedVoiceRig rig({"on init\ndeclare ui_waveform $z(1, 1)\ndeclare ui_waveform $g(1, 1)\n"
                          "attach_zone($z, find_zone(\"dc.wav\"), 0)\nattach_waveform($g, 1)\nend on\n"
                          "on controller\nattach_waveform($g, 0)\nend on"});
    ASSERT_TRUE(rig.started);
    auto* script = dynamic_cast<Script*>(rig.instrument->getScripts()[0]);
    auto row = [script](int control)
    {
        const int r = Script::FirstControlRow + control;
        EXPECT_EQ(script->getParameterList()[r].displayKind, 27);
        return *static_cast<const char* const*>(script->getParameterValues()[r].data);
    };
    EXPECT_STREQ(row(0), "dc.wav") << "the zone's sample, which has no overview";
    EXPECT_STREQ(row(1), "") << "no group of that number: nothing";
    // The group link is taken in a later callback; its next note shows the zone.
    rig.instrument->midi(MIDI{0xB0, 1, 1}, 0.0f);
    EXPECT_STREQ(row(1), "");
    Sample* sample = rig.instrument->getGroup(0)->zoneAt(0)->sampleRef.sample;
    sample->overview = new uint8_t[4]{1, 1, 0, 0};
    rig.instrument->midi(MIDI{0x90, 60, 127}, 0.0f);
    EXPECT_EQ(row(1), reinterpret_cast<const char*>(sample->overview));
    // The row takes no value from outside.
    script->setText(Script::FirstControlRow + 1, "not a waveform");
    EXPECT_EQ(row(1), reinterpret_cast<const char*>(sample->overview));
    rig.instrument->midi(MIDI{0x80, 60, 0}, 0.0f);
    rig.render(1);
}

TEST(ScriptVoices, AGroupThatGoesUnlinksItsWaveformControl)
{
    ScriptedVoiceRig rig({"on init\ndeclare ui_waveform $w(1, 1)\ndeclare ui_waveform $v(1, 1)\n"
                          "attach_waveform($w, 0)\nend on\n"
                          "on controller\nattach_waveform($v, 0)\nattach_waveform($w, 0)\nend on"});
    ASSERT_TRUE(rig.started);
    auto* script = dynamic_cast<Script*>(rig.instrument->getScripts()[0]);
    UIControl* w = script->getProgram().variables[0].control.get();
    UIControl* v = script->getProgram().variables[1].control.get();
    ASSERT_EQ(w->linkedGroup, rig.instrument->getGroup(0));
    // The group tells one control: linking another lets the first go.
    rig.instrument->midi(MIDI{0xB0, 1, 1}, 0.0f);
    EXPECT_EQ(w->linkedGroup, rig.instrument->getGroup(0));
    EXPECT_EQ(v->linkedGroup, nullptr);
    ParamValue remove{nullptr, 0};
    rig.instrument->setParameter(Instrument::RowGroups, remove);
    ASSERT_EQ(rig.instrument->groupCount(), 0);
    EXPECT_EQ(w->linkedGroup, nullptr) << "the group told the control it goes";
    EXPECT_EQ(v->linkedGroup, nullptr);
    // Linking again finds no group and touches nothing of the one that went.
    rig.instrument->midi(MIDI{0xB0, 1, 2}, 0.0f);
    EXPECT_EQ(w->linkedGroup, nullptr);
}
