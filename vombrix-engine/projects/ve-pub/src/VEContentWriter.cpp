/*
 * Packs instrument texts and samples into a content file and reads audio files into the samples to
 * be packed. ContentStreamWriter does the layout on a sink: begin() once, add() for each announced
 * sample, then finish(), with areaSize telling where the next region will start. Bytes go out in
 * order, except for the sample index and the lossless block tables, for which room is left and
 * filled later. VEContentWriter drives this over a string in memory, and writeFile() then puts the
 * finished bytes on disc. Its sampleFrom functions differ only in where the audio bytes come from
 * and meet in sampleFrom().
 */
#include "VEContentWriter.h"

#include "BlobSampleIndex.h"
#include "LosslessAudio.h"
#include "LosslessAudioEncoder.h"
#include "SampleInfo.h"
#include "VEContentManager.h"
#include "audio/Overview.h"
#include "os/File.h"
#include "os/MemoryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace VombrixEngine
{
namespace
{
// The cast keeps the low eight bits, so 0x62B14567 goes out as 67 45 B1 62.
void putLE32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// Formats are plus or minus the bit width. What passes here can be divided by 8 to get the bytes
// of one value, which add() and integerValues() rely on.
bool validFormat(int format)
{
    return format == 16 || format == -16 || format == 24 || format == -24 || format == 32 || format == -32;
}

// Frames `first` .. first + frames - 1 of the sample's values as integers of its width, for the
// lossless encoder.
void integerValues(const ContentSample& s, uint32_t first, uint32_t frames, std::vector<int32_t>& values)
{
    const int bytes = std::abs(s.format) / 8;
    const bool big = s.format < 0;
    const size_t count = static_cast<size_t>(frames) * s.channels;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data.data()) +
                    static_cast<size_t>(first) * s.channels * static_cast<size_t>(bytes);
    values.resize(count);
    for (size_t i = 0; i < count; ++i, p += bytes)
    {
        uint32_t v = 0;
        // Collects the bytes from the least significant up, walking backwards through big-endian
        // data.
        for (int b = 0; b < bytes; ++b)
            v |= uint32_t(p[big ? bytes - 1 - b : b]) << (8 * b);
        // Moves the value's top bit to bit 31 and back, which extends the sign. The 24-bit bytes
        // FE FF FF give 0xFFFFFE, then 0xFFFFFE00, then -2.
        const int shift = 32 - 8 * bytes;
        values[i] = static_cast<int32_t>(v << shift) >> shift;
    }
}

void putLE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t getLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whole lossless blocks encoded at a time: a fixed buffer of values however long the sample.
constexpr uint32_t losslessChunkFrames = 256 * LosslessAudio::framesPerBlock;

// A content file in memory.
class StringSink : public ContentSink
{
public:
    explicit StringSink(std::string& out) : out(out) {}
    bool append(const void* data, size_t bytes, std::string&) override
    {
        out.append(static_cast<const char*>(data), bytes);
        return true;
    }
    // Only replaces bytes already appended and never makes the string longer. The room is compared
    // by subtraction, because offset + bytes could wrap.
    bool writeAt(uint64_t offset, const void* data, size_t bytes, std::string& error) override
    {
        if (offset > out.size() || bytes > out.size() - offset)
        {
            error = "content written out of its bounds";
            return false;
        }
        std::memcpy(out.data() + offset, data, bytes);
        return true;
    }

private:
    // Held by reference, so the string must outlive the sink.
    std::string& out;
};
} // namespace

bool ContentStreamWriter::begin(const ContentDescription& content, size_t samples, std::string& error)
{
    if (!VEContentManager::isUuid(content.uuid))
    {
        error = "uuid \"" + content.uuid + "\" is not a 36-character UUID";
        return false;
    }
    // The data area: instrument texts, the index, then each sample's regions.
    nlohmann::json instruments = nlohmann::json::array();
    // Offsets count from the data area and not from the file start, so they do not depend on the
    // length of the table that lists them. Texts of 100 and 50 bytes get 0 and 100, and the index
    // starts at 150.
    uint64_t at = 0;
    for (const auto& i : content.instruments)
    {
        instruments.push_back({{"name", i.name}, {"at_byte", at}, {"size_bytes", i.text.size()}});
        at += i.text.size();
    }
    indexAt = at;
    samplesExpected = samples;
    samplesAdded = 0;
    index.clear();
    index.reserve(samples * BlobSampleIndex::recordBytes);
    nlohmann::json toc = {
        {"version", {{"major", content.major}, {"minor", content.minor}, {"patch", content.patch}}},
        {"uuid", content.uuid},
        {"instruments", instruments},
        {"sample_starts_msec", content.sampleStartsMsec},
        {"sample_index", {{"at_byte", indexAt}, {"size_bytes", samples * BlobSampleIndex::recordBytes}}},
    };
    std::string tocText = toc.dump();
    // Pads to a multiple of 8: 61 bytes get 3 NULs, and 64 get none thanks to the outer remainder.
    tocText.append((8 - tocText.size() % 8) % 8, '\0');
    // The reader takes the length as a signed 32-bit number, so a longer table would look negative
    // to it.
    if (tocText.size() > 0x7FFFFFFF)
    {
        error = "table of contents too large";
        return false;
    }
    std::string head;
    putLE32(head, VEContentManager::magic);
    putLE32(head, static_cast<uint32_t>(tocText.size()));
    head += tocText;
    // Sent directly and not through appendArea(), because areaSize must count data area bytes
    // only.
    if (!sink.append(head.data(), head.size(), error))
        return false;
    // The offsets later given to writeAt() are built on this, so the sink has to be empty when
    // begin() is called.
    areaStart = head.size();
    areaSize = 0;
    for (const auto& i : content.instruments)
        if (!appendArea(i.text.data(), i.text.size(), error))
            return false;
    // Room for the index, filled in by finish().
    const char zeros[BlobSampleIndex::recordBytes] = {};
    for (size_t k = 0; k < samples; ++k)
        if (!appendArea(zeros, sizeof zeros, error))
            return false;
    return true;
}

// Each byte of the data area goes through here, which keeps areaSize equal to the offset of the
// next region. Empty regions return early, so the null pointer of an empty vector never reaches
// the sink.
bool ContentStreamWriter::appendArea(const void* data, size_t bytes, std::string& error)
{
    if (bytes == 0)
        return true;
    if (!sink.append(data, bytes, error))
        return false;
    areaSize += bytes;
    return true;
}

// The sample is checked in full before its first byte is written. A sample refused for its
// contents therefore leaves the sink, the index and the count as they were, while a failing sink
// may leave some of its regions behind.
bool ContentStreamWriter::add(const ContentSample& s, std::string& error)
{
    if (samplesAdded >= samplesExpected)
    {
        error = "more samples than the content's index holds";
        return false;
    }
    BlobSampleIndex r;
    if (!r.setName(s.name))
    {
        error = "sample name \"" + s.name + "\" is longer than 251 bytes";
        return false;
    }
    if (s.channels < 1 || !validFormat(s.format))
    {
        error = "sample \"" + s.name + "\" has no channels or an unsupported format";
        return false;
    }
    // Stereo 24-bit data gives 2 * 3 = 6 bytes a frame. The product with the frame count is formed
    // in 64 bits, so a huge count cannot wrap into a match. The limit on the data size lets the
    // region sizes fit their 32-bit fields.
    const uint64_t frameBytes = uint64_t(s.channels) * (std::abs(s.format) / 8);
    if (uint64_t(s.frames) * frameBytes != s.data.size() || s.data.size() > UINT32_MAX)
    {
        error = "sample \"" + s.name + "\" data does not match its frame count";
        return false;
    }
    r.sampleRate = s.sampleRate;
    r.channels = s.channels;
    r.frames = s.frames;
    r.format = s.format;
    std::vector<uint8_t> overview;
    if (s.overviewPoints > 0)
    {
        // The second argument counts single values, not frames: 4000 bytes of 16-bit stereo are
        // 1000 frames but 2000 values.
        overview =
            Overview::calculate(s.data.data(), static_cast<int>(s.data.size() / (frameBytes / s.channels)),
                                s.format, static_cast<int>(s.overviewPoints), 0.0f);
        if (overview.empty())
        {
            error = "sample \"" + s.name + "\": overview points must be 1 to 4095";
            return false;
        }
    }
    if (s.lossless)
    {
        if (std::abs(s.format) == 32)
        {
            error = "sample \"" + s.name + "\": lossless needs 16- or 24-bit data";
            return false;
        }
        std::vector<uint8_t> table, blocks;
        // A trial run without frames whose output is thrown away. It brings the encoder's verdict
        // on channels and width before anything is written, and the encoding loop below relies on
        // it.
        if (!LosslessAudioEncoder::encode(nullptr, s.channels, 0, std::abs(s.format), table, blocks))
        {
            error = "sample \"" + s.name + "\": lossless needs 1 to 16 channels";
            return false;
        }
    }
    r.overviewSize = static_cast<uint32_t>(overview.size());
    // Taken before the append, while areaSize still is the position where the overview will start.
    r.overviewOffset = overview.empty() ? 0 : areaSize;
    if (!appendArea(overview.data(), overview.size(), error))
        return false;
    if (s.lossless)
    {
        r.compression = 1;
        // Decoded lossless data does not depend on the stored byte order.
        r.format = static_cast<int16_t>(std::abs(s.format));
        // Rounds up, so a last block that is only partly filled is counted too.
        const uint64_t blockCount =
            (uint64_t(s.frames) + LosslessAudio::framesPerBlock - 1) / LosslessAudio::framesPerBlock;
        // The block table (the start region) comes first, but its offsets are known only once
        // the blocks are encoded: room is kept for it, and it is written in its place after them.
        const uint64_t tableAt = areaSize;
        std::vector<uint8_t> table;
        // Four bytes each for the block count, every block's offset and the closing total: 3
        // blocks need 20 bytes. The room kept below must have this same size, or the table written
        // later would spill into the blocks or leave a gap.
        table.reserve(static_cast<size_t>(4 * (blockCount + 2)));
        putLE32(table, static_cast<uint32_t>(blockCount));
        const std::vector<uint8_t> room(static_cast<size_t>(4 * (blockCount + 2)), 0);
        if (!appendArea(room.data(), room.size(), error))
            return false;
        const uint64_t blocksAt = areaSize;
        std::vector<int32_t> values;
        std::vector<uint8_t> chunkTable, chunkBlocks;
        uint64_t written = 0;
        // Each chunk but the last is a whole number of blocks, so only the sample's final block
        // can be short and the chunks together give blockCount blocks.
        for (uint32_t first = 0; first < s.frames; first += losslessChunkFrames)
        {
            const uint32_t n = std::min(losslessChunkFrames, s.frames - first);
            integerValues(s, first, n, values);
            LosslessAudioEncoder::encode(values.data(), s.channels, static_cast<int32_t>(n),
                                         std::abs(s.format), chunkTable, chunkBlocks);
            // The chunk's table: its block count, each block's offset in the chunk, its length.
            const uint32_t chunkCount = getLE32(chunkTable.data());
            // Offsets in a chunk's table start at 0 for that chunk. Adding the bytes written
            // before makes them count from the start of the data region: with 5000 bytes written,
            // a block at 300 is listed at 5300. The closing length in the chunk's table is not
            // copied.
            for (uint32_t b = 0; b < chunkCount; ++b)
                putLE32(table, static_cast<uint32_t>(written + getLE32(chunkTable.data() + 4 + 4 * b)));
            if (!appendArea(chunkBlocks.data(), chunkBlocks.size(), error))
                return false;
            // Moved on only after the chunk's offsets are listed, since those need the total
            // before this chunk.
            written += chunkBlocks.size();
        }
        // One closing entry for the whole sample, giving the end of its last block. With no frames
        // the loop is skipped and the table is just a count of 0 and a total of 0.
        putLE32(table, static_cast<uint32_t>(written));
        if (!sink.writeAt(areaStart + tableAt, table.data(), table.size(), error))
            return false;
        r.startSize = static_cast<uint32_t>(table.size());
        r.startOffset = tableAt;
        r.dataSize = static_cast<uint32_t>(written);
        // The table is never empty and always has an offset, but a sample without frames has no
        // blocks, and its empty data region gets offset 0.
        r.dataOffset = written == 0 ? 0 : blocksAt;
    }
    else
    {
        // A start longer than the sample is cut to it: 500 start frames of a 300-frame 16-bit
        // stereo sample give 1200 bytes, and the data region is left empty.
        const uint64_t startBytes = std::min<uint64_t>(s.startFrames, s.frames) * frameBytes;
        r.startSize = static_cast<uint32_t>(startBytes);
        r.startOffset = startBytes == 0 ? 0 : areaSize;
        if (!appendArea(s.data.data(), static_cast<size_t>(startBytes), error))
            return false;
        const size_t dataBytes = s.data.size() - static_cast<size_t>(startBytes);
        r.dataSize = static_cast<uint32_t>(dataBytes);
        // Here areaSize already includes the start region, so the data region follows it directly
        // and the sample's bytes stay in one run.
        r.dataOffset = dataBytes == 0 ? 0 : areaSize;
        if (!appendArea(s.data.data() + startBytes, dataBytes, error))
            return false;
    }
    // The record is added last, once all regions are in the sink, so a sample that failed halfway
    // is neither indexed nor counted.
    index.resize(index.size() + BlobSampleIndex::recordBytes);
    r.toBytes(index.data() + index.size() - BlobSampleIndex::recordBytes);
    ++samplesAdded;
    return true;
}

bool ContentStreamWriter::finish(std::string& error)
{
    if (samplesAdded != samplesExpected)
    {
        error = "fewer samples than the content's index holds";
        return false;
    }
    // The counts match, so the records fill exactly the room begin() left. Without samples there
    // is nothing to write, and the sink is not called.
    return index.empty() || sink.writeAt(areaStart + indexAt, index.data(), index.size(), error);
}

// The first failing step skips the rest and keeps its message. `out` is then emptied, so no
// partial file is handed back.
bool VEContentWriter::write(const ContentDescription& content, std::string& out, std::string& error)
{
    out.clear();
    StringSink sink(out);
    ContentStreamWriter writer(sink);
    bool ok = writer.begin(content, content.samples.size(), error);
    for (size_t k = 0; ok && k < content.samples.size(); ++k)
        ok = writer.add(content.samples[k], error);
    ok = ok && writer.finish(error);
    if (!ok)
        out.clear();
    return ok;
}

// Written to a fresh file beside the target and moved over it only once it is whole and on the
// disc: a write that fails (a full disc, a short write, a close that reports a late error) gives
// an error and leaves the earlier file as it was, not a cut one that reads as a damaged content.
bool VEContentWriter::writeFile(const ContentDescription& content, const std::string& path,
                                std::string& error)
{
    // The whole file is built in memory first, so bad content is reported before anything on disc
    // is touched.
    std::string bytes;
    if (!write(content, bytes, error))
        return false;
    // The error number comes in as an argument so that errno is read at the call, before close()
    // or unlink() in discard() can change it.
    const auto failed = [&](const char* step, int number)
    {
        error = std::string("cannot ") + step + " " + path + ": " + std::strerror(number);
        return false;
    };
    std::random_device random;
    std::string aside;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        // The name stays in the target's directory, because rename() cannot move a file across
        // file systems.
        aside = path + ".partial-" + std::to_string(random());
        // O_EXCL makes open() fail on an existing name, so another writer's file is never reused.
        // Only that failure leads to a new random name; others end the attempt at once.
        fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failed("create a file beside", errno);
    }
    if (fd < 0)
        return failed("create a file beside", EEXIST);
    const auto discard = [&](const char* step, int number)
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(aside.c_str());
        return failed(step, number);
    };
    for (size_t done = 0; done < bytes.size();)
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // write() may take fewer bytes than asked, which the loop carries on from. A return of 0
        // sets no errno and is reported as a full disc, which also keeps the loop from spinning.
        if (n <= 0)
            return discard("write", n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    // Must come before the rename, or a crash could leave the new name pointing at data that never
    // reached the disc.
    if (::fsync(fd) != 0)
        return discard("write", errno);
    const int file = fd;
    // Cleared before close(), so that discard() does not close the number a second time when
    // another thread may already have been given it. An interrupted close is accepted, since
    // fsync() has succeeded by then.
    fd = -1;
    if (::close(file) != 0 && errno != EINTR)
        return discard("write", errno);
    // Replaces an earlier file in one step: a reader opening the path gets either the old content
    // or the new one.
    if (::rename(aside.c_str(), path.c_str()) != 0)
        return discard("write", errno);
    return true;
}

bool VEContentWriter::sampleFromFile(const std::string& path, const std::string& name, ContentSample& out,
                                     std::string& error)
{
    // Checked first so that a missing file is one clear message rather than a system error line.
    if (!std::ifstream(path, std::ios::binary).is_open())
    {
        error = "cannot open sample file " + path;
        return false;
    }
    // The deleter closes the file on each way out, after sampleFrom() has finished with it.
    std::unique_ptr<File, void (*)(File*)> file(File::open(path.c_str()), File::close);
    if (!file)
    {
        error = "cannot open sample file " + path;
        return false;
    }
    return sampleFrom(*file, path, name, out, error);
}

bool VEContentWriter::sampleFromFile(File& file, const std::string& path, const std::string& name,
                                     ContentSample& out, std::string& error)
{
    return sampleFrom(file, path, name, out, error);
}

bool VEContentWriter::sampleFromBytes(std::string bytes, const std::string& path, const std::string& name,
                                      ContentSample& out, std::string& error)
{
    // sampleFrom() passes positions and lengths as int32_t, and this limit keeps them in range.
    if (bytes.size() > 0x7FFFFFFF)
    {
        error = path + ": larger than 2147483647 bytes, the most a sample file may hold";
        return false;
    }
    MemoryFile file(std::move(bytes));
    return sampleFrom(file, path, name, out, error);
}

bool VEContentWriter::sampleFrom(File& file, const std::string& path, const std::string& name,
                                 ContentSample& out, std::string& error)
{
    SampleHeader header;
    uint64_t firstFrame = 0;
    // SampleInfo is given the addresses of both variables, and they are used only after readFile()
    // succeeds.
    SampleInfo info(&file, &header, &firstFrame);
    if (!info.readFile())
    {
        error = path + ": " + info.failure();
        return false;
    }
    if (header.channels > 0xFFFF)
    {
        error = path + ": too many channels";
        return false;
    }
    const uint64_t bytes = uint64_t(header.frames) * static_cast<uint64_t>(header.frameBytes());
    // Resets what an earlier use left in `out`, including the lossless, start region and overview
    // settings, so the caller has to set those after this call.
    out = ContentSample();
    out.name = name;
    out.sampleRate = header.sampleRate;
    out.channels = static_cast<uint16_t>(header.channels);
    out.format = static_cast<int16_t>(header.format);
    out.frames = static_cast<uint32_t>(header.frames);
    // The header's claim is held to what the file holds before anything is made that large.
    if (firstFrame > static_cast<uint64_t>(file.bytes()) ||
        bytes > static_cast<uint64_t>(file.bytes()) - firstFrame)
    {
        error = path + ": cannot read the audio data";
        return false;
    }
    // If the audio starts at byte 44 of a 1044-byte file, at most 1000 bytes get this far. Despite
    // its name, firstFrame is a byte position, which is why it can be passed to seek() unchanged.
    out.data.resize(static_cast<size_t>(bytes));
    if (!file.seek(static_cast<int32_t>(firstFrame)) ||
        !file.read(out.data.data(), static_cast<int32_t>(bytes)))
    {
        error = path + ": cannot read the audio data";
        return false;
    }
    return true;
}
} // namespace VombrixEngine
