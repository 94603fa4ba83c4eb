#include "filters/ElementHarness.h"

#include "audio/VoiceGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Gains in dB agree within this; sample values that the laws make equal agree within
// sampleTolerance of full scale.
constexpr double toleranceDb = 0.02;
constexpr float sampleTolerance = 1e-5f;

// The voice's level into each side of its group's output at the centre: half the sample's.
constexpr float centre = 0.5f;

// An effect bus that passes its input into output 2, for seeing where sends land.
const char* const busToOutput2 = R"("FX Busses": [ { "Module": "EffectBus", "Name": "Send", "Output": 2 } ])";

void expectNear(const std::vector<float>& got, const std::vector<float>& want, float scale, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], scale * want[i], sampleTolerance) << what << " frame " << i;
}
} // namespace

TEST(LevelElements, GainFollowsTheLevelLawAndPassesUnityUntouched)
{
    ToneSetup tone;
    tone.channels = 2;
    tone.channelPhase = 0.5;
    const auto plain = ElementHarness::capture("", tone, 0.05);
    const auto unity =
        ElementHarness::capture(R"({ "Module": "FilterGain", "Level": 0.629960525 })", tone, 0.05);
    EXPECT_EQ(unity.left, plain.left);
    EXPECT_EQ(unity.right, plain.right);
    const auto inverted =
        ElementHarness::capture(R"({ "Module": "FilterGain", "Invert Phase": "On" })", tone, 0.05);
    expectNear(inverted.left, plain.left, -1.0f, "inverted");

    const struct
    {
        const char* element;
        double dB;
    } laws[] = {
        {R"({ "Module": "FilterGain", "Level": 1.0 })", 12.04},
        {R"({ "Module": "FilterGain", "Level": 0.5 })", -6.02},
        // Velocity 127 routed at full depth multiplies the level by 1.
        {R"({ "Module": "FilterGain", "Level": 1.0, "ModRoutings": [ { "Module": "ModRouting",
             "Source": "Velocity", "Depth": 1.0, "Dest": "Level" } ] })",
         12.04},
    };
    for (const auto& law : laws)
    {
        const auto gain = ElementHarness::gainAgainstBypass(law.element, tone);
        EXPECT_NEAR(gain.left, law.dB, toleranceDb) << law.element;
        EXPECT_NEAR(gain.right, law.dB, toleranceDb) << law.element;
    }
}

// Switched back on after a bypass, the gain element plays one block at gain 0 (its slot was
// held at 0) and then ramps up to its level over one block: no click either way.
TEST(LevelElements, GainBackFromBypassFadesIn)
{
    ToneSetup tone;
    const auto plain = ElementHarness::capture("", tone, 20 * 64 / 48000.0);
    ElementHarness h(tone);
    ASSERT_TRUE(h.load(R"({ "Module": "FilterGain", "Bypass": "On" })"));
    h.note();
    h.render(10);
    h.element(0)->setInt(Filter::RowBypass, 0);
    h.render(10);
    for (size_t i = 0; i < 640; ++i)
        ASSERT_EQ(h.left()[i], plain.left[i]) << "bypassed: untouched, frame " << i;
    for (size_t i = 640; i < 704; ++i)
        ASSERT_EQ(h.left()[i], 0.0f) << "first block back: silent, frame " << i;
    for (size_t i = 704; i < 768; ++i)
        ASSERT_NEAR(h.left()[i], plain.left[i] * static_cast<float>(i - 704) / 64.0f, sampleTolerance)
            << "ramp, frame " << i;
    for (size_t i = 768; i < h.frames(); ++i)
        ASSERT_EQ(h.left()[i], plain.left[i]) << "at unity again, frame " << i;
}

TEST(LevelElements, MatrixMixesTheChannelsAsItsModeSays)
{
    ToneSetup tone;
    tone.channels = 2;
    tone.hz = 500.0;
    tone.channelPhase = 1.3;
    const auto plain = ElementHarness::capture("", tone, 0.03);
    // The defaults of "Mix" (and of "Pan") are the identity, which is skipped.
    for (const char* identity :
         {R"({ "Module": "FilterMatrix" })", R"({ "Module": "FilterMatrix", "Mode": "Pan" })"})
    {
        const auto same = ElementHarness::capture(identity, tone, 0.03);
        EXPECT_EQ(same.left, plain.left) << identity;
        EXPECT_EQ(same.right, plain.right) << identity;
    }
    // Each output as a sum of the plain render's left and right.
    const struct
    {
        const char* element;
        float leftFromLeft, leftFromRight, rightFromLeft, rightFromRight;
    } cases[] = {
        {R"({ "Module": "FilterMatrix", "Left": 1.0, "Right": 0.0 })", 0.0f, 1.0f, 1.0f, 0.0f},
        {R"({ "Module": "FilterMatrix", "Left": 0.25, "Right": 0.5 })", 0.75f, 0.25f, 0.5f, 0.5f},
        {R"({ "Module": "FilterMatrix", "Mode": "Pan", "Left": 0.5, "Right": 0.5 })", 0.70795f, 0.70795f,
         0.70795f, 0.70795f},
        {R"({ "Module": "FilterMatrix", "Mode": "M-S", "Left": 0.5, "Right": 0.25 })", 0.5f, 0.25f, 0.5f,
         -0.25f},
        // The sum and the difference leave one channel, which the voice plays on both sides.
        {R"({ "Module": "FilterMatrix", "Mode": "L+R", "Left": 1.0, "Right": 1.0 })", 1.0f, 1.0f, 1.0f, 1.0f},
        {R"({ "Module": "FilterMatrix", "Mode": "L-R", "Left": 1.0, "Right": 1.0 })", 1.0f, -1.0f, 1.0f,
         -1.0f},
    };
    for (const auto& c : cases)
    {
        const auto mixed = ElementHarness::capture(c.element, tone, 0.03);
        for (size_t i = 0; i < plain.left.size(); ++i)
        {
            ASSERT_NEAR(mixed.left[i], c.leftFromLeft * plain.left[i] + c.leftFromRight * plain.right[i],
                        1e-4f)
                << c.element << " frame " << i;
            ASSERT_NEAR(mixed.right[i], c.rightFromLeft * plain.left[i] + c.rightFromRight * plain.right[i],
                        1e-4f)
                << c.element << " frame " << i;
        }
    }
}

// The matrix is worked out in the voice's first block; later row changes reach new notes only.
TEST(LevelElements, MatrixIsFixedForTheNote)
{
    ToneSetup tone;
    tone.channels = 2;
    tone.channelPhase = 1.0;
    const auto swapped =
        ElementHarness::capture(R"({ "Module": "FilterMatrix", "Left": 1.0, "Right": 0.0 })", tone, 0.02);
    ElementHarness h(tone);
    ASSERT_TRUE(h.load(R"({ "Module": "FilterMatrix", "Left": 1.0, "Right": 0.0 })"));
    h.note();
    h.render(2);
    h.element(0)->setDouble(4, 0.0);
    h.element(0)->setDouble(5, 1.0);
    h.renderSeconds(0.02 - 128 / 48000.0);
    EXPECT_EQ(h.left(), swapped.left);
}

TEST(LevelElements, DownmixRemixesInPlace)
{
    ToneSetup mono;
    const auto plainMono = ElementHarness::capture("", mono, 0.02);
    // Defaults: a mono voice comes out on the left only, at the sample's own level.
    const auto downmixed = ElementHarness::capture(R"({ "Module": "FilterDownmix" })", mono, 0.02);
    expectNear(downmixed.left, plainMono.left, 1.0f, "mono left");
    EXPECT_EQ(Measure::peak(downmixed.right, 0, downmixed.right.size()), 0.0f);

    ToneSetup stereo;
    stereo.channels = 2;
    stereo.channelPhase = 2.0;
    const auto plain = ElementHarness::capture("", stereo, 0.02);
    const auto same = ElementHarness::capture(R"({ "Module": "FilterDownmix" })", stereo, 0.02);
    EXPECT_EQ(same.left, plain.left);
    EXPECT_EQ(same.right, plain.right);
    const auto swapped = ElementHarness::capture(
        R"({ "Module": "FilterDownmix", "Ch1 L": 0, "Ch1 R": 100, "Ch2 L": -50, "Ch2 R": 0 })", stereo, 0.02);
    expectNear(swapped.right, plain.left, 1.0f, "left to right");
    expectNear(swapped.left, plain.right, -0.5f, "right to left, inverted, at half");
}

// With "Smooth Start" the gains rise from 0 by one step of dt/T per frame. A smoothing time
// shorter than a frame used to make that step larger than the distance, so the gains swung
// ever wider; the step is now at most the whole distance, and the gains simply start on target.
TEST(LevelElements, DownmixSmoothingNeverOvershoots)
{
    ToneSetup tone;
    tone.hz = 100.0;
    const auto plain = ElementHarness::capture("", tone, 0.05);
    const auto instant = ElementHarness::capture(
        R"({ "Module": "FilterDownmix", "Smooth Start": "On", "Smoothing": 0.001 })", tone, 0.05);
    for (size_t i = 0; i < plain.left.size(); ++i)
        ASSERT_NEAR(instant.left[i], plain.left[i], sampleTolerance) << "frame " << i;

    // 10 ms: after one time constant the gain is 1 - 1/e of the way there.
    ElementHarness::Capture slow = ElementHarness::capture(
        R"({ "Module": "FilterDownmix", "Smooth Start": "On", "Smoothing": 10 })", tone, 0.05);
    const double at10ms = Measure::levelAt(slow.left, 0.0095, 48000.0, 0.001) /
                          Measure::levelAt(plain.left, 0.0095, 48000.0, 0.001);
    EXPECT_NEAR(at10ms, 1.0 - std::exp(-1.0), 0.03);
    EXPECT_NEAR(Measure::levelAt(slow.left, 0.045, 48000.0) / Measure::levelAt(plain.left, 0.045, 48000.0),
                1.0, 0.02);
}

// Sends and downmixes to a bus land where the bus numbering says: the send's "Output" -n is
// effect bus n and +n output n; the downmix's "To Bus" d is effect bus d. The voice itself goes
// on into its group's output as before. Here effect bus 1 feeds output 2.
TEST(RoutingElements, SendsLandWhereTheBusNumberSays)
{
    struct Case
    {
        const char* what;
        std::string element;
        bool withBus;
        int channels;
        float toOutput1; // what the send adds to output 1, per unit of the sample
        float toOutput2;
    };
    const Case cases[] = {
        {"send to effect bus 1",
         R"({ "Module": "FilterSend", "Output": -1, "Send Level": 0.629960525, "Scaling": "None" })", true, 2,
         0.0f, 1.0f},
        {"send to output 2",
         R"({ "Module": "FilterSend", "Output": 2, "Send Level": 0.629960525, "Scaling": "None" })", false, 2,
         0.0f, 1.0f},
        {"send to a missing effect bus goes to the instrument's output",
         R"({ "Module": "FilterSend", "Output": -1, "Send Level": 0.629960525, "Scaling": "None" })", false,
         2, 1.0f, 0.0f},
        {"send past the outputs goes to the instrument's output",
         R"({ "Module": "FilterSend", "Output": 7, "Send Level": 0.629960525, "Scaling": "None" })", false, 2,
         1.0f, 0.0f},
        {"mono voice to a stereo bus feeds both sides",
         R"({ "Module": "FilterSend", "Output": -1, "Send Level": 0.629960525, "Scaling": "None" })", true, 1,
         0.0f, 1.0f},
        {"send at half level",
         R"({ "Module": "FilterSend", "Output": 2, "Send Level": 0.5, "Scaling": "None" })", false, 2, 0.0f,
         0.5f},
        // Following the voice's volume: its gain (0.7071 at the centre) times 1.414 is unity.
        {"send following the voice's volume",
         R"({ "Module": "FilterSend", "Output": 2, "Send Level": 0.629960525, "Scaling": "Volume" })", false,
         2, 0.0f, 0.9999f},
        {"downmix to effect bus 1", R"({ "Module": "FilterDownmix", "To Bus": 1 })", true, 2, 0.0f, 1.0f},
        {"downmix past the effect buses goes to the instrument's output",
         R"({ "Module": "FilterDownmix", "To Bus": 3 })", true, 2, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        ToneSetup tone;
        tone.outputs = 2;
        tone.channels = c.channels;
        tone.channelPhase = 1.0;
        if (c.withBus)
            tone.instrumentRows = busToOutput2;
        ElementHarness plain(tone), sent(tone);
        ASSERT_TRUE(plain.load("")) << c.what;
        ASSERT_TRUE(sent.load(c.element)) << c.what;
        plain.note();
        sent.note();
        plain.render(20);
        sent.render(20);
        // The voice's own sound is the plain render's; the send adds the sample's channels
        // (both from the one channel of a mono voice) at its gain.
        for (int side = 0; side < 2; ++side)
            for (size_t i = 0; i < plain.frames(); ++i)
            {
                const float sample = plain.out(c.channels == 1 ? 0 : side)[i] / centre;
                ASSERT_NEAR(sent.out(side, 0)[i], plain.out(side, 0)[i] + c.toOutput1 * sample, 2e-4f)
                    << c.what << " output 1 side " << side << " frame " << i;
                ASSERT_NEAR(sent.out(side, 1)[i], c.toOutput2 * sample, 2e-4f)
                    << c.what << " output 2 side " << side << " frame " << i;
            }
    }
}

// A downmix or a send into the very bus the voice's group plays into adds to what the group
// mixes there, with one voice (which mixes straight into the bus) as with two (summed by the
// group first). The second note starts halfway, so both roads are heard in one render.
TEST(RoutingElements, ARoadIntoTheGroupsOwnBusAddsWithOneVoiceAsWithTwo)
{
    const struct
    {
        const char* what;
        const char* element;
        const char* groupRows;
        bool withBus;
        int heard; // the output (0-based) where voice and road land
    } cases[] = {
        {"downmix into the instrument's output", R"({ "Module": "FilterDownmix", "To Bus": 999 })", "", false,
         0},
        {"downmix into the group's effect bus", R"({ "Module": "FilterDownmix", "To Bus": 1 })",
         R"("Output": -1)", true, 1},
        {"send into the group's output",
         R"({ "Module": "FilterSend", "Output": 1, "Send Level": 0.629960525, "Scaling": "None" })", "",
         false, 0},
        {"send into the group's effect bus",
         R"({ "Module": "FilterSend", "Output": -1, "Send Level": 0.629960525, "Scaling": "None" })",
         R"("Output": -1)", true, 1},
    };
    for (const auto& c : cases)
    {
        ToneSetup tone;
        tone.outputs = 2;
        tone.channels = 2;
        tone.channelPhase = 1.0;
        tone.groupRows = c.groupRows;
        if (c.withBus)
            tone.instrumentRows = busToOutput2;
        ElementHarness plain(tone), routed(tone);
        ASSERT_TRUE(plain.load("")) << c.what;
        ASSERT_TRUE(routed.load(c.element)) << c.what;
        for (ElementHarness* h : {&plain, &routed})
        {
            h->note();
            h->render(20);
            h->note(67);
            h->render(20);
        }
        // Each voice plays half its sample into each side; the road adds the whole of it.
        for (int side = 0; side < 2; ++side)
            for (size_t i = 0; i < plain.frames(); ++i)
            {
                const float voices = plain.out(side, c.heard)[i];
                ASSERT_NEAR(routed.out(side, c.heard)[i], voices + voices / centre, 2e-4f)
                    << c.what << " side " << side << " frame " << i;
            }
        EXPECT_GT(Measure::peak(plain.out(0, c.heard), 0, plain.frames()), 0.1f) << c.what;
    }
}

// Turning the instrument down turns every road of a voice to an output down alike: its own mix
// through the group, a downmix into an output and a send to one. At "Volume" 0.3 each stands
// 4 * 0.3^3 of its level at unity. The voice's group plays into output 2 where the road measured
// is output 1's.
TEST(RoutingElements, EveryRoadToAnOutputTakesTheInstrumentsVolume)
{
    const struct
    {
        const char* what;
        const char* element;
        const char* groupRows;
        int output; // 0-based
    } cases[] = {
        {"the group's mix", "", "", 0},
        {"downmix past the effect buses to the instrument's output",
         R"({ "Module": "FilterDownmix", "To Bus": 3 })", R"("Output": 2)", 0},
        {"send to output 2", R"({ "Module": "FilterSend", "Output": 2, "Scaling": "None" })", "", 1},
    };
    const double volume = 0.3;
    for (const auto& c : cases)
    {
        double level[2] = {};
        for (int down = 0; down < 2; ++down)
        {
            ToneSetup tone;
            tone.outputs = 2;
            tone.groupRows = c.groupRows;
            ElementHarness h(tone);
            ASSERT_TRUE(h.load(c.element)) << c.what;
            if (down != 0)
                h.instrument->setDouble(Instrument::RowVolume, volume);
            h.note();
            h.render(40);
            level[down] = Measure::toneAmplitude(h.out(0, c.output), 640, h.frames(), tone.hz, h.rate());
        }
        EXPECT_GT(level[0], 0.1) << c.what;
        EXPECT_NEAR(Measure::dB(level[1] / level[0]), Measure::dB(4.0 * volume * volume * volume),
                    toleranceDb)
            << c.what;
    }
}

// A change of volume while a voice plays ramps its downmix into an output as the group's mix
// ramps the voice itself: the two outputs keep one ratio, sample by sample, through the change.
TEST(RoutingElements, DownmixToAnOutputFollowsAVolumeChangeOnTheGroupsRamp)
{
    for (const int span : {64, 16})
    {
        ToneSetup tone;
        tone.outputs = 2;
        tone.groupRows = R"("Output": 2)";
        ElementHarness h(tone);
        ASSERT_TRUE(h.load(R"({ "Module": "FilterDownmix", "To Bus": 3 })"));
        h.note();
        h.render(10, span);
        h.instrument->setDouble(Instrument::RowVolume, 0.3);
        h.render(30, span);
        const auto& downmixed = h.out(0, 0);
        const auto& mixed = h.out(0, 1);
        const double ratio = downmixed[300] / mixed[300];
        int compared = 0;
        for (size_t i = 300; i < h.frames(); ++i)
            if (std::fabs(mixed[i]) > 0.01f)
            {
                ASSERT_NEAR(downmixed[i] / mixed[i], ratio, 1e-4 * ratio)
                    << "span " << span << " frame " << i;
                ++compared;
            }
        EXPECT_GT(compared, 1000);
        // And the ramp did take both down.
        EXPECT_LT(Measure::peak(downmixed, h.frames() - 64, h.frames()), 0.1f);
    }
}

// With "Volume+Pan" the send follows the voice's pan as the voice's own mix does: a voice
// panned hard left sends to the left only.
TEST(RoutingElements, SendFollowsTheVoicesPan)
{
    ToneSetup tone;
    tone.outputs = 2;
    tone.groupRows = R"("Pan": 0.0)";
    ElementHarness h(tone);
    ASSERT_TRUE(h.load(R"({ "Module": "FilterSend", "Output": 2, "Send Level": 0.629960525 })"));
    h.note();
    h.render(20);
    // The voice at hard left plays its gain (the 0.7071 fade gain) on the left. The send takes
    // that gain times 1.414 and puts 1.414 times it on the left, as its pan law peaks at the
    // sides: twice what the voice itself plays there.
    const float sendOverVoice = 1.414f * 1.4142135f;
    for (size_t i = 0; i < h.frames(); ++i)
    {
        ASSERT_NEAR(h.out(0, 1)[i], h.out(0, 0)[i] * sendOverVoice, 2e-4f) << i;
        ASSERT_EQ(h.out(1, 1)[i], 0.0f) << i;
    }
}

// Whatever ends a voice's own sound ends its roads the same way, frame for frame: a downmix or
// a send into output 1 keeps one ratio to the voice's own mix in output 2 through the end fade
// after a release, the fade of a stolen voice, a script's fade-out and a fade-in, with one
// voice and with two, in engine blocks and in shorter spans; once a voice is gone, its road is
// silent too, not cut off mid-swing.
TEST(RoutingElements, ARoadFadesAndEndsWithItsVoice)
{
    const struct
    {
        const char* what;
        const char* element;
    } roads[] = {
        {"downmix to the instrument's output",
         R"({ "Module": "FilterDownmix", "To Bus": 999, "Ch1 L": 50, "Ch1 R": 50 })"},
        {"send", R"({ "Module": "FilterSend", "Output": 1, "Send Level": 0.5, "Scaling": "None" })"},
        {"send following the voice", R"({ "Module": "FilterSend", "Output": 1, "Send Level": 0.5 })"},
    };
    enum End
    {
        Release,
        Steal,
        ScriptFadeOut,
        ScriptFadeIn,
    };
    const struct
    {
        const char* what;
        End end;
        bool voicesEnd; // the voices first started are gone by the end of the render
    } ends[] = {
        {"release", Release, true},
        {"steal", Steal, true},
        {"script fade-out", ScriptFadeOut, true},
        {"script fade-in", ScriptFadeIn, false},
    };
    for (const auto& road : roads)
        for (const auto& end : ends)
            for (const int voices : {1, 2})
                for (const int span : {64, 16})
                {
                    SCOPED_TRACE(std::string(road.what) + ", " + end.what + ", " + std::to_string(voices) +
                                 " voices, spans of " + std::to_string(span));
                    ToneSetup tone;
                    tone.outputs = 2;
                    tone.groupRows = R"("Output": 2)";
                    ElementHarness h(tone);
                    ASSERT_TRUE(h.load(road.element));
                    if (end.end == Steal)
                        h.instrument->getVoiceGroups()[0]->setInt(VoiceGroup::RowMaxVoices, voices);
                    ScriptEvent shape{};
                    shape.gain = 1.0f;
                    shape.value = 127;
                    if (end.end == ScriptFadeOut)
                    {
                        shape.fadeOutDelay = 0.02f;
                        shape.fadeOutTime = 0.02f;
                    }
                    if (end.end == ScriptFadeIn)
                        shape.pendingFadeRate = 0.1f;
                    std::vector<ScriptEvent*> started;
                    for (int v = 0; v < voices; ++v)
                    {
                        shape.note = 60 + 7 * v;
                        started.push_back(h.note(shape));
                    }
                    h.render(10, span);
                    for (int v = 0; v < voices; ++v)
                        if (end.end == Release)
                            h.release(started[static_cast<size_t>(v)]);
                        else if (end.end == Steal)
                            h.note(64 + 7 * v);
                    const int endsFrom = static_cast<int>(h.frames());
                    h.render(30, span);
                    if (end.voicesEnd && end.end != Steal)
                        EXPECT_EQ(h.activeVoices(), 0);
                    else
                        EXPECT_EQ(h.activeVoices(), voices);

                    const std::vector<float>& own = h.out(0, 1);
                    const std::vector<float>& routed = h.out(0, 0);
                    size_t loudest = 320;
                    for (size_t i = 320; i < 640; ++i)
                        if (std::fabs(own[i]) > std::fabs(own[loudest]))
                            loudest = i;
                    ASSERT_GT(std::fabs(own[loudest]), 0.1f);
                    const float ratio = routed[loudest] / own[loudest];
                    EXPECT_NEAR(ratio, 1.0f, 0.001f);
                    size_t worst = 0;
                    for (size_t i = 0; i < h.frames(); ++i)
                        if (std::fabs(routed[i] - ratio * own[i]) >
                            std::fabs(routed[worst] - ratio * own[worst]))
                            worst = i;
                    EXPECT_NEAR(routed[worst], ratio * own[worst], 1e-4f) << "frame " << worst;
                    if (end.voicesEnd && end.end != Steal)
                    {
                        // The fade did run: the voice went from sounding to silence.
                        EXPECT_GT(Measure::peak(own, static_cast<size_t>(endsFrom),
                                                static_cast<size_t>(endsFrom) + 64),
                                  0.05f);
                        EXPECT_EQ(Measure::peak(routed, h.frames() - 640, h.frames()), 0.0f);
                    }
                }
}

// A voice held while its envelope decays to silence ends there; a downmix into a bus or a send
// that does not follow the voice's volume still sounds at that moment, so the voice ends with
// its end fade and the road fades out with it, not cut off at full level. A send that follows
// the volume is silent with the voice, which ends at once as before.
TEST(RoutingElements, ARoadPastTheVoicesGainFadesOutWhenTheEnvelopeEnds)
{
    const struct
    {
        const char* what;
        const char* element;
        bool followsVolume;
    } roads[] = {
        {"downmix to the instrument's output",
         R"({ "Module": "FilterDownmix", "To Bus": 999, "Ch1 L": 50, "Ch1 R": 50 })", false},
        {"send", R"({ "Module": "FilterSend", "Output": 1, "Send Level": 0.5, "Scaling": "None" })", false},
        {"send following the voice", R"({ "Module": "FilterSend", "Output": 1, "Send Level": 0.5 })", true},
    };
    for (const auto& road : roads)
        for (const int voices : {1, 2})
        {
            SCOPED_TRACE(std::string(road.what) + ", " + std::to_string(voices) + " voices");
            ToneSetup tone;
            tone.outputs = 2;
            tone.seconds = 3.0;
            tone.groupRows = R"("Output": 2,
      "ModSources": [ { "Module": "ModSourceADSR", "Name": "Amp", "Attack": 0.0, "Hold": 0.0,
        "Decay": 0.3, "Sustain": 0.0, "Release": 0.3 } ],
      "ModRoutings": [ { "Module": "ModRouting", "Source": "Mod 1", "Depth": 1.0, "Dest": "Volume" } ])";
            ElementHarness h(tone);
            ASSERT_TRUE(h.load(road.element));
            for (int v = 0; v < voices; ++v)
                h.note(60 + 7 * v);
            int blocks = 0;
            while (h.activeVoices() > 0 && blocks < 3000)
            {
                h.render(1);
                ++blocks;
            }
            ASSERT_EQ(h.activeVoices(), 0);
            const size_t total = h.frames();
            ASSERT_LT(total, static_cast<size_t>(2.5 * h.rate()))
                << "the envelope, not the sample, ends the voice";
            h.render(20);
            const std::vector<float>& routed = h.out(0, 0);
            const std::vector<float>& own = h.out(0, 1);
            const float start = Measure::peak(routed, 0, 480);
            ASSERT_GT(start, 0.1f);
            // Whatever the road, it is silent once the voices are gone, and its last millisecond
            // is the tail of a fade, not a swing at full level.
            EXPECT_EQ(Measure::peak(routed, total, h.frames()), 0.0f);
            size_t last = 0;
            for (size_t i = 0; i < total; ++i)
                if (routed[i] != 0.0f)
                    last = i;
            const size_t tail = last > 48 ? last - 48 : 0;
            EXPECT_LT(Measure::peak(routed, tail, last + 1), 0.05f * start) << "frame " << last;
            EXPECT_LT(Measure::peak(own, tail, total), 1e-4f);
            if (!road.followsVolume)
            {
                // Not following the envelope, the road is at its level until the end fade.
                EXPECT_GT(Measure::peak(routed, last > 960 ? last - 960 : 0, last > 480 ? last - 480 : 0),
                          0.5f * start);
            }
        }
}

// The limiter leaves a signal that never pushes its envelope past 1 as it is, and otherwise
// holds the level at 1 with the attack and release of its law: time constants e^(6.7·v - 7.8) s
// and e^(6.7·v - 5.5) s, not the times its display shows.
TEST(LevelElements, LimiterHoldsPeaksWithTheTimesOfItsLaw)
{
    {
        ToneSetup tone;
        tone.amplitude = 0.9f;
        tone.channels = 2;
        const auto plain = ElementHarness::capture("", tone, 0.05);
        const auto limited = ElementHarness::capture(R"({ "Module": "FilterLimiter" })", tone, 0.05);
        EXPECT_EQ(limited.left, plain.left);
        EXPECT_EQ(limited.right, plain.right);
    }
    // A level of 2 held for 0.25 s, then 0.5: the envelope rises toward 2 with the attack time
    // constant and the output falls below 2 once it passes 1 (after ln 2 time constants); when
    // the level drops, the envelope falls toward 0.5 with the release time constant and the
    // output is untouched again once it is back at 1 (after ln 3 time constants).
    const double rate = 48000.0;
    const int step = static_cast<int>(0.25 * rate);
    ToneSetup tone;
    tone.data.assign(static_cast<size_t>(2 * step), 2.0f);
    std::fill(tone.data.begin() + step, tone.data.end(), 0.5f);
    tone.groupRows = R"("De-glitch Start": "Off")";
    const double attack = std::exp(6.7 * 0.5 - 7.8), release = std::exp(6.7 * 0.5 - 5.5);
    ElementHarness h(tone);
    ASSERT_TRUE(h.load(R"({ "Module": "FilterLimiter" })"));
    h.note();
    h.renderSeconds(0.45);
    const std::vector<float>& out = h.left();
    // The interpolator delivers the sample one frame late: times count from where it arrives.
    const long arrives = Measure::onsetFrame(out, 0.1f);
    ASSERT_GE(arrives, 0);
    long limitedFrom = -1, freeFrom = -1;
    for (long i = arrives; i < step + arrives; ++i)
        if (limitedFrom < 0 && out[static_cast<size_t>(i)] < 2.0f * centre * 0.9999f)
            limitedFrom = i - arrives;
    for (long i = step + arrives; i < static_cast<long>(out.size()); ++i)
        if (freeFrom < 0 && out[static_cast<size_t>(i)] >= 0.5f * centre * 0.9999f)
            freeFrom = i - step - arrives;
    EXPECT_NEAR(limitedFrom / rate, attack * std::log(2.0), 0.0003);
    EXPECT_NEAR(freeFrom / rate, release * std::log(3.0), 0.002);
    EXPECT_NEAR(out[static_cast<size_t>(step) - 1], centre, 0.01f) << "held at 1 before the drop";
}
