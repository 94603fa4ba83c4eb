#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace democontent
{
constexpr int ticksPerQuarter = 960;
constexpr int ticksPerBar = 4 * ticksPerQuarter;
constexpr int stylesCount = 3;
constexpr int phrasesPerStyle = 24; // one per style key, notes 60 to 83
constexpr int firstStyleKey = 60;

struct PatternNote
{
    int tick = 0;
    int key = 36;
    int velocity = 100;
};

struct Phrase
{
    std::string name;
    int bars = 1;
    std::vector<PatternNote> notes; // sorted by tick
};

// The style names, in the order of the script's style menu.
const std::vector<std::string>& styleNames();

// Phrase `phrase` (0..23) of style `style` (0..2), built from fixed rules.
Phrase makePhrase(int style, int phrase);

// The words of a pattern module's "Data": the header (4/4, one track) and, per note, a note-on
// and a note-off a sixty-fourth later, in tick order.
std::vector<int32_t> patternWords(const Phrase& phrase);

// A type-0 standard MIDI file of the demo song at the given tempo.
std::string demoSong(int bpm);
} // namespace democontent
