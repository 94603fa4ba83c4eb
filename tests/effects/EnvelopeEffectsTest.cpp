// The transient shaper and the envelope follower: what an attack sounds like after shaping, and
// what the follower publishes to the bus, to the controllers and through them to a voice.

#include "effects/EffectEnvelopeFollower.h"
#include "effects/EffectTransient.h"

#include "audio/Bus.h"
#include "audio/VoiceRig.h"
#include "effects/EffectBus.h"
#include "effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using fx::EffectRig;
using fx::Stereo;

namespace
{
Stereo dc(float level, int frames)
{
    return {std::vector<float>(static_cast<size_t>(frames), level),
            std::vector<float>(static_cast<size_t>(frames), level)};
}

// Frames of `out` where its gain over a DC input `level` exceeds `gain`.
int framesAbove(const std::vector<float>& out, float level, double gain, int from)
{
    int n = 0;
    for (size_t k = static_cast<size_t>(from); k < out.size(); ++k)
        if (out[k] / level > gain)
            ++n;
    return n;
}

EffectEnvelopeFollower* addFollower(EffectRig& rig, const std::string& rows)
{
    return dynamic_cast<EffectEnvelopeFollower*>(
        rig.add("{ \"Module\": \"EffectEnvelopeFollower\"" + (rows.empty() ? "" : ", " + rows) + " }"));
}
} // namespace

TEST(TransientShaper, AttackInTheMiddlePassesTheSignalUnchanged)
{
    EffectRig rig;
    rig.add(R"({ "Module": "EffectTransient", "Hold": 0.2 })");
    const Stereo in = fx::then(fx::silence(4410), fx::noise(8820));
    const Stereo out = rig.render(in);
    for (int k = 0; k < in.frames(); ++k)
    {
        ASSERT_EQ(out.left[k], in.left[k]) << k;
        ASSERT_EQ(out.right[k], in.right[k]) << k;
    }
}

TEST(TransientShaper, AnOnsetIsLiftedOrSoftenedAndASteadyToneReturnsToUnity)
{
    // A 1 kHz tone starting after silence: the first milliseconds are scaled by up to +-15 dB,
    // half a second later the gain is back at 1.
    struct Case
    {
        double attack;
        double onsetLow, onsetHigh; // output peak / input peak over the first 3 ms
    } cases[] = {
        {1.0, 1.6, 5.63},
        {0.0, 0.178, 0.7},
    };
    const Stereo in = fx::then(fx::silence(4410), fx::sine(1000.0, 44100, 0.25f));
    for (const auto& c : cases)
    {
        EffectRig rig;
        Effect* shaper = rig.add("EffectTransient");
        EffectRig::set(*shaper, "Attack", c.attack);
        const Stereo out = rig.render(in);
        const double onset = fx::peakLevel(out.left, 4410, 132) / 0.25;
        EXPECT_GT(onset, c.onsetLow) << c.attack;
        EXPECT_LT(onset, c.onsetHigh) << c.attack;
        EXPECT_NEAR(fx::gainAt(out.left, in.left, 1000.0, 4410 + 22050, 4410), 1.0, 0.01) << c.attack;
    }
}

TEST(TransientShaper, HoldSetsHowLongAnAttackStaysLifted)
{
    // A step onset (DC 0.5 after silence) with the strongest lift.
    const Stereo in = fx::then(fx::silence(640), dc(0.5f, 44100));
    int lifted[2] = {};
    for (int h = 0; h < 2; ++h)
    {
        EffectRig rig;
        Effect* shaper = rig.add(R"({ "Module": "EffectTransient", "Attack": 1.0 })");
        EffectRig::set(*shaper, "Hold", h);
        const Stereo out = rig.render(in);
        lifted[h] = framesAbove(out.left, 0.5f, 1.1, 640);
        EXPECT_LE(fx::peakLevel(out.left), 0.5 * 5.6235) << h; // never beyond +15 dB
    }
    EXPECT_GT(lifted[0], 0);
    EXPECT_GT(lifted[1], 3 * lifted[0]);
}

TEST(TransientShaper, SilenceSleepsAtOnceAndTheNextSoundStartsAfresh)
{
    EffectRig rig;
    Effect* shaper = rig.add(R"({ "Module": "EffectTransient", "Attack": 0.9 })");
    const Stereo burst = fx::noise(2048, 0.4f);
    const Stereo first = rig.render(burst);
    rig.renderSilence(64);
    EXPECT_TRUE(shaper->isAsleep());
    rig.renderSilence(64);
    EXPECT_TRUE(rig.bus()->isAsleep()); // no tail: the bus has nothing left to run for
    // The second burst's attack is lifted as much as the first one's (only the detector's
    // high-pass state carries over the pause).
    const Stereo second = rig.render(burst);
    const double lift = fx::peakLevel(first.left, 0, 132) / fx::peakLevel(burst.left, 0, 132);
    EXPECT_GT(lift, 1.5);
    EXPECT_NEAR(fx::peakLevel(second.left, 0, 132) / fx::peakLevel(burst.left, 0, 132), lift, 0.05 * lift);
    EXPECT_NEAR(fx::rmsLevel(second.left, 1024), fx::rmsLevel(first.left, 1024),
                0.01 * fx::rmsLevel(first.left, 1024));
}

TEST(EnvelopeFollower, EachModeMapsTheLevelOverItsThreshold)
{
    // "Attack" 0 moves the envelope the whole way to its target in one block.
    struct Case
    {
        const char* rows;
        float input;
        float envelope;
    } cases[] = {
        {R"("Thresh": 1.0, "Attack": 0.0)", 0.25f, 0.25f},
        {R"("Thresh": 0.5, "Attack": 0.0)", 0.1f, 0.8f},
        {R"("Thresh": 0.5, "Attack": 0.0)", 0.25f, 1.0f}, // twice the threshold: held at 1
        // Log: 0 at the threshold (-60 dB here), 1 at full scale.
        {R"("Mode": "Log", "Thresh": 0.1, "Attack": 0.0)", 0.1f, 0.66662f},
        {R"("Mode": "Log", "Thresh": 0.1, "Attack": 0.0)", 0.0005f, 0.0f},
        {R"("Mode": "Gate", "Thresh": 0.5, "Attack": 0.0)", 0.13f, 1.0f},
        {R"("Mode": "Gate", "Thresh": 0.5, "Attack": 0.0)", 0.12f, 0.0f},
    };
    for (const auto& c : cases)
    {
        EffectRig rig;
        EffectEnvelopeFollower* follower = addFollower(rig, c.rows);
        ASSERT_NE(follower, nullptr) << c.rows;
        const Stereo out = rig.render(dc(c.input, 640));
        EXPECT_NEAR(follower->getEnvelope(), c.envelope, 1e-4f) << c.rows << " at " << c.input;
        EXPECT_EQ(rig.bus()->envelope, follower->getEnvelope()) << c.rows;
        EXPECT_EQ(out.left, dc(c.input, 640).left) << c.rows; // the audio passes untouched
    }
}

TEST(EnvelopeFollower, GateRisesAtTheAttackRateAndNeverPassesOne)
{
    // Attack 0.25 is 50 ms: 2205 frames at 44.1 kHz, a block moves 64/2205 of the way.
    EffectRig rig;
    EffectEnvelopeFollower* follower = addFollower(rig, R"("Mode": "Gate", "Thresh": 0.5)");
    const float rate = 64.0f / 2205.0f;
    float expected = 0.0f;
    float highest = 0.0f;
    rig.render(Stereo{});
    const Stereo in = dc(0.126f, 64); // just above the threshold 0.125
    for (int b = 0; b < 44100 / 64; ++b)
    {
        rig.renderBlock(in, 0, 64, 0);
        expected += (1.0f - expected) * rate;
        if (b < 10)
        {
            ASSERT_NEAR(follower->getEnvelope(), expected, 1e-5f) << b;
        }
        highest = std::max(highest, follower->getEnvelope());
    }
    EXPECT_LE(highest, 1.0f);
    EXPECT_GT(highest, 0.999f);
}

TEST(EnvelopeFollower, OutputCCWritesTheControllerAsAMovedControllerWould)
{
    struct Case
    {
        int cc;
    } cases[] = {{1}, {127}, {0}};
    for (const auto& c : cases)
    {
        EffectRig rig;
        int32_t scriptArray[config::numControllerValues] = {};
        rig.instrument.scriptControllers = scriptArray;
        const ControllerValues before = rig.instrument.controllers;
        EffectEnvelopeFollower* follower = addFollower(rig, R"("Thresh": 1.0, "Attack": 0.1)");
        EffectRig::set(*follower, "Output CC", c.cc);
        rig.render(dc(0.6f, 64 * 5));
        const float envelope = follower->getEnvelope();
        ASSERT_GT(envelope, 0.1f);
        const ControllerValues& now = rig.instrument.controllers;
        for (int k = 0; k < config::numControllerValues; ++k)
        {
            const bool written = c.cc > 0 && k == c.cc;
            const int32_t integer = written ? static_cast<int32_t>(envelope * 127.999f) : before.ints[k];
            EXPECT_EQ(now.floats[k], written ? envelope : before.floats[k]) << c.cc << " controller " << k;
            EXPECT_EQ(now.ints[k], integer) << c.cc << " controller " << k;
            EXPECT_EQ(scriptArray[k], written ? integer : 0) << c.cc << " controller " << k;
        }
        rig.instrument.scriptControllers = nullptr;
    }
}

TEST(EnvelopeFollower, TheLowestSoundingChannelDrivesIt)
{
    struct Case
    {
        const char* what;
        int channel;
    } cases[] = {{"only the left channel", 0}, {"only channel 4", 3}};
    for (const auto& c : cases)
    {
        EffectRig rig;
        EffectEnvelopeFollower* follower = addFollower(rig, R"("Thresh": 1.0, "Attack": 0.0)");
        rig.render(Stereo{});
        Bus& input = *rig.bus()->getInputBus();
        std::fill(input.channels[c.channel], input.channels[c.channel] + 64, 0.4f);
        input.activeMask = 1u << c.channel;
        rig.renderBlock(fx::silence(64), 0, 64, 0);
        EXPECT_NEAR(follower->getEnvelope(), 0.4f, 1e-5f) << c.what;
    }
}

TEST(EnvelopeFollower, AfterTheInputStopsItReleasesKeepsTheBusRunningAndThenStopsPublishing)
{
    // Release 0 is one block; 0.25 is 100 ms (4410 frames).
    EffectRig rig;
    EffectEnvelopeFollower* follower = addFollower(rig, R"("Thresh": 1.0, "Attack": 0.0, "Output CC": 7)");
    rig.render(dc(0.5f, 640));
    ASSERT_NEAR(follower->getEnvelope(), 0.5f, 1e-5f);
    float previous = follower->getEnvelope();
    const float rate = 64.0f / 4410.0f;
    rig.render(Stereo{});
    int blocks = 0;
    while (!follower->isAsleep() && blocks < 2000)
    {
        rig.renderBlock(fx::silence(64), 0, 64, 0);
        ++blocks;
        if (follower->isAsleep())
            break;
        EXPECT_NEAR(follower->getEnvelope(), previous + (1e-8f - previous) * rate, 1e-6f) << blocks;
        EXPECT_FALSE(rig.bus()->isAsleep()) << blocks;
        EXPECT_EQ(rig.instrument.controllers.floats[7], follower->getEnvelope());
        previous = follower->getEnvelope();
    }
    // From 0.5 down to 0.001 at 1.45 % per block.
    EXPECT_NEAR(blocks, std::ceil(std::log(0.001 / 0.5) / std::log(1.0 - rate)) + 1, 2);
    EXPECT_LE(previous, 0.001f);
    // Asleep, the last values stay where they were.
    rig.renderSilence(64 * 4);
    EXPECT_TRUE(rig.bus()->isAsleep());
    EXPECT_EQ(rig.instrument.controllers.floats[7], previous);
    EXPECT_EQ(rig.bus()->envelope, previous);
    EXPECT_EQ(follower->getEnvelope(), previous);
}

TEST(EnvelopeFollower, ItsControllerReachesAGroupRoutingWithinOneBlock)
{
    // Group "Measured" plays into the effect bus, whose follower (Gate, instant attack and
    // release) writes controller 20; group "Follows" plays into the output with its volume
    // routed from controller 20. Effects run after the voices of a block, so the voice hears
    // the controller in the next block.
    VoiceRig rig;
    SampleFixture::defineFloat(*rig.server, "level.wav", 48000.0f, 1, std::vector<float>(48000, 0.5f));
    std::ifstream file(std::string(VOMBRIX_FIXTURES) + "/effects/follower-routing.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    Module* m = deserialize(text.str().c_str(), &rig.pool);
    rig.instrument.reset(dynamic_cast<Instrument*>(m));
    ASSERT_NE(rig.instrument, nullptr);
    rig.instrument->setVoicePool(rig.pool.getVoicePool());
    for (int g = 0; g < rig.instrument->groupCount(); ++g)
        for (int z = 0; rig.instrument->getGroup(g)->zoneAt(z) != nullptr; ++z)
            rig.pool.attachZone(*rig.instrument->getGroup(g)->zoneAt(z));
    ASSERT_TRUE(rig.start());

    auto block = [&rig]()
    {
        std::fill(rig.left, rig.left + VoiceRig::block, 0.0f);
        std::fill(rig.right, rig.right + VoiceRig::block, 0.0f);
        rig.output.activeMask = 0;
        rig.instrument->renderVoices(0, VoiceRig::block);
        rig.instrument->renderEffects(VoiceRig::block);
        rig.context.sampleClock += VoiceRig::block;
        return std::max(fx::peakLevel(std::vector<float>(rig.left, rig.left + VoiceRig::block)),
                        fx::peakLevel(std::vector<float>(rig.right, rig.right + VoiceRig::block)));
    };
    const float* controller = &rig.instrument->controllers.floats[20];

    rig.note(60);
    EXPECT_EQ(block(), 0.0); // the controller was 0 while the voices of this block played
    EXPECT_EQ(*controller, 1.0f);
    for (int b = 0; b < 4; ++b)
        EXPECT_GT(block(), 0.05) << b; // the next block hears it
}
