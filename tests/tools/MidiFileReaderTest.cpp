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
    const Case cases[] = {
        {{}, "MIDI file: no MThd header"},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0}, "MIDI file: no MThd header"},
        {header(2, 1, 96), "MIDI file: only formats 0 and 1 are supported"},
        {header(0, 1, 0xE728), "MIDI file: only ticks-per-quarter time division is supported"},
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
