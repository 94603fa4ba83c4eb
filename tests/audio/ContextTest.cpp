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

// Every context draws the same sequences from its streams, each over the C library's range of
// rand (0 .. 2^31 - 1, top and bottom bits alike); the streams differ from one another, draws
// from one leave the others where they are, and restart() starts every one again.
TEST(AudioContext, RandomStreamsRepeatFromContextToContextOverRandsRangeAndKeepApart)
{
    struct Stream
    {
        const char* name;
        RandomGenerator RandomStreams::*member;
    };
    const Stream streams[] = {{"notes", &RandomStreams::notes}, {"scripts", &RandomStreams::scripts}};
    Context a, b;
    std::vector<std::vector<int32_t>> drawn;
    for (const Stream& s : streams)
    {
        SCOPED_TRACE(s.name);
        RandomGenerator& x = a.random.*s.member;
        RandomGenerator& y = b.random.*s.member;
        int32_t low = RandomGenerator::maxValue, high = 0;
        int odd = 0;
        drawn.emplace_back();
        for (int i = 0; i < 100000; ++i)
        {
            const int32_t v = x.next();
            ASSERT_EQ(v, y.next()) << i;
            ASSERT_GE(v, 0);
            low = std::min(low, v);
            high = std::max(high, v);
            odd += v & 1;
            if (i < 16)
                drawn.back().push_back(v);
        }
        EXPECT_LT(low, 1 << 16);
        EXPECT_GT(high, RandomGenerator::maxValue - (1 << 16));
        EXPECT_NEAR(odd, 50000, 1000);
    }
    for (size_t i = 0; i < drawn.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(drawn[i], drawn[j]) << streams[i].name << " and " << streams[j].name;

    // Every stream of a starts again, whatever drew last; in a new context, draws of the scripts
    // leave the notes at their start.
    Context c;
    for (int i = 0; i < 1000; ++i)
        a.random.scripts.next();
    a.random.restart();
    for (size_t k = 0; k < std::size(streams); ++k)
    {
        SCOPED_TRACE(streams[k].name);
        for (const int32_t v : drawn[k])
            EXPECT_EQ((a.random.*streams[k].member).next(), v);
    }
    for (int i = 0; i < 5000; ++i)
        c.random.scripts.next();
    for (const int32_t v : drawn[0])
        EXPECT_EQ(c.random.notes.next(), v) << "draws of the scripts moved the notes";
}
