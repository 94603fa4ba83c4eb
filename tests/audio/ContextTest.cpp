#include "audio/Context.h"

#include <gtest/gtest.h>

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
