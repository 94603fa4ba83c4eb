/*
 * Checks the MIDI pattern reader by direct calls and through the script functions that use it.
 * patternWords packs events into 32-bit words; fill feeds them to a MidiFile one at a time and
 * then calls prepare, while patternText writes such words into instrument text. findEvent moves a
 * position kept in the MidiFile, and getEventIndex and getEventLength read that position, so the
 * order of calls decides what they return.
 */
#include "scripting/MidiFile.h"
#include "scripting/RuntimeRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
struct PatternEvent
{
    int32_t tick;
    int status;
    int data1;
    int data2;
    int track;
};

// The packed "Data" words of a pattern: header, then two words per event.
std::vector<uint32_t> patternWords(int numerator, int denominator, int tracks, const std::vector<PatternEvent>& events)
{
    // For 3/4 with one track the second word is 0x01000304.
    std::vector<uint32_t> w = {0, static_cast<uint32_t>(denominator | numerator << 8 | tracks << 24)};
    for (const PatternEvent& e : events)
    {
        w.push_back(static_cast<uint32_t>(e.tick));
        // Each field gets one byte and nothing masks it, so values must stay within 0 to 255.
        // Status 0x90 with note 36 and velocity 100 on track 0 packs to 0x00902464.
        w.push_back(static_cast<uint32_t>(e.data2 | e.data1 << 8 | e.status << 16 | e.track << 24));
    }
    return w;
}

std::string patternText(const char* name, const std::vector<uint32_t>& words)
{
    std::string text = std::string("{ \"Module\": \"MidiFile\", \"Name\": \"") + name + "\", \"Data\": [";
    for (size_t i = 0; i < words.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(static_cast<int32_t>(words[i]));
    return text + "] }";
}

void fill(MidiFile& f, const std::vector<uint32_t>& words)
{
    for (size_t i = 0; i < words.size(); ++i)
    {
        // The parameter value points at this local, so the pointer is good only during the
        // setParameter call.
        int32_t v = static_cast<int32_t>(words[i]);
        ParamValue pv{&v, static_cast<int32_t>(i)};
        f.setParameter(MidiFile::RowData, pv);
    }
    f.prepare();
}
} // namespace

TEST(MidiFile, HeaderGivesTracksAndBarLength)
{
    struct Case
    {
        int numerator, denominator, ticks;
    };
    // A quarter is 960 ticks, so 6/8 is 6 * 480 = 2880. A zero in either place gives a whole 4/4
    // bar: 7/0 yields 3840, not seven quarters.
    const Case cases[] = {{4, 4, 3840}, {3, 4, 2880}, {6, 8, 2880}, {0, 4, 3840}, {7, 0, 3840}};
    for (const Case& c : cases)
    {
        MidiFile f(nullptr);
        fill(f, patternWords(c.numerator, c.denominator, 2, {{0, 0x90, 36, 100, 0}}));
        EXPECT_EQ(f.getTicksPerBar(), c.ticks) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(f.getNumTracks(), 2);
    }
    MidiFile tooShort(nullptr);
    // Two header words and a lone tick make no complete event. The pattern then counts as empty,
    // although the header's top byte asks for 4 tracks.
    fill(tooShort, {0, 0x04040104u, 0});
    EXPECT_EQ(tooShort.getNumTracks(), 0);
    EXPECT_EQ(tooShort.getNumEvents(-1), 0);
}

TEST(MidiFile, SearchesAndStepsThroughATrack)
{
    MidiFile f(nullptr);
    // Track 0 has ticks 0, 480, 960, 960, 1440; track 1 interleaves; an event names a track
    // that does not exist and stays only in the list of all events.
    fill(f, patternWords(4, 4, 2,
                         {{0, 0x90, 36, 100, 0},
                          {100, 0x90, 38, 90, 1},
                          {480, 0x80, 36, 0, 0},
                          {960, 0x90, 40, 80, 0},
                          {960, 0x90, 41, 80, 0},
                          {1440, 0x80, 40, 0, 0},
                          {2000, 0x90, 50, 1, 9}}));
    EXPECT_EQ(f.getNumEvents(-1), 7);
    EXPECT_EQ(f.getNumEvents(0), 5);
    EXPECT_EQ(f.getNumEvents(1), 1);
    EXPECT_EQ(f.getNumEvents(2), 0);
    struct Case
    {
        int how, tick, found, index;
    };
    // The rows share one MidiFile, so Next and Previous start where the row before them ended.
    // Next after Last falls off the end to index -1, and the Next after that begins again at index
    // 0. Of the two events at tick 960, AtOrAfter picks the first, index 2.
    const Case cases[] = {
        {MidiFile::AtOrAfter, 960, 960, 2}, {MidiFile::Before, 960, 480, 1}, {MidiFile::AtOrAfter, 2000, 0, 0},
        {MidiFile::Before, 0, 0, -1},       {MidiFile::Last, 0, 1440, 4},    {MidiFile::Next, 0, 0, -1},
        {MidiFile::Next, 0, 0, 0},          {MidiFile::Next, 0, 480, 1},     {MidiFile::Previous, 0, 0, 0},
    };
    MIDIEvent e;
    for (const Case& c : cases)
    {
        const int tick = f.findEvent(e, 0, c.how, c.tick);
        EXPECT_EQ(tick, c.found) << c.how << " " << c.tick;
        // A returned tick of 0 can mean an event at 0 or no event; the index tells them apart.
        EXPECT_EQ(f.getEventIndex(), c.index) << c.how << " " << c.tick;
        if (c.index < 0)
        {
            EXPECT_EQ(e.status, 0);
        }
    }
    // A track outside the pattern leaves the event alone.
    f.findEvent(e, 0, MidiFile::First, 0);
    EXPECT_EQ(f.findEvent(e, 2, MidiFile::First, 0), 0);
    // 36 is what the First search on track 0 left in the event.
    EXPECT_EQ(e.data1, 36);
}

TEST(MidiFile, NoteLengthFindsTheMatchingNoteOff)
{
    MidiFile f(nullptr);
    fill(f, patternWords(4, 4, 2,
                         {{0, 0x90, 36, 100, 0},
                          {100, 0x81, 36, 0, 0}, // another channel
                          {120, 0x80, 36, 0, 1}, // another track
                          {130, 0x90, 36, 0, 0}, // velocity 0 does not end it here
                          {240, 0x80, 36, 0, 0}}));
    MIDIEvent e;
    f.findEvent(e, 0, MidiFile::First, 0);
    EXPECT_EQ(f.getEventLength(), 240);
    // The next event on track 0 is the 0x81 at tick 100.
    f.findEvent(e, 0, MidiFile::Next, 0);
    EXPECT_EQ(f.getEventLength(), 0); // a note-off has no length
}

TEST(MidiFile, ScriptsWalkAPatternFromTheInstrument)
{
    const std::string patterns =
        "\"MIDI Files\": [" +
        patternText("Groove", patternWords(3, 4, 1, {{0, 0x90, 36, 100, 0}, {240, 0x80, 36, 0, 0},
                                                     {480, 0x92, 38, 90, 0}})) +
        "], ";
    const char* source =
        "on note\n"
        "message(load_midi_file(\"Missing\") & \" \" & mf_get_pos())\n"
        "message(load_midi_file(\"Groove\") & \" \" & mf_get_num_tracks() & \" \" & mf_get_num_events(-1) & \" \" & "
        "mf_get_bar_ticks() & \" \" & mf_get_name(0))\n"
        "declare $t := 0\n"
        "$t := mf_get_first(0)\n"
        "while (mf_get_command() # 0)\n"
        "message(mf_get_pos() & \" \" & mf_get_command() & \" \" & mf_get_channel() & \" \" & mf_get_byte_one() & "
        "\" \" & mf_get_byte_two() & \" \" & mf_get_length())\n"
        "$t := mf_get_next(0)\n"
        "end while\n"
        "message(mf_get_index() & \" \" & load_midi_file(\"Missing\"))\n"
        "message(mf_get_num_tracks())\n"
        "end on";
    RuntimeRig rig(instrumentWithScripts({source}, patterns));
    ASSERT_NE(rig.instrument, nullptr);
    rig.midi(0x90, 60, 100);
    // Status 0x92 splits into command 144 and channel 2, and its length is 0 because no note-off
    // follows. The loop ends when the step past the last event gives command 0. The closing 1
    // shows that a failed load keeps Groove in place.
    const std::vector<std::string> expected = {"-1 0",         "0 1 3 2880 Groove", "0 144 0 36 100 240",
                                               "240 128 0 36 0 0", "480 144 2 38 90 0", "-1 -1", "1"};
    EXPECT_EQ(rig.texts(), expected);
}
