#include "AudioFixtures.h"

#include "audio/Condition.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/ScriptEvent.h"
#include "audio/Zone.h"
#include "filters/ElementHarness.h"
#include "scripting/UIControl.h"
#include "state/ModuleFactory.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The sample names of the zones a note event would start in a group, joined by spaces.
std::string zonesFor(Group& group, int note, int velocity, bool released = false, int altMapping = 0)
{
    ScriptEvent event{};
    event.note = note;
    event.value = velocity;
    event.released = released;
    event.altMapping = altMapping;
    Zone* zones[Group::maxZonesPerNote];
    const int n = group.selectZones(event, zones, Group::maxZonesPerNote);
    std::string names;
    for (int i = 0; i < n; ++i)
        names += std::string(i ? " " : "") + (zones[i]->samplePath ? zones[i]->samplePath : "?");
    return names;
}
} // namespace

TEST(AudioGroup, ZoneSelection)
{
    auto instrument = loadInstrument("group-lookup.txt");
    ASSERT_NE(instrument, nullptr);
    struct Case
    {
        int group;
        int note, velocity;
        bool released;
        int altMapping;
        const char* zones;
    };
    const Case cases[] = {
        // The lookup follows the whole chain: B matches key 7 as well as A and C do.
        {0, 7, 100, false, 0, "A B C"},   {0, 15, 30, false, 0, "B"},
        {0, 15, 64, false, 0, "B C"},     {0, 3, 64, false, 0, "A"},
        {0, 21, 100, false, 0, ""},       {0, 200, 100, false, 0, ""},
        {1, 5, 100, false, 0, "Low"}, // Mapping Shift 12: note 5 looks up key 0
        {1, 12, 100, false, 0, "Low"},    {1, 13, 100, false, 0, ""},
        {2, 60, 100, false, 0, ""}, // inactive
        {3, 60, 100, false, 0, ""}, // release trigger ignores note events
        {3, 60, 100, true, 0, "Release"}, {4, 60, 100, false, 0, "Borrowed"},
        {4, 60, 100, false, -1, "Own"}, // the event's offset cancels the group's
        {5, 60, 100, false, 0, ""},     // mapping 2 does not exist
    };
    for (const auto& c : cases)
        EXPECT_EQ(zonesFor(*instrument->getGroup(c.group), c.note, c.velocity, c.released, c.altMapping),
                  c.zones)
            << "group " << c.group << " note " << c.note << " velocity " << c.velocity;
}

TEST(AudioGroup, LookupFollowsZoneEditsUnderTheLock)
{
    auto instrument = loadInstrument("group-lookup.txt");
    ASSERT_NE(instrument, nullptr);
    Context context;
    CountingLock lock;
    instrument->setAudioRenderLock(&lock);
    instrument->initAudio(&context);
    Group& group = *instrument->getGroup(0);
    EXPECT_EQ(group.findZone(25, 100), nullptr);
    int32_t high = 30;
    ASSERT_TRUE(instrument->set("Groups/0/Zones/1/High Key", Param::Int, ParamValue{&high, 0}, false));
    EXPECT_EQ(lock.locks, 1) << "the rebuild of a chain the audio thread walks takes the lock";
    EXPECT_EQ(lock.unlocks, 1);
    ASSERT_NE(group.findZone(25, 100), nullptr);
    EXPECT_STREQ(group.findZone(25, 100)->samplePath, "B");

    const char* zone = "{ \"Module\": \"Zone\", \"Sample\": \"D\", \"Low Key\": 40, \"High Key\": 50 }";
    ASSERT_TRUE(instrument->set("Groups/0/Zones/3", Param::ModuleRow, ParamValue{&zone, 0}, false));
    EXPECT_EQ(zonesFor(group, 45, 1), "D");
    const char* none = nullptr;
    ASSERT_TRUE(instrument->set("Groups/0/Zones/0", Param::ModuleRow, ParamValue{&none, 0}, false));
    EXPECT_EQ(zonesFor(group, 7, 100), "B C");
}

TEST(AudioGroup, VolumeLawAndDerivedValues)
{
    const double cases[][2] = {{0.5, 1.0}, {1.0, 8.0}, {0.25, 0.125}, {0.5005, 1.0}, {0.0, 0.0}};
    for (const auto& c : cases)
    {
        Group group(nullptr);
        double v = c[0];
        ParamValue value{&v, 0};
        group.setParameter(Group::RowVolume, value);
        EXPECT_FLOAT_EQ(group.volumeGain, static_cast<float>(c[1])) << c[0];
    }
    Group group(nullptr);
    EXPECT_FLOAT_EQ(group.volumeGain, 1.0f);
    double t = 2.0;
    ParamValue value{&t, 0};
    group.setParameter(Group::RowReleaseTimer, value);
    EXPECT_FLOAT_EQ(group.releaseTimerRate, 0.5f);
    group.setParameter(Group::RowTune, value);
    EXPECT_FLOAT_EQ(group.tuneOctaves, 2.0f / 12.0f);
}

TEST(AudioGroup, StartConditions)
{
    auto instrument = loadInstrument("group-conditions.txt");
    ASSERT_NE(instrument, nullptr);
    Context context;
    CountingLock lock;
    instrument->setAudioRenderLock(&lock);
    instrument->initAudio(&context);
    int32_t* cc = instrument->controllers.ints;
    struct Case
    {
        int group;
        int cc1, keyswitch, cc64, cc2, cc3, cc4;
        bool plays;
    };
    const Case cases[] = {
        {0, 10, 0, 0, 0, 0, 0, true},      // CC 1 low
        {0, 100, 36, 100, 0, 0, 0, true},  // keyswitch 36 and sustain
        {0, 100, 36, 10, 0, 0, 0, false},  // keyswitch without sustain
        {0, 100, 37, 100, 0, 0, 0, false}, // sustain without keyswitch
        {1, 0, 0, 0, 100, 0, 0, true},     // CC 2 high and CC 3 not
        {1, 0, 0, 0, 100, 100, 0, false},  {1, 0, 0, 0, 10, 10, 0, false}, {2, 0, 0, 0, 0, 0, 10, false},
        {2, 0, 0, 0, 0, 0, 64, true},      {3, 0, 0, 0, 0, 0, 0, true}, // no conditions
    };
    for (const auto& c : cases)
    {
        cc[1] = c.cc1;
        cc[130] = c.keyswitch;
        cc[64] = c.cc64;
        cc[2] = c.cc2;
        cc[3] = c.cc3;
        cc[4] = c.cc4;
        EXPECT_EQ(instrument->getGroup(c.group)->checkConditions(), c.plays)
            << "group " << c.group << " cc1 " << c.cc1 << " ks " << c.keyswitch << " cc64 " << c.cc64;
    }
    // A failing start condition starts nothing.
    cc[4] = 0;
    Group& gated = *instrument->getGroup(2);
    const char* zone = "{ \"Module\": \"Zone\" }";
    ASSERT_TRUE(instrument->set("Groups/2/Zones/0", Param::ModuleRow, ParamValue{&zone, 0}, false));
    EXPECT_EQ(zonesFor(gated, 60, 100), "");
}

TEST(AudioGroup, ConditionKindsAndRanges)
{
    struct Case
    {
        const char* type;
        int rows;
        int slot;
    };
    const Case cases[] = {{"ConditionController", 5, 1},
                          {"ConditionKeyswitch", 4, 130},
                          {"ConditionAlternate", 3, 131},
                          {"ConditionRandom", 2, 132},
                          {"ConditionOther", 1, 0}};
    for (const auto& c : cases)
    {
        std::unique_ptr<Module> module(ModuleFactory::create(c.type, nullptr));
        ASSERT_NE(module, nullptr) << c.type;
        auto* condition = dynamic_cast<Condition*>(module.get());
        ASSERT_NE(condition, nullptr);
        EXPECT_EQ(condition->rowCount(), c.rows) << c.type;
        EXPECT_EQ(condition->valueSlot, c.slot) << c.type;
        const int32_t noControllers[197] = {};
        if (c.rows == 1)
        {
            EXPECT_FALSE(condition->holds(noControllers)) << "an unknown kind never holds";
        }
    }
    Condition alternate(nullptr, "Alternate");
    int32_t position = 3;
    ParamValue value{&position, 0};
    alternate.setParameter(1, value);
    EXPECT_EQ(alternate.from, 3);
    EXPECT_EQ(alternate.to, 3) << "an alternation position is a single value";
    Condition controller(nullptr, "Controller");
    int32_t slot = 900;
    ParamValue slotValue{&slot, 0};
    controller.setParameter(1, slotValue);
    EXPECT_EQ(controller.valueSlot, 127) << "a controller number stays inside the controller table";
}

TEST(AudioGroup, RendersNothingWithoutVoicesAndFallsBackToTheOutput)
{
    auto instrument = loadInstrument("group-lookup.txt");
    ASSERT_NE(instrument, nullptr);
    Context context;
    float left[64] = {}, right[64] = {};
    float* channels[2] = {left, right};
    Bus out(channels, 2, 64);
    Bus* outputs[1] = {&out};
    context.outputBuses = outputs;
    context.numOutputBuses = 1;
    instrument->initAudio(&context);
    auto* bus = new TestEffectBus(instrument.get());
    appendChild(*instrument, Instrument::RowFxBusses, bus);

    // Output -2 with one effect bus plays through the instrument's own output.
    float gain = 1.0f;
    EXPECT_EQ(instrument->getBus(-2, gain), &out);
    instrument->renderVoices(0, 64);
    EXPECT_EQ(instrument->getGroup(0)->mixGain, -1.0f);
    EXPECT_EQ(context.renderOffset, 0);
}

// An attached meter shows where the group's newest voice reads, as a share of its sample, and
// the start once the last voice ended: a lone voice (mixed straight into the output), then a
// second, newer one beside it (mixed through the group's sum).
TEST(AudioGroup, MeterShowsTheNewestVoicesPlayPosition)
{
    ToneSetup tone;
    tone.seconds = 1.0;
    ElementHarness h(tone);
    ASSERT_TRUE(h.load(""));
    UIControl meter(nullptr, 0, nullptr);
    meter.kind = UIControl::LevelMeter;
    meter.setMeterValueCount(1);
    meter.setMeterModule(h.group());
    int count = 0;
    double* shown = meter.levelValues(count);
    ASSERT_EQ(count, 1);
    shown[0] = -1.0;
    const double oneBlock = 64.0 / 48000.0;

    ScriptEvent* first = h.note();
    h.render(187); // just under a quarter of a second
    EXPECT_NEAR(shown[0], 0.25, oneBlock);

    ScriptEvent* second = h.note(60);
    h.render(94); // the newer voice has read about an eighth of its sample, the older three eighths
    ASSERT_EQ(h.activeVoices(), 2);
    // The voice's read position moves in its reading steps, a few blocks at most.
    EXPECT_NEAR(shown[0], 94.0 * oneBlock, 0.01);

    h.release(first);
    h.release(second);
    for (int b = 0; b < 2000 && h.activeVoices() > 0; ++b)
        h.render(1);
    ASSERT_EQ(h.activeVoices(), 0);
    EXPECT_EQ(shown[0], 0.0);
}
