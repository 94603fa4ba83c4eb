#include "StreamedSample.h"

#include "DiskStreamServer.h"
#include "SampleInfo.h"
#include "audio/Overview.h"
#include "audio/SampleHeader.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/Transients.h"
#include "audio/Zone.h"
#include "os/File.h"
#include "platform/ContentAdapter.h"
#include "state/Log.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace VombrixEngine
{
namespace
{
// Ends a load: loaded, or idle without data. A buffer its voice gave up meanwhile keeps that
// state, so the voice's bookkeeping is never overwritten.
void finish(StreamBuffer& buffer, bool loaded)
{
    if (!loaded)
    {
        buffer.data.reset();
        buffer.capacity = 0;
    }
    const int32_t target = loaded ? StreamBuffer::Loaded : StreamBuffer::Idle;
    int32_t expected = buffer.state.load(std::memory_order_acquire);
    while (expected != StreamBuffer::Cancelled &&
           !buffer.state.compare_exchange_weak(expected, target, std::memory_order_acq_rel))
    {
    }
}

bool playableFormat(int32_t format)
{
    switch (format)
    {
    case 16:
    case 24:
    case 32:
    case -16:
    case -24:
    case -32:
        return true;
    default:
        return false;
    }
}

int32_t* copySlices(const std::vector<int32_t>& list)
{
    if (list.empty())
        return nullptr;
    auto* out = new (std::nothrow) int32_t[list.size()];
    if (out != nullptr)
        std::memcpy(out, list.data(), list.size() * sizeof(int32_t));
    return out;
}
} // namespace

StreamedSample::StreamedSample(const char* sampleName, SamplePool* owner) : Sample(sampleName, owner)
{
    if (name == nullptr)
        return;
    if (name[0] == '>')
    {
        auto* server = owner != nullptr ? dynamic_cast<DiskStreamServer*>(owner->getStreamServer()) : nullptr;
        contentAdapter = server != nullptr ? server->getContentAdapter() : nullptr;
        const std::string path =
            contentAdapter != nullptr ? contentAdapter->resolveSamplePath(name) : std::string();
        if (!path.empty())
            openFile(path.c_str());
    }
    else if (name[0] == '<')
        openFile(name + 1);
}

StreamedSample::~StreamedSample()
{
    // The stream thread may be loading one of the regions from this sample's file, block table
    // or header: the requests are called off and a load under way ends before any of them goes
    // (the Sample part would do the same, but only after this part's members are gone).
    for (StreamBuffer* b = firstRegion(); b != nullptr; b = b->next)
    {
        int32_t expected = StreamBuffer::Requested;
        b->state.compare_exchange_strong(expected, StreamBuffer::Cancelled);
    }
    if (pool != nullptr && pool->getStreamServer() != nullptr)
        pool->getStreamServer()->sampleDeleted(this);
    File::close(file);
    file = nullptr;
}

Sample* new_Sample(const char* name, SamplePool* pool)
{
    return new StreamedSample(name, pool);
}

void StreamedSample::openFile(const char* path)
{
    file = File::open(path);
    if (file == nullptr)
        return;
    SampleHeader header;
    uint64_t firstFrame = 0;
    SampleInfo info(file, &header, &firstFrame);
    if (!info.readFile())
    {
        File::close(file);
        file = nullptr;
        return;
    }
    sampleRate = header.sampleRate;
    channels = header.channels;
    frames = header.frames;
    format = header.format;
    rootKey = header.rootKey;
    lowKey = header.lowKey;
    highKey = header.highKey;
    lowVelocity = header.lowVelocity;
    highVelocity = header.highVelocity;
    musicalKey = header.musicalKey;
    loopStart = header.loopStart;
    loopEnd = header.loopEnd;
    tune = header.tune;
    beats = header.beats;
    delete[] transients;
    transients = copySlices(header.transients);
    startOffset = firstFrame;
    state.store(Loaded);
}

uint64_t StreamedSample::maxBlockTableBytes(uint32_t frames) noexcept
{
    // The block count and one offset more than there are blocks, with some slack.
    const uint64_t blocks = (static_cast<uint64_t>(frames) + framesPerBlock - 1) / framesPerBlock;
    return (blocks + 2) * 4 + 8;
}

const char* StreamedSample::recordProblem(const BlobSampleIndex& record, ContentAdapter* adapter,
                                          std::vector<uint8_t>* keptTable)
{
    const bool lossless = record.compression == 1;
    // Lossless data arrive as floats: only the width of the coded values matters, not their order.
    const bool knownFormat = lossless ? (std::abs(record.format) == 16 || std::abs(record.format) == 24)
                                      : playableFormat(record.format);
    if (record.compression > 1)
        return "unknown compression";
    if (!knownFormat)
        return "a sample format the engine cannot play";
    if (record.channels < 1 || (lossless && record.channels > LosslessAudio::maxChannels))
        return "an unplayable channel count";
    if (!std::isfinite(record.sampleRate) || record.sampleRate <= 0.0f)
        return "no valid sample rate";
    if (record.frames > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return "too many frames";
    if (lossless && record.startSize == 0)
        return "no block table";
    const uint64_t frameBytes =
        uint64_t(record.channels) * static_cast<uint64_t>(std::abs(record.format) / 8);
    if (!lossless && uint64_t(record.startSize) + record.dataSize < uint64_t(record.frames) * frameBytes)
        return "less data than its frames";
    if (adapter == nullptr)
        return nullptr;
    // A region is in the file when its last byte can be read: a cut file shows here, at load,
    // rather than as silence when a voice first reaches the missing part.
    auto reachable = [adapter](uint64_t offset, uint32_t size)
    {
        uint8_t last = 0;
        return size == 0 || (offset <= UINT64_MAX - size && adapter->readBlob(&last, offset + size - 1, 1));
    };
    if (!reachable(record.startOffset, record.startSize) || !reachable(record.dataOffset, record.dataSize))
        return "data past the end of the content file";
    if (!lossless)
        return nullptr;
    // A block table that cannot serve the frames makes every load of the sample fail: it is
    // refused here, where the sample can be named, rather than playing as silence.
    if (record.startSize > maxBlockTableBytes(record.frames))
        return "a block table that does not fit its frames";
    std::vector<uint8_t> read;
    std::vector<uint8_t>& table = keptTable != nullptr ? *keptTable : read;
    try
    {
        table.resize(record.startSize);
    }
    catch (const std::bad_alloc&)
    {
        table.clear();
        return "a block table too large to read";
    }
    if (!adapter->readBlob(table.data(), record.startOffset, record.startSize))
    {
        table.clear();
        return "data past the end of the content file";
    }
    if (const char* problem = LosslessAudio::tableProblem(table, record.frames, record.dataSize))
    {
        table.clear();
        return problem;
    }
    return nullptr;
}

bool StreamedSample::fillFromIndex(const BlobSampleIndex& record, int32_t n, ContentAdapter* adapter)
{
    // The block table read to check it is kept: the first load would read it anyway.
    std::vector<uint8_t> table;
    if (const char* problem = recordProblem(record, adapter, &table))
    {
        char line[320];
        std::snprintf(line, sizeof line, "sample index record %d (%.200s) has %s", n,
                      record.nameText().c_str(), problem);
        errorText(line);
        state.store(NotFound);
        return false;
    }
    format = record.format;
    frames = static_cast<int32_t>(record.frames);
    channels = record.channels;
    sampleRate = record.sampleRate;
    startOffset = record.startOffset;
    dataOffset = record.dataOffset;
    startSize = record.startSize;
    dataSize = record.dataSize;
    compression = record.compression;
    blockTable = std::move(table);
    undecodable.store(false, std::memory_order_relaxed);
    contentAdapter = adapter;
    blobIndex = n;
    if (record.overviewSize != 0 && adapter != nullptr)
    {
        // A size from the file is only believed up to the largest overview there can be.
        if (record.overviewSize <= static_cast<uint32_t>(Overview::sizeInBytes(Overview::maxPoints)))
        {
            auto* bytes = new (std::nothrow) uint8_t[record.overviewSize];
            if (bytes != nullptr && adapter->readBlob(bytes, record.overviewOffset, record.overviewSize))
            {
                delete[] overview;
                overview = bytes;
            }
            else
                delete[] bytes;
        }
    }
    state.store(Loaded);
    return true;
}

int64_t StreamedSample::bufferFrameBytes() const noexcept
{
    if (compression == 1 && file == nullptr)
        return static_cast<int64_t>(channels) * 4;
    return static_cast<int64_t>(channels) * ((format < 0 ? -format : format) / 8);
}

bool StreamedSample::readRegion(uint8_t* destination, uint64_t regionOffset, uint32_t regionSize,
                                uint64_t offset, uint64_t size)
{
    if (size == 0)
        return true;
    if (contentAdapter == nullptr || offset > regionSize || size > regionSize - offset ||
        size > std::numeric_limits<uint32_t>::max())
        return false;
    if (contentAdapter->readBlob(destination, regionOffset + offset, static_cast<uint32_t>(size)))
        return true;
    // The region was checked against the file when the sample was made: a read inside it that
    // fails means the file changed under the engine (cut short, replaced in place) or the disk
    // failed.
    readFailed();
    return false;
}

void StreamedSample::readFailed() noexcept
{
    if (unread.exchange(true, std::memory_order_relaxed))
        return;
    char line[320];
    std::snprintf(
        line, sizeof line,
        "cannot read the data of sample %.200s from %s: it came short or failed; it plays as silence",
        name != nullptr ? name : "", file != nullptr ? "its file" : "the content file");
    errorText(line);
}

const uint8_t* StreamedSample::getCompressedData(int32_t offset, int32_t bytes)
{
    // Blocks the table places outside the data region, or more bytes than its blocks can take,
    // are the table's fault: they count as data that do not decode.
    if (offset < 0 || bytes < 1 || pool == nullptr)
        return nullptr;
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(bytes) > dataSize ||
        (compressedLimit > 0 && bytes > compressedLimit))
        return nullptr;
    std::vector<uint8_t>& buffer = pool->compressionBuffer();
    try
    {
        buffer.resize(static_cast<size_t>(bytes));
    }
    catch (const std::bad_alloc&)
    {
        fetchFailed = true;
        return nullptr;
    }
    if (!readRegion(buffer.data(), dataOffset, dataSize, static_cast<uint64_t>(offset),
                    static_cast<uint64_t>(bytes)))
    {
        fetchFailed = true;
        return nullptr;
    }
    return buffer.data();
}

bool StreamedSample::loadSampleData(StreamBuffer& buffer)
{
    const int64_t frameBytes = bufferFrameBytes();
    const int64_t start = buffer.startFrame;
    const int64_t end = buffer.endFrame;
    const int64_t bytes = frameBytes * (end - start);
    if (start < 0 || bytes > std::numeric_limits<int32_t>::max())
    {
        finish(buffer, false);
        return false;
    }
    if ((buffer.data && bytes < 1) || buffer.capacity < bytes)
    {
        buffer.data.reset();
        buffer.capacity = 0;
    }
    if (bytes < 1)
    {
        finish(buffer, false);
        return true;
    }
    if (!buffer.data)
    {
        buffer.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>((bytes / 8 + 1) * 8)]);
        if (!buffer.data)
        {
            finish(buffer, false);
            return false;
        }
    }
    buffer.capacity = static_cast<int32_t>(bytes);
    buffer.isFloat = false;
    const uint64_t p = static_cast<uint64_t>(start * frameBytes);
    uint8_t* out = buffer.data.get();

    bool ok;
    if (file != nullptr)
        ok = loadFromFile(buffer, static_cast<int64_t>(p), bytes);
    else if (compression == 0 && startSize > 0)
    {
        const uint64_t n = static_cast<uint64_t>(bytes);
        if (p >= startSize)
            ok = readRegion(out, dataOffset, dataSize, p - startSize, n);
        else if (p + n < startSize)
            ok = readRegion(out, startOffset, startSize, p, n);
        else
        {
            // The buffer straddles the two regions: the start region's tail, then the data
            // region from its beginning.
            const uint64_t head = startSize - p;
            ok = readRegion(out, startOffset, startSize, p, head) &&
                 readRegion(out + head, dataOffset, dataSize, 0, n - head);
        }
    }
    else if (compression == 1)
        ok = loadLossless(buffer);
    else
        ok = readRegion(out, dataOffset, dataSize, p, static_cast<uint64_t>(bytes));

    finish(buffer, ok);
    return ok;
}

bool StreamedSample::loadFromFile(StreamBuffer& buffer, int64_t p, int64_t bytes)
{
    const int64_t at = static_cast<int64_t>(startOffset) + p;
    if (at + bytes > file->bytes() || !file->seek(static_cast<int32_t>(at)) ||
        !file->read(buffer.data.get(), static_cast<int32_t>(bytes)))
    {
        readFailed();
        return false;
    }
    if (buffer.startFrame == 0 && buffer.endFrame == frames)
        analyseWhole(buffer);
    return true;
}

bool StreamedSample::loadLossless(StreamBuffer& buffer)
{
    if (startSize == 0 || frames < 1)
        return false;
    if (blockTable.size() != startSize)
    {
        // The table holds the block count and one offset more than there are blocks; a start
        // region larger than this sample's table can be is not believed.
        if (startSize > maxBlockTableBytes(static_cast<uint32_t>(frames)))
            return false;
        try
        {
            blockTable.resize(startSize);
        }
        catch (const std::bad_alloc&)
        {
            blockTable.clear();
            return false;
        }
        if (!readRegion(blockTable.data(), startOffset, startSize, 0, startSize))
        {
            blockTable.clear();
            return false;
        }
    }
    buffer.isFloat = true;
    const int32_t start = buffer.startFrame;
    const int32_t end = buffer.endFrame;
    const int32_t blockStart = start - start % framesPerBlock;
    const int64_t blocks = (static_cast<int64_t>(end) - blockStart + framesPerBlock - 1) / framesPerBlock;
    compressedLimit = blocks * (2 + static_cast<int64_t>(framesPerBlock) * 3 * channels);
    struct Unlimit
    {
        int64_t& limit;
        ~Unlimit() { limit = 0; }
    } unlimit{compressedLimit};
    auto* out = reinterpret_cast<float*>(buffer.data.get());
    // Blocks that were fetched but do not decode mark the sample damaged (a plain flag: this may
    // run on the audio thread in offline rendering); a failed fetch is a read failure instead.
    fetchFailed = false;
    auto decode = [this](float* to, int32_t from, int32_t until)
    {
        const bool decoded = expand(to, blockTable, channels, from, until);
        if (!decoded && !fetchFailed)
            undecodable.store(true, std::memory_order_relaxed);
        return decoded;
    };
    if (blockStart == start)
        return decode(out, start, end);
    // The decoder writes from the first frame of start's block; a buffer that starts inside a
    // block is decoded aside and its own frames copied out.
    try
    {
        std::vector<float> whole(static_cast<size_t>(end - blockStart) * static_cast<size_t>(channels));
        if (!decode(whole.data(), start, end))
            return false;
        std::memcpy(out,
                    whole.data() + static_cast<size_t>(start - blockStart) * static_cast<size_t>(channels),
                    static_cast<size_t>(buffer.capacity));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void StreamedSample::analyseWhole(const StreamBuffer& buffer)
{
    if (pool == nullptr || frames < 1 || channels < 1)
        return;
    const int64_t values = static_cast<int64_t>(frames) * channels;
    if (values > std::numeric_limits<int32_t>::max())
        return;
    try
    {
        if (pool->overviewPoints != 0 && overview == nullptr)
        {
            const std::vector<uint8_t> record = Overview::calculate(
                buffer.data.get(), static_cast<int>(values), format, pool->overviewPoints, 0.0f);
            if (!record.empty())
            {
                auto* bytes = new uint8_t[record.size()];
                std::memcpy(bytes, record.data(), record.size());
                overview = bytes;
            }
        }

        std::vector<float> mono(static_cast<size_t>(frames));
        if (format == 32 && channels == 1)
            std::memcpy(mono.data(), buffer.data.get(), mono.size() * sizeof(float));
        else
        {
            std::vector<float> interleaved(static_cast<size_t>(values));
            buffer.toFloatBuffer(interleaved.data(), 0, frames, 1.0f, pool->getStreamServer(), nullptr);
            for (int32_t f = 0; f < frames; ++f)
            {
                float sum = 0.0f;
                for (int32_t c = 0; c < channels; ++c)
                    sum += interleaved[static_cast<size_t>(f) * static_cast<size_t>(channels) +
                                       static_cast<size_t>(c)];
                mono[static_cast<size_t>(f)] = sum;
            }
        }
        int32_t* list = copySlices(findTransients(mono.data(), frames, sampleRate));
        int32_t* old = transients;
        transients = list;
        // Zones hold the sample's slice table by address: point them at the new one before
        // the old one goes.
        for (SampleRef* r = references; r != nullptr; r = r->next)
        {
            Zone* zone = r->owner;
            if (zone == nullptr)
                continue;
            if (const SampleProperties* known = zone->getSampleProperties())
            {
                SampleProperties updated = *known;
                updated.slices = transients;
                zone->setSampleProperties(&updated);
            }
            zone->setTransientsFromSample();
        }
        delete[] old;
    }
    catch (const std::bad_alloc&)
    {
        errorText("not enough memory to analyse a sample");
    }
}
} // namespace VombrixEngine
