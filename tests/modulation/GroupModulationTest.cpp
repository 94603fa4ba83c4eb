/*
 * Reads a group with four generators and three routings from a text fixture and checks it first as
 * data, by writing and reading it again, then in motion, by running its generators in a
 * ModHarness. For a run the generators are added, a generator's own routings are connected,
 * start() is called, and block() then advances the time and refreshes the slots that the tests
 * read. The expected levels come from formulas worked out beside the checks, each taken at a time
 * in seconds.
 */
#include "modulation/FakeVoice.h"

#include "audio/Group.h"
#include "modulation/ModSourceADSR.h"
#include "modulation/ModSourceCustom.h"
#include "modulation/ModSourceLFO.h"
#include "modulation/ModSourceStepSeq.h"
#include "state/InstrumentText.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
constexpr float levelTolerance = 0.002f;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string readFixture(const char* name)
{
    std::string text;
    const std::string path = std::string(VOMBRIX_FIXTURES "/modulation/") + name;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// The cast is unchecked, so the outermost module of the fixture has to be a Group. A null from
// deserialize stays null, which is why the tests assert on the result before using it.
std::unique_ptr<Group> readGroup()
{
    const std::string text = readFixture("group-generators.txt");
    return std::unique_ptr<Group>(static_cast<Group*>(deserialize(text.c_str(), nullptr)));
}

// Runs the harness until `seconds` and returns a slot or generator value then.
template <class F> float after(ModHarness& h, double& clock, double seconds, F read, double block = 0.0005)
{
    // The caller's clock is carried from call to call, so times have to be asked for in ascending
    // order. The half block of slack absorbs rounding: 0.001 s at 0.0005 s takes two blocks even
    // if their sum lands a hair below 0.001.
    while (clock + block * 0.5 < seconds)
    {
        h.block(block);
        clock += block;
    }
    return read();
}
} // namespace

TEST(GroupModulation, GeneratorsAndRoutingsReadAndWriteAsText)
{
    LogCapture log;
    auto group = readGroup();
    ASSERT_NE(group, nullptr) << log.text();
    const ModuleList& sources = group->getModSources();
    ASSERT_EQ(sources.size(), 4);
    const char* types[] = {"ModSourceADSR", "ModSourceLFO", "ModSourceStepSeq", "ModSourceCustom"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(sources[i]->getTypeName(), types[i]);
    EXPECT_STREQ(sources[0]->getText(ModSource::RowName), "Amp");
    EXPECT_EQ(sources[1]->getInt(ModSourceLFO::RowWave), ModSourceLFO::Square);
    EXPECT_EQ(static_cast<ModSource*>(sources[2])->count, 4);
    EXPECT_EQ(static_cast<ModSource*>(sources[3])->synced, 1);

    auto* lfoRouting = static_cast<ModRouting*>(static_cast<ModSource*>(sources[1])->modRoutings()[0]);
    EXPECT_EQ(lfoRouting->getDest(), 1); // "Rate"
    EXPECT_EQ(lfoRouting->parent, sources[1]);

    const ModuleList& routings = group->getModRoutings();
    ASSERT_EQ(routings.size(), 3);
    const struct
    {
        int source, dest;
        // Square of the depth, so 0.25 belongs to a depth of 0.5.
        float depthFactor;
        bool multiplies;
    } want[] = {{ModRouting::Mod1, ModRouting::DestVolume, 1.0f, true},
                {ModRouting::Mod1 + 1, ModRouting::DestPan, 0.25f, false},
                {ModRouting::PitchBend, ModRouting::DestTune, 1.0f, false}};
    for (int i = 0; i < 3; ++i)
    {
        auto* r = static_cast<ModRouting*>(routings[i]);
        EXPECT_TRUE(r->isGroupRouting());
        EXPECT_EQ(r->getSource(), want[i].source);
        EXPECT_EQ(r->getDest(), want[i].dest);
        EXPECT_FLOAT_EQ(r->getDepthFactor(), want[i].depthFactor);
        EXPECT_EQ(r->getDestMultiplies(), want[i].multiplies);
    }

    int length = 0;
    // The second writing is compared with the first, not with the fixture, so the layout of the
    // fixture does not matter but a row changed by reading does.
    std::unique_ptr<char[]> once(serialize(group.get(), length, false));
    std::unique_ptr<Module> again(deserialize(once.get(), nullptr));
    ASSERT_NE(again, nullptr);
    std::unique_ptr<char[]> twice(serialize(again.get(), length, false));
    EXPECT_STREQ(once.get(), twice.get());
}

TEST(GroupModulation, EveryKindSurvivesAFullWriteAndRead)
{
    auto group = readGroup();
    ASSERT_NE(group, nullptr);
    for (Module* source : group->getModSources())
    {
        int length = 0;
        std::unique_ptr<char[]> once(serialize(source, length, true));
        std::unique_ptr<Module> again(deserialize(once.get(), nullptr));
        ASSERT_NE(again, nullptr) << source->getTypeName();
        std::unique_ptr<char[]> twice(serialize(again.get(), length, true));
        EXPECT_STREQ(once.get(), twice.get());
    }
}

TEST(GroupModulation, ANoteThroughTheGroupsGenerators)
{
    auto group = readGroup();
    ASSERT_NE(group, nullptr);
    const ModuleList& sources = group->getModSources();
    ModHarness h;
    // List order decides the numbering: the routings name generators as Mod1 + index, so the ADSR
    // must come first and the LFO second.
    for (Module* s : sources)
        h.addGenerator(static_cast<ModSource*>(s));
    // Generator stage: the LFO's own routing into its "Rate".
    ModSource* lfo = static_cast<ModSource*>(sources[1]);
    h.route(static_cast<ModRouting*>(lfo->modRoutings()[0]), h.voice.generators[1].slots(), true);
    h.start();
    for (Module* r : group->getModRoutings())
        h.route(static_cast<ModRouting*>(r), h.groupSlots);
    h.block(0.0);

    // The ADSR routed to the volume is the voice's envelope.
    EXPECT_EQ(h.voice.envelope, &h.voice.generators[0]);

    // Attack 0.4 is 0.1829 s with curve 5.3·tan(0.25); sustain 0.8³.
    const double attack = std::exp(7.45228 * 0.4 - 4.67969);
    const double c = 5.3 * std::tan(0.25);
    // Level of an exponential segment at half its time. With c = 1.353 this is 0.967 / 2.870 =
    // 0.337, below 0.5 because a positive c starts slowly.
    const float halfAttack = static_cast<float>((std::exp(c / 2) - 1.0) / (std::exp(c) - 1.0));
    double clock = 0.0;
    auto volume = [&] { return h.groupSlots[ModRouting::DestVolume]; };
    EXPECT_NEAR(after(h, clock, attack / 2, volume), halfAttack, levelTolerance);
    EXPECT_NEAR(after(h, clock, attack, volume), 1.0f, levelTolerance);
    EXPECT_NEAR(after(h, clock, 3.0, volume), 0.512f, levelTolerance);

    // The LFO's own routing raises its rate by 10^0.25: a unipolar square of 1.778 Hz at a
    // quarter depth on the pan.
    ModHarness l;
    // Only the LFO is read here, but the ADSR has to take index 0 so that Mod1 + 1 and
    // generators[1] still mean the LFO.
    l.addGenerator(static_cast<ModSource*>(sources[0]));
    l.addGenerator(lfo);
    l.route(static_cast<ModRouting*>(lfo->modRoutings()[0]), l.voice.generators[1].slots(), true);
    l.start();
    l.route(static_cast<ModRouting*>(group->getModRoutings()[1]), l.groupSlots);
    const double period = 1.0 / std::pow(10.0, 0.25);
    double lclock = 0.0;
    auto pan = [&] { return l.groupSlots[ModRouting::DestPan]; };
    // The period is 0.562 s. Samples at a quarter and three quarters of it lie in the middle of
    // the high and low halves, away from the flips.
    EXPECT_NEAR(after(l, lclock, period * 0.25, pan), 0.25f, 1e-5f);
    EXPECT_NEAR(after(l, lclock, period * 0.75, pan), 0.0f, 1e-5f);
    EXPECT_NEAR(after(l, lclock, period * 1.25, pan), 0.25f, 1e-5f);
    EXPECT_NEAR(after(l, lclock, period * 1.75, pan), 0.0f, 1e-5f);

    // The step sequence and the synced drawn curve follow the beat (120 per minute).
    const struct
    {
        double t;
        float step, curve;
    } beats[] = {
        {0.1, 1.0f, 0.0f}, {0.35, -1.0f, 1.0f}, {0.6, 0.5f, 0.0f}, {0.85, 0.0f, 1.0f}, {1.1, 1.0f, 0.0f}};
    ModHarness s;
    s.addGenerator(static_cast<ModSource*>(sources[2]));
    s.addGenerator(static_cast<ModSource*>(sources[3]));
    s.start();
    double sclock = 0.0;
    for (const auto& b : beats)
    {
        // Steps last 0.25 s, so 1.1 s is the first step again. This call alone advances the
        // harness; the curve below is read at the same moment and must come after it.
        EXPECT_NEAR(after(s, sclock, b.t, [&] { return s.voice.generators[0].output(); }), b.step, 1e-6f)
            << b.t;
        EXPECT_NEAR(s.voice.generators[1].output(), b.curve, 1e-6f) << b.t;
    }
}
