#include "Patterns.h"

#include <algorithm>

namespace democontent
{
namespace
{
// Kit keys by their sound.
enum Key
{
    Kick1 = 36,
    Kick2 = 37,
    Snare = 38,
    Clap = 39,
    Rim = 40,
    TomLow = 41,
    HatClosed = 42,
    TomMid = 43,
    HatPedal = 44,
    TomHigh = 45,
    HatOpen = 46,
    Bass = 47,
    Perc = 48,
    Crash = 49,
    Ride = 50,
    China = 51,
};

constexpr int step = ticksPerQuarter / 4; // a sixteenth
// Pattern notes are short: a one-shot plays to its end whatever the note length, and a short
// note keeps the last note-off of a bar inside that bar.
constexpr int noteTicks = step / 4 - 1;

// A 16-step row: one character per sixteenth; 'X' loud, 'x' normal, 'o' soft, '.' rest.
void addRow(Phrase& p, int bar, int key, const char* row)
{
    for (int s = 0; s < 16 && row[s] != 0; ++s)
    {
        const int velocity = row[s] == 'X' ? 120 : row[s] == 'x' ? 96 : row[s] == 'o' ? 64 : 0;
        if (velocity > 0)
            p.notes.push_back({bar * ticksPerBar + s * step, key, velocity});
    }
}

// Thirty-second rolls for the hats of the trap style: n hits from step s on.
void addRoll(Phrase& p, int bar, int key, int s, int n)
{
    for (int i = 0; i < n; ++i)
        p.notes.push_back({bar * ticksPerBar + s * step + i * step / 2, key, 70 + 6 * (i % 4)});
}

bool isBlackKey(int phrase)
{
    const int s = phrase % 12;
    return s == 1 || s == 3 || s == 6 || s == 8 || s == 10;
}

// The black style keys play one-bar fills; the white ones grooves, the upper octave in two
// bars with a crash on the downbeat and a fill at the end.
void boomBap(Phrase& p, int phrase, int bar, bool fill)
{
    static const char* kicks[] = {"X.........x.....", "X......x..X.....", "X.....x...x..x..",
                                  "X..x......X.....", "X.........X..x..", "X.x.......X....."};
    static const char* hats[] = {"x.x.x.x.x.x.x.x.", "x.o.x.o.x.o.x.o.", "xxxxxxxxxxxxxxxx",
                                 "x.x.x.x.x.x.x.xo"};
    const int v = phrase % 12;
    if (fill)
    {
        addRow(p, bar, Kick1, "X.......x.......");
        addRow(p, bar, Snare, "....x.......x.xx");
        addRow(p, bar, TomHigh, "........x.x.....");
        addRow(p, bar, TomMid, "..........x.x...");
        addRow(p, bar, TomLow, "............xx..");
        return;
    }
    addRow(p, bar, v < 6 ? Kick1 : Kick2, kicks[v % 6]);
    addRow(p, bar, v % 3 == 2 ? Rim : Snare, "....X.......X...");
    addRow(p, bar, v % 4 == 3 ? HatPedal : HatClosed, hats[v % 4]);
    if (v >= 8)
        addRow(p, bar, Perc, "..o.......o.....");
}

void house(Phrase& p, int phrase, int bar, bool fill)
{
    const int v = phrase % 12;
    addRow(p, bar, v < 6 ? Kick2 : Kick1, "X...X...X...X...");
    if (fill)
    {
        addRow(p, bar, Clap, "....x...x.x.xxxx");
        addRow(p, bar, HatClosed, "xxxxxxxxxxxxxxxx");
        return;
    }
    addRow(p, bar, Clap, v % 2 == 0 ? "....X.......X..." : "....X.......X..o");
    addRow(p, bar, HatOpen, "..x...x...x...x.");
    if (v % 3 != 0)
        addRow(p, bar, HatClosed, v % 3 == 1 ? "x.o.x.o.x.o.x.o." : "oxoooxoooxoooxoo");
    if (v >= 4)
        addRow(p, bar, Bass, v % 2 == 0 ? "..x...x...x...x." : "..x..x....x..x..");
    if (v >= 8)
        addRow(p, bar, Ride, "x.x.x.x.x.x.x.x.");
}

void trap(Phrase& p, int phrase, int bar, bool fill)
{
    static const char* kicks[] = {"X......X..X.....", "X.....X...X..X..", "X..X......X.....",
                                  "X......XX.....x."};
    const int v = phrase % 12;
    if (fill)
    {
        addRow(p, bar, Bass, "X.......X.......");
        addRow(p, bar, Snare, "........X...X.X.");
        addRoll(p, bar, HatClosed, 0, 16);
        addRoll(p, bar, HatClosed, 12, 8);
        return;
    }
    addRow(p, bar, Bass, kicks[v % 4]);
    addRow(p, bar, v % 2 == 0 ? Kick1 : Kick2, kicks[v % 4]);
    addRow(p, bar, v % 3 == 1 ? Clap : Snare, "........X.......");
    addRow(p, bar, HatClosed, "x.x.x.x.x.x.x.x.");
    addRoll(p, bar, HatClosed, 6 + 2 * (v % 3), 4);
    if (v >= 6)
        addRow(p, bar, HatOpen, "..............x.");
    if (v >= 9)
        addRow(p, bar, Perc, "...o......o.....");
}
} // namespace

const std::vector<std::string>& styleNames()
{
    static const std::vector<std::string> names = {"Boom Bap", "House", "Trap"};
    return names;
}

Phrase makePhrase(int style, int phrase)
{
    Phrase p;
    p.name = styleNames()[style] + " " + std::to_string(phrase + 1);
    const bool fill = isBlackKey(phrase);
    p.bars = !fill && phrase >= 12 ? 2 : 1;
    for (int bar = 0; bar < p.bars; ++bar)
    {
        const bool barFill = fill || (p.bars == 2 && bar == 1 && phrase % 2 == 0);
        if (style == 0)
            boomBap(p, phrase, bar, barFill);
        else if (style == 1)
            house(p, phrase, bar, barFill);
        else
            trap(p, phrase, bar, barFill);
    }
    if (p.bars == 2)
        p.notes.push_back({0, phrase % 4 == 0 ? Crash : phrase % 4 == 2 ? China : Ride, 100});
    std::stable_sort(p.notes.begin(), p.notes.end(),
                     [](const PatternNote& a, const PatternNote& b) { return a.tick < b.tick; });
    return p;
}

std::vector<int32_t> patternWords(const Phrase& phrase)
{
    struct Event
    {
        int tick, status, data1, data2;
    };
    std::vector<Event> events;
    for (const PatternNote& n : phrase.notes)
    {
        events.push_back({n.tick, 0x90, n.key, n.velocity});
        events.push_back({n.tick + noteTicks, 0x80, n.key, 0});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    // The header's first word is free; it carries the phrase length in ticks for readers of the
    // data outside the engine.
    std::vector<int32_t> words = {phrase.bars * ticksPerBar, 4 | (4 << 8) | (1 << 24)};
    for (const Event& e : events)
    {
        words.push_back(e.tick);
        words.push_back(e.data2 | (e.data1 << 8) | (e.status << 16)); // track 0 in the top byte
    }
    return words;
}

namespace
{
std::string be(uint32_t v, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string variableLength(uint32_t v)
{
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7)
        s.insert(s.begin(), static_cast<char>((v & 0x7F) | 0x80));
    return s;
}
} // namespace

std::string demoSong(int bpm)
{
    struct Event
    {
        int tick, status, data1, data2;
    };
    std::vector<Event> events;
    auto note = [&](int tick, int key, int velocity, int length)
    {
        events.push_back({tick, 0x90, key, velocity});
        events.push_back({tick + length, 0x80, key, 0});
    };
    const int bar = ticksPerBar, q = ticksPerQuarter;
    // Bar 1: the kit by hand. Bars 2-3: the first groove key held, with a crash on top.
    // Bars 4-5: the second groove key. Bar 6: a fill key, then a last crash and kick.
    for (int i = 0; i < 8; ++i)
        note(i * q / 2, Key::HatClosed, i % 2 == 0 ? 100 : 70, q / 4);
    note(0, Key::Kick1, 120, q / 4);
    note(2 * q + q / 2, Key::Kick1, 100, q / 4);
    note(q, Key::Snare, 110, q / 4);
    note(3 * q, Key::Clap, 110, q / 4);
    note(3 * q + q / 2, Key::HatOpen, 90, q / 4);
    note(1 * bar, firstStyleKey, 100, 2 * bar - 10);
    note(1 * bar, Key::Crash, 110, q);
    note(3 * bar, firstStyleKey + 2, 100, 2 * bar - 10);
    note(4 * bar + 3 * q, Key::TomHigh, 100, q / 4);
    note(5 * bar, firstStyleKey + 1, 100, bar - 10);
    note(6 * bar, Key::Crash, 120, q);
    note(6 * bar, Key::Kick1, 120, q / 4);
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });

    std::string track;
    const uint32_t microsPerQuarter = 60000000u / static_cast<uint32_t>(bpm);
    track += std::string("\x00\xFF\x51\x03", 4) + be(microsPerQuarter, 3);
    track += std::string("\x00\xFF\x58\x04\x04\x02\x18\x08", 8);
    int last = 0;
    for (const Event& e : events)
    {
        track += variableLength(static_cast<uint32_t>(e.tick - last));
        track.push_back(static_cast<char>(e.status));
        track.push_back(static_cast<char>(e.data1));
        track.push_back(static_cast<char>(e.data2));
        last = e.tick;
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(ticksPerQuarter, 2) + "MTrk" + be(track.size(), 4) +
           track;
}
} // namespace democontent
