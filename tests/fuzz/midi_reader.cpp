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
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv, {header + tempoTrack + noteTrack, header + noteTrack});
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
