#include "audio/Mapping.h"
#include "audio/VoiceRig.h"
#include "audio/WideKernels.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSourceADSR.h"
#include "modulation/ModSourceStepSeq.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace
{
constexpr double pi = 3.14159265358979323846;

std::vector<float> sine(double hz, double rate, int frames, float amplitude = 0.5f)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * pi * hz * i / rate));
    return v;
}

double rms(const std::vector<float>& x, size_t begin, size_t end)
{
    double s = 0;
    for (size_t i = begin; i < end; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(end - begin));
}

// How far a run of output lies from another of the same length: the samples whose bits differ,
// the largest difference and the other run's peak.
struct RunsApart
{
    size_t differing = 0;
    float worst = 0.0f, peak = 0.0f;
};
RunsApart runsApart(const std::vector<float>& run, const std::vector<float>& other)
{
    RunsApart r;
    for (size_t i = 0; i < run.size() && i < other.size(); ++i)
    {
        r.differing += std::memcmp(&run[i], &other[i], sizeof(float)) != 0 ? 1 : 0;
        r.worst = std::max(r.worst, std::fabs(run[i] - other[i]));
        r.peak = std::max(r.peak, std::fabs(other[i]));
    }
    return r;
}

// Frequency from the rising zero crossings of a steady stretch.
double frequency(const std::vector<float>& x, size_t begin, size_t end, double rate)
{
    int crossings = 0;
    double first = -1, last = -1;
    for (size_t i = begin + 1; i < end; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

struct Rig : VoiceRig
{
    Rig()
    {
        SampleFixture::define16(*server, "tone.wav", 48000.0f, 1, sine(1000.0, 48000.0, 48000));
        SampleFixture::define16(*server, "long.wav", 48000.0f, 2, std::vector<float>(2 * 96000, 0.25f));
    }
};

const char* qualityNames[] = {"Eco", "Mid", "High", "Lagrange", "Hermite", "Sinc 8", "Vintage"};
} // namespace

// What a musician hears from a 1 kHz tone sample: its level through the centre pan law
// (0.7071 fade gain x 0.7071 pan = half the sample's level) and its pitch, at the root key and
// an octave up, for every quality. Tolerances: 0.3 dB in level, 0.5 % in pitch.
TEST(Voice, PlaysTheSampleAtPitchAndLevelForEveryQuality)
{
    for (int q = 0; q < 7; ++q)
        for (int key : {60, 72, 55})
        {
            Rig rig;
            ASSERT_TRUE(rig.load("one-group.txt"));
            rig.group(0)->setInt(Group::RowQuality, q);
            rig.note(key);
            rig.render(100);
            const double expectedHz = 1000.0 * std::exp2((key - 60) / 12.0);
            const double level = rms(rig.capturedLeft, 2000, 6000) / (0.5 / std::sqrt(2.0));
            EXPECT_NEAR(20.0 * std::log10(level), 20.0 * std::log10(0.5), 0.3)
                << qualityNames[q] << " key " << key;
            EXPECT_NEAR(frequency(rig.capturedLeft, 2000, 6000, 48000.0) / expectedHz, 1.0, 0.005)
                << qualityNames[q] << " key " << key;
            EXPECT_NEAR(rms(rig.capturedRight, 2000, 6000), rms(rig.capturedLeft, 2000, 6000), 1e-4);
        }
}

// The sample is far longer than its preload region: the rest arrives through the voice's own
// stream buffers while it plays, and the output follows the sample to its end.
TEST(Voice, StreamsBeyondThePreloadRegion)
{
    Rig rig;
    rig.pool.setDouble(SamplePool::RowPreload, 0.1);
    ASSERT_TRUE(rig.load("one-group.txt"));
    rig.group(1)->setInt(Group::RowActive, 1);
    rig.group(0)->setInt(Group::RowActive, 0);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.group(1)->zoneAt(0)->sampleRef.sample->firstRegion()->endFrame, 19 * 256);
    rig.note(60);
    // Let the stream thread answer before each block, as it keeps up on a host running in real
    // time; a loaded test machine must not turn this into a dropout.
    for (int b = 0; b < 96000 / 64 + 20; ++b)
    {
        rig.render(1);
        ASSERT_TRUE(rig.server->waitIdle());
    }
    EXPECT_GT(rig.server->streamRequests.load(), 10);
    // Constant 0.25 stereo at 0.7071 x 0.7071.
    for (size_t i = 200; i < 95000; ++i)
        ASSERT_NEAR(rig.capturedLeft[i], 0.125f, 1e-3f) << "frame " << i;
    EXPECT_EQ(rig.activeVoices(), 0) << "the voice ends with its sample";
}

// With the stream thread stalled, a voice plays its preload region, then runs out of data and
// ends by itself instead of waiting for the thread.
TEST(Voice, NeverWaitsForTheStreamThread)
{
    Rig rig;
    rig.pool.setDouble(SamplePool::RowPreload, 0.1);
    ASSERT_TRUE(rig.load("one-group.txt"));
    rig.group(1)->setInt(Group::RowActive, 1);
    rig.group(0)->setInt(Group::RowActive, 0);
    ASSERT_TRUE(rig.start());
    rig.server->hold.store(true);
    rig.note(60);
    rig.render(200);
    const size_t preloadEnd = 19 * 256;
    EXPECT_NEAR(rig.capturedLeft[preloadEnd - 300], 0.125f, 1e-3f);
    for (size_t i = preloadEnd + 10; i < rig.capturedLeft.size(); ++i)
        ASSERT_EQ(rig.capturedLeft[i], 0.0f) << i;
    EXPECT_EQ(rig.activeVoices(), 0);
    rig.server->hold.store(false);
}

TEST(Voice, StartingAndRenderingNotesAllocatesNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.load("one-group.txt"));
    rig.group(1)->setInt(Group::RowActive, 1);
    ASSERT_TRUE(rig.start());
    for (int i = 0; i < 40; ++i)
    {
        rig.events.push_back(std::make_unique<ScriptEvent>());
        *rig.events.back() = ScriptEvent{};
    }
    rig.capturedLeft.reserve(1 << 20);
    rig.capturedRight.reserve(1 << 20);
    for (int q = 0; q < 7; ++q)
    {
        rig.group(0)->setInt(Group::RowQuality, q);
        rig.group(1)->setInt(Group::RowQuality, q);
        int counted = 0;
        {
            AllocationScope scope;
            for (int i = 0; i < 5; ++i)
            {
                ScriptEvent* e = rig.events[static_cast<size_t>(q * 5 + i)].get();
                e->type = 1;
                e->note = 48 + 3 * i;
                e->value = 100;
                e->gain = 1.0f;
                rig.instrument->noteEvent(e);
                rig.render(20);
            }
            rig.render(100);
            counted = scope.count();
        }
        EXPECT_EQ(counted, 0) << qualityNames[q];
    }
}

// The same with every per-voice filter, level, routing and control element in the chains of
// three groups (a voice runs at most eight), sends and downmixes into an effect bus, the
// follower writing a controller and the control waveform reading a mapping's sample.
TEST(Voice, RenderingThroughEveryElementAllocatesNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.load("every-element.txt"));
    Mapping* control = rig.instrument->getMapping(0);
    ASSERT_NE(control, nullptr);
    rig.pool.attachZone(*control->zoneAt(0));
    ASSERT_TRUE(rig.start());
    int kinds = 0;
    for (int g = 0; g < rig.instrument->groupCount(); ++g)
        kinds += rig.group(g)->getFilters().size();
    ASSERT_EQ(kinds, 21);
    for (int i = 0; i < 12; ++i)
    {
        rig.events.push_back(std::make_unique<ScriptEvent>());
        *rig.events.back() = ScriptEvent{};
    }
    rig.capturedLeft.reserve(1 << 20);
    rig.capturedRight.reserve(1 << 20);
    AllocationScope scope;
    for (int i = 0; i < 12; ++i)
    {
        ScriptEvent* e = rig.events[static_cast<size_t>(i)].get();
        e->type = 1;
        e->note = 48 + 2 * i;
        e->value = 40 + 7 * i;
        e->gain = 1.0f;
        rig.instrument->noteEvent(e);
        rig.render(10);
        if (i % 3 == 2)
            rig.release(rig.events[static_cast<size_t>(i - 2)].get());
        rig.instrument->renderEffects(64);
    }
    rig.render(200);
    EXPECT_EQ(scope.count(), 0);
    EXPECT_GT(rig.instrument->controllers.floats[20], 0.0f) << "the follower wrote its controller";
}

TEST(Voice, PanLawAtTheEdgesAndTheCentre)
{
    struct Case
    {
        double groupPan;
        float left, right; // of the gain
    };
    const Case cases[] = {{0.5, 0.70710677f, 0.70710677f}, {0.0, 1.0f, 0.0f}, {1.0, 0.0f, 1.0f}};
    for (const Case& c : cases)
    {
        Rig rig;
        SampleFixture::defineFloat(*rig.server, "tone.wav", 48000.0f, 1, std::vector<float>(48000, 1.0f));
        ASSERT_TRUE(rig.load("one-group.txt"));
        rig.group(0)->setDouble(Group::RowPan, c.groupPan);
        rig.note(60);
        rig.render(10);
        // Gain is the fade gain 0.70710677 times the pan law.
        EXPECT_NEAR(rig.capturedLeft[400], 0.70710677f * c.left, 1e-4f) << c.groupPan;
        EXPECT_NEAR(rig.capturedRight[400], 0.70710677f * c.right, 1e-4f) << c.groupPan;
    }
}

TEST(Voice, EndsByTheEndRule)
{
    // No sample: silent and gone after the first block.
    {
        Rig rig;
        ASSERT_TRUE(rig.load("one-group.txt"));
        rig.group(0)->setInt(Group::RowActive, 0);
        rig.group(2)->setInt(Group::RowActive, 1);
        rig.note(60);
        EXPECT_EQ(rig.activeVoices(), 1);
        rig.render(1);
        EXPECT_EQ(rig.activeVoices(), 0);
        for (float v : rig.capturedLeft)
            EXPECT_EQ(v, 0.0f);
    }
    // Released without an envelope, fade time 10 ms at 44.1 kHz: 0.145 per block, gone after 7.
    {
        Rig rig;
        rig.context.setSampleRate(44100.0f);
        SampleFixture::defineFloat(*rig.server, "tone.wav", 44100.0f, 1, std::vector<float>(48000, 1.0f));
        ASSERT_TRUE(rig.load("one-group.txt"));
        ScriptEvent* e = rig.note(60);
        rig.render(4);
        rig.release(e);
        for (int b = 1; b <= 7; ++b)
        {
            ASSERT_EQ(rig.activeVoices(), 1) << "block " << b;
            rig.render(1);
        }
        EXPECT_EQ(rig.activeVoices(), 0);
        EXPECT_NEAR(rig.capturedLeft[4 * 64 + 63], 0.70710677f * 0.70710677f * (1.0f - 0.1451247f), 1e-3f);
    }
}

// A voice that has ended and is taken again for a new note of the same zone starts its gains
// afresh: the second note sounds as loud as the first from its first blocks on.
TEST(Voice, AVoiceTakenAgainSoundsLikeTheFirstNote)
{
    Rig rig;
    rig.context.setSampleRate(44100.0f);
    // A short click that ends by itself, as a drum hit does, and one that is released.
    SampleFixture::defineFloat(*rig.server, "tone.wav", 44100.0f, 1, std::vector<float>(1024, 1.0f));
    ASSERT_TRUE(rig.load("one-group.txt"));
    double level[3] = {};
    for (int n = 0; n < 3; ++n)
    {
        ScriptEvent* e = rig.note(60);
        const size_t from = rig.capturedLeft.size();
        rig.render(8);
        level[n] = rms(rig.capturedLeft, from + 2 * 64, from + 8 * 64);
        if (n == 1)
            rig.release(e);
        rig.render(16);
        ASSERT_EQ(rig.activeVoices(), 0) << "note " << n;
    }
    EXPECT_NEAR(level[2], level[0], 1e-6);
    EXPECT_GT(level[0], 0.4);
    EXPECT_NEAR(level[1], level[0], 1e-6);
}

// A voice whose group has nothing to modulate skips its modulation step while nothing moves;
// any change of what its level, pan and pitch come from (event, zone, group, instrument) is
// still heard. Levels are the RMS once the output's gain smoothing has settled against before
// the change (within 1 %: the interpolators pass an octave up a little differently), pitches
// the frequency (within 0.5 %).
TEST(Voice, AVoiceWithNothingToModulateFollowsEveryChangeOfItsInputs)
{
    const double side = std::sqrt(2.0); // centre pan to one side: 0.7071 to 1
    struct Case
    {
        const char* what;
        void (*change)(VoiceRig& rig, ScriptEvent* e);
        double left, right; // level after against before
        double hz;
    };
    const Case cases[] = {
        {"group pan", [](VoiceRig& r, ScriptEvent*) { r.group(0)->setDouble(Group::RowPan, 0.0); }, side, 0.0,
         1000.0},
        {"zone pan", [](VoiceRig& r, ScriptEvent*) { r.group(0)->zoneAt(0)->setDouble(Zone::RowPan, 0.0); },
         side, 0.0, 1000.0},
        {"event pan", [](VoiceRig&, ScriptEvent* e) { e->pan = -0.5f; }, side, 0.0, 1000.0},
        {"zone volume",
         [](VoiceRig& r, ScriptEvent*) { r.group(0)->zoneAt(0)->setDouble(Zone::RowVolume, -6.0205999); },
         0.5, 0.5, 1000.0},
        {"event gain", [](VoiceRig&, ScriptEvent* e) { e->gain = 0.5f; }, 0.5, 0.5, 1000.0},
        {"group tune", [](VoiceRig& r, ScriptEvent*) { r.group(0)->setDouble(Group::RowTune, 12.0); }, 1.0,
         1.0, 2000.0},
        {"zone tune",
         [](VoiceRig& r, ScriptEvent*) { r.group(0)->zoneAt(0)->setDouble(Zone::RowTune, 12.0); }, 1.0, 1.0,
         2000.0},
        {"instrument tune",
         [](VoiceRig& r, ScriptEvent*) { r.instrument->setDouble(Instrument::RowTune, 12.0); }, 1.0, 1.0,
         2000.0},
        {"master tune", [](VoiceRig& r, ScriptEvent*) { r.instrument->setMasterTune(12.0); }, 1.0, 1.0,
         2000.0},
        {"event tune", [](VoiceRig&, ScriptEvent* e) { e->tune = 1.0f; }, 1.0, 1.0, 2000.0},
    };
    for (const Case& c : cases)
    {
        Rig rig;
        ASSERT_TRUE(rig.load("one-group.txt"));
        ScriptEvent* e = rig.note(60);
        rig.render(20);
        c.change(rig, e);
        rig.render(120);
        const size_t before = 4 * 64, after = 124 * 64, span = 16 * 64;
        const double left = rms(rig.capturedLeft, before, before + span);
        const double right = rms(rig.capturedRight, before, before + span);
        ASSERT_GT(left, 0.1) << c.what;
        EXPECT_NEAR(rms(rig.capturedLeft, after, after + span) / left, c.left, 0.01) << c.what;
        EXPECT_NEAR(rms(rig.capturedRight, after, after + span) / right, c.right, 0.01) << c.what;
        const std::vector<float>& heard = c.right > 0.0 ? rig.capturedRight : rig.capturedLeft;
        EXPECT_NEAR(frequency(heard, after, after + span, 48000.0) / c.hz, 1.0, 0.005) << c.what;
    }
}

// A voice whose envelope holds its sustain skips the modulation step while its generator, its
// routings and their inputs come out as before. The same group with an LFO routed to the tune
// at no depth never holds still, so its voice does the full step every block: both must sound
// the same bit for bit before and after each change, and the change must be heard (a level
// moving by more than 5 % on one side).
TEST(Voice, AHeldEnvelopeFollowsEveryChangeOfWhatItModulates)
{
    struct Case
    {
        const char* what;
        void (*change)(VoiceRig& rig, ScriptEvent* e);
    };
    const Case cases[] = {
        {"routing depth", [](VoiceRig& r, ScriptEvent*)
         { r.group(0)->getModRoutings()[0]->setDouble(ModRouting::RowDepth, 0.5); }},
        {"controller",
         [](VoiceRig& r, ScriptEvent*)
         {
             ScriptEvent cc{};
             cc.number = 10;
             cc.value = 127;
             r.instrument->controllerEvent(&cc);
         }},
        {"sustain level", [](VoiceRig& r, ScriptEvent*)
         { r.group(0)->getModSources()[0]->setDouble(ModSourceADSR::RowSustain, 0.3); }},
        {"event gain", [](VoiceRig&, ScriptEvent* e) { e->gain = 0.5f; }},
        {"group pan", [](VoiceRig& r, ScriptEvent*) { r.group(0)->setDouble(Group::RowPan, 0.0); }},
        {"release", [](VoiceRig& r, ScriptEvent* e) { r.release(e); }},
    };
    for (const Case& c : cases)
    {
        Rig held, moving;
        ASSERT_TRUE(held.load("held-envelope.txt"));
        ASSERT_TRUE(moving.load("moving-envelope.txt"));
        for (Rig* rig : {&held, &moving})
        {
            ScriptEvent* e = rig->note(60);
            rig->render(60);
            c.change(*rig, e);
            rig->render(60);
        }
        ASSERT_EQ(held.capturedLeft.size(), moving.capturedLeft.size());
        size_t differing = 0;
        for (size_t i = 0; i < held.capturedLeft.size(); ++i)
            differing += held.capturedLeft[i] != moving.capturedLeft[i] ||
                         held.capturedRight[i] != moving.capturedRight[i];
        EXPECT_EQ(differing, 0u) << c.what;
        const size_t before = 40 * 64, after = 100 * 64, span = 16 * 64;
        const double left =
            rms(held.capturedLeft, after, after + span) / rms(held.capturedLeft, before, before + span);
        const double right =
            rms(held.capturedRight, after, after + span) / rms(held.capturedRight, before, before + span);
        EXPECT_GT(std::max(std::fabs(left - 1.0), std::fabs(right - 1.0)), 0.05) << c.what;
    }
}

// A held voice takes the zone's, group's and instrument's values it starts from as unchanged
// while no store into them has been counted since its last full step, and compares the event's
// values itself. Every store of each of them while voices hold their sustain must still be
// heard as the full step hears it: the same notes in a group whose LFO at no depth keeps its
// voices from ever holding sound the same bit for bit, for a voice alone, a pair and eight side
// by side, mono and stereo, at two sample rates; and each change but the sample start (which
// only a note's start reads) is heard (the output after it differs from the same notes left
// alone).
TEST(Voice, HeldVoicesFollowEveryStoreOfTheValuesTheyStartFrom)
{
    using Events = std::vector<ScriptEvent*>;
    struct Case
    {
        const char* what;
        void (*change)(VoiceRig& rig, Group* group, const Events& events); // group: the one that plays
        bool heard;
    };
    const Case cases[] = {
        {"zone volume",
         [](VoiceRig&, Group* g, const Events&) { g->zoneAt(0)->setDouble(Zone::RowVolume, -6.0); }, true},
        {"zone pan", [](VoiceRig&, Group* g, const Events&) { g->zoneAt(0)->setDouble(Zone::RowPan, 0.2); },
         true},
        {"zone tune", [](VoiceRig&, Group* g, const Events&) { g->zoneAt(0)->setDouble(Zone::RowTune, 3.0); },
         true},
        {"zone tune from its sample",
         [](VoiceRig&, Group* g, const Events&)
         {
             Zone* zone = g->zoneAt(0);
             SampleProperties properties = *zone->getSampleProperties();
             properties.tune = -5.0;
             zone->setSampleProperties(&properties);
             zone->setInt(Zone::RowSetFromSample, 2);
         },
         true},
        {"group pan", [](VoiceRig&, Group* g, const Events&) { g->setDouble(Group::RowPan, 0.8); }, true},
        {"group tune", [](VoiceRig&, Group* g, const Events&) { g->setDouble(Group::RowTune, -2.0); }, true},
        {"group sample start",
         [](VoiceRig&, Group* g, const Events&) { g->setDouble(Group::RowSampleStart, 0.5); }, false},
        {"instrument tune",
         [](VoiceRig& r, Group*, const Events&) { r.instrument->setDouble(Instrument::RowTune, 1.0); }, true},
        {"master tune", [](VoiceRig& r, Group*, const Events&) { r.instrument->setMasterTune(-1.0); }, true},
        {"event gain",
         [](VoiceRig&, Group*, const Events& events)
         {
             for (ScriptEvent* e : events)
                 e->gain = 0.7f;
         },
         true},
        {"event pan",
         [](VoiceRig&, Group*, const Events& events)
         {
             for (ScriptEvent* e : events)
                 e->pan = 0.3f;
         },
         true},
        {"event tune",
         [](VoiceRig&, Group*, const Events& events)
         {
             for (ScriptEvent* e : events)
                 e->tune = 0.25f;
         },
         true},
    };
    const auto play = [](int channels, float rate, int notes, int groupIndex, const Case* c)
    {
        Rig rig;
        rig.context.setSampleRate(rate);
        std::vector<float> data(static_cast<size_t>(channels) * 48000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = 0.4f * static_cast<float>(std::sin(0.029 * static_cast<double>(i / channels) + i % 2)) +
                      0.2f * static_cast<float>(std::sin(1.3 * static_cast<double>(i)));
        SampleFixture::define16(*rig.server, "sample.wav", 44100.0f, channels, data);
        EXPECT_TRUE(rig.load("held-inputs.txt"));
        for (int g = 0; rig.group(g) != nullptr; ++g)
            rig.group(g)->setInt(Group::RowActive, g == groupIndex ? 1 : 0);
        Events events;
        for (int n = 0; n < notes; ++n)
            events.push_back(rig.note(48 + (n * 7) % 24));
        rig.render(40); // past the decay: the held group's voices hold their sustain
        if (c != nullptr)
            c->change(rig, rig.group(groupIndex), events);
        rig.render(30);
        std::vector<float> both = rig.capturedLeft;
        both.insert(both.end(), rig.capturedRight.begin(), rig.capturedRight.end());
        return both;
    };
    const auto differing = [](const std::vector<float>& a, const std::vector<float>& b)
    {
        size_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            n += std::memcmp(&a[i], &b[i], sizeof(float)) != 0 ? 1 : 0;
        return n;
    };
    for (int channels : {1, 2})
        for (float rate : {48000.0f, 44100.0f})
            for (int notes : {1, 2, 8})
            {
                const std::vector<float> alone = play(channels, rate, notes, 0, nullptr);
                EXPECT_GT(rms(alone, 30 * 64, 40 * 64), 0.02);
                for (const Case& c : cases)
                {
                    const std::string where = std::string(c.what) + ", " + std::to_string(channels) +
                                              " channels at " + std::to_string(static_cast<int>(rate)) +
                                              ", " + std::to_string(notes) + " notes";
                    const std::vector<float> held = play(channels, rate, notes, 0, &c);
                    const std::vector<float> moving = play(channels, rate, notes, 1, &c);
                    ASSERT_EQ(held.size(), moving.size());
                    EXPECT_EQ(differing(held, moving), 0u) << where;
                    if (c.heard)
                    {
                        EXPECT_GT(differing(held, alone), 0u) << where;
                    }
                }
            }
}

// Held voices alone, in a pair and side by side, and the stores that make them look again (as a
// host's automation of those rows makes them on the audio thread), neither allocate nor lock.
TEST(Voice, HeldVoicesAndTheStoresTheyFollowAllocateNothing)
{
    for (int channels : {1, 2})
        for (int notes : {1, 2, 8})
        {
            Rig rig;
            std::vector<float> data(static_cast<size_t>(channels) * 48000);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = 0.4f * static_cast<float>(std::sin(0.029 * static_cast<double>(i / channels)));
            SampleFixture::define16(*rig.server, "sample.wav", 44100.0f, channels, data);
            ASSERT_TRUE(rig.load("held-inputs.txt"));
            for (int g = 0; rig.group(g) != nullptr; ++g)
                rig.group(g)->setInt(Group::RowActive, g == 0 ? 1 : 0);
            for (int n = 0; n < notes; ++n)
                rig.note(48 + (n * 7) % 24);
            rig.capturedLeft.reserve(1 << 16);
            rig.capturedRight.reserve(1 << 16);
            rig.render(40); // into the sustain
            const std::string where =
                std::to_string(channels) + " channels, " + std::to_string(notes) + " notes";
            AllocationScope scope;
            rig.render(20);
            rig.group(0)->setDouble(Group::RowPan, 0.7);
            rig.render(5);
            rig.group(0)->zoneAt(0)->setDouble(Zone::RowVolume, -3.0);
            rig.render(5);
            rig.instrument->setMasterTune(0.5);
            rig.render(20);
            EXPECT_EQ(scope.count(), 0) << where;
            EXPECT_EQ(scope.locks(), 0) << where;
            EXPECT_EQ(rig.activeVoices(), notes) << where;
        }
}

// A held generator runs on through its steps: a step sequence on the volume, in time with the
// song, leaves each flat step at its end and holds the next, and follows its step length and the
// tempo however they move (neither restarts the sequence). As above, the same group with an LFO
// at no depth does the full step every block: the two sound the same bit for bit, and the steps
// are heard (the level over a step's span moves by more than 5 % somewhere).
TEST(Voice, AHeldStepSequenceFollowsItsStepsItsLengthAndTheTempo)
{
    struct Case
    {
        const char* what;
        void (*change)(VoiceRig& rig);
    };
    const Case cases[] = {
        {"steps alone", [](VoiceRig&) {}},
        {"step length",
         [](VoiceRig& r) { r.group(0)->getModSources()[0]->setDouble(ModSourceStepSeq::RowRate, 0.5); }},
        {"tempo", [](VoiceRig& r) { r.context.setTempo(97.0); }},
        {"routing depth",
         [](VoiceRig& r) { r.group(0)->getModRoutings()[0]->setDouble(ModRouting::RowDepth, 0.5); }},
    };
    for (const Case& c : cases)
    {
        Rig held, moving;
        ASSERT_TRUE(held.load("held-steps.txt"));
        ASSERT_TRUE(moving.load("moving-steps.txt"));
        for (Rig* rig : {&held, &moving})
        {
            rig->note(60);
            rig->render(70);
            c.change(*rig);
            rig->render(300);
        }
        ASSERT_EQ(held.capturedLeft.size(), moving.capturedLeft.size());
        size_t differing = 0;
        for (size_t i = 0; i < held.capturedLeft.size(); ++i)
            differing += std::memcmp(&held.capturedLeft[i], &moving.capturedLeft[i], sizeof(float)) != 0 ||
                         std::memcmp(&held.capturedRight[i], &moving.capturedRight[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u) << c.what;
        const size_t span = 8 * 64;
        double lowest = 1e9, highest = 0.0;
        for (size_t from = 0; from + span <= held.capturedLeft.size(); from += span)
        {
            const double level = rms(held.capturedLeft, from, from + span);
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
        EXPECT_GT(lowest, 0.0) << c.what;
        EXPECT_GT(highest / lowest, 1.05) << c.what;
    }
}

// A voice that held its envelope steady and is taken again for the next note starts that note
// afresh: the second note sounds as the first, bit for bit.
TEST(Voice, AVoiceTakenAgainAfterAHeldEnvelopeSoundsLikeTheFirstNote)
{
    Rig rig;
    ASSERT_TRUE(rig.load("held-envelope.txt"));
    std::vector<float> first;
    for (int n = 0; n < 2; ++n)
    {
        const size_t from = rig.capturedLeft.size();
        ScriptEvent* e = rig.note(60);
        rig.render(60);
        const std::vector<float> heard(rig.capturedLeft.begin() + static_cast<std::ptrdiff_t>(from),
                                       rig.capturedLeft.end());
        if (n == 0)
            first = heard;
        else
            EXPECT_EQ(heard, first);
        rig.release(e);
        rig.render(200);
        ASSERT_EQ(rig.activeVoices(), 0) << "note " << n;
    }
    EXPECT_GT(rms(first, 40 * 64, 60 * 64), 0.02);
}

TEST(Voice, LoopFollowsStartPlacesTheStartAndTheLoop)
{
    // A ramp sample shows where playback is: frame i holds i / 100000.
    std::vector<float> ramp(20000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 100000.0f;
    struct Case
    {
        int mode;
        int loopStart, loopEnd;
        float firstFrame; // sample frame heard first
        float loopFrom;   // first frame after the first wrap
    };
    const Case cases[] = {
        {1, 1000, 2000, 500, 500}, // On: start at 0.05 x 10000, loop 500..1499
        {0, 1000, 2000, 500, 1000},
        {2, 1000, 1000, 500, -1}, // Quantized without a loop length: as Off, no division by zero
    };
    for (const Case& c : cases)
    {
        Rig rig;
        SampleFixture::defineFloat(*rig.server, "tone.wav", 48000.0f, 1, ramp);
        ASSERT_TRUE(rig.load("one-group.txt"));
        Group* g = rig.group(0);
        Zone* z = g->zoneAt(0);
        z->setInt(Zone::RowEnd, 20000);
        z->setInt(Zone::RowStartModRange, 10000);
        z->setInt(Zone::RowLoop, 1);
        z->setInt(Zone::RowLoopStart, c.loopStart);
        z->setInt(Zone::RowLoopEnd, c.loopEnd);
        g->setDouble(Group::RowSampleStart, 0.05);
        g->setInt(Group::RowLoopFollowsStart, c.mode);
        g->setInt(Group::RowQuality, 0); // Eco at unity plays the frames themselves
        ASSERT_TRUE(rig.start());
        rig.note(60);
        rig.render(40);
        const float gain = 0.5f;
        // Eco at increment 1 steps onto the first frame before its first output.
        EXPECT_NEAR(rig.capturedLeft[0] / gain * 100000.0f, c.firstFrame, 0.5f) << c.mode;
        if (c.loopFrom >= 0)
        {
            // Find the first drop of the ramp: the wrap.
            size_t wrap = 2;
            while (wrap < rig.capturedLeft.size() && rig.capturedLeft[wrap] >= rig.capturedLeft[wrap - 1])
                ++wrap;
            ASSERT_LT(wrap, rig.capturedLeft.size()) << c.mode;
            EXPECT_NEAR(rig.capturedLeft[wrap] / gain * 100000.0f, c.loopFrom, 0.5f) << c.mode;
        }
    }
}

namespace
{
std::vector<float> rampFrames(int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(i) / 1000000.0f;
    return v;
}

// The sample frame an output sample shows, for a ramp sample played at unity with Eco.
long frameOf(float output)
{
    return std::lround(output / 0.5f * 1000000.0f);
}

struct Owner : ScriptEventOwner
{
    void lastVoiceDetached(ScriptEvent* e) override { detached.push_back(e); }
    std::vector<ScriptEvent*> detached;
};
} // namespace

// Reverse and looped playback across the preload region and the streamed rest: the frames come
// out in order with no gap or repeat at any buffer boundary.
TEST(Voice, ReverseAndLoopedPlaybackAcrossStreamBuffers)
{
    struct Case
    {
        const char* what;
        bool reverse;
        bool loop;
        int loopStart, loopEnd;
    };
    const Case cases[] = {
        {"forward", false, false, 0, 0},
        {"reverse", true, false, 0, 0},
        {"forward loop beyond the preload", false, true, 30000, 40000},
    };
    for (const Case& c : cases)
    {
        Rig rig;
        SampleFixture::defineFloat(*rig.server, "long.wav", 48000.0f, 1, rampFrames(60000));
        rig.pool.setDouble(SamplePool::RowPreload, 0.1);
        ASSERT_TRUE(rig.load("one-group.txt"));
        rig.group(0)->setInt(Group::RowActive, 0);
        Group* g = rig.group(1);
        g->setInt(Group::RowActive, 1);
        g->setInt(Group::RowQuality, 0);
        Zone* z = g->zoneAt(0);
        z->setInt(Zone::RowEnd, 60000);
        z->setInt(Zone::RowReverse, c.reverse ? 1 : 0);
        z->setInt(Zone::RowLoop, c.loop ? 1 : 0);
        z->setInt(Zone::RowLoopStart, c.loopStart);
        z->setInt(Zone::RowLoopEnd, c.loopEnd);
        ASSERT_TRUE(rig.start());
        rig.note(60);
        // The stream thread answers before each block, as it keeps up on a host running in real
        // time; a loaded test machine (tests run side by side) must not turn this into a dropout.
        const int blocks = 80000 / 64;
        for (int b = 0; b < blocks; ++b)
        {
            rig.render(1);
            ASSERT_TRUE(rig.server->waitIdle()) << c.what;
        }
        const auto& out = rig.capturedLeft;
        long expected = frameOf(out[0]);
        EXPECT_EQ(expected, c.reverse ? 59999 : 0) << c.what;
        const size_t checked = c.loop ? out.size() : 59000;
        for (size_t i = 1; i < checked; ++i)
        {
            expected += c.reverse ? -1 : 1;
            if (c.loop && expected == c.loopEnd)
                expected = c.loopStart;
            ASSERT_EQ(frameOf(out[i]), expected) << c.what << " output " << i;
        }
    }
}

TEST(Voice, DeglitchStartsNearZeroAndTheEndCountdownFadesOut)
{
    Rig rig;
    SampleFixture::defineFloat(*rig.server, "tone.wav", 48000.0f, 1, std::vector<float>(48000, 0.8f));
    ASSERT_TRUE(rig.load("one-group.txt"));
    rig.group(0)->setInt(Group::RowDeglitchStart, 1);
    rig.group(0)->setInt(Group::RowQuality, 0);
    ScriptEvent* e = rig.note(60);
    rig.render(1);
    // Without the correction the note would start at full level at once.
    EXPECT_LT(std::fabs(rig.capturedLeft[0]), 0.05f);
    EXPECT_NEAR(rig.capturedLeft[63], 0.4f, 0.01f);

    // An event asking to end after 0.01 s with a 0.01 s fade: gone some blocks later.
    Owner owner;
    ScriptEvent timed{};
    timed.type = 1;
    timed.note = 60;
    timed.value = 100;
    timed.gain = 1.0f;
    timed.fadeOutDelay = 0.01f;
    timed.fadeOutTime = 0.01f;
    timed.owner = &owner;
    rig.instrument->noteEvent(&timed);
    rig.release(e);
    rig.render(30);
    EXPECT_EQ(timed.firstVoice, nullptr);
    ASSERT_EQ(owner.detached.size(), 1u);
    EXPECT_EQ(owner.detached[0], &timed);
}

// The 256-bit kernels (decoding, high-frequency correction, interpolation, mixing) do the same
// sums in the same order as the four-wide and scalar ones: a voice sounds bit for bit the same with
// them and without, at every quality and at pitches that step through the frames differently;
// but for the mono four-point run, which takes its cubic in Horner's form with fused
// multiply-adds and so lies within float rounding of the weights' sums (the sample's peak is 0.7;
// here the two differ by at most 8.9e-8, one and a half units in the last place of 0.5: allowed
// are 4e-7, while a frame read out of place or a wrong weight is thousands of times that).
TEST(Voice, WideKernelsLeaveTheOutputUnchanged)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    std::vector<float> stereo(2 * 96000), mono(48000);
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = 0.4f * static_cast<float>(std::sin(0.013 * static_cast<double>(i / 2) + (i % 2))) +
                    0.2f * static_cast<float>(std::sin(2.3 * static_cast<double>(i)));
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * static_cast<float>(std::sin(0.07 * static_cast<double>(i))) +
                  0.2f * static_cast<float>(std::sin(2.9 * static_cast<double>(i)));
    // Group 0 plays the mono sample, group 1 the stereo one.
    const auto play = [&](int groupIndex, int quality, int key, bool wideKernels)
    {
        wide::use(wideKernels);
        VoiceRig rig;
        SampleFixture::define16(*rig.server, "tone.wav", 48000.0f, 1, mono);
        SampleFixture::define16(*rig.server, "long.wav", 44100.0f, 2, stereo);
        rig.pool.setDouble(SamplePool::RowPreload, 999.0);
        EXPECT_TRUE(rig.load("one-group.txt"));
        rig.group(0)->setInt(Group::RowActive, groupIndex == 0 ? 1 : 0);
        rig.group(1)->setInt(Group::RowActive, groupIndex == 1 ? 1 : 0);
        rig.group(groupIndex)->setInt(Group::RowQuality, quality);
        EXPECT_TRUE(rig.start());
        rig.note(key);
        rig.render(80);
        EXPECT_GT(rms(rig.capturedLeft, 1000, 5000), 0.05);
        std::vector<float> both = rig.capturedLeft;
        both.insert(both.end(), rig.capturedRight.begin(), rig.capturedRight.end());
        return both;
    };
    float largestFused = 0.0f;
    for (int groupIndex = 0; groupIndex < 2; ++groupIndex)
        for (int q = 0; q < 7; ++q)
            for (int key : {60, 61, 53, 70})
            {
                const std::vector<float> a = play(groupIndex, q, key, true);
                const std::vector<float> b = play(groupIndex, q, key, false);
                ASSERT_EQ(a.size(), b.size());
                const bool fused = groupIndex == 0 && (q == 3 || q == 4);
                size_t differing = 0;
                float worst = 0.0f;
                for (size_t i = 0; i < a.size(); ++i)
                {
                    differing += a[i] != b[i] ? 1 : 0;
                    worst = std::max(worst, std::fabs(a[i] - b[i]));
                }
                const std::string where = std::string(groupIndex == 0 ? "mono " : "stereo ") +
                                          qualityNames[q] + " key " + std::to_string(key);
                if (fused)
                {
                    EXPECT_LE(worst, 4e-7f) << where;
                    largestFused = std::max(largestFused, worst);
                }
                else
                    EXPECT_EQ(differing, 0u) << where;
            }
    RecordProperty("largest_fused_difference", ::testing::PrintToString(largestFused));
    wide::use(true);
}

// A mono voice of four-point interpolation decodes the few frames of each span itself instead of
// keeping a slice of them, while a stereo voice reads its slices: a mono sample and a stereo one
// holding it in both channels sound the same (but for their pan laws' gains, and to the rounding
// of where each cuts its runs of outputs) through loop ends and from the preload region into
// streamed buffers, for host blocks that cut the spans short, at pitches that read one frame or
// two per output and more, with and without the 256-bit kernels. Tolerance: 1e-3 of the peak
// level (each voice rounds its position where it cuts its runs, which over a second adds up to
// some 1e-4 of it either way; a frame read out of place is hundreds of times that).
TEST(Voice, AMonoVoiceDecodingItsSpansSoundsAsAVoiceReadingSlices)
{
    std::vector<float> mono(24000), stereo(2 * 24000);
    for (size_t i = 0; i < mono.size(); ++i)
    {
        mono[i] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))) +
                  0.1f * static_cast<float>(std::sin(1.3 * static_cast<double>(i)));
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    }
    const int cuts[] = {64, 17, 1, 40, 64, 64, 5, 64};
    const auto play = [&](int groupIndex, int quality, int key, bool wideKernels)
    {
        wide::use(wideKernels);
        VoiceRig rig(48000.0f);
        SampleFixture::define16(*rig.server, "mono.wav", 44100.0f, 1, mono);
        SampleFixture::define16(*rig.server, "stereo.wav", 44100.0f, 2, stereo);
        rig.pool.setDouble(SamplePool::RowPreload, 0.05); // streamed from 2205 frames on
        EXPECT_TRUE(rig.load("mono-and-stereo-loop.txt"));
        rig.group(0)->setInt(Group::RowActive, groupIndex == 0 ? 1 : 0);
        rig.group(1)->setInt(Group::RowActive, groupIndex == 1 ? 1 : 0);
        rig.group(groupIndex)->setInt(Group::RowQuality, quality);
        EXPECT_TRUE(rig.start());
        rig.note(key);
        std::vector<float> left;
        for (int done = 0, c = 0; done < 48000; ++c)
        {
            const int n = cuts[c % 8];
            std::fill(rig.left, rig.left + n, 0.0f);
            std::fill(rig.right, rig.right + n, 0.0f);
            rig.instrument->renderVoices(0, n);
            rig.context.sampleClock += n;
            left.insert(left.end(), rig.left, rig.left + n);
            done += n;
            // Every streamed buffer is there before the voice reaches it.
            EXPECT_TRUE(rig.server->waitIdle());
        }
        return left;
    };
    for (int quality : {3, 4})
        for (int key : {60, 67, 73, 77})
            for (bool wideKernels : {true, false})
            {
                const std::vector<float> m = play(0, quality, key, wideKernels);
                const std::vector<float> s = play(1, quality, key, wideKernels);
                ASSERT_EQ(m.size(), s.size());
                double ms = 0.0, ss = 0.0;
                for (size_t i = 0; i < m.size(); ++i)
                {
                    ms += static_cast<double>(m[i]) * s[i];
                    ss += static_cast<double>(s[i]) * s[i];
                }
                ASSERT_GT(ss, 0.0);
                const double gain = ms / ss;
                double worst = 0.0;
                size_t at = 0;
                for (size_t i = 0; i < m.size(); ++i)
                    if (std::abs(m[i] - gain * s[i]) > worst)
                    {
                        worst = std::abs(m[i] - gain * s[i]);
                        at = i;
                    }
                const std::string where = std::string(qualityNames[quality]) + " key " + std::to_string(key) +
                                          (wideKernels ? "" : " (128-bit)");
                EXPECT_GT(rms(m, 40000, 48000), 0.05) << where; // still playing, past its loop end
                EXPECT_LT(worst, 1e-3 * rms(m, 0, m.size()) * std::sqrt(2.0)) << where << ", frame " << at;
            }
    wide::use(true);
}

// The chain a sample player most often carries, a resonant two-pole low-pass with an envelope on
// the volume, sounds the same bit for bit with and without the 256-bit kernels: through the
// envelope's attack and decay, its held sustain (where the voice skips its modulation step and
// mixes at a held gain), and its release, at pitches that read the sample in direct runs and
// across slices, for a stereo sample (the filter's pair form) and a mono one (its one-channel
// form). The mono voice's four-point run takes its cubic with fused multiply-adds (see above):
// there the two lie within float rounding through the filter (peak about 0.7; at most 3e-8 apart
// here, half a unit in the last place of 0.5: allowed are 4e-7, as above).
TEST(Voice, AFilteredVoiceWithAnEnvelopeSoundsTheSameWithWideKernels)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    std::vector<float> stereo(2 * 96000), mono(96000);
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = 0.4f * static_cast<float>(std::sin(0.021 * static_cast<double>(i / 2) + (i % 2))) +
                    0.2f * static_cast<float>(std::sin(1.7 * static_cast<double>(i)));
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = stereo[2 * i + 1];
    const auto play = [&](int channels, int key, bool wideKernels)
    {
        wide::use(wideKernels);
        Rig rig;
        SampleFixture::define16(*rig.server, "sample.wav", 44100.0f, channels, channels == 2 ? stereo : mono);
        EXPECT_TRUE(rig.load("filtered-envelope.txt"));
        ScriptEvent* e = rig.note(key);
        rig.render(120);
        rig.release(e);
        rig.render(40);
        std::vector<float> both = rig.capturedLeft;
        both.insert(both.end(), rig.capturedRight.begin(), rig.capturedRight.end());
        return both;
    };
    float largestMono = 0.0f;
    for (int channels : {2, 1})
        for (int key : {60, 61, 55})
        {
            const std::vector<float> a = play(channels, key, true), b = play(channels, key, false);
            ASSERT_EQ(a.size(), b.size());
            EXPECT_GT(rms(a, 100 * 64, 110 * 64), 0.02) << key;
            size_t differing = 0;
            float worst = 0.0f;
            for (size_t i = 0; i < a.size(); ++i)
            {
                differing += std::memcmp(&a[i], &b[i], sizeof(float)) != 0 ? 1 : 0;
                worst = std::max(worst, std::fabs(a[i] - b[i]));
            }
            if (channels == 2)
                EXPECT_EQ(differing, 0u) << channels << " channels, key " << key;
            else
            {
                EXPECT_LE(worst, 4e-7f) << channels << " channels, key " << key;
                largestMono = std::max(largestMono, worst);
            }
        }
    RecordProperty("largest_mono_difference", ::testing::PrintToString(largestMono));
    wide::use(true);
}

// Mono voices whose chain is one two-pole filter render two at a time, filtered in one kernel run
// when their cutoff sums are the same (one after the other when velocity moves them apart). The
// group sounds bit for bit as the same chain with a bypassed element after the filter, which
// renders every voice alone: with an odd number of voices, voices that end beside one that goes
// on, a note that starts in between, spans that end inside a group of four, with and without the
// 256-bit kernels; and the four-pole filter, which does not pair, sounds as itself.
TEST(Voice, PairedMonoVoicesSoundAsVoicesRenderedAlone)
{
    std::vector<float> mono(48000);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.4f * static_cast<float>(std::sin(0.031 * static_cast<double>(i))) +
                  0.2f * static_cast<float>(std::sin(1.9 * static_cast<double>(i)));
    const bool hasWide = wide::use(true);
    const auto play = [&](int groupIndex, bool wideKernels)
    {
        wide::use(wideKernels);
        VoiceRig rig;
        SampleFixture::define16(*rig.server, "mono.wav", 44100.0f, 1, mono);
        EXPECT_TRUE(rig.load("paired-filters.txt"));
        for (int g = 0; rig.group(g) != nullptr; ++g)
            rig.group(g)->setInt(Group::RowActive, g == groupIndex ? 1 : 0);
        std::vector<float> out;
        const auto span = [&](int frames) { rig.spanInto(out, frames); };
        ScriptEvent* first = rig.note(60, 100);
        rig.note(62, 100);
        ScriptEvent* third = rig.note(55, 100);
        rig.note(67, 60);
        rig.note(48, 100);
        for (int b = 0; b < 10; ++b)
            span(64);
        span(13);
        span(51);
        rig.release(first);
        rig.release(third);
        for (int b = 0; b < 8; ++b)
            span(b % 2 == 0 ? 64 : 30);
        rig.note(64, 100);
        for (int b = 0; b < 30; ++b)
            span(64);
        EXPECT_LT(rig.activeVoices(), 5) << "the released voices have ended";
        return out;
    };
    for (int kind = 0; kind < 4; ++kind)
        for (bool wideKernels : {true, false})
        {
            if (wideKernels && !hasWide)
                continue;
            const std::vector<float> paired = play(2 * kind, wideKernels);
            const std::vector<float> alone = play(2 * kind + 1, wideKernels);
            ASSERT_EQ(paired.size(), alone.size());
            EXPECT_GT(rms(paired, 0, 640), 0.01) << kind;
            size_t differing = 0;
            for (size_t i = 0; i < paired.size(); ++i)
                differing += std::memcmp(&paired[i], &alone[i], sizeof(float)) != 0 ? 1 : 0;
            EXPECT_EQ(differing, 0u) << "group " << 2 * kind << (wideKernels ? "" : " (128-bit)");
        }
    wide::use(true);
}

// Many mono voices of one two-pole filter render up to eight side by side, filtered in one run
// and mixed voice after voice when they all share its kernel, two at a time otherwise. The group
// sounds as the same chain rendering every voice alone: groups of four to eight and more (odd
// counts leave a voice to pair with the next run or to play alone), a velocity that moves one
// voice's cutoff apart, voices that end beside ones that go on, notes that start in between,
// spans that are not whole eights, for the low-, band- and high-pass outputs, with and without
// the 256-bit kernels. Without them bit for bit; with them the voices side by side take their
// own fused sums and lie within float rounding (here at most 3.3e-7 of the mix's peak apart;
// allowed are 1e-5, while a voice filtered with another's states or mixed at another's gain is
// thousands of times that).
TEST(Voice, MonoVoicesSideBySideSoundAsVoicesRenderedAlone)
{
    std::vector<float> mono(48000);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.4f * static_cast<float>(std::sin(0.027 * static_cast<double>(i))) +
                  0.2f * static_cast<float>(std::sin(2.1 * static_cast<double>(i)));
    const bool hasWide = wide::use(true);
    struct Case
    {
        const char* what;
        int notes;
        int apart; // the note whose velocity differs, or -1
    };
    const Case cases[] = {{"four", 4, -1},
                          {"seven", 7, -1},
                          {"eight", 8, -1},
                          {"twelve", 12, -1},
                          {"nineteen", 19, -1},
                          {"eight, one apart", 8, 5},
                          {"sixteen, one apart", 16, 2}};
    const auto play = [&](int groupIndex, bool wideKernels, const Case& c)
    {
        wide::use(wideKernels);
        VoiceRig rig;
        SampleFixture::define16(*rig.server, "mono.wav", 44100.0f, 1, mono);
        EXPECT_TRUE(rig.load("paired-filters.txt"));
        for (int g = 0; rig.group(g) != nullptr; ++g)
            rig.group(g)->setInt(Group::RowActive, g == groupIndex ? 1 : 0);
        std::vector<float> out;
        const auto span = [&](int frames) { rig.spanInto(out, frames); };
        std::vector<ScriptEvent*> held;
        for (int n = 0; n < c.notes; ++n)
            held.push_back(rig.note(43 + (n * 5) % 29, n == c.apart ? 70 : 100));
        for (int b = 0; b < 12; ++b)
            span(64);
        span(13);
        span(51);
        for (int n = 1; n < c.notes; n += 3)
            rig.release(held[static_cast<size_t>(n)]);
        for (int b = 0; b < 8; ++b)
            span(b % 2 == 0 ? 64 : 40);
        rig.note(64, 100);
        rig.note(57, 100);
        for (int b = 0; b < 30; ++b)
            span(64);
        return out;
    };
    float largest = 0.0f;
    for (int kind = 0; kind < 3; ++kind)
        for (bool wideKernels : {true, false})
            for (const Case& c : cases)
            {
                if (wideKernels && !hasWide)
                    continue;
                const std::vector<float> lanes = play(2 * kind, wideKernels, c);
                const std::vector<float> alone = play(2 * kind + 1, wideKernels, c);
                ASSERT_EQ(lanes.size(), alone.size());
                EXPECT_GT(rms(lanes, 0, 640), 0.01) << kind;
                const auto [differing, worst, peak] = runsApart(lanes, alone);
                const std::string where =
                    "group " + std::to_string(2 * kind) + ", " + c.what + (wideKernels ? "" : " (128-bit)");
                if (wideKernels)
                {
                    EXPECT_LE(worst, 1e-5f * peak) << where;
                    largest = std::max(largest, worst / peak);
                }
                else
                    EXPECT_EQ(differing, 0u) << where;
            }
    RecordProperty("largest_difference_over_peak", ::testing::PrintToString(largest));
    wide::use(true);
}

// Whether a voice may render beside others is settled when its note starts (one element, one
// channel of a sample it can play) and given up when it is freed. Voices taken again for other
// notes must pair only as the new notes allow: mono voices after stereo ones and the other way
// round, voices of a zone whose sample is missing, and voices that come back from a group whose
// chain has two elements, with that group sounding beside the lanes. The group sounds as the same
// chain rendering every voice alone: bit for bit without the 256-bit kernels, with them within
// float rounding (as above).
TEST(Voice, VoicesTakenAgainPairOnlyAsTheirNewNotesAllow)
{
    std::vector<float> mono(48000), stereo(2 * 24000);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.4f * static_cast<float>(std::sin(0.029 * static_cast<double>(i))) +
                  0.2f * static_cast<float>(std::sin(1.7 * static_cast<double>(i)));
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] =
            0.5f * static_cast<float>(std::sin((i % 2 == 0 ? 0.043 : 0.011) * static_cast<double>(i / 2)));
    const bool hasWide = wide::use(true);
    struct Case
    {
        const char* what;
        std::vector<int> first, second; // keys: below 60 mono, 60 to 89 stereo, from 90 a missing sample
    };
    const Case cases[] = {
        {"mono, then stereo", {40, 43, 46, 49, 52, 55, 58, 41}, {60, 64, 67, 71, 80, 44, 47, 50, 53}},
        {"stereo, then mono", {61, 65, 69, 78, 82, 86, 42, 45}, {40, 43, 46, 49, 52, 55, 58, 41, 44, 47}},
        {"missing samples among them",
         {40, 95, 43, 46, 100, 49, 62, 52, 55, 58},
         {41, 44, 96, 47, 50, 53, 56, 66}},
    };
    const auto play = [&](int lanesGroup, bool wideKernels, const Case& c)
    {
        wide::use(wideKernels);
        VoiceRig rig;
        SampleFixture::define16(*rig.server, "mono.wav", 44100.0f, 1, mono);
        SampleFixture::define16(*rig.server, "stereo.wav", 44100.0f, 2, stereo);
        EXPECT_TRUE(rig.load("pairing-changes.txt"));
        for (int g = 0; rig.group(g) != nullptr; ++g)
            rig.group(g)->setInt(Group::RowActive, g == lanesGroup || g == 2 ? 1 : 0);
        std::vector<float> out;
        const auto span = [&](int frames) { rig.spanInto(out, frames); };
        std::vector<ScriptEvent*> first;
        for (int key : c.first)
            first.push_back(rig.note(key, 100));
        for (int b = 0; b < 10; ++b)
            span(64);
        span(13);
        span(51);
        for (ScriptEvent* e : first)
            rig.release(e);
        for (int b = 0; b < 30; ++b)
            span(64);
        EXPECT_EQ(rig.activeVoices(), 0) << c.what << ": the first notes have ended";
        std::vector<ScriptEvent*> second;
        for (size_t n = 0; n < c.second.size(); ++n)
        {
            second.push_back(rig.note(c.second[n], 100));
            if (n % 3 == 2)
                span(64);
        }
        for (int b = 0; b < 8; ++b)
            span(64);
        for (size_t n = 0; n < second.size(); n += 2)
            rig.release(second[n]);
        for (int b = 0; b < 6; ++b)
            span(b % 2 == 0 ? 64 : 40);
        for (int key : c.first)
            rig.note(key, 100);
        for (int b = 0; b < 20; ++b)
            span(64);
        return out;
    };
    for (bool wideKernels : {true, false})
        for (const Case& c : cases)
        {
            if (wideKernels && !hasWide)
                continue;
            const std::vector<float> lanes = play(0, wideKernels, c);
            const std::vector<float> alone = play(1, wideKernels, c);
            ASSERT_EQ(lanes.size(), alone.size());
            const std::string where = std::string(c.what) + (wideKernels ? "" : " (128-bit)");
            EXPECT_GT(rms(lanes, 0, 640), 0.01) << where;
            const auto [differing, worst, peak] = runsApart(lanes, alone);
            if (wideKernels)
                EXPECT_LE(worst, 1e-5f * peak) << where;
            else
                EXPECT_EQ(differing, 0u) << where;
        }
    wide::use(true);
}

// A group with a single voice lets it mix straight into the output. What arrives must be what
// summing the voice in the group's bus and mixing that at the group's gain gives: pattern +
// voice x gain on an active output, voice x gain written over a silent one (which becomes
// active), nothing before the span's offset. The reference is the same note at unity gain
// into zeros, rendered in the same spans.
TEST(Voice, ALoneVoiceMixesIntoTheOutputAsTheGroupSumWould)
{
    struct Case
    {
        double volume; // the group's "Volume" row
        bool outputActive;
        int offset;
    };
    const Case cases[] = {
        {0.5, true, 0}, {0.37, true, 0}, {0.37, false, 0}, {0.81, true, 17}, {0.81, false, 40}};
    const auto pattern = [](int i) { return 0.01f * static_cast<float>((i * 7) % 13) - 0.06f; };
    for (const Case& c : cases)
    {
        // Over the pattern, over zeros (active) or over stale values (silent).
        const auto play =
            [&](double volume, bool active, bool patterned, std::vector<float>& out, uint32_t& mask)
        {
            Rig rig;
            EXPECT_TRUE(rig.load("one-group.txt"));
            rig.group(0)->setDouble(Group::RowVolume, volume);
            rig.note(60);
            float gain = rig.group(0)->volumeGain;
            rig.instrument->getBus(0, gain);
            for (int b = 0; b < 20; ++b)
            {
                for (int i = 0; i < VoiceRig::block; ++i)
                {
                    const float p = patterned ? pattern(i) : 0.0f;
                    rig.left[i] = active ? p : std::nanf("");
                    rig.right[i] = active ? -p : std::nanf("");
                }
                rig.output.activeMask = active ? 3u : 0u;
                rig.instrument->renderVoices(c.offset, VoiceRig::block - c.offset);
                rig.context.sampleClock += VoiceRig::block;
                mask = rig.output.activeMask;
                out.insert(out.end(), rig.left, rig.left + VoiceRig::block);
                out.insert(out.end(), rig.right, rig.right + VoiceRig::block);
            }
            return gain;
        };
        std::vector<float> reference, out;
        uint32_t referenceMask = 0, mask = 0;
        play(0.5, true, false, reference, referenceMask);
        const float gain = play(c.volume, c.outputActive, true, out, mask);
        ASSERT_EQ(out.size(), reference.size());
        EXPECT_EQ(mask, 3u);
        size_t differing = 0, silent = 0;
        for (size_t n = 0; n < out.size(); ++n)
        {
            const int i = static_cast<int>(n % VoiceRig::block);
            const float sign = (n / VoiceRig::block) % 2 == 0 ? 1.0f : -1.0f;
            const float before = sign * pattern(i);
            if (i < c.offset)
            {
                // Untouched: the pattern, or the stale value of a silent output.
                differing += c.outputActive ? (out[n] != before) : !std::isnan(out[n]);
                continue;
            }
            const float voice = reference[n];
            const float expected = c.outputActive ? before + (voice * gain) : voice * gain;
            differing += out[n] != expected ? 1 : 0;
            silent += voice == 0.0f ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << "volume " << c.volume << (c.outputActive ? " active" : " silent")
                                 << " offset " << c.offset;
        EXPECT_LT(silent, out.size() / 4);
    }
}
