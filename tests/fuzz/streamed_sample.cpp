// Fuzzes the loading of content samples: headers taken from the sample index, then buffers of
// frames read from the plain start and data regions or decoded from lossless blocks, all with
// offsets and sizes as the file gives them.

#include "../user-samples/SampleFileWriter.h"
#include "FuzzBlob.h"
#include "FuzzSeeds.h"
#include "StreamedSample.h"
#include "VEContentManager.h"
#include "VEContentWriter.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "platform/BlobAccessAdapter.h"
#include "platform/ContentAdapter.h"
#include "state/Log.h"

#include <algorithm>
#include <cstring>

using namespace VombrixEngine;

namespace
{
std::string seed(bool lossless, int channels, int bits, uint32_t startFrames)
{
    ContentDescription d;
    d.uuid = "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
    d.instruments = {{"Kit", "{\"Module\":\"Instrument\"}"}};
    ContentSample s;
    s.name = "a";
    s.channels = static_cast<uint16_t>(channels);
    s.format = static_cast<int16_t>(bits);
    s.frames = 1300;
    s.data = samplefiles::pcm(samplefiles::sine(1300, channels, 0.01, bits == 16 ? 10000 : 3000000), bits);
    s.lossless = lossless;
    s.startFrames = startFrames;
    d.samples = {s};
    std::string out, error;
    VEContentWriter::write(d, out, error);
    return out;
}

void loadSpan(StreamedSample* s, int32_t start, int32_t end)
{
    StreamBuffer b;
    b.sample = s;
    b.startFrame = start;
    b.endFrame = end;
    b.state.store(StreamBuffer::Requested);
    s->loadSampleData(b);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink([](const char*) {});
    fuzzseeds::seedEmptyCorpusFolders(
        *argc, *argv,
        {seed(true, 1, 16, 0), seed(true, 2, 24, 0), seed(false, 2, 16, 300), seed(false, 1, 24, 0)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBlob blob;
    blob.bytes = data;
    blob.size = size;
    BlobAccessAdapter blobAdapter(&blob);
    VEContentManager content;
    content.setBlobAccessAdapter(&blobAdapter);
    ContentAdapter adapter(&content);
    std::vector<BlobSampleIndex> index;
    if (!content.getSampleIndex(index))
        return 0;
    SamplePool pool(nullptr);
    for (size_t n = 0; n < index.size() && n < 8; ++n)
    {
        const BlobSampleIndex& r = index[n];
        // Names starting with "<" or ">" are file paths; regions larger than the input cannot be
        // read from it anyway and would only make the harness allocate.
        if (r.name[0] == '<' || r.name[0] == '>' || r.dataSize > size || r.startSize > size)
            continue;
        SampleRef ref;
        auto* s = dynamic_cast<StreamedSample*>(pool.get(("s" + std::to_string(n)).c_str(), ref));
        if (s == nullptr || !s->fillFromIndex(r, static_cast<int32_t>(n), &adapter))
            continue;
        // Spans of at most a megabyte: the start, a stretch across a block and start-region
        // edge, and the end.
        const int64_t frameBytes = std::max<int64_t>(1, s->bufferFrameBytes());
        const int32_t most = static_cast<int32_t>(std::min<int64_t>(4096, (1 << 20) / frameBytes));
        const int32_t frames = s->frames;
        loadSpan(s, 0, std::min(frames, most));
        loadSpan(s, std::min(frames, 300), std::min(frames, 300 + most));
        loadSpan(s, std::max(0, frames - most / 2), frames);
    }
    return 0;
}
