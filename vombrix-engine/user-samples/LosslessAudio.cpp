/*
 * Turns a range of frames from a compressed sample into interleaved floats, and can judge
 * beforehand whether a block table suits its sample. expand looks up the byte offsets of the
 * wanted blocks, fetches that whole span with a single getCompressedData call and passes the
 * blocks in order to decodeBlock, which chooses raw or difference decoding from the header byte.
 * expand keeps channels within maxChannels, the size of decodeBlock's array of running values.
 * Nothing is remembered between calls, so the caller passes the table each time.
 */
#include "LosslessAudio.h"

#include "state/Log.h"

namespace
{
// Building the value from single bytes makes it independent of the host's byte order and
// alignment. Nothing is bounds-checked here: callers compare the table size with the block count
// first.
int32_t tableEntry(const std::vector<uint8_t>& table, int64_t index)
{
    const uint8_t* p = table.data() + index * 4;
    return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                (uint32_t(p[3]) << 24));
}

// Least-significant-bit-first reader over the bytes of a coded block. It loads a byte only
// when the value being read needs it, so it never touches more bytes than the values occupy.
struct BitReader
{
    const uint8_t* next;
    uint64_t bits = 0;
    int held = 0;

    // With n at most 24 and fewer than 8 bits left over between reads, bits never holds more than
    // 31. From empty, read(10) loads two bytes, returns the low 10 bits and keeps 6 for the next
    // call.
    uint32_t read(int n)
    {
        while (held < n)
        {
            bits |= static_cast<uint64_t>(*next++) << held;
            held += 8;
        }
        const uint32_t value = static_cast<uint32_t>(bits & ((uint64_t(1) << n) - 1));
        bits >>= n;
        held -= n;
        return value;
    }
};
} // namespace

const char* LosslessAudio::tableProblem(const std::vector<uint8_t>& table, uint32_t frames,
                                        uint32_t dataBytes)
{
    // Rounds up, so 257 frames need two blocks.
    const int64_t blocks = (static_cast<int64_t>(frames) + framesPerBlock - 1) / framesPerBlock;
    if (table.size() < 4)
        return "a block table that does not fit its frames";
    const int64_t count = tableEntry(table, 0);
    // The count itself plus count + 1 offsets make count + 2 entries. A negative count fails the
    // first test, since blocks is never below zero.
    if (count < blocks || static_cast<int64_t>(table.size()) < (count + 2) * 4)
        return "a block table that does not fit its frames";
    // Every block holds at least its header byte.
    int64_t previous = tableEntry(table, 1);
    if (previous < 0)
        return "a damaged block table";
    // Runs to blocks inclusive because entry 1 + blocks is the end of the last block needed.
    // Surplus blocks in the table are not examined.
    for (int64_t k = 1; k <= blocks; ++k)
    {
        const int64_t offset = tableEntry(table, 1 + k);
        if (offset <= previous)
            return "a damaged block table";
        previous = offset;
    }
    if (previous > static_cast<int64_t>(dataBytes))
        return "a damaged block table";
    return nullptr;
}

bool LosslessAudio::decodeBlock(float* out, const uint8_t* block, int64_t blockBytes, int channels,
                                int frames)
{
    if (blockBytes < 1 || frames < 1 || channels < 1)
        return false;
    // Bit 0x20 selects 24-bit samples and the remaining bits are the difference width, with 0
    // meaning raw. A stray higher bit makes delta exceed 24, which is refused below.
    const int header = block[0];
    const bool wide = (header & 0x20) != 0;
    const int delta = header & ~0x20;
    const int64_t values = static_cast<int64_t>(frames) * channels;
    if (delta == 0)
    {
        if (wide)
        {
            if (1 + values * 3 > blockBytes)
                return false;
            const uint8_t* p = block + 1;
            for (int64_t i = 0; i < values; ++i, p += 3)
            {
                // The 24-bit value in the top of a 32-bit word, scaled by 2^-31.
                const int32_t v = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                                                       (uint32_t(p[2]) << 24));
                out[i] = static_cast<float>(v) * (1.0f / 2147483648.0f);
            }
        }
        else
        {
            // 16-bit raw blocks have a second byte ahead of the samples; 24-bit ones start right
            // after the header.
            if (2 + values * 2 > blockBytes)
                return false;
            const uint8_t* p = block + 2;
            for (int64_t i = 0; i < values; ++i, p += 2)
                out[i] = static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) * (1.0f / 32768.0f);
        }
        return true;
    }
    if (delta > 24)
        return false;
    const int sampleBits = wide ? 24 : 16;
    // The first frame is stored as whole samples, the rest as differences. Testing the total here
    // is what lets BitReader run without bounds checks. For 256 mono 16-bit frames at width 4 it
    // is 16 + 255 * 4 = 1036 bits, so 130 bytes and the header.
    const int64_t bits = static_cast<int64_t>(channels) * sampleBits + (values - channels) * delta;
    if (1 + (bits + 7) / 8 > blockBytes)
        return false;
    const float scale = 1.0f / static_cast<float>(1 << (sampleBits - 1));
    const int64_t sampleOffset = int64_t(1) << (sampleBits - 1);
    // Stored differences are shifted to be unsigned: at width 4 the offset is 8, so a stored 11
    // means +3.
    const int64_t deltaOffset = int64_t(1) << (delta - 1);
    int64_t previous[maxChannels];
    BitReader reader{block + 1};
    for (int c = 0; c < channels; ++c)
    {
        previous[c] = static_cast<int64_t>(reader.read(sampleBits)) - sampleOffset;
        out[c] = static_cast<float>(previous[c]) * scale;
    }
    for (int f = 1; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // 64-bit sums: corrupt differences may walk outside the sample range, which must
            // stay a wrong value and never an overflow.
            previous[c] += static_cast<int64_t>(reader.read(delta)) - deltaOffset;
            out[static_cast<int64_t>(f) * channels + c] = static_cast<float>(previous[c]) * scale;
        }
    return true;
}

bool LosslessAudio::expand(float* out, const std::vector<uint8_t>& table, int channels, int32_t start,
                           int32_t end)
{
    if (start < 0 || channels < 1 || channels > maxChannels || end <= start || table.size() < 4)
        return false;
    const int64_t blockCount = tableEntry(table, 0);
    const int64_t firstBlock = start / framesPerBlock;
    // For start 300 and end 600, firstBlock is 1 and endBlock is 3, one past the last block to
    // decode.
    const int64_t endBlock = (static_cast<int64_t>(end) + framesPerBlock - 1) / framesPerBlock;
    if (blockCount < 0 || endBlock > blockCount || firstBlock >= endBlock ||
        static_cast<int64_t>(table.size()) < (blockCount + 2) * 4)
        return false;
    const int64_t firstOffset = tableEntry(table, 1 + firstBlock);
    const int64_t endOffset = tableEntry(table, 1 + endBlock);
    if (firstOffset < 0 || endOffset <= firstOffset || endOffset - firstOffset > 0x7FFFFFFF)
        return false;
    const uint8_t* bytes =
        getCompressedData(static_cast<int32_t>(firstOffset), static_cast<int32_t>(endOffset - firstOffset));
    if (bytes == nullptr)
        return false;
    // Counted from the beginning of firstBlock, not from start: 300 to 600 leaves 344 frames,
    // decoded as 256 and then 88.
    int64_t framesLeft = static_cast<int64_t>(end) - firstBlock * framesPerBlock;
    for (int64_t block = firstBlock; block < endBlock; ++block)
    {
        const int64_t from = tableEntry(table, 1 + block);
        // Equal offsets pass the test below, but decodeBlock then refuses the block for having no
        // bytes.
        const int64_t to = tableEntry(table, 2 + block);
        // Every block must lie inside the bytes fetched, in order.
        if (from < firstOffset || to < from || to > endOffset)
        {
            errorText("lossless block table is inconsistent");
            return false;
        }
        const int n = framesLeft < framesPerBlock ? static_cast<int>(framesLeft) : framesPerBlock;
        if (!decodeBlock(out, bytes + (from - firstOffset), to - from, channels, n))
        {
            errorText("lossless block does not hold what its header says");
            return false;
        }
        out += static_cast<int64_t>(n) * channels;
        framesLeft -= n;
    }
    return true;
}
