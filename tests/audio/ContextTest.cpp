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

// Every context draws the same sequence from its stream of random conditions, over the C
// library's range of rand (0 .. 2^31 - 1, top and bottom bits alike), and restart() starts it
// again whatever drew last. The seeds of the elements' own streams differ for neighbouring
// places and note numbers, so their streams do not run alike.
TEST(AudioContext, RandomStreamsRepeatFromContextToContextOverRandsRangeAndKeepApart)
{
    Context a, b;
    std::vector<int32_t> drawn;
    int32_t low = RandomGenerator::maxValue, high = 0;
    int odd = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const int32_t v = a.random.notes.next();
        ASSERT_EQ(v, b.random.notes.next()) << i;
        ASSERT_GE(v, 0);
        low = std::min(low, v);
        high = std::max(high, v);
        odd += v & 1;
        if (i < 16)
            drawn.push_back(v);
    }
    EXPECT_LT(low, 1 << 16);
    EXPECT_GT(high, RandomGenerator::maxValue - (1 << 16));
    EXPECT_NEAR(odd, 50000, 1000);
    a.random.restart();
    for (const int32_t v : drawn)
        EXPECT_EQ(a.random.notes.next(), v);

    // The first draws of streams started from neighbouring seeds, as a group's notes and a
    // voice's parts get them, all differ.
    std::vector<int32_t> firsts;
    for (uint64_t note = 0; note < 64; ++note)
        for (const auto part :
             {RandomStreams::PartVoice, RandomStreams::PartRouting, RandomStreams::PartElement})
            for (int index = 0; index < 4; ++index)
            {
                RandomGenerator g(RandomStreams::voiceSeed(
                    RandomStreams::mix(RandomStreams::voicesSeed, note), part, index));
                firsts.push_back(g.next());
            }
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(std::adjacent_find(firsts.begin(), firsts.end()), firsts.end());
}
