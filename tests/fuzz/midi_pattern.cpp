// Fuzzes a MIDI-pattern module: arbitrary "Data" words are indexed and then walked and searched
// as scripts do. Input: byte 0 picks the track, byte 1 the search tick's high byte, then words.

#include "FuzzSeeds.h"
#include "scripting/MidiFile.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const uint32_t words[] = {0, 4u | 4u << 8 | 2u << 24, 0, 0x00902464u, 480, 0x01802400u, 960, 0x00902664u};
    std::string seed("\x00\x02", 2);
    seed.append(reinterpret_cast<const char*>(words), sizeof words);
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv, {seed});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int track = static_cast<int>(data[0] % 6) - 2;
    const int tick = data[1] << 8;
    MidiFile pattern(nullptr);
    const size_t count = std::min<size_t>((size - 2) / 4, 4096);
    for (size_t i = 0; i < count; ++i)
    {
        int32_t w;
        std::memcpy(&w, data + 2 + 4 * i, 4);
        ParamValue v{&w, static_cast<int32_t>(i)};
        pattern.setParameter(MidiFile::RowData, v);
    }
    pattern.prepare();
    MIDIEvent e;
    for (int how = -1; how <= 6; ++how)
    {
        pattern.findEvent(e, track, how, tick);
        (void)pattern.getEventLength();
    }
    pattern.getEvent(e, track, data[1]);
    (void)pattern.getTicksPerBar();
    (void)pattern.getNumEvents(track);
    return 0;
}
