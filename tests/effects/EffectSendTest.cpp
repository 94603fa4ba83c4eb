#include "effects/EffectSend.h"

#include "audio/Bus.h"
#include "audio/Instrument.h"
#include "effects/EffectBus.h"
#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

using fx::EffectRig;
using fx::Stereo;

TEST(EffectSend, CopiesOrAddsTwoChannelsAtTheSendLawIntoItsDestination)
{
    struct Case
    {
        const char* what;
        const char* send;
        float leftGain;  // output 1, left, relative to the input's left channel
        float rightGain; // output 1, right, relative to the input's left channel (mono input)
    } cases[] = {
        // The send's own bus goes on to output 1 as well, so the dry signal adds in there.
        {"default: unity into output 1", R"({ "Module": "EffectSend" })", 2.0f, 2.0f},
        {"-12 dB", R"({ "Module": "EffectSend", "Send Level": 0.5 })", 1.5f, 1.5f},
        {"muted source: only the send", R"({ "Module": "EffectSend", "Mute Source": "On" })", 1.0f, 1.0f},
        // Channel 2 is no source here and stays on the bus.
        {"both from channel 1", R"({ "Module": "EffectSend", "Source Chan R": 1, "Mute Source": "On" })",
         1.0f, 2.0f},
        {"to output 2", R"({ "Module": "EffectSend", "Output": 2 })", 1.0f, 1.0f},
        {"level 0 adds nothing", R"({ "Module": "EffectSend", "Send Level": 0.0 })", 1.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        ASSERT_NE(rig.add(c.send), nullptr) << c.what;
        Stereo in = fx::sine(1000.0, 441);
        in.right = in.left;
        const Stereo out = rig.render(in);
        for (int k = 0; k < in.frames(); k += 7)
        {
            ASSERT_FLOAT_EQ(out.left[k], c.leftGain * in.left[k]) << c.what << " frame " << k;
            ASSERT_FLOAT_EQ(out.right[k], c.rightGain * in.left[k]) << c.what << " frame " << k;
        }
    }
}

TEST(EffectSend, MutingTheSameSourceChannelTwiceClearsItOnce)
{
    EffectRig rig(2);
    rig.add(
        R"({ "Module": "EffectSend", "Output": -2, "Source Chan L": 2, "Source Chan R": 2, "Mute Source": "On" })");
    Stereo in = fx::sine(500.0, 128);
    const Stereo out = rig.render(in);
    // Channel 2 went to both sides of bus 2; channel 1 stayed on bus 1.
    for (int k = 0; k < in.frames(); ++k)
    {
        ASSERT_FLOAT_EQ(out.left[k], 2.0f * in.left[k]) << k;
        ASSERT_FLOAT_EQ(out.right[k], in.right[k]) << k;
    }
}

TEST(EffectSend, ItsGainGlidesWhileSoundingAndJumpsAfterSilence)
{
    EffectRig rig(2);
    Effect* send = rig.add(R"({ "Module": "EffectSend", "Output": 2 })");
    const Stereo dc{std::vector<float>(640, 0.5f), std::vector<float>(640, 0.5f)};
    rig.render(dc);
    EXPECT_FLOAT_EQ(rig.output(2).left[0], 0.5f); // sound after initAudio starts at the target

    // Send Level 0.5 is 4 * 0.125 = 0.5: the gain moves 1/640 of the gap per frame.
    EffectRig::set(*send, "Send Level", 0.5);
    rig.render(dc);
    const std::vector<float>& glide = rig.output(2).left;
    EXPECT_NEAR(glide[0], 0.5f, 1e-6f);
    EXPECT_NEAR(glide[1], 0.5f * (1.0f - 0.5f / 640.0f), 1e-6f);
    EXPECT_GT(glide[639], 0.25f + 0.001f);
    EXPECT_LT(glide[639], glide[0]);

    // After a silent block the gain starts where it is going.
    rig.renderSilence(64);
    EffectRig::set(*send, "Send Level", 0.629960525 * 0.5);
    rig.render(dc);
    const float target =
        4.0f * float(0.629960525 * 0.5) * float(0.629960525 * 0.5) * float(0.629960525 * 0.5);
    EXPECT_FLOAT_EQ(rig.output(2).left[0], 0.5f * target);
}

TEST(EffectSend, AMonoDestinationGetsOnlyItsFirstChannel)
{
    EffectRig rig;
    rig.add(R"({ "Module": "EffectSend", "Output": 2, "Source Chan R": 1 })");
    rig.context.outputBuses[1]->numChannels = 1;
    const Stereo in = fx::sine(700.0, 64);
    rig.render(in);
    EXPECT_FLOAT_EQ(rig.output(2).left[5], in.left[5]);
    EXPECT_EQ(rig.output(2).right[5], 0.0f);
    EXPECT_EQ(rig.context.outputBuses[1]->activeMask, 1u);
}
