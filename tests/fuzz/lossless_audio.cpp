// Fuzzes the content file's lossless block decoder. Input: byte 0 channels, bytes 1-2 the end
// frame, byte 3 the start block, bytes 4-5 the block table length, then the table and the
// compressed data.

#include "../user-samples/SampleFileWriter.h"
#include "FuzzSeeds.h"
#include "LosslessAudio.h"
#include "LosslessAudioEncoder.h"
#include "state/Log.h"

#include <cstring>
#include <vector>

namespace
{
class FuzzLossless : public LosslessAudio
{
public:
    const uint8_t* region = nullptr;
    size_t regionSize = 0;
    std::vector<uint8_t> copy;
    const uint8_t* getCompressedData(int32_t offset, int32_t bytes) override
    {
        if (offset < 0 || bytes < 1 || static_cast<size_t>(offset) + static_cast<size_t>(bytes) > regionSize)
            return nullptr;
        // A copy of exactly the bytes asked for, so that any read past them is caught.
        copy.assign(region + offset, region + offset + bytes);
        return copy.data();
    }
};

std::string seed(int channels, int frames, int bits, int startBlock)
{
    const auto values = bits == 16 ? samplefiles::sine(frames, channels, 0.01, 20000)
                                   : samplefiles::noise(frames, channels, 24);
    std::vector<uint8_t> table, blocks;
    LosslessAudioEncoder::encode(values.data(), channels, frames, bits, table, blocks);
    std::string s{static_cast<char>(channels),
                  static_cast<char>(frames & 0xFF),
                  static_cast<char>(frames >> 8),
                  static_cast<char>(startBlock),
                  static_cast<char>(table.size() & 0xFF),
                  static_cast<char>(table.size() >> 8)};
    s.append(table.begin(), table.end());
    s.append(blocks.begin(), blocks.end());
    return s;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink([](const char*) {});
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv,
                                      {seed(1, 300, 16, 0), seed(2, 600, 16, 1), seed(2, 100, 24, 0)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const int channels = data[0] % 20;
    const int end = data[1] | (data[2] << 8);
    const int start = data[3] * LosslessAudio::framesPerBlock;
    const size_t tableBytes = std::min<size_t>(data[4] | (data[5] << 8), size - 6);
    std::vector<uint8_t> table(data + 6, data + 6 + tableBytes);
    FuzzLossless codec;
    codec.region = data + 6 + tableBytes;
    codec.regionSize = size - 6 - tableBytes;
    const int first = start / LosslessAudio::framesPerBlock * LosslessAudio::framesPerBlock;
    std::vector<float> out(static_cast<size_t>(std::max(0, end - first) * std::max(1, channels)));
    // The check made when content is opened reads the same table.
    LosslessAudio::tableProblem(table, static_cast<uint32_t>(end), static_cast<uint32_t>(codec.regionSize));
    codec.expand(out.data(), table, channels, start, end);
    return 0;
}
