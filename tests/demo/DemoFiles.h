#pragma once

// Reading the files the build generates for the demo content (build*/demo/).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace demofiles
{
inline const std::filesystem::path& dir()
{
    static const std::filesystem::path d = VOMBRIX_DEMO_DIR;
    return d;
}

inline std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SmfEvent
{
    uint32_t tick;
    int status, data1, data2;
};

// A type-0 standard MIDI file of channel messages and meta events, as the generator writes it.
struct Smf
{
    int format = -1, tracks = 0, division = 0;
    uint32_t tempo = 0; // microseconds per quarter note
    bool endOfTrack = false;
    bool wellFormed = false; // the track ends where its length says
    std::vector<SmfEvent> events;
};

inline uint32_t bigEndian(const std::string& s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes && at + i < s.size(); ++i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

inline Smf parseSmf(const std::string& smf)
{
    Smf out;
    if (smf.size() < 22 || smf.compare(0, 4, "MThd") != 0 || bigEndian(smf, 4, 4) != 6 ||
        smf.compare(14, 4, "MTrk") != 0)
        return out;
    out.format = static_cast<int>(bigEndian(smf, 8, 2));
    out.tracks = static_cast<int>(bigEndian(smf, 10, 2));
    out.division = static_cast<int>(bigEndian(smf, 12, 2));
    const size_t end = 22 + bigEndian(smf, 18, 4);
    if (end > smf.size())
        return out;
    size_t at = 22;
    uint32_t tick = 0;
    while (at < end && !out.endOfTrack)
    {
        uint32_t delta = 0;
        uint8_t b;
        do
        {
            b = static_cast<uint8_t>(smf[at++]);
            delta = delta << 7 | (b & 0x7F);
        } while ((b & 0x80) && at < end);
        tick += delta;
        const int status = static_cast<uint8_t>(smf[at]);
        if (status == 0xFF)
        {
            const int type = static_cast<uint8_t>(smf[at + 1]), length = static_cast<uint8_t>(smf[at + 2]);
            if (type == 0x51)
                out.tempo = bigEndian(smf, at + 3, 3);
            out.endOfTrack = type == 0x2F;
            at += 3 + length;
            continue;
        }
        if (status < 0x80 || status >= 0xF0)
            return out; // running status and system messages are not written by the generator
        out.events.push_back(
            {tick, status, static_cast<uint8_t>(smf[at + 1]), static_cast<uint8_t>(smf[at + 2])});
        at += 3;
    }
    out.wellFormed = at == end && out.endOfTrack;
    return out;
}
} // namespace demofiles
