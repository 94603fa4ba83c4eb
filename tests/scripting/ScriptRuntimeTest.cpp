#include "scripting/RuntimeRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
std::string lastLabel(const RuntimeRig& rig, int scriptIndex = 0, int row = Script::FirstControlRow)
{
    const Script* s = rig.script(scriptIndex);
    const char* const* text =
        static_cast<const char* const*>(const_cast<Script*>(s)->getParameterValues()[row].data);
    return text != nullptr && *text != nullptr ? *text : "";
}
} // namespace

TEST(ScriptRuntime, WaitsResumeAtTheExactSample)
{
    struct Case
    {
        float rate;
        const char* source;
        std::vector<int64_t> samples;
    };
    const Case cases[] = {
        // 1,000 us at 48 kHz are 48 samples.
        {48000.0f, "on note\nmessage(\"a\")\nwait(1000)\nmessage(\"b\")\nend on", {0, 48}},
        // 10 us at 44.1 kHz are 0.441 samples: the carried fraction gives 0, 1, 0.
        {44100.0f,
         "on "
         "note\nmessage(\"a\")\nwait(10)\nmessage(\"b\")\nwait(10)\nmessage(\"c\")\nwait(10)\nmessage(\"d\")"
         "\nend on",
         {0, 0, 1, 1}},
        // Waits of 0 or less continue at once.
        {48000.0f, "on note\nwait(0)\nwait(-5)\nmessage(\"a\")\nend on", {0}},
        // 960 ticks at 120 bpm are half a second.
        {48000.0f, "on note\nwait_ticks(960)\nmessage(\"a\")\nend on", {24000}},
    };
    for (const Case& c : cases)
    {
        RuntimeRig rig(instrumentWithScripts({c.source}), c.rate);
        ASSERT_NE(rig.instrument, nullptr);
        rig.midi(0x90, 60, 100);
        rig.render(30000);
        std::vector<int64_t> got;
        for (const auto& l : rig.lines)
            got.push_back(l.sample);
        EXPECT_EQ(got, c.samples) << c.source;
    }
}

TEST(ScriptRuntime, NotesAndReleasesReachTheCallbacks)
{
    const char* source =
        "on note\nmessage(\"note \" & $EVENT_NOTE & \" \" & $EVENT_VELOCITY & \" ch \" & "
        "$MIDI_CHANNEL)\nend on\n"
        "on release\nmessage(\"release \" & $EVENT_NOTE & \" \" & $EVENT_RELEASE_VEL)\nend on";
    RuntimeRig rig(instrumentWithScripts({source}));
    ASSERT_NE(rig.instrument, nullptr);
    rig.midi(0x92, 60, 100);
    rig.midi(0x82, 60, 30);
    rig.midi(0x90, 62, 90);
    rig.midi(0x90, 62, 0); // velocity 0 is a note-off with release velocity 64
    const std::vector<std::string> expected = {"note 60 100 ch 2", "release 60 30", "note 62 90 ch 0",
                                               "release 62 64"};
    EXPECT_EQ(rig.texts(), expected);
    // Every note was released and had no voice, so every event is back in the pool.
    EXPECT_EQ(rig.runtime()->activeEventCount(), 0);
    EXPECT_EQ(rig.instrument->scriptSettings.activeEvents, 0);
}

TEST(ScriptRuntime, TransposeMovesTheRemainderIntoTune)
{
    struct Case
    {
        float transpose;
        int key;
        int note;
        int tune; // millicents
    };
    const Case cases[] = {{0.5f, 60, 61, -50000}, {10.0f, 125, 127, 800000}, {-2.5f, 1, 0, -150000}};
    const char* source =
        "on note\nmessage($EVENT_NOTE & \" \" & get_event_par($EVENT_ID, $EVENT_PAR_TUNE))\nend on";
    for (const Case& c : cases)
    {
        RuntimeRig rig(instrumentWithScripts({source}));
        rig.midi(0x90, c.key, 100, c.transpose);
        ASSERT_EQ(rig.lines.size(), 1u);
        int note = 0, tune = 0;
        std::sscanf(rig.lines[0].text.c_str(), "%d %d", &note, &tune);
        EXPECT_EQ(note, c.note) << c.transpose;
        EXPECT_NEAR(tune, c.tune, 2) << c.transpose;
    }
}

TEST(ScriptRuntime, SustainPedalHoldsReleasesUntilItLifts)
{
    const char* source =
        "on release\nmessage(\"release \" & $EVENT_NOTE & \" \" & $EVENT_RELEASE_VEL)\nend on";
    struct Case
    {
        const char* mode;
        std::vector<std::string> afterKeyUp;
        std::vector<std::string> afterPedalUp;
    };
    const Case cases[] = {
        {"On", {}, {"release 60 64"}},
        {"Off", {"release 60 20"}, {"release 60 20"}},
    };
    for (const Case& c : cases)
    {
        RuntimeRig rig(
            instrumentWithScripts({source}, std::string("\"Sustain Pedal\": \"") + c.mode + "\", "));
        ASSERT_NE(rig.instrument, nullptr);
        rig.midi(0xB0, 64, 127);
        rig.midi(0x90, 60, 100);
        rig.midi(0x80, 60, 20);
        EXPECT_EQ(rig.texts(), c.afterKeyUp) << c.mode;
        rig.midi(0xB0, 64, 0);
        EXPECT_EQ(rig.texts(), c.afterPedalUp) << c.mode;
    }
}

TEST(ScriptRuntime, PedalSweepPastSixteenNotesLetsTheRestEndWhenSilent)
{
    // Each note waits in its callback, and make_perfview keeps those waits past the release,
    // so the released notes stay in the wait queue where their flags can be read.
    RuntimeRig rig(
        instrumentWithScripts({"on init\nmake_perfview\nend on\non note\nwait(100000000)\nend on"}));
    rig.midi(0xB0, 64, 127);
    for (int k = 0; k < 20; ++k)
    {
        rig.midi(0x90, 40 + k, 100);
        rig.midi(0x80, 40 + k, 0);
    }
    rig.midi(0xB0, 64, 0);
    int endWhenSilent = 0;
    int waiting = 0;
    for (const ScriptEvent* e = rig.runtime()->waitQueueHead(); e != nullptr; e = e->waitNext, ++waiting)
        endWhenSilent += e->endWhenSilent ? 1 : 0;
    EXPECT_EQ(waiting, 20);
    // The sweep's first 16 end with their release; the last four (the oldest) end when silent.
    EXPECT_EQ(endWhenSilent, 4);
}

TEST(ScriptRuntime, PlayNoteSchedulesItsRelease)
{
    // The scheduled release reaches the scripts after the one that played the note.
    const char* source = "on note\nif ($EVENT_NOTE = 60)\n"
                         "message(\"played \" & play_note(140, 200, 0, 500000))\nend if\nend on";
    RuntimeRig rig(instrumentWithScripts({source, "on release\nmessage(\"release\")\nend on"}));
    rig.midi(0x90, 60, 100);
    const ScriptEvent* played = rig.runtime()->noteListHead();
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->note, 127);
    EXPECT_NEAR(played->tune, 13.0f / 12.0f, 1e-5f);
    EXPECT_EQ(played->value, 127);
    EXPECT_EQ(played->key, 128);
    rig.render(30000);
    ASSERT_EQ(rig.lines.size(), 2u);
    EXPECT_EQ(rig.lines[1].text, "release");
    EXPECT_EQ(rig.lines[1].sample, 24000);
}

TEST(ScriptRuntime, IgnoredEventsSkipLaterScriptsAndTheInstrument)
{
    RuntimeRig rig(instrumentWithScripts({"on note\nmessage(\"first\")\nignore_event($EVENT_ID)\nend on",
                                          "on note\nmessage(\"second\")\nend on"}));
    rig.midi(0x90, 60, 100);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"first"});
    // The ignored note stays in the note list until its key's release frees it.
    EXPECT_EQ(rig.runtime()->activeEventCount(), 1);
    rig.midi(0x80, 60, 0);
    EXPECT_EQ(rig.runtime()->activeEventCount(), 0);
}

TEST(ScriptRuntime, ProgramChangeRunsNothing)
{
    RuntimeRig rig(instrumentWithScripts({"on controller\nmessage(\"cc\")\nend on"}));
    const int before = rig.runtime()->activeEventCount();
    rig.midi(0xC0, 5, 0);
    EXPECT_TRUE(rig.lines.empty());
    EXPECT_EQ(rig.runtime()->activeEventCount(), before);
    rig.midi(0xB0, 7, 99);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"cc"});
    EXPECT_EQ(rig.instrument->controllers.ints[7], 99);
}

TEST(ScriptRuntime, AFullPoolStealsAnOlderVoicelessNoteAndCountsRight)
{
    RuntimeRig rig(instrumentWithScripts({"on note\nend on"}));
    // Notes held on all 16 channels of every key fill the pool up to the events kept for
    // releases: none of them has a voice.
    constexpr int notes = ScriptInterface::poolSize - ScriptInterface::keptForReleases;
    int sent = 0;
    for (int ch = 0; ch < 16 && sent < notes; ++ch)
        for (int key = 0; key < 128 && sent < notes; ++key, ++sent)
            rig.midi(0x90 | ch, key, 100);
    EXPECT_EQ(rig.runtime()->activeEventCount(), notes);
    rig.log.clear();
    const ScriptEvent* newest = rig.runtime()->noteListHead();
    const int newestId = newest->id;
    rig.midi(0x9F, 0, 100);
    EXPECT_NE(rig.log.text().find("NO FREE EVENTS - STEALING"), std::string::npos);
    // The newest note survived; the count stays where it was after the steal.
    EXPECT_TRUE(rig.runtime()->isLive(newestId));
    EXPECT_EQ(rig.runtime()->activeEventCount(), notes);
}

TEST(ScriptRuntime, EventIdsStepBySlotAndWrap)
{
    RuntimeRig rig(instrumentWithScripts({"on note\nend on"}));
    ScriptInterface& r = *rig.runtime();
    ScriptEvent* e = r.getFreeEvent();
    const int slot = e->id & 511;
    const int first = e->id;
    r.freeEvent(e);
    ScriptEvent* again = r.getFreeEvent();
    EXPECT_EQ(again, e);
    EXPECT_EQ(again->id, first + 512);
    EXPECT_FALSE(r.isLive(first)); // a stale id of a reused slot
    EXPECT_TRUE(r.isLive(first + 512));
    again->id = 0x2000000 - 512 + slot + 512; // the next step would pass 33,554,432
    r.freeEvent(again);
    ScriptEvent* wrapped = r.getFreeEvent();
    EXPECT_EQ(wrapped->id, slot + 512);
    r.freeEvent(wrapped);
}

TEST(ScriptRuntime, EventParametersConvertAndReadBack)
{
    struct Case
    {
        const char* set;
        const char* parameter;
        int expected;
    };
    const Case cases[] = {
        {"set_event_par($EVENT_ID, $EVENT_PAR_TUNE, 1200000)", "$EVENT_PAR_TUNE", 1200000},
        {"change_tune($EVENT_ID, -50000, 1)\nchange_tune($EVENT_ID, -50000, 1)", "$EVENT_PAR_TUNE", -100000},
        {"change_vol($EVENT_ID, -6000, 0)", "$EVENT_PAR_VOLUME", -6000},
        {"change_pan($EVENT_ID, 1000, 0)", "$EVENT_PAR_PAN", 1000},
        {"change_note($EVENT_ID, 130)", "$EVENT_PAR_NOTE", 127},
        {"change_velo($EVENT_ID, 0)", "$EVENT_PAR_VELOCITY", 1},
        {"set_event_par($EVENT_ID, $EVENT_PAR_3, 42)", "$EVENT_PAR_3", 42},
        // A zero gain has no level: the read-back is clamped rather than undefined.
        {"change_vol($EVENT_ID, -2000000000, 0)\nchange_vol($EVENT_ID, -2000000000, 1)", "$EVENT_PAR_VOLUME",
         INT32_MIN},
    };
    for (const Case& c : cases)
    {
        const std::string source = std::string("on note\n") + c.set + "\nmessage(get_event_par($EVENT_ID, " +
                                   c.parameter + "))\nend on";
        RuntimeRig rig(instrumentWithScripts({source}));
        rig.midi(0x90, 60, 100);
        ASSERT_EQ(rig.lines.size(), 1u) << c.set;
        EXPECT_NEAR(std::stod(rig.lines[0].text), c.expected, 2.0) << c.set;
    }
}

TEST(ScriptRuntime, FadesComputeTheirRatePerBlock)
{
    struct Case
    {
        const char* call;
        float rate;
        bool stop;
    };
    const Case cases[] = {
        {"fade_in($EVENT_ID, 0)", 1333.333f, false},
        {"fade_out($EVENT_ID, 1000000, 1)", -0.0013333f, true},
        {"fade_out($EVENT_ID, -7, 0)", -1333.333f, false}, // a negative time counts as 0
    };
    for (const Case& c : cases)
    {
        RuntimeRig rig(
            instrumentWithScripts({std::string("on note\n") + c.call + "\nignore_event($EVENT_ID)\nend on"}));
        rig.midi(0x90, 60, 100);
        const ScriptEvent* e = rig.runtime()->noteListHead();
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(e->pendingFadeRate, c.rate, std::fabs(c.rate) * 1e-3f) << c.call;
        EXPECT_EQ(e->pendingFadeStop, c.stop) << c.call;
    }
}

TEST(ScriptRuntime, AllowedGroupsFollowAllowAndDisallow)
{
    const std::string groups =
        "\"Groups\": [{ \"Module\": \"Group\", \"Name\": \"A\" }, { \"Module\": \"Group\", "
        "\"Name\": \"B\" }, { \"Module\": \"Group\", \"Name\": \"C\" }, { \"Module\": "
        "\"Group\", \"Name\": \"D\" }, { \"Module\": \"Group\", \"Name\": \"E\" }], ";
    struct Case
    {
        const char* calls;
        int mode;
        int bits;
    };
    const Case cases[] = {
        {"disallow_group(3)", 2, 0x17},
        {"disallow_group(-1)\nallow_group(3)", 2, 0x08},
        {"disallow_group(3)\nallow_group(-1)", 0, 0},
        {"allow_group(-1)\ndisallow_group(-1)", 1, 0},
        {"disallow_group(7)", 0, 0}, // beyond the group count
        {"set_event_par_arr($EVENT_ID, $EVENT_PAR_ALLOW_GROUP, 0, 1)", 2, 0x1D},
    };
    for (const Case& c : cases)
    {
        RuntimeRig rig(instrumentWithScripts(
            {std::string("on note\n") + c.calls + "\nignore_event($EVENT_ID)\nend on"}, groups));
        ASSERT_EQ(rig.runtime()->groupCount(), 5);
        rig.midi(0x90, 60, 100);
        const ScriptEvent* e = rig.runtime()->noteListHead();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->allowedGroupMode, c.mode) << c.calls;
        if (c.mode == 2)
        {
            EXPECT_EQ(e->allowedGroups[0] & 0x1F, c.bits) << c.calls;
        }
    }
}

TEST(ScriptRuntime, ControllersAndTheirValues)
{
    const char* source = "on controller\nmessage($CC_NUM & \" \" & %CC[$CC_NUM])\nend on";
    RuntimeRig rig(instrumentWithScripts({source}));
    rig.midi(0xB0, 1, 64);
    rig.midi(0xE0, 0, 64);  // pitch bend centre
    rig.midi(0xD0, 77, 0);  // channel pressure
    rig.midi(0xB0, 200, 1); // controller number out of range: dropped
    const std::vector<std::string> expected = {"1 64", "128 0", "129 77"};
    EXPECT_EQ(rig.texts(), expected);
}

TEST(ScriptRuntime, TempoChangeScalesQueuedWaits)
{
    RuntimeRig rig(instrumentWithScripts({"on note\nwait(1000000)\nmessage(\"late\")\nend on"}));
    rig.midi(0x90, 60, 100);
    rig.render(64);
    rig.context.setTempo(60.0);
    rig.render(48000 * 3);
    ASSERT_EQ(rig.lines.size(), 1u);
    // 47,936 samples were still due at 120 bpm; at 60 bpm they last twice as long.
    EXPECT_EQ(rig.lines[0].sample, 64 + 2 * (48000 - 64));
}

TEST(ScriptRuntime, TimingQueriesFollowTheBar)
{
    const char* source = "on note\nset_bar_start(3840)\nmessage($BAR_POS_PPQ)\nend on";
    struct Case
    {
        double position;
        int ticks;
    };
    const Case cases[] = {{6.5, 2400}, {3.5, 3360}};
    for (const Case& c : cases)
    {
        RuntimeRig rig(instrumentWithScripts({source}));
        rig.context.beatPosition = c.position;
        rig.midi(0x90, 60, 100);
        ASSERT_EQ(rig.lines.size(), 1u);
        EXPECT_EQ(std::stoi(rig.lines[0].text), c.ticks) << c.position;
    }
}

TEST(ScriptRuntime, KeyDisplayMasksItsColour)
{
    RuntimeRig rig(instrumentWithScripts(
        {"on init\nset_key_display(60, 72, 5)\nset_key_display(60, 59, 9)\nset_key_color(40, 511)\n"
         "set_key_name(30, \"a very long key name here\")\nend on"}));
    const KeyboardState& k = rig.instrument->keyboard;
    for (int key = 60; key <= 72; ++key)
        EXPECT_EQ(k.display[key] & 0xFF, 5u);
    EXPECT_EQ(k.display[59] & 0xFF, KeyboardState::defaultDisplay);
    // A wide colour stays in its byte: the key's change count moves by one, nothing more.
    EXPECT_EQ(k.display[40] & 0xFF, 0xFFu);
    EXPECT_EQ(k.display[40] >> 24, 0u);
    EXPECT_STREQ(k.names[30], "a very long");
}

TEST(ScriptRuntime, UiLabelRowsCarryScriptResults)
{
    RuntimeRig rig(
        instrumentWithScripts({"on init\ndeclare ui_label $out(1, 1)\nset_text($out, \"ready\")\nend on\n"
                               "on note\nset_text($out, \"key \" & $EVENT_NOTE)\nend on"}));
    EXPECT_EQ(lastLabel(rig), "ready");
    rig.midi(0x90, 37, 100);
    EXPECT_EQ(lastLabel(rig), "key 37");
}

TEST(ScriptRuntime, TimeKeepsGoingPastTwoToTheThirtyOneFrames)
{
    // A note starts 500 frames before the sample clock passes 2^31 (12.4 hours at 48 kHz): its
    // wait resumes at its exact sample, its duration and the microsecond timer measure across
    // the boundary, and the 32-bit values scripts read wrap as integers do.
    RuntimeRig rig(instrumentWithScripts({"on note\nreset_ksp_timer\nwait(20000)\n"
                                          "message(\"timer \" & $KSP_TIMER)\nend on\n"
                                          "on release\nmessage(\"held \" & %NOTE_DURATION[0])\nend on\n"
                                          "on controller\nmessage($KSP_TIMER & \" \" & $ENGINE_UPTIME)\n"
                                          "reset_ksp_timer\nend on"}));
    const int64_t start = (int64_t(1) << 31) - 500;
    rig.context.sampleClock = start;
    rig.midi(0x90, 60, 100);
    rig.render(2048);
    rig.midi(0x80, 60, 0);
    ASSERT_EQ(rig.lines.size(), 2u);
    EXPECT_EQ(rig.lines[0].text, "timer 20000");
    EXPECT_EQ(rig.lines[0].sample, start + 960); // 20 ms at 48 kHz
    EXPECT_EQ(rig.lines[1].text, "held 42666");  // 2048 frames
    EXPECT_EQ(rig.lines[1].sample, start + 2048);

    // The microsecond timer wraps every 2^32 microseconds (71.6 minutes): across the wrap it
    // still measures the 2048 frames between two readings.
    rig.lines.clear();
    rig.context.sampleClock = 206158000; // 4,294,958,333 microseconds, just below 2^32
    rig.midi(0xB0, 1, 1);
    rig.render(2048);
    rig.midi(0xB0, 1, 2);
    ASSERT_EQ(rig.lines.size(), 2u);
    EXPECT_EQ(rig.lines[0].text.substr(rig.lines[0].text.find(' ')), " 4294958"); // milliseconds
    EXPECT_EQ(rig.lines[1].text, "42667 4295001");
}

TEST(ScriptRuntime, PrintsTheLiveEvents)
{
    RuntimeRig rig(
        instrumentWithScripts({"on note\nwait(1000)\nend on\non controller\nprint_active_events()\nend on"}));
    rig.midi(0x90, 60, 100);
    rig.log.clear();
    rig.midi(0xB0, 1, 1);
    const std::string& log = rig.log.text();
    // Line by line, without empty lines between.
    const std::string noteId =
        log.substr(log.find("on note ") + 8, log.find(" key=") - log.find("on note ") - 8);
    EXPECT_EQ(log, "### Note Events ###\non note " + noteId +
                       " key=60 vel=100\n### Delayed Events ###\non note " + noteId + " del=48\n");
}

TEST(ScriptRuntime, SustainModesOnReStrikeAndAllNotesOff)
{
    const char* source = "on release\nmessage(\"release \" & $EVENT_NOTE)\nend on";
    struct Step
    {
        int status, data1, data2;
    };
    struct Case
    {
        const char* mode;
        std::vector<Step> steps;
        std::vector<std::string> lines;
        int liveNotes;
    };
    const Case cases[] = {
        // Latch: a new note while the pedal is down releases the pedal-held notes first.
        {"Latch", {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}}, {"release 60"}, 1},
        // On and Damper: the re-struck old note, voiceless, is freed at once without a release;
        // the new one is held by the pedal after its note-off.
        {"On", {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 60, 100}, {0x80, 60, 0}}, {}, 1},
        {"Damper", {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 60, 100}, {0x80, 60, 0}}, {}, 1},
        // All notes off releases held notes but not those held only by the pedal.
        {"On", {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}, {0xB0, 123, 0}}, {}, 1},
        // Reset all controllers with the pedal down releases the pedal-held notes.
        {"On", {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 121, 0}}, {"release 60"}, 0},
    };
    for (const Case& c : cases)
    {
        RuntimeRig rig(
            instrumentWithScripts({source}, std::string("\"Sustain Pedal\": \"") + c.mode + "\", "));
        for (const Step& s : c.steps)
            rig.midi(s.status, s.data1, s.data2);
        EXPECT_EQ(rig.texts(), c.lines) << c.mode;
        int live = 0;
        for (const ScriptEvent* e = rig.runtime()->noteListHead(); e != nullptr; e = e->noteNext)
            live += e->released ? 0 : 1;
        EXPECT_EQ(live, c.liveNotes) << c.mode;
    }
}

TEST(ScriptRuntime, GlideFollowsTheHeldNote)
{
    struct Case
    {
        const char* mode;
        float glide;
    };
    const Case cases[] = {{"Off", 0.0f}, {"On", (60 - 67) / 12.0f}, {"Auto", (60 - 67) / 12.0f}};
    for (const Case& c : cases)
    {
        RuntimeRig rig(
            instrumentWithScripts({"on note\nend on"}, std::string("\"Glide\": \"") + c.mode + "\", "));
        rig.midi(0x90, 60, 100);
        rig.render(64); // a later sample: notes starting together do not glide
        rig.midi(0x90, 67, 100);
        EXPECT_NEAR(rig.runtime()->noteListHead()->glide, c.glide, 1e-6f) << c.mode;
    }
}

TEST(ScriptRuntime, QueuedEventsKeepTheirOrderAndStopWaitResumesEarly)
{
    RuntimeRig rig(instrumentWithScripts({"on note\nwait(1000)\nmessage(\"done \" & $EVENT_NOTE)\nend on"}));
    rig.midi(0x90, 60, 100);
    rig.midi(0x90, 61, 100);
    rig.render(64);
    ASSERT_EQ(rig.texts(), (std::vector<std::string>{"done 60", "done 61"}));
    EXPECT_EQ(rig.lines[0].sample, 48);
    EXPECT_EQ(rig.lines[1].sample, 48);

    RuntimeRig early(instrumentWithScripts({"on note\nwait(1000000)\nmessage(\"resumed\")\nend on"}));
    early.midi(0x90, 60, 100);
    const int id = early.runtime()->waitQueueHead()->id;
    early.runtime()->stop_wait(id, 0);
    early.render(64);
    ASSERT_EQ(early.texts(), std::vector<std::string>{"resumed"});
    EXPECT_EQ(early.lines[0].sample, 0);
}

TEST(ScriptRuntime, GeneratedControllersAndOutgoingWords)
{
    RuntimeRig rig(instrumentWithScripts(
        {"on note\nset_controller(7, 99)\nset_controller(134, 5)\nset_controller(131, 1)\n"
         "set_controller_hd(3, 10, 500, 1000)\nset_controller_hd(0, 10, 1, 0)\nend on",
         "on controller\nmessage($CC_NUM & \" \" & %CC[$CC_NUM] & \" \" & $MIDI_CHANNEL)\nend on"}));
    rig.midi(0x90, 60, 100);
    // Generated controllers reach only the scripts after the calling one, in order.
    const std::vector<std::string> expected = {"7 0 0", "10 0 3"};
    EXPECT_EQ(rig.texts(), expected);
    EXPECT_EQ(rig.instrument->controllers.ints[7], 99);
    EXPECT_EQ(rig.instrument->controllers.ints[10], 63);
    EXPECT_FLOAT_EQ(rig.instrument->controllers.floats[10], 0.5f);
    EXPECT_EQ(rig.instrument->outgoingWrite, 1);
    EXPECT_EQ(rig.instrument->outgoingControllers[0], 1u * 16777216u + 8000000u + 5u);
}

TEST(ScriptRuntime, PlayedNotesBoundToTheirKeyEndWithIt)
{
    RuntimeRig rig(instrumentWithScripts({"on note\nif ($EVENT_NOTE = 60)\nplay_note(72, 100, 0, "
                                          "-1)\nplay_note(48, 100, 0, 0)\nend if\nend on",
                                          "on release\nmessage(\"release \" & $EVENT_NOTE)\nend on"}));
    rig.midi(0x90, 60, 100);
    EXPECT_EQ(rig.runtime()->activeEventCount(), 3);
    rig.midi(0x80, 60, 0);
    // The played note bound to key 60 ends with it; the unbound one lasts until note_off.
    const std::vector<std::string> expected = {"release 72", "release 60"};
    EXPECT_EQ(rig.texts(), expected);
    EXPECT_EQ(rig.runtime()->activeEventCount(), 1);
}

// Each script draws from a stream of its own: another script drawing more or fewer values for
// every note moves none of this one's, and a new start of audio starts it again.
TEST(ScriptRuntime, OneScriptsRandomDrawsLeaveAnothersValuesAlone)
{
    auto values = [](int otherDraws)
    {
        const std::string other = "on init\ndeclare $i\ndeclare $r\nend on\non note\n$i := 0\nwhile ($i < " +
                                  std::to_string(otherDraws) +
                                  ")\n$r := random(0, 9)\ninc($i)\nend while\nend on";
        RuntimeRig rig(instrumentWithScripts({other, "on note\nmessage(random(0, 1000000))\nend on"}));
        std::vector<std::string> seen;
        for (int start = 0; start < 2; ++start)
        {
            if (start > 0)
            {
                rig.context.restart();
                rig.instrument->initAudio(&rig.context);
                rig.lines.clear();
            }
            for (int n = 0; n < 20; ++n)
            {
                rig.midi(0x90, 40 + n, 100);
                rig.midi(0x80, 40 + n, 0);
            }
            const std::vector<std::string> texts = rig.texts();
            if (start == 0)
                seen = texts;
            else
                EXPECT_EQ(texts, seen) << "after a new start";
        }
        return seen;
    };
    const std::vector<std::string> alone = values(0);
    ASSERT_EQ(alone.size(), 20u);
    EXPECT_NE(alone[0], alone[1]);
    EXPECT_EQ(values(7), alone);
    EXPECT_EQ(values(30), alone);
}
