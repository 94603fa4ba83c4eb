// Fuzzes the sample-file readers (WAV, AIFF, AIFC, CAF chunk walk and header chunks).

#include "../user-samples/SampleFileWriter.h"
#include "FuzzSeeds.h"
#include "SampleInfo.h"
#include "os/MemoryFile.h"
#include "state/Log.h"

#include <cstdlib>

using namespace samplefiles;

// Seeds the corpus with small files of differing containers and header chunks, then hands each
// input to SampleInfo as an in-memory file. Refusing an input is a normal outcome. Once the reader
// accepts one, the header and first-frame offset it filled in are checked against the input's
// size, and a mismatch aborts.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink([](const char*) {});
    const auto ramp = sine(64, 2, 0.05, 20000);
    std::string trns = zeros(104) + be(10, 4) + zeros(20) + be(5000, 4) + zeros(20);
    // The marker name is split in two literals because "\x01a" would be read as the single byte
    // 0x1A.
    std::string mark = be(2, 2) + be(1, 2) + be(3, 4) +
                       "\x01"
                       "a" +
                       be(2, 2) + be(40, 4) + "\x00\x00";
    // Braces take the values as six bytes, zeros included. The loop names markers 1 and 2 above,
    // at frames 3 and 40 of the 64-frame ramp.
    std::string inst =
        std::string{60, 0, 0, 127, 0, 127} + be(0, 2) + be(1, 2) + be(1, 2) + be(2, 2) + zeros(6);
    std::string cafMark = be(0, 4) + be(1, 4) + zeros(4) + leDouble(10) + "gbls" + zeros(12);
    fuzzseeds::seedEmptyCorpusFolders(
        *argc, *argv,
        {
            wav(2, 44100, 16, ramp,
                {{"smpl", zeros(36) + le(1, 4) + zeros(16)}, {"inst", std::string(7, 60)}}),
            wav(1, 48000, 24, ramp, {{"acid", le(2, 4) + le(60, 2) + zeros(18)}, {"trns", trns}}),
            riff({{"fmt ", fmtExtensible(2, 96000, 24)},
                  {"LIST", "INFOjunk" + le(1, 4) + "x"},
                  {"data", pcm(ramp, 24)}}),
            riff({{"fmt ", fmt(3, 1, 44100, 32)},
                  {"strc", zeros(28) + le(2, 4) + zeros(4) + le(3000, 4) + zeros(4)},
                  {"data", zeros(32)}}),
            aiff(2, 44100, 16, ramp, {{"MARK", mark}, {"INST", inst}}),
            form("AIFC", {{"COMM", comm(1, 64, 16, 22050, "sowt")}, {"SSND", ssnd(pcm(ramp, 16))}}),
            caf({{"desc", cafDesc(44100, 2, 16, false, true)},
                 {"mark", cafMark},
                 {"data", cafData(pcm(ramp, 16))}}),
            cafOpenEnded(
                {{"desc", cafDesc(48000, 1, 24, false, false)}, {"data", cafData(pcm(ramp, 24, true))}}),
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
    SampleHeader header;
    uint64_t firstFrame = 0;
    SampleInfo info(&file, &header, &firstFrame);
    if (info.readFile())
    {
        // What the reader accepts must describe audio that lies inside the file.
        const uint64_t end = firstFrame + uint64_t(header.frames) * uint64_t(header.frameBytes());
        // The end is computed in 64 bits: 64 frames of 4 bytes starting at byte 44 end at 300, so
        // the input needs at least 300 bytes.
        if (header.channels < 1 || header.frames < 1 || end > size)
            std::abort();
    }
    return 0;
}
