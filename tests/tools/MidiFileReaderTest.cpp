#include "../../tools/vombrix/MidiFileReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

void appendBE(Bytes& b, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes header(int format, int tracks, int division)
{
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    appendBE(b, static_cast<uint32_t>(format), 2);
    appendBE(b, static_cast<uint32_t>(tracks), 2);
    appendBE(b, static_cast<uint32_t>(division), 2);
    return b;
}

void appendTrack(Bytes& file, const Bytes& events)
{
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    appendBE(file, static_cast<uint32_t>(events.size()), 4);
    file.insert(file.end(), events.begin(), events.end());
}

// A type-0 file at 96 ticks per quarter with one note-on at `tick`.
Bytes noteAt(uint32_t tick)
{
    Bytes events;
    for (int shift = 21; shift > 0; shift -= 7)
        if ((tick >> shift) != 0)
            events.push_back(static_cast<uint8_t>(0x80 | ((tick >> shift) & 0x7F)));
    events.insert(events.end(), {static_cast<uint8_t>(tick & 0x7F), 0x90, 60, 100});
    Bytes file = header(0, 1, 96);
    appendTrack(file, events);
    return file;
}

bool parse(const Bytes& b, midifile::Song& song, std::string& error)
{
    return midifile::read(b.data(), b.size(), song, error);
}
} // namespace

TEST(MidiFileReader, ReadsRunningStatusTempoAndMergesTracks)
{
    Bytes file = header(1, 2, 480);
    // Track 0: tempo 1,000,000 us per quarter at tick 480, end of track.
    appendTrack(file, {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00});
    // Track 1: note-on, then note-off by running status (note-on velocity 0) 480 ticks later,
    // a sysex to skip, a program change with one data byte.
    appendTrack(file, {0x00, 0x90, 60, 100, 0x83, 0x60, 60, 0, 0x00, 0xF0, 0x02, 0x01, 0xF7, 0x00, 0xC1, 5});
    midifile::Song song;
    std::string error;
    ASSERT_TRUE(parse(file, song, error)) << error;
    ASSERT_EQ(song.messages.size(), 3u);
    EXPECT_EQ(song.messages[0].status, 0x90);
    EXPECT_EQ(song.messages[1].tick, 480);
    EXPECT_EQ(song.messages[1].status, 0x90);
    EXPECT_EQ(song.messages[1].data2, 0);
    EXPECT_EQ(song.messages[2].status, 0xC1);
    EXPECT_EQ(song.messages[2].data1, 5);
    ASSERT_EQ(song.tempos.size(), 1u);
    // The file's tempo starts at tick 0, so 480 ticks last one second.
    EXPECT_DOUBLE_EQ(midifile::secondsAt(song, 480, 500000.0), 1.0);
    EXPECT_DOUBLE_EQ(midifile::secondsAt(song, 960, 500000.0), 2.0);
}

TEST(MidiFileReader, RejectsBrokenFilesWithAReason)
{
    struct Case
    {
        Bytes file;
        const char* error;
    };
    Bytes noStatus = header(0, 1, 96);
    appendTrack(noStatus, {0x00, 60, 100});
    Bytes cut = header(0, 1, 96);
    appendTrack(cut, {0x00, 0x90, 60});
    Bytes longTime = header(0, 1, 96);
    appendTrack(longTime, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1});
    Bytes badMeta = header(0, 1, 96);
    appendTrack(badMeta, {0x00, 0xFF, 0x51, 0x7F, 0x01});
    Bytes truncated = header(0, 1, 96);
    truncated.insert(truncated.end(), {'M', 'T', 'r', 'k', 0, 0, 1, 0, 0x00});
    auto track = [](int division, const Bytes& events)
    {
        Bytes file = header(0, 1, division);
        appendTrack(file, events);
        return file;
    };
    // At 96 ticks per quarter and 120 BPM a day is 16,588,800 ticks: one tick more is refused.
    const Bytes dayLong = noteAt(16588801);
    const Case cases[] = {
        {{}, "MIDI file: no MThd header"},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0}, "MIDI file: no MThd header"},
        {header(2, 1, 96), "MIDI file: only formats 0 and 1 are supported"},
        {header(0, 1, 0), "MIDI file: time division 0"},
        {header(0, 1, 0xE700), "MIDI file: bad SMPTE time division"},
        {header(0, 1, 0xF028), "MIDI file: bad SMPTE time division"},
        {dayLong, "MIDI file: the song lasts longer than 24 hours"},
        {track(96, {0x00, 0xFF, 0x58, 0x04, 4, 255, 24, 8}), "MIDI file: bad time signature event"},
        {track(96, {0x00, 0xFF, 0x58, 0x01, 4}), "MIDI file: bad time signature event"},
        {track(96, {0x00, 0xFF, 0x58, 0x04, 0, 2, 24, 8}), "MIDI file: bad time signature event"},
        {track(96, {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), "MIDI file: bad tempo event"},
        {track(96, {0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), "MIDI file: bad tempo event"},
        {noStatus, "MIDI file: data byte without status"},
        {cut, "MIDI file: track ends inside an event"},
        {longTime, "MIDI file: bad event time"},
        {badMeta, "MIDI file: bad meta event"},
        {truncated, "MIDI file: truncated chunk"},
    };
    for (const Case& c : cases)
    {
        midifile::Song song;
        std::string error;
        EXPECT_FALSE(parse(c.file, song, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(MidiFileReader, TimeSignatureLengthAndSmpteTiming)
{
    // The earliest time signature of any track counts; the song ends at the last event of any
    // kind, the end-of-track marker included.
    Bytes file = header(1, 2, 480);
    appendTrack(file, {0x83, 0x60, 0xFF, 0x58, 0x04, 7, 3, 24, 8, 0x83, 0x60, 0xFF, 0x2F, 0x00});
    appendTrack(file, {0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8, 0x00, 0x90, 60, 100});
    midifile::Song song;
    std::string error;
    ASSERT_TRUE(parse(file, song, error)) << error;
    EXPECT_EQ(song.numerator, 3);
    EXPECT_EQ(song.denominator, 4);
    EXPECT_EQ(song.lastTick, 960);
    EXPECT_DOUBLE_EQ(midifile::beatsAt(song, song.lastTick), 2.0);

    ASSERT_TRUE(parse(noteAt(16588800), song, error)) << error; // a day exactly
    EXPECT_DOUBLE_EQ(midifile::secondsAt(song, song.lastTick, 500000.0), 86400.0);

    // 25 frames per second of 40 ticks: a thousand ticks per second, counted at 120 BPM.
    Bytes smpte = header(0, 1, 0xE728);
    appendTrack(smpte, {0x87, 0x68, 0x90, 60, 100});
    ASSERT_TRUE(parse(smpte, song, error)) << error;
    EXPECT_DOUBLE_EQ(midifile::secondsAt(song, 1000, 500000.0), 1.0);
    EXPECT_DOUBLE_EQ(midifile::beatsAt(song, 1000), 2.0);
}
