#pragma once

// The command-line tool's one reader of standard MIDI files (format 0 and 1), for every command
// that plays one: the channel messages of every track merged in time order, with the tempo
// changes and the first time signature needed to place them. System-exclusive and other meta
// events are skipped; tempo and time-signature events are checked before they are used, and a
// song whose last event lies more than a day from its start is refused, so that no command
// renders or allocates by a length the file merely claims. Header-only so that its tests and
// fuzz target compile it directly.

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

// The longest song the reader accepts, in seconds at the file's own tempo.
constexpr double maxSongSeconds = 24.0 * 60.0 * 60.0;

struct Song
{
    int format = 0;
    int ticksPerQuarter = 480;
    // SMPTE-timed files: ticks per second (frames per second times ticks per frame); 0 for
    // files timed in ticks per quarter note, the usual kind.
    double ticksPerSecond = 0.0;
    int numerator = 4; // the first time signature; 4/4 when the file has none
    int denominator = 4;
    int64_t lastTick = 0;            // the tick of the last event of any track
    int64_t signatureTick = 0;       // where that time signature stands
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

// Time signature and tempo events as the file states them, checked before use.
inline bool readMeta(Song& song, int64_t tick, uint8_t type, const uint8_t* p, uint32_t length,
                     bool& firstSignature, std::string& error)
{
    if (type == 0x51)
    {
        const int32_t us = length == 3 ? (p[0] << 16 | p[1] << 8 | p[2]) : 0;
        if (us <= 0)
            return fail(error, "MIDI file: bad tempo event");
        song.tempos.push_back({tick, us});
    }
    else if (type == 0x58)
    {
        // Numerator, then the denominator as a power of two: 2^6 = 64 is the finest note value
        // a bar is counted in.
        if (length < 2 || p[0] == 0 || p[1] > 6)
            return fail(error, "MIDI file: bad time signature event");
        if (firstSignature || tick < song.signatureTick)
        {
            song.numerator = p[0];
            song.denominator = 1 << p[1];
            song.signatureTick = tick;
            firstSignature = false;
        }
    }
    return true;
}

inline bool readTrack(Cursor c, int track, Song& song, bool& firstSignature, std::string& error)
{
    int64_t tick = 0;
    uint8_t running = 0;
    while (c.p < c.end)
    {
        uint32_t delta;
        if (!c.vlq(delta))
            return fail(error, "MIDI file: bad event time");
        tick += delta;
        song.lastTick = std::max(song.lastTick, tick);
        uint8_t first;
        if (!c.byte(first))
            return fail(error, "MIDI file: track ends inside an event");
        if (first == 0xFF)
        {
            uint8_t type;
            uint32_t length;
            if (!c.byte(type) || !c.vlq(length) || !c.has(length))
                return fail(error, "MIDI file: bad meta event");
            if (!readMeta(song, tick, type, c.p, length, firstSignature, error))
                return false;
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

// Seconds from the start at `tick`, following the tempo changes; before the first change the
// tempo is `initialMicrosPerQuarter`. SMPTE-timed files count in seconds and have no tempo.
inline double secondsAt(const Song& song, int64_t tick, double initialMicrosPerQuarter)
{
    if (song.ticksPerSecond > 0.0)
        return static_cast<double>(tick) / song.ticksPerSecond;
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

// Quarter notes from the start at `tick`; SMPTE-timed files are counted at 120 BPM.
inline double beatsAt(const Song& song, int64_t tick)
{
    if (song.ticksPerSecond > 0.0)
        return static_cast<double>(tick) / song.ticksPerSecond * 2.0;
    return static_cast<double>(tick) / song.ticksPerQuarter;
}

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
    if ((division & 0x8000u) != 0)
    {
        // SMPTE: minus the frames per second in the high byte (29 stands for 29.97 drop-frame),
        // ticks per frame in the low byte.
        const int fps = 256 - static_cast<int>(division >> 8);
        const int ticksPerFrame = static_cast<int>(division & 0xFFu);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0)
            return detail::fail(error, "MIDI file: bad SMPTE time division");
        song.ticksPerSecond = (fps == 29 ? 29.97 : fps) * ticksPerFrame;
    }
    else if (division == 0)
        return detail::fail(error, "MIDI file: time division 0");
    else
        song.ticksPerQuarter = static_cast<int>(division);
    song.format = static_cast<int>(format);
    int track = 0;
    bool firstSignature = true;
    while (c.p < c.end && track < static_cast<int>(tracks))
    {
        if (!c.be(4, id) || !c.be(4, length) || !c.has(length))
            return detail::fail(error, "MIDI file: truncated chunk");
        detail::Cursor body{c.p, c.p + length};
        c.p += length;
        if (id != 0x4D54726Bu)
            continue; // chunks of unknown type are skipped
        if (!detail::readTrack(body, track, song, firstSignature, error))
            return false;
        ++track;
    }
    std::stable_sort(song.messages.begin(), song.messages.end(),
                     [](const Message& a, const Message& b)
                     { return a.tick != b.tick ? a.tick < b.tick : a.track < b.track; });
    std::stable_sort(song.tempos.begin(), song.tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    if (secondsAt(song, song.lastTick, 500000.0) > maxSongSeconds)
        return detail::fail(error, "MIDI file: the song lasts longer than 24 hours");
    return true;
}
} // namespace midifile
