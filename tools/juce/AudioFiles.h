#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tool's use of JUCE, behind a plain interface: the engine and the tool's own code stay free
// of JUCE headers, and JUCE's sources build in their own library.
namespace juceio
{
// One short MIDI message of a standard MIDI file, at its position in quarter notes.
struct MidiMessageAt
{
    double beats = 0.0;
    uint8_t bytes[3] = {};
};

struct MidiSong
{
    std::vector<MidiMessageAt> messages; // all tracks merged, in time order
    double firstTempo = 0.0;             // the file's first tempo in BPM; 0 when it has none
    double lengthBeats = 0.0;            // position of the last event of any track
};

// Reads a standard MIDI file; false with a reason when it cannot be read or holds no track.
// Only channel messages of up to three bytes are kept (notes, controllers, programs, pressure,
// pitch bend); meta and system-exclusive events are dropped.
bool readMidiFile(const std::string& path, MidiSong& song, std::string& error);

// Writes interleaved-free stereo float frames as a 24-bit PCM WAV; false with a reason.
bool writeStereoWav(const std::string& path, const float* left, const float* right, int64_t frames,
                    double rate, std::string& error);
} // namespace juceio
