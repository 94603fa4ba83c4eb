#pragma once

// A small reader of standard MIDI files (format 0 and 1) for the command-line tool: the channel
// messages of every track merged in time order, with the tempo changes needed to place them in
// seconds. System-exclusive and meta events other than tempo are skipped. Header-only so that
// its tests and fuzz target compile it directly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace midifile
{
struct Message
{
    int64_t tick = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int32_t track = 0;
};

struct TempoChange
{
    int64_t tick = 0;
    int32_t microsPerQuarter = 500000;
};

struct Song
{
    int format = 0;
    int ticksPerQuarter = 480;
    std::vector<Message> messages;   // by tick, then track, then file order
    std::vector<TempoChange> tempos; // by tick
};

namespace detail
{
struct Cursor
{
    const uint8_t* p;
    const uint8_t* end;

    bool has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
    bool byte(uint8_t& out)
    {
        if (p >= end)
            return false;
        out = *p++;
        return true;
    }
    bool be(int bytes, uint32_t& out)
    {
        if (!has(static_cast<size_t>(bytes)))
            return false;
        out = 0;
        for (int i = 0; i < bytes; ++i)
            out = out << 8 | *p++;
        return true;
    }
    // A variable-length quantity of at most four bytes (28 bits).
    bool vlq(uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < 4; ++i)
        {
            uint8_t b;
            if (!byte(b))
                return false;
            out = out << 7 | (b & 0x7Fu);
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }
};

inline bool fail(std::string& error, const char* message)
{
    error = message;
    return false;
}

inline bool readTrack(Cursor c, int track, Song& song, std::string& error)
{
    int64_t tick = 0;
    uint8_t running = 0;
    while (c.p < c.end)
    {
        uint32_t delta;
        if (!c.vlq(delta))
            return fail(error, "MIDI file: bad event time");
        tick += delta;
        uint8_t first;
        if (!c.byte(first))
            return fail(error, "MIDI file: track ends inside an event");
        if (first == 0xFF)
        {
            uint8_t type;
            uint32_t length;
            if (!c.byte(type) || !c.vlq(length) || !c.has(length))
                return fail(error, "MIDI file: bad meta event");
            if (type == 0x51 && length == 3)
            {
                const int32_t us = c.p[0] << 16 | c.p[1] << 8 | c.p[2];
                if (us > 0)
                    song.tempos.push_back({tick, us});
            }
            c.p += length;
            if (type == 0x2F)
                return true; // end of track
            continue;
        }
        if (first == 0xF0 || first == 0xF7)
        {
            uint32_t length;
            if (!c.vlq(length) || !c.has(length))
                return fail(error, "MIDI file: bad system-exclusive event");
            c.p += length;
            running = 0;
            continue;
        }
        if (first > 0xF0)
            return fail(error, "MIDI file: unexpected system message");
        uint8_t status = first;
        uint8_t data1 = 0;
        if (first < 0x80)
        {
            if (running == 0)
                return fail(error, "MIDI file: data byte without status");
            status = running;
            data1 = first;
        }
        else
        {
            running = status;
            if (!c.byte(data1))
                return fail(error, "MIDI file: track ends inside an event");
        }
        uint8_t data2 = 0;
        const int kind = status & 0xF0;
        if (kind != 0xC0 && kind != 0xD0 && !c.byte(data2))
            return fail(error, "MIDI file: track ends inside an event");
        if (data1 > 0x7F || data2 > 0x7F)
            return fail(error, "MIDI file: bad data byte");
        song.messages.push_back({tick, status, data1, data2, track});
    }
    return true;
}
} // namespace detail

// Reads a whole file image. False with a one-line reason on malformed or unsupported input.
inline bool read(const uint8_t* data, size_t size, Song& song, std::string& error)
{
    song = Song{};
    detail::Cursor c{data, data + size};
    uint32_t id = 0, length = 0, format = 0, tracks = 0, division = 0;
    if (!c.be(4, id) || id != 0x4D546864u || !c.be(4, length) || length < 6 || !c.has(length))
        return detail::fail(error, "MIDI file: no MThd header");
    const uint8_t* afterHeader = c.p + length;
    c.be(2, format);
    c.be(2, tracks);
    c.be(2, division);
    c.p = afterHeader;
    if (format > 1)
        return detail::fail(error, "MIDI file: only formats 0 and 1 are supported");
    if ((division & 0x8000u) != 0 || division == 0)
        return detail::fail(error, "MIDI file: only ticks-per-quarter time division is supported");
    song.format = static_cast<int>(format);
    song.ticksPerQuarter = static_cast<int>(division);
    int track = 0;
    while (c.p < c.end && track < static_cast<int>(tracks))
    {
        if (!c.be(4, id) || !c.be(4, length) || !c.has(length))
            return detail::fail(error, "MIDI file: truncated chunk");
        detail::Cursor body{c.p, c.p + length};
        c.p += length;
        if (id != 0x4D54726Bu)
            continue; // chunks of unknown type are skipped
        if (!detail::readTrack(body, track, song, error))
            return false;
        ++track;
    }
    std::stable_sort(song.messages.begin(), song.messages.end(),
                     [](const Message& a, const Message& b)
                     { return a.tick != b.tick ? a.tick < b.tick : a.track < b.track; });
    std::stable_sort(song.tempos.begin(), song.tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    return true;
}

// Seconds from the start at `tick`, following the tempo changes; before the first change the
// tempo is `initialMicrosPerQuarter`.
inline double secondsAt(const Song& song, int64_t tick, double initialMicrosPerQuarter)
{
    double seconds = 0.0;
    int64_t at = 0;
    double us = initialMicrosPerQuarter;
    for (const TempoChange& t : song.tempos)
    {
        if (t.tick >= tick)
            break;
        seconds += static_cast<double>(t.tick - at) * us * 1e-6 / song.ticksPerQuarter;
        at = t.tick;
        us = t.microsPerQuarter;
    }
    return seconds + static_cast<double>(tick - at) * us * 1e-6 / song.ticksPerQuarter;
}
} // namespace midifile
