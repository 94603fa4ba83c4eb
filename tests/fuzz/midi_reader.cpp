// Fuzzes the command-line tool's standard MIDI file reader with whole file images.

#include "../../tools/vombrix/MidiFileReader.h"
#include "FuzzSeeds.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const std::string header("MThd\0\0\0\6\0\1\0\2\1\xE0", 14);
    const std::string tempoTrack("MTrk\0\0\0\x0B\0\xFF\x51\3\x07\xA1\x20\0\xFF\x2F\0", 19);
    const std::string noteTrack("MTrk\0\0\0\x0D\0\x90\x24\x64\x83\x60\x24\0\0\xC0\5\0\xF0", 21);
    // Files once taken wrongly: a time signature with a denominator power of 255 and one of a
    // single byte, and event times that add up to days.
    const std::string badSignature("MTrk\0\0\0\x0C\0\xFF\x58\4\4\xFF\x18\x08\0\xFF\x2F\0", 20);
    const std::string shortSignature("MTrk\0\0\0\x09\0\xFF\x58\1\4\0\xFF\x2F\0", 17);
    const std::string longGaps(
        "MTrk\0\0\0\x12\xFF\xFF\xFF\x7F\x90\x24\x64\xFF\xFF\xFF\x7F\x80\x24\0\0\xFF\x2F\0", 26);
    const std::string oneTrack("MThd\0\0\0\6\0\0\0\1\1\xE0", 14);
    const std::string noDivision("MThd\0\0\0\6\0\0\0\1\0\0", 14);
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv,
                                      {header + tempoTrack + noteTrack, header + noteTrack,
                                       oneTrack + badSignature, oneTrack + shortSignature,
                                       oneTrack + longGaps, noDivision + noteTrack});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    midifile::Song song;
    std::string error;
    if (midifile::read(data, size, song, error) && !song.messages.empty())
        (void)midifile::secondsAt(song, song.messages.back().tick, 500000.0);
    return 0;
}
