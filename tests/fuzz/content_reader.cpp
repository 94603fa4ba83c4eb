// Fuzzes the content file reader: header, table of contents, instrument texts, sample index,
// and the lossless blocks the index points at.

#include "../user-samples/SampleFileWriter.h"
#include "FuzzBlob.h"
#include "FuzzSeeds.h"
#include "LosslessAudio.h"
#include "VEContentManager.h"
#include "VEContentWriter.h"
#include "state/Log.h"

#include <cstring>

using namespace VombrixEngine;

namespace
{
// Gives the lossless decoder its compressed bytes by reading them from the content under test. The
// entry point opens the input as a content file, loads each instrument text, then walks the sample
// index and decodes the start of each lossless sample. A file refused on opening, or without a
// readable index, ends the run early, while a bad index entry is only skipped so that later ones
// are still tried. The seeds are files made by the real writer, so mutation starts from content
// with a proper layout.
class BlobLossless : public LosslessAudio
{
public:
    BlobLossless(VEContentManager& m, uint64_t at) : manager(m), dataOffset(at) {}
    const uint8_t* getCompressedData(int32_t offset, int32_t n) override
    {
        // The limit of 1 MiB per request bounds the buffer, whatever size a damaged block table
        // leads the decoder to ask for.
        if (offset < 0 || n < 1 || n > (1 << 20))
            return nullptr;
        buffer.resize(static_cast<size_t>(n));
        // Offsets count from the sample's own data: 512 with dataOffset 4096 reads at 4608. The
        // pointer returned holds only until the next call, which refills the buffer.
        return manager.readBlob(buffer.data(), dataOffset + static_cast<uint64_t>(offset),
                                static_cast<uint32_t>(n))
                   ? buffer.data()
                   : nullptr;
    }
    VEContentManager& manager;
    uint64_t dataOffset;
    std::vector<uint8_t> buffer;
};

std::string seed(bool lossless, int instruments)
{
    ContentDescription d;
    d.uuid = "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
    for (int i = 0; i < instruments; ++i)
        d.instruments.push_back({"Kit " + std::to_string(i), "{\"Module\":\"Instrument\"}"});
    ContentSample s;
    s.name = "a.wav";
    s.channels = 2;
    s.frames = 300;
    s.data = samplefiles::pcm(samplefiles::sine(300, 2, 0.01, 10000), 16);
    s.lossless = lossless;
    s.startFrames = lossless ? 0 : 100;
    s.overviewPoints = 8;
    d.samples = {s};
    std::string out, error;
    VEContentWriter::write(d, out, error);
    return out;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink([](const char*) {});
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv, {seed(true, 1), seed(false, 2), seed(true, 0)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBlob blob;
    blob.bytes = data;
    blob.size = size;
    BlobAccessAdapter adapter(&blob);
    VEContentManager content;
    content.setBlobAccessAdapter(&adapter);
    if (!content.initialise())
        return 0;
    for (const auto& name : content.getInstrumentIdentifiers())
        content.getInstrumentState(name);
    std::vector<BlobSampleIndex> index;
    if (!content.getSampleIndex(index))
        return 0;
    for (const auto& r : index)
    {
        if (r.compression != 1 || r.startSize > 65536 || r.channels < 1 || r.channels > 16)
            continue;
        std::vector<uint8_t> table(r.startSize);
        if (!content.readBlob(table.data(), r.startOffset, r.startSize))
            continue;
        // The limit is applied before the cast, so a huge frame count cannot turn negative; with
        // 16 channels the output is at most 65536 floats.
        const int32_t end = static_cast<int32_t>(std::min<uint32_t>(r.frames, 4096));
        std::vector<float> out(static_cast<size_t>(end) * r.channels);
        BlobLossless decoder(content, r.dataOffset);
        decoder.expand(out.data(), table, r.channels, 0, end);
    }
    return 0;
}
