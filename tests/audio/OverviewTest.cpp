/*
 * Checks the byte record that Overview::calculate makes from raw sample data: its length, its
 * leading bytes, and the low and high byte kept for each point. The tests build short signals in
 * memory and index straight into the record, where point j has its low at 3 + 2 * j and its high
 * one byte later. The count passed in is of single values, so 3000 stereo frames are passed as
 * 6000.
 */
#include "audio/Overview.h"
#include "user-samples/SampleFileWriter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

TEST(Overview, RecordSizeAndHeader)
{
    // The sizes fit three leading bytes plus two per point, rounded up to a multiple of four: 100
    // points need 203 bytes and take 204.
    const std::pair<int, int> sizes[] = {{0, 0}, {-3, 0}, {1, 8}, {2, 8}, {3, 12}, {100, 204}, {4000, 8004}};
    for (auto [points, bytes] : sizes)
        EXPECT_EQ(Overview::sizeInBytes(points), bytes) << points;
    const std::vector<int16_t> data(1000, 0);
    const auto record = Overview::calculate(data.data(), 1000, 16, 100, 0.0f);
    ASSERT_EQ(record.size(), 204u);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 0x41);
    EXPECT_EQ(record[2], 0x06);
    EXPECT_EQ(record.back(), 0);
    EXPECT_TRUE(Overview::calculate(data.data(), 1000, 16, 0, 0.0f).empty());
    EXPECT_TRUE(Overview::calculate(data.data(), 1000, 16, 4096, 0.0f).empty());
    EXPECT_TRUE(Overview::calculate(data.data(), 1000, 8, 10, 0.0f).empty());
}

TEST(Overview, SilenceIsCentredAndFullScaleReachesTheEdges)
{
    const std::vector<float> silence(4410, 0.0f);
    auto record = Overview::calculate(silence.data(), 4410, 32, 50, 0.0f);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(record[3 + i], 128) << i;

    // Ten cycles of a full-scale sine over ten points at scale 1: every point holds a trough
    // and a crest.
    std::vector<float> sine(10000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i % 1000) / 1000.0));
    // The edge bytes expected below are 128 - 127 and 128 + 127, so the signal has to hit both
    // peaks exactly.
    ASSERT_EQ(sine[250], 1.0f);
    ASSERT_EQ(sine[750], -1.0f);
    record = Overview::calculate(sine.data(), 10000, 32, 10, 1.0f);
    for (int j = 0; j < 10; ++j)
    {
        EXPECT_EQ(record[3 + 2 * j], 1) << j;
        EXPECT_EQ(record[4 + 2 * j], 255) << j;
    }
}

// The same signal in every stored format gives the same overview.
TEST(Overview, EveryFormatReadsTheSameSignal)
{
    const auto values = samplefiles::sine(3000, 2, 0.001, 20000);
    const auto reference = Overview::calculate(samplefiles::pcm(values, 16).data(), 6000, 16, 64, 0.0f);
    std::vector<int32_t> wide;
    std::vector<float> floats;
    for (int32_t v : values)
    {
        // A 16-bit 20000 becomes 5120000 in 24 bits and about 0.61 as a float: the same share of
        // full scale, so the records can match byte for byte.
        wide.push_back(v * 256);
        floats.push_back(v / 32768.0f);
    }
    const struct
    {
        int format;
        std::string bytes;
    } cases[] = {
        {-16, samplefiles::pcm(values, 16, true)},  {24, samplefiles::pcm(wide, 24)},
        {-24, samplefiles::pcm(wide, 24, true)},    {32, samplefiles::pcmFloat(floats)},
        {-32, samplefiles::pcmFloat(floats, true)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Overview::calculate(c.bytes.data(), 6000, c.format, 64, 0.0f), reference) << c.format;
}

TEST(Overview, NonFiniteFloatsCountAsSilence)
{
    // Four values over two points put NAN and INFINITY in the first point, the one checked.
    const std::vector<float> data = {NAN, INFINITY, -INFINITY, 0.0f};
    const auto record = Overview::calculate(data.data(), 4, 32, 2, 0.0f);
    EXPECT_EQ(record[3], 128);
    EXPECT_EQ(record[4], 128);
}
