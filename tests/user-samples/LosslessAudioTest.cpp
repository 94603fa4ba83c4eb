/*
 * Checks the lossless block codec from three sides: hand-packed blocks through decodeBlock,
 * encoder output through expand, and malformed tables or regions through expand. MemoryLossless
 * holds the region, and expand asks its getCompressedData for the bytes that a block table points
 * to. The layout both sides must agree on is blocks of 256 frames, a table of little-endian words,
 * and a header byte giving sample width and delta width.
 */
#include "LosslessAudio.h"
#include "LosslessAudioEncoder.h"
#include "support/LogCapture.h"
#include "user-samples/SampleFileWriter.h"

#include <gtest/gtest.h>

namespace
{
// The compressed data region in memory, as the streamed sample would fetch it.
class MemoryLossless : public LosslessAudio
{
public:
    std::vector<uint8_t> region;
    int fetches = 0;
    // Tests the sign before the casts, since a negative offset cast to size_t would wrap to a huge
    // value. The pointer returned holds only until region changes. Refused requests count in
    // fetches too.
    const uint8_t* getCompressedData(int32_t offset, int32_t bytes) override
    {
        ++fetches;
        if (offset < 0 || bytes < 1 ||
            static_cast<size_t>(offset) + static_cast<size_t>(bytes) > region.size())
            return nullptr;
        return region.data() + offset;
    }
};

// Writes the words low byte first. A block table is the block count, each block's start offset,
// then the end of the last block: {1, 0, 6} is one block in bytes 0 to 5.
std::vector<uint8_t> table(const std::vector<int32_t>& words)
{
    std::vector<uint8_t> t;
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i)
            t.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    return t;
}

// Packs values least significant bit first, as the coded blocks hold them.
struct Bits
{
    std::vector<uint8_t> bytes;
    int used = 0;
    // Appends the low n bits of v. A zero byte is added whenever used reaches a multiple of 8, so
    // unused bits at the end stay zero.
    void put(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i, ++used)
        {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((v >> i) & 1) << (used % 8));
        }
    }
};
} // namespace

// Blocks written out by hand, bit by bit as the format lays them down, decode to exactly the
// values they hold.
TEST(LosslessAudio, DecodesHandWrittenBlocksBitExactly)
{
    // Coded 16-bit stereo block, delta width 3: frame 0 takes 2 x 16 bits, every later frame 6.
    Bits coded;
    // First-frame values are stored with 2^15 added: 1000 goes in as 33768, -2000 as 30768.
    coded.put(1000 + 32768, 16);
    coded.put(static_cast<uint32_t>(-2000 + 32768), 16);
    const int diffs[3][2] = {{3, -4}, {-1, 0}, {2, 1}};
    for (auto& d : diffs)
    {
        // A 3-bit delta is stored with 4 added: 3 becomes 7 and -4 becomes 0, the ends of its
        // range. It counts from the same channel's previous frame, so the left channel runs 1000,
        // 1003, 1002, 1004.
        coded.put(static_cast<uint32_t>(d[0] + 4), 3);
        coded.put(static_cast<uint32_t>(d[1] + 4), 3);
    }
    EXPECT_EQ(coded.used, 32 + 3 * 6);
    std::vector<uint8_t> block{0x03};
    block.insert(block.end(), coded.bytes.begin(), coded.bytes.end());
    float out[8];
    ASSERT_TRUE(LosslessAudio::decodeBlock(out, block.data(), static_cast<int64_t>(block.size()), 2, 4));
    const int expected[8] = {1000, -2000, 1003, -2004, 1002, -2004, 1004, -2003};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i] / 32768.0f) << i;

    // Coded 24-bit mono, width 5.
    Bits wide;
    wide.put(static_cast<uint32_t>(-8388608 + 8388608), 24);
    wide.put(static_cast<uint32_t>(15 + 16), 5);
    wide.put(static_cast<uint32_t>(-16 + 16), 5);
    // 0x25 is 0x20 for 24-bit samples plus the delta width 5; the 0x03 above lacks that bit and
    // means 16-bit.
    std::vector<uint8_t> block24{0x25};
    block24.insert(block24.end(), wide.bytes.begin(), wide.bytes.end());
    ASSERT_TRUE(LosslessAudio::decodeBlock(out, block24.data(), static_cast<int64_t>(block24.size()), 1, 3));
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], (-8388608 + 15) / 8388608.0f);
    // Adding 15 and then -16 gives -8388609, one below the 24-bit minimum, which the decoder must
    // neither clamp nor wrap.
    EXPECT_EQ(out[2], (-8388608 - 1) / 8388608.0f);

    // Raw blocks: 16-bit from byte 2 (byte 1 ignored), 24-bit from byte 1.
    const uint8_t raw16[] = {0x00, 0xEE, 0x00, 0x80, 0xFF, 0x7F};
    ASSERT_TRUE(LosslessAudio::decodeBlock(out, raw16, sizeof raw16, 1, 2));
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 32767 / 32768.0f);
    const uint8_t raw24[] = {0x20, 0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    ASSERT_TRUE(LosslessAudio::decodeBlock(out, raw24, sizeof raw24, 1, 2));
    EXPECT_EQ(out[0], (-8388608 + 1) / 8388608.0f);
    EXPECT_EQ(out[1], 8388607 / 8388608.0f);
}

// The packer's encoder and the decoder agree bit for bit on every width, layout and kind of
// signal, whole and from any block on.
TEST(LosslessAudio, EncoderRoundTripsSixteenAndTwentyFourBitMonoAndStereo)
{
    struct Signal
    {
        const char* name;
        std::vector<int32_t> (*make)(int frames, int channels, int bits);
    };
    const Signal signals[] = {
        {"sine", [](int f, int c, int b) { return samplefiles::sine(f, c, 0.01, (1 << (b - 1)) * 0.9); }},
        {"noise", [](int f, int c, int b) { return samplefiles::noise(f, c, b); }},
        {"silence", [](int f, int c, int) { return std::vector<int32_t>(static_cast<size_t>(f * c), 0); }},
        {"full-scale square",
         [](int f, int c, int b)
         {
             // The sign flips on every frame, so at 24 bits the step is 16777215, more than a
             // signed 24-bit delta can hold.
             std::vector<int32_t> v;
             for (int i = 0; i < f * c; ++i)
                 v.push_back((i / c) % 2 ? (1 << (b - 1)) - 1 : -(1 << (b - 1)));
             return v;
         }},
    };
    for (int bits : {16, 24})
        for (int channels : {1, 2})
            for (const auto& s : signals)
            {
                SCOPED_TRACE(std::string(s.name) + " " + std::to_string(bits) + " bit, " +
                             std::to_string(channels) + " channels");
                const int frames = 256 * 5 + 77;
                const auto values = s.make(frames, channels, bits);
                MemoryLossless codec;
                std::vector<uint8_t> blockTable;
                ASSERT_TRUE(LosslessAudioEncoder::encode(values.data(), channels, frames, bits, blockTable,
                                                         codec.region));
                // A power of two, and the values fit a float's 24 significant bits, so the
                // comparison below can be exact.
                const float scale = 1.0f / static_cast<float>(1 << (bits - 1));
                for (int start : {0, 256 * 3, 256 * 5 + 10})
                {
                    // Output begins with the block that holds start, not at start itself: 1290
                    // gives 1280, leaving the 77 frames of the last, partial block.
                    const int first = start / 256 * 256;
                    // 99 lies outside the range of decoded samples, so a sample left unwritten
                    // shows up.
                    std::vector<float> out(static_cast<size_t>((frames - first) * channels), 99.0f);
                    ASSERT_TRUE(codec.expand(out.data(), blockTable, channels, start, frames));
                    for (size_t i = 0; i < out.size(); ++i)
                        ASSERT_EQ(out[i], static_cast<float>(values[first * channels + i]) * scale) << i;
                }
            }
}

TEST(LosslessAudio, FetchesAllBlocksOfARangeInOneRead)
{
    const auto values = samplefiles::sine(256 * 4, 1, 0.003, 20000);
    MemoryLossless codec;
    std::vector<uint8_t> blockTable;
    ASSERT_TRUE(LosslessAudioEncoder::encode(values.data(), 1, 256 * 4, 16, blockTable, codec.region));
    std::vector<float> out(256 * 3);
    ASSERT_TRUE(codec.expand(out.data(), blockTable, 1, 256, 256 * 4));
    EXPECT_EQ(codec.fetches, 1);
}

// Arguments outside the table and blocks that do not hold what their headers say are refused,
// without reading past the data.
TEST(LosslessAudio, RefusesBadArgumentsAndInconsistentBlocks)
{
    LogCapture log;
    MemoryLossless codec;
    codec.region = {0x00, 0x00, 0x01, 0x00, 0x02, 0x00};
    const auto good = table({1, 0, 6});
    float out[16 * 512];
    // The unchanged table and region must be accepted, so that a refusal below comes from what its
    // case alters. The region is one raw 16-bit block: header, ignored byte, then the samples 1
    // and 2.
    EXPECT_TRUE(codec.expand(out, good, 1, 0, 2));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> table;
        std::vector<uint8_t> region;
        // The end is exclusive: 0 to 2 reads both samples of the good block, while an end of 3
        // would need 8 bytes where 6 exist.
        int channels, start, end;
    } cases[] = {
        {"negative start", good, codec.region, 1, -1, 2},
        {"17 channels", good, codec.region, 17, 0, 2},
        {"no channels", good, codec.region, 0, 0, 2},
        {"empty range", good, codec.region, 1, 2, 2},
        {"end beyond the table", good, codec.region, 1, 0, 300},
        {"table shorter than its count", table({5, 0, 6}), codec.region, 1, 0, 2},
        {"offsets falling", table({2, 0, 6, 3}), std::vector<uint8_t>(6, 0), 1, 0, 300},
        {"raw block too short", good, codec.region, 1, 0, 3},
        {"delta width above 24", table({1, 0, 6}), {0x1F, 0, 0, 0, 0, 0}, 1, 0, 2},
        {"coded block too short", table({1, 0, 4}), {0x10, 0, 0, 0}, 1, 0, 200},
        {"data cannot be fetched", table({1, 0, 600}), codec.region, 1, 0, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryLossless bad;
        bad.region = c.region;
        EXPECT_FALSE(bad.expand(out, c.table, c.channels, c.start, c.end));
    }
}
