#include "audio/Lossless.h"
#include "user-samples/SampleFileWriter.h"

#include <gtest/gtest.h>

namespace
{
std::vector<int16_t> toInt16(const std::vector<int32_t>& v)
{
    return std::vector<int16_t>(v.begin(), v.end());
}

uint32_t header(int frames, int mode, int width)
{
    return (static_cast<uint32_t>(frames) << 16) | (static_cast<uint32_t>(mode) << 8) |
           static_cast<uint32_t>(width);
}
} // namespace

TEST(Lossless, CompressesOnlySuitableInput)
{
    int size = -1;
    const std::vector<int16_t> silence(2 * 9600, 0);
    EXPECT_EQ(Lossless::compress(silence.data(), 1, 4799, size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(Lossless::compress(silence.data(), 3, 4800, size), nullptr);
    // Noise at full width saves nothing.
    const auto noise = toInt16(samplefiles::noise(4800, 1, 16));
    EXPECT_EQ(Lossless::compress(noise.data(), 1, 4800, size), nullptr);

    // Mono silence: five blocks of order 0 at width 2, then the end word.
    auto words = Lossless::compress(silence.data(), 1, 4800, size);
    ASSERT_NE(words, nullptr);
    const int blockWords = 5 + 960 / 16;
    EXPECT_EQ(size, (5 * blockWords + 1) * 4);
    EXPECT_EQ(words[0], header(960, 0, 2));
    EXPECT_EQ(words[5 * blockWords], 0u);
}

// Whatever order and width the compressor picks, decoding gives back every value exactly,
// whether the stream is read in one call or in small pieces that split blocks.
TEST(Lossless, RoundTripsMonoAndStereoInWholeAndInPieces)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> (*make)(int frames, int channels);
    } cases[] = {
        {"quiet sine", [](int f, int c) { return samplefiles::sine(f, c, 0.002, 3000); }},
        {"loud sine", [](int f, int c) { return samplefiles::sine(f, c, 0.0005, 32000); }},
        {"low noise",
         [](int f, int c)
         {
             auto v = samplefiles::noise(f, c, 16);
             for (auto& x : v)
                 x /= 128;
             return v;
         }},
        {"ramp with extremes",
         [](int f, int c)
         {
             std::vector<int32_t> v;
             for (int i = 0; i < f * c; ++i)
                 v.push_back(i % 5000 == 0 ? -32768 : (i / c) % 400 - 200);
             return v;
         }},
    };
    const float gain = 0.5f;
    for (int channels : {1, 2})
        for (const auto& c : cases)
            for (int frames : {4800, 10007})
            {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " channels, " +
                             std::to_string(frames) + " frames");
                const auto values = toInt16(c.make(frames, channels));
                int size = 0;
                auto words = Lossless::compress(values.data(), channels, frames, size);
                ASSERT_NE(words, nullptr);
                for (int piece : {frames, 333})
                {
                    Lossless decoder;
                    decoder.init();
                    std::vector<float> out(static_cast<size_t>(frames * channels), 99.0f);
                    for (int done = 0; done < frames;)
                    {
                        const int n = std::min(piece, frames - done);
                        ASSERT_EQ(decoder.expand(out.data() + done * channels, channels, n, gain, words.get(),
                                                 size / 4),
                                  n);
                        done += n;
                    }
                    for (size_t i = 0; i < out.size(); ++i)
                        ASSERT_EQ(out[i], values[i] * (gain / 32768.0f)) << i;
                    // The end word stops the decoder: nothing more is written.
                    float extra = 42.0f;
                    EXPECT_EQ(decoder.expand(&extra, channels, 1, gain, words.get(), size / 4), 0);
                    EXPECT_EQ(extra, 42.0f);
                }
            }
}

// A stream written by hand: orders 1 and 2 and a last block whose final word is only partly
// used, followed by the end word.
TEST(Lossless, DecodesHandWrittenStreamAndStepsPastAPartialLastWord)
{
    // Block 1: mono, order 1, width 4 (8 values per word), 3 frames: differences +1, -2, +7
    // from a previous sample of 100.
    // Block 2: mono, order 2, width 6 (5 values per 30-bit word), 2 frames from prev 106 and
    // previous difference 7: second differences -1, +3.
    auto v4 = [](int v) { return static_cast<uint32_t>(v + 8); };
    auto v6 = [](int v) { return static_cast<uint32_t>(v + 32); };
    const std::vector<uint32_t> words = {
        header(3, 1, 4),
        100,
        0,
        5,
        0,
        v4(1) | (v4(-2) << 4) | (v4(7) << 8),
        header(2, 2, 6),
        106,
        0,
        7,
        0,
        v6(-1) | (v6(3) << 6),
        0,
    };
    Lossless decoder;
    decoder.init();
    float out[8] = {};
    EXPECT_EQ(decoder.expand(out, 1, 8, 32768.0f, words.data(), static_cast<int64_t>(words.size())), 5);
    const float expected[5] = {101, 99, 106, 112, 121};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    EXPECT_TRUE(decoder.ended());
}

// Headers that do not fit the data stop the decoder before it reads outside the words.
TEST(Lossless, StopsAtHeadersThatDoNotFitTheWords)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> words;
        int channels;
    } cases[] = {
        {"width 0", {header(10, 0, 0), 0, 0, 0, 0, 0}, 1},
        {"width 17", {header(10, 0, 17), 0, 0, 0, 0, 0}, 1},
        {"values beyond the words", {header(960, 0, 16), 0, 0, 0, 0, 0, 0}, 1},
        {"header cut short", {header(10, 0, 8), 0, 0}, 1},
        {"no end word", {}, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lossless decoder;
        decoder.init();
        std::vector<float> out(2000, 7.0f);
        EXPECT_EQ(decoder.expand(out.data(), c.channels, 960, 1.0f, c.words.data(),
                                 static_cast<int64_t>(c.words.size())),
                  0);
        EXPECT_EQ(out[0], 7.0f);
    }
    // A stereo block read as mono counts its frames but writes nothing.
    const std::vector<uint32_t> stereo = {header(2, 4, 16), 0, 0, 0, 0, 0x80008000u, 0x80008000u, 0};
    Lossless decoder;
    decoder.init();
    float out[4] = {7, 7, 7, 7};
    EXPECT_EQ(decoder.expand(out, 1, 4, 1.0f, stereo.data(), static_cast<int64_t>(stereo.size())), 2);
    EXPECT_EQ(out[0], 7.0f);
}
