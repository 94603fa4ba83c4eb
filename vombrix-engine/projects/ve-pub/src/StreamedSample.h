#pragma once

#include "BlobSampleIndex.h"
#include "LosslessAudio.h"
#include "audio/Sample.h"

#include <atomic>
#include <cstdint>
#include <vector>

class File;
class StreamBuffer;

namespace VombrixEngine
{
class ContentAdapter;

// The pooled sample of the public library: its data come from the content file (plain frames
// in a start and a data region, or lossless blocks) or from a sample file on disk. Every offset
// and size taken from the content is untrusted: a read is refused when it would leave the region
// the sample index gives it.
class StreamedSample : public Sample, public LosslessAudio
{
public:
    // A name starting with ">" is a file path the content reader resolves, one starting with "<"
    // a plain file path; both read their header at once. Any other name is a content sample whose
    // header comes from the sample index (fillFromIndex).
    StreamedSample(const char* name, SamplePool* pool);
    ~StreamedSample() override;

    // Takes record n of the content's sample index as this sample's header and data layout. A
    // record whose format, channel count or compression the engine cannot play leaves the sample
    // not found, with a log line.
    bool fillFromIndex(const BlobSampleIndex& record, int32_t n, ContentAdapter* adapter);
    // Why the engine cannot play a sample index record, or null when it can: a format, channel
    // count, rate or compression it does not know, or (with an adapter to read through) data
    // that lie past the end of the content file, or a lossless block table that does not serve
    // the record's frames. The block table read for the check is left in keptTable when given.
    static const char* recordProblem(const BlobSampleIndex& record, ContentAdapter* adapter,
                                     std::vector<uint8_t>* keptTable = nullptr);
    // The largest start region a lossless sample of that many frames can have: its block table.
    static uint64_t maxBlockTableBytes(uint32_t frames) noexcept;

    // True once a load found lossless blocks that do not decode (a damaged data region): the
    // sample cannot play in full. Set by whichever thread loads, read by the control thread.
    bool isDamaged() const noexcept { return undecodable.load(std::memory_order_relaxed); }
    // True once a load could not read all the bytes it asked for from where they lie (the
    // content file, or the sample's own file): cut short or changed while in use, or a read
    // error. Those frames play as silence; the first such read is logged. Set by whichever
    // thread loads, read by the control thread.
    bool isUnreadable() const noexcept { return unread.load(std::memory_order_relaxed); }

    // Fills the buffer's frames startFrame .. endFrame - 1; on success the buffer is loaded (a
    // buffer a voice has cancelled meanwhile stays cancelled), on failure idle without data.
    // Never throws. Callers serialise loads of one pool: they share its compression buffer.
    bool loadSampleData(StreamBuffer& buffer);

    const uint8_t* getCompressedData(int32_t offset, int32_t bytes) override;

    // Bytes per frame in the buffers of this sample: lossless data arrive as 32-bit floats.
    int64_t bufferFrameBytes() const noexcept;
    bool isFileSample() const noexcept { return file != nullptr; }

    uint64_t startOffset = 0;
    uint64_t dataOffset = 0;
    uint32_t startSize = 0;
    uint32_t dataSize = 0;
    uint32_t compression = 0;
    std::vector<uint8_t> blockTable;
    int32_t blobIndex = -1;
    ContentAdapter* contentAdapter = nullptr;

private:
    void openFile(const char* path);
    // Reads size bytes at offset .. offset + size of the region [regionOffset, + regionSize).
    bool readRegion(uint8_t* destination, uint64_t regionOffset, uint32_t regionSize, uint64_t offset,
                    uint64_t size);
    bool loadFromFile(StreamBuffer& buffer, int64_t p, int64_t bytes);
    bool loadLossless(StreamBuffer& buffer);
    // Overview and slice list of a file sample read whole.
    void analyseWhole(const StreamBuffer& buffer);

    File* file = nullptr;
    // While a lossless buffer decodes: the most compressed bytes its blocks can take (no block
    // is larger than its raw 24-bit frames), so a lying block table cannot make the pool's
    // compression buffer grow past that. 0 outside a decode.
    int64_t compressedLimit = 0;
    // Set by getCompressedData when it could not read or hold the bytes asked for, so that a
    // decode failure can be told from a read failure. Loads of one pool are serialised.
    bool fetchFailed = false;
    std::atomic<bool> undecodable{false};
    std::atomic<bool> unread{false};
    // Marks the sample unreadable, with a log line the first time.
    void readFailed() noexcept;
};

// The factory through which the sample pool makes every sample.
Sample* new_Sample(const char* name, SamplePool* pool);
} // namespace VombrixEngine
