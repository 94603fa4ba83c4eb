/*
 * Checks the analysis window size and the attack finder on synthetic noise bursts whose onsets are
 * known. Inputs come from a fixed-seed generator, so a failure repeats on each run.
 */
#include "audio/Transients.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
// A quiet noise floor with decaying noise bursts at the given frames.
std::vector<float> hits(int frames, float rate, const std::vector<int>& onsets)
{
    std::vector<float> x(static_cast<size_t>(frames));
    uint32_t seed = 99;
    auto rnd = [&seed]
    {
        // Unsigned arithmetic wraps by definition; reading the result as signed and dividing by
        // 2^31 gives noise from -1 to 1.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    };
    for (auto& v : x)
        v = 0.0005f * rnd();
    for (int onset : onsets)
        for (int i = onset; i < frames; ++i)
            x[static_cast<size_t>(i)] += 0.8f * rnd() * std::exp(-(i - onset) / (0.05f * rate));
    return x;
}

// An attack is found where a listener hears it: within this many milliseconds.
constexpr double toleranceMs = 1.0;
} // namespace

TEST(Transients, WindowFollowsTheSampleRate)
{
    const std::pair<float, int> cases[] = {{44100, 2048},  {32000, 2048}, {64000, 2048},
                                           {96000, 4096},  {22050, 1024}, {16000, 1024},
                                           {192000, 8192}, {8000, 512},   {0, 128}};
    for (auto [rate, window] : cases)
        EXPECT_EQ(transientWindowSize(rate), window) << rate;
}

TEST(Transients, FindsAttacksWhereTheyLand)
{
    struct Case
    {
        float rate;
        int frames;
        std::vector<int> onsets;
    } cases[] = {
        {44100, 88200, {30000}},
        {44100, 88200, {11025, 44100, 66150}},
        {96000, 192000, {50000, 120000}},
        {22050, 44100, {15000}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, first onset " + std::to_string(c.onsets[0]));
        // The temporary vector lives until the call returns, so its data pointer is valid
        // throughout.
        const auto slices = findTransients(hits(c.frames, c.rate, c.onsets).data(), c.frames, c.rate);
        // The list holds the slice count, 0, the onsets, the length and -1. Three onsets give
        // seven entries starting with 4.
        ASSERT_EQ(slices.size(), c.onsets.size() + 4);
        EXPECT_EQ(slices[0], static_cast<int>(c.onsets.size()) + 1);
        EXPECT_EQ(slices[1], 0);
        // One millisecond is 44.1 frames at 44.1 kHz and 96 at 96 kHz.
        for (size_t k = 0; k < c.onsets.size(); ++k)
            EXPECT_NEAR(slices[k + 2], c.onsets[k], toleranceMs * 0.001 * c.rate) << k;
        EXPECT_EQ(slices[slices.size() - 2], c.frames);
        EXPECT_EQ(slices.back(), -1);
    }
}

TEST(Transients, NothingToFindGivesNoList)
{
    const auto quiet = hits(88200, 44100, {});
    EXPECT_TRUE(findTransients(quiet.data(), 88200, 44100).empty());
    // Not longer than one window, or too few analysis frames for a peak.
    const auto shortHit = hits(4096, 44100, {2500});
    // 2048 frames are exactly one window at this rate.
    EXPECT_TRUE(findTransients(shortHit.data(), 2048, 44100).empty());
    EXPECT_TRUE(findTransients(shortHit.data(), 4096, 44100).empty());
    EXPECT_TRUE(findTransients(nullptr, 0, 44100).empty());
}
