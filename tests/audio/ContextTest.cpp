#include "audio/Context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(AudioContext, DefaultsAndTimingLaws)
{
    Context context;
    EXPECT_EQ(context.voiceScratchBus.numChannels, 8);
    EXPECT_EQ(context.groupScratchBus.numChannels, 8);
    EXPECT_EQ(context.voiceScratchBus.activeMask, 0u);
    EXPECT_EQ(context.renderBlockSize, 64);
    EXPECT_DOUBLE_EQ(context.samplesPerBeat, 22050.0);
    EXPECT_LT(context.scriptBarStart, 0.0);

    const int sync = context.syncCounter;
    context.setSampleRate(48000.0f);
    EXPECT_FLOAT_EQ(context.invSampleRate, 1.0f / 48000.0f);
    EXPECT_DOUBLE_EQ(context.samplesPerBeat, 24000.0);
    context.setTempo(90.0);
    EXPECT_DOUBLE_EQ(context.beatsPerSample, 90.0 / (48000.0 * 60.0));
    EXPECT_DOUBLE_EQ(context.samplesPerBeat, 32000.0);
    EXPECT_EQ(context.syncCounter, sync + 2);

    context.setTempo(0.0); // a stopped clock must not make a beat infinitely long
    EXPECT_EQ(context.samplesPerBeat, 0.0);
}

// Every context draws the same sequence from its generator, over the C library's range of rand
// (0 .. 2^31 - 1, top and bottom bits alike), and starts it again when seeded anew.
TEST(AudioContext, RandomValuesRepeatFromContextToContextOverRandsRange)
{
    Context a, b;
    int32_t low = RandomGenerator::maxValue, high = 0;
    int odd = 0;
    std::vector<int32_t> drawn;
    for (int i = 0; i < 100000; ++i)
    {
        const int32_t x = a.random.next();
        ASSERT_EQ(x, b.random.next()) << i;
        ASSERT_GE(x, 0);
        low = std::min(low, x);
        high = std::max(high, x);
        odd += x & 1;
        if (i < 16)
            drawn.push_back(x);
    }
    EXPECT_LT(low, 1 << 16);
    EXPECT_GT(high, RandomGenerator::maxValue - (1 << 16));
    EXPECT_NEAR(odd, 50000, 1000);
    a.random.seed();
    for (int32_t x : drawn)
        EXPECT_EQ(a.random.next(), x);
}
