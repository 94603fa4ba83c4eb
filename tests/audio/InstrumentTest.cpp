/*
 * Exercises an instrument as the root of a module tree that is read from text, changed through
 * slash-separated paths, and driven by MIDI, note and controller events. A path leads to a
 * parameter row or a list entry; once audio runs, structural changes also pass a render lock,
 * which a counting lock makes visible. Modules refer to each other by number, so the tests also
 * check that these numbers follow when entries come or go. Rendering, glides and note events come
 * after initAudio has handed over the context.
 */
#include "AudioFixtures.h"
#include "support/LogCapture.h"

#include "audio/Condition.h"
#include "audio/Context.h"
#include "audio/DataFile.h"
#include "audio/Group.h"
#include "audio/ScriptEvent.h"
#include "audio/VoiceGroup.h"
#include "audio/Zone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

namespace
{
// Value initialisation zeroes the fields not set here. The velocity travels in value, the same
// field that carries a controller's value.
ScriptEvent noteOn(int note, int velocity)
{
    ScriptEvent event{};
    event.type = 1;
    event.note = note;
    event.value = velocity;
    return event;
}

// The number is not limited to MIDI's 0 to 127: the tests also send 128 and 129, and 500 to check
// that it is ignored.
ScriptEvent controller(int number, int value, int channel = 0)
{
    ScriptEvent event{};
    event.type = 3;
    event.number = number;
    event.value = value;
    event.channel = channel;
    return event;
}

// The ParamValue points at this function's own parameter, so the address is valid only during the
// call. With keepLocked the render lock stays held for the next change, and a later call with
// false must let go of it.
bool setInt(Instrument& instrument, const char* path, int32_t value, bool keepLocked = false)
{
    return instrument.set(path, Param::Int, ParamValue{&value, 0}, keepLocked);
}

// The data is the address of the text pointer, not the text itself. A null text therefore still
// passes a valid address, and asks for the entry at the path to be removed.
bool setText(Instrument& instrument, const char* path, const char* text)
{
    return instrument.set(path, Param::ModuleRow, ParamValue{&text, 0}, false);
}
} // namespace

TEST(AudioInstrument, FixtureReadsWithEveryListAndWritesBackTheSame)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    EXPECT_EQ(instrument->groupCount(), 2);
    EXPECT_EQ(instrument->mappingCount(), 1);
    EXPECT_EQ(instrument->getVoiceGroups().size(), 2);
    ASSERT_EQ(instrument->getDataFiles().size(), 1);
    auto* data = static_cast<DataFile*>(instrument->getDataFiles()[0]);
    EXPECT_EQ(data->length(), 3);
    EXPECT_EQ(data->getData()[1], -2);
    EXPECT_EQ(instrument->getGroup(1)->conditionCount(), 2);
    EXPECT_EQ(instrument->getGroup(1)->zoneAt(0)->sliceCount(), 4);
    EXPECT_FLOAT_EQ(instrument->getMasterGain(), 0.5f);
    EXPECT_FLOAT_EQ(instrument->getPitchBendRange(), 2.0f / 12.0f);

    // Write, read and write again: comparing the two texts shows a row that was lost or altered on
    // the way without comparing modules field by field.
    const std::string once = writeCompact(*instrument);
    std::unique_ptr<Module> again(deserialize(once.c_str(), nullptr));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(writeCompact(*again), once);
    // Enumerated rows are written by name, although a path lookup reports them as integers.
    EXPECT_NE(once.find("\"Voice Stealing\": \"Quietest\""), std::string::npos);
    EXPECT_NE(once.find("\"Quality\": \"Sinc 8\""), std::string::npos);
}

TEST(AudioInstrument, DefaultsHoldWithoutTheirRows)
{
    Instrument instrument(nullptr);
    EXPECT_FLOAT_EQ(instrument.getMasterGain(), 1.0f);
    EXPECT_FLOAT_EQ(instrument.getPitchBendRange(), 1.0f);
    EXPECT_TRUE(instrument.checkVersion());
    // Whether or not the writer leaves out rows that hold their default, reading the text back
    // must arrive at the same pitch bend range.
    const std::string compact = writeCompact(instrument);
    std::unique_ptr<Module> again(deserialize(compact.c_str(), nullptr));
    ASSERT_NE(again, nullptr);
    EXPECT_FLOAT_EQ(static_cast<Instrument*>(again.get())->getPitchBendRange(), 1.0f);
}

TEST(AudioInstrument, WrongFamilyBlocksAreSkipped)
{
    LogCapture log;
    auto instrument = loadInstrument("instrument-wrong-family.txt");
    ASSERT_NE(instrument, nullptr);
    // A block whose type does not fit its list is logged and left out, and reading goes on: the
    // load still succeeds and keeps the group and zone that do fit.
    ASSERT_EQ(instrument->groupCount(), 1);
    EXPECT_EQ(instrument->getGroup(0)->zoneCount(), 1);
    EXPECT_EQ(instrument->getVoiceGroups().size(), 0);
    EXPECT_NE(log.text().find("not allowed"), std::string::npos);
}

TEST(AudioInstrument, MasterGainLaw)
{
    // The gain is 4 * v^3: volume 0.5 gives 4 * 0.125 = 0.5 and 1.0 gives 4. Unity lies at the
    // cube root of 1/4, about 0.63.
    const double cases[][2] = {{0.629960525, 1.0}, {1.0, 4.0}, {0.5, 0.5}, {0.0, 0.0}};
    for (const auto& c : cases)
    {
        Instrument instrument(nullptr);
        double v = c[0];
        ParamValue value{&v, 0};
        instrument.setParameter(Instrument::RowVolume, value);
        EXPECT_FLOAT_EQ(instrument.getMasterGain(), static_cast<float>(c[1])) << "volume " << c[0];
    }
}

TEST(AudioInstrument, VersionGate)
{
    struct Case
    {
        const char* version;
        bool accepted;
    };
    // The parts are compared as numbers from the left, so 1.0.12 passes because 0 is less than 1,
    // although 12 is more than 8. A leading v and a trailing letter do no harm, a lone 2 already
    // fails on its first part, and a missing version is accepted.
    const Case cases[] = {{"1.2.0", false},  {"1.1.8", true}, {"1.0.12", true}, {"1.1.9", false},
                          {"v1.1.7b", true}, {"2", false},    {nullptr, true}};
    for (const auto& c : cases)
    {
        LogCapture log;
        Instrument instrument(nullptr);
        const char* text = c.version;
        ParamValue value{&text, 0};
        instrument.setParameter(Instrument::RowVersion, value);
        EXPECT_EQ(instrument.checkVersion(), c.accepted) << (c.version ? c.version : "null");
        EXPECT_EQ(log.text().find("Instrument version is later than 1.1.8!") != std::string::npos,
                  !c.accepted);
    }
}

TEST(AudioInstrument, PathGet)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    struct Case
    {
        const char* path;
        bool found;
        int type;
        int elementIndex;
        const char* logged; // first log line expected, or null for none
    };
    // The index comes back as the position for a path that ends in a list entry and as -1 for one
    // that ends in a row, a whole list included. The zone has four slices, so Slices/3 is the last
    // that can be read. A leading slash is ignored, and a row with a single value takes no index.
    const Case cases[] = {
        {"Groups/1/Zones/0/Root Key", true, Param::Int, -1, nullptr},
        {"/Voice Groups/1/Voice Stealing", true, Param::Int, -1, nullptr},
        {"Groups/0", true, Param::ModuleRow, 0, nullptr},
        {"Groups/1/Zones/0/Slices/3", true, Param::Int, 3, nullptr},
        {"Groups/1/Zones/0/Slices/4", false, 0, 0, "Path not found"},
        {"Groups/5/Name", false, 0, 0, "Invalid index in path"},
        {"Groups/x/Name", false, 0, 0, "Expected index in path"},
        {"Groups", true, Param::ModuleRow, -1, nullptr},
        {"Volume/0", false, 0, 0, "Path not found"},
        {"No Such Row", false, 0, 0, "Path not found"},
        {"", false, 0, 0, "Path not found"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        LogCapture log;
        // The index starts at -2 because -1 is a valid answer; an output that was never written
        // would then show.
        int type = -1, index = -2;
        ParamValue* value = instrument->get(c.path, type, index);
        EXPECT_EQ(value != nullptr, c.found);
        if (c.found)
        {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(index, c.elementIndex);
            EXPECT_TRUE(log.text().empty()) << log.text();
        }
        else
            EXPECT_EQ(log.text().rfind(c.logged, 0), 0u) << log.text();
    }
    int type = 0, index = 0;
    ParamValue* root = instrument->get("Groups/1/Zones/0/Root Key", type, index);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(root->data), 38);
}

TEST(AudioInstrument, PathSetValuesAndFailures)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    LogCapture log;
    EXPECT_TRUE(setInt(*instrument, "Groups/1/Zones/0/Root Key", 40));
    EXPECT_EQ(instrument->getGroup(1)->zoneAt(0)->rootKey, 40);
    EXPECT_TRUE(setInt(*instrument, "Groups/1/Zones/0/Root Key", 500)) << "out-of-range values clamp";
    EXPECT_EQ(instrument->getGroup(1)->zoneAt(0)->rootKey, 127);

    double volume = 1.0;
    EXPECT_TRUE(instrument->set("Volume", Param::Normalised, ParamValue{&volume, 0}, false));
    EXPECT_FLOAT_EQ(instrument->getMasterGain(), 4.0f);

    // Several elements of a variable list at once: the path's element and the next ones.
    const int32_t slices[3] = {7, 8, 9};
    EXPECT_TRUE(instrument->set("Groups/1/Zones/0/Slices/3", Param::Int,
                                ParamValue{const_cast<int32_t*>(slices), -3}, false));
    // The zone had four slices: 7 replaces the one at index 3, while 8 and 9 are appended at 4 and
    // 5, which makes six.
    EXPECT_EQ(instrument->getGroup(1)->zoneAt(0)->sliceCount(), 6);
    EXPECT_EQ(instrument->getGroup(1)->zoneAt(0)->sliceTable()[5], 9);

    struct Failure
    {
        const char* path;
        int type;
        const char* message;
    };
    // The type given must be the row's own, so a real number is refused for an integer row and not
    // converted. Slices/9 fails because the list now holds six entries and writing may not leave a
    // gap.
    const Failure failures[] = {
        {"Groups/1/Zones/0/Root Key", Param::Real, "Wrong data type"},
        {"Groups/1/Zones/9/Root Key", Param::Int, "Invalid index in path"},
        {"Groups/1/Zones/0/Slices/9", Param::Int, "Invalid index in path"},
        {"Groups/1/Nothing", Param::Int, "Path not found"},
        {"Voices", Param::Int, "Wrong data type"},
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.path);
        log.clear();
        int32_t v = 1;
        double d = 1.0;
        // The pointer matches the type that the case names, so a type failure comes from the row
        // and not from mismatched storage.
        void* data = f.type == Param::Int ? static_cast<void*>(&v) : static_cast<void*>(&d);
        EXPECT_FALSE(instrument->set(f.path, f.type, ParamValue{data, 0}, false));
        EXPECT_NE(log.text().find(f.message), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(f.path), std::string::npos) << "the path follows the message";
    }
    // Still the clamped value from above: none of the refused calls wrote anything.
    EXPECT_EQ(instrument->getGroup(1)->zoneAt(0)->rootKey, 127);
}

TEST(AudioInstrument, PathSetModulesFromText)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    LogCapture log;
    // There are two groups, so index 2 is the position just past the end and the new group is
    // appended.
    EXPECT_TRUE(setText(*instrument, "Groups/2", "{ \"Module\": \"Group\", \"Name\": \"Added\" }"));
    ASSERT_EQ(instrument->groupCount(), 3);
    EXPECT_STREQ(instrument->getGroup(2)->name, "Added");
    // An index already in use inserts in front of that entry and does not replace it: the two
    // zones become three and the new one is at 0.
    EXPECT_TRUE(setText(*instrument, "Groups/0/Zones/0", "{ \"Module\": \"Zone\", \"Low Key\": 10 }"));
    EXPECT_EQ(instrument->getGroup(0)->zoneCount(), 3);
    EXPECT_EQ(instrument->getGroup(0)->zoneAt(0)->lowKey, 10);

    struct Failure
    {
        const char* path;
        const char* text;
        const char* message;
    };
    // Groups/9 would leave a gap, and a module of the wrong family or with a badly typed row is
    // turned down as a whole. Groups/3 with a null text fails because there is nothing to remove
    // there, although a new module could be appended at that index.
    const Failure failures[] = {
        {"Groups/9", "{ \"Module\": \"Group\" }", "Invalid index in path"},
        {"Groups/0", "{ \"Module\": \"Zone\" }", "Wrong data type"},
        {"Groups/0", "{ \"Module\": \"Group\", \"Name\": 5 }", "Deserialize failed"},
        {"Voice Groups/0", "{ \"Module\": \"DataFile\" }", "Wrong data type"},
        {"Groups/3", nullptr, "Invalid index in path"},
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.path);
        log.clear();
        EXPECT_FALSE(setText(*instrument, f.path, f.text));
        EXPECT_NE(log.text().find(f.message), std::string::npos) << log.text();
    }
    EXPECT_EQ(instrument->groupCount(), 3);

    // The instrument-wide voice group stays: removing or replacing entry 0 changes nothing.
    EXPECT_TRUE(setText(*instrument, "Voice Groups/0", nullptr));
    EXPECT_TRUE(setText(*instrument, "Voice Groups/0", "{ \"Module\": \"VoiceGroup\", \"Name\": \"New\" }"));
    ASSERT_EQ(instrument->getVoiceGroups().size(), 2);
    EXPECT_STREQ(static_cast<VoiceGroup*>(instrument->getVoiceGroups()[0])->name, "All");

    // Removing a group through a null module.
    EXPECT_TRUE(setText(*instrument, "Groups/2", nullptr));
    EXPECT_EQ(instrument->groupCount(), 2);
}

TEST(AudioInstrument, StructuralSetsTakeTheRenderLockOnceAudioRuns)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    LogCapture log;
    Context context;
    instrument->initAudio(&context);

    // Without a lock, a structural change while audio runs is refused.
    EXPECT_FALSE(setText(*instrument, "Groups/2", "{ \"Module\": \"Group\" }"));
    EXPECT_NE(log.text().find("AudioRenderLock missing"), std::string::npos);
    EXPECT_EQ(instrument->groupCount(), 2);

    CountingLock lock;
    instrument->setAudioRenderLock(&lock);
    int32_t v = 45;
    EXPECT_TRUE(setInt(*instrument, "Groups/0/Zones/0/Root Key", v));
    EXPECT_EQ(lock.locks, 0) << "plain rows need no lock";

    EXPECT_TRUE(setText(*instrument, "Groups/2", "{ \"Module\": \"Group\" }"));
    EXPECT_EQ(lock.locks, 1);
    EXPECT_EQ(lock.unlocks, 1);
    EXPECT_EQ(instrument->groupCount(), 3);

    // Several changes under one lock: keepLocked holds it until the last call.
    const int before = lock.locks;
    const char* group = "{ \"Module\": \"Group\" }";
    EXPECT_TRUE(instrument->set("Groups/0", Param::ModuleRow, ParamValue{&group, 0}, true));
    EXPECT_TRUE(lock.held);
    // Max Voices takes the render lock when set alone, but here it finds the lock held and does
    // not take it a second time.
    EXPECT_TRUE(setInt(*instrument, "Voice Groups/0/Max Voices", 100, true));
    EXPECT_TRUE(lock.held);
    // Passing false ends the hold, so the three changes cost one lock and one unlock between them.
    EXPECT_TRUE(setInt(*instrument, "Output", 2, false));
    EXPECT_FALSE(lock.held);
    EXPECT_EQ(lock.locks, before + 1);
    EXPECT_EQ(lock.unlocks, lock.locks);

    // From here on the lock refuses to be taken, and the removal must be given up with a message
    // of its own, distinct from the one for a missing lock.
    lock.grant = false;
    log.clear();
    EXPECT_FALSE(setText(*instrument, "Groups/0", nullptr));
    EXPECT_NE(log.text().find("AudioRenderLock failed"), std::string::npos);
}

namespace
{
// A script runtime that throws where the test says, so that a structural change fails half way.
class ThrowingHost : public ScriptHost
{
public:
    enum Where
    {
        Nowhere,
        InInitAudio,
        InMappingChanged,
    };
    // Both are static because the instrument creates the host itself through the factory, which
    // leaves the test no object to configure. The count runs on from case to case, so it is
    // compared by difference.
    static inline Where where = Nowhere;
    static inline int mappingChanges = 0;
    static ScriptHost* make(Instrument&) { return new ThrowingHost; }

    void initAudio(Context*) override
    {
        if (where == InInitAudio)
            throw std::bad_alloc();
    }
    void midi(const MIDI&, float) override {}
    int renderScriptEvents(int, int frames) override { return frames; }
    void updateSync() override {}
    void mappingChanged() override
    {
        // Counted before the throw, so that a call that fails is seen as well.
        ++mappingChanges;
        if (where == InMappingChanged)
            throw std::runtime_error("the runtime failed");
    }
    void audioOutputConnected(int, bool) override {}
    void setNumGroups(int) override {}
    void moduleRemoved(Module*) override {}
};

// The instrument fixture with a ThrowingHost for its runtime.
std::unique_ptr<Instrument> instrumentWithThrowingHost()
{
    // The factory is shared by all instruments. The runtime is created during loading, so the
    // earlier factory can go back right after it and other tests do not get the throwing host.
    const ScriptHostFactory before = Instrument::getScriptHostFactory();
    Instrument::setScriptHostFactory(&ThrowingHost::make);
    auto instrument = loadInstrument("instrument-basic.txt");
    Instrument::setScriptHostFactory(before);
    return instrument;
}

// Runs f on a thread of its own; false when it has not returned within the time.
template <class F> bool finishesOnAnotherThread(F f, std::chrono::milliseconds within)
{
    // The async policy forces a real thread. With the default policy the call could be deferred,
    // and wait_for would then report that without ever running f.
    auto done = std::async(std::launch::async, f);
    return done.wait_for(within) == std::future_status::ready;
}
} // namespace

// A change that throws under the render lock (a runtime's callback, the audio re-initialisation)
// lets go of the lock and of the writers' gate on its way out: audio renders again and the
// next writer, on any thread, gets through. Before it lets go, the preload is asked to follow the
// tree and the runtime hears that the mapping changed (again, where that is what threw).
TEST(AudioInstrument, AChangeThatThrowsLetsGoOfTheLock)
{
    auto instrument = instrumentWithThrowingHost();
    ASSERT_NE(instrument, nullptr);
    ASSERT_NE(dynamic_cast<ThrowingHost*>(instrument->getScriptInterface()), nullptr);
    Context context;
    instrument->initAudio(&context);
    CountingLock lock;
    instrument->setAudioRenderLock(&lock);
    // The two cases fail at different stages under the lock: adding a group reaches the runtime's
    // mapping callback, and changing the voice limit reaches the audio re-initialisation.
    const struct
    {
        ThrowingHost::Where where;
        const char* path;
    } cases[] = {
        {ThrowingHost::InMappingChanged, "Groups/2"},
        {ThrowingHost::InInitAudio, "Voice Groups/0/Max Voices"},
    };
    for (const auto& c : cases)
    {
        const int preloads = instrument->getPreloadRequests();
        const int mappingChanges = ThrowingHost::mappingChanges;
        ThrowingHost::where = c.where;
        if (std::strcmp(c.path, "Groups/2") == 0)
            EXPECT_ANY_THROW(setText(*instrument, c.path, "{ \"Module\": \"Group\" }")) << c.path;
        else
            EXPECT_ANY_THROW(setInt(*instrument, c.path, 40)) << c.path;
        // Switched off before the checks, because the follow-up change on the other thread runs
        // through the same callbacks and has to succeed.
        ThrowingHost::where = ThrowingHost::Nowhere;
        EXPECT_GT(instrument->getPreloadRequests(), preloads) << c.path;
        // Where mappingChanged itself throws, it is called twice: the call that failed and the one
        // made on the way out. Where initAudio throws, only the call on the way out is counted.
        EXPECT_EQ(ThrowingHost::mappingChanges,
                  mappingChanges + (c.where == ThrowingHost::InMappingChanged ? 2 : 1))
            << c.path;
        EXPECT_FALSE(lock.held) << c.path;
        EXPECT_EQ(lock.unlocks, lock.locks) << c.path;
        const int locksBefore = lock.locks;
        // The check needs a second thread: the gate admits the thread that already holds it, as
        // repeated changes with keepLocked show, so a write from here could succeed with the gate
        // still taken.
        EXPECT_TRUE(finishesOnAnotherThread(
            [&] { EXPECT_TRUE(setInt(*instrument, "Voice Groups/0/Max Voices", 24)); },
            std::chrono::seconds(20)))
            << "the writers' gate stayed taken after " << c.path;
        EXPECT_EQ(lock.locks, locksBefore + 1);
        EXPECT_FALSE(lock.held);
    }
}

// A second writer thread waits while the first keeps the render lock between its changes, and
// takes the lock itself after: it neither changes the tree beside the first nor lets go of a
// lock it did not take.
TEST(AudioInstrument, WritersOnTwoThreadsTakeTurns)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    Context context;
    instrument->initAudio(&context);
    CountingLock lock;
    instrument->setAudioRenderLock(&lock);
    const char* group = "{ \"Module\": \"Group\" }";
    // Inserts a third group at the front and keeps the lock, so the second writer starts while the
    // gate is taken.
    ASSERT_TRUE(instrument->set("Groups/0", Param::ModuleRow, ParamValue{&group, 0}, true));
    ASSERT_TRUE(lock.held);
    std::atomic<bool> secondDone{false};
    std::atomic<int> locksSeen{-1};
    std::thread second(
        [&]
        {
            EXPECT_TRUE(setText(*instrument, "Groups/0", nullptr));
            locksSeen = lock.locks;
            secondDone = true;
        });
    // Gives the second writer time to reach the gate. If that thread starts late, the check below
    // still passes, so the sleep cannot make correct code fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondDone.load()) << "the second writer went past a lock the first keeps";
    EXPECT_EQ(instrument->groupCount(), 3);
    // The first writer's last change lets go of the lock. Its two changes shared lock 1, so the
    // second writer's own lock is number 2.
    EXPECT_TRUE(setInt(*instrument, "Voice Groups/0/Max Voices", 20, false));
    second.join();
    EXPECT_EQ(locksSeen.load(), 2) << "the second writer takes the lock of its own";
    EXPECT_EQ(lock.unlocks, 2);
    EXPECT_FALSE(lock.held);
    // The second writer removed the group that the first had put at the front.
    EXPECT_EQ(instrument->groupCount(), 2);
}

TEST(AudioInstrument, WritesModulePaths)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    char out[128];
    const Zone* zone = instrument->getGroup(1)->zoneAt(0);
    struct Case
    {
        const Module* module;
        int row;
        int element;
        const char* path;
    };
    // A row of -1 means the module itself and an element of -1 the whole row. The root without a
    // row has an empty path, and row 99 does not exist; both calls return false and leave an empty
    // string.
    const Case cases[] = {
        {zone, Zone::RowRootKey, -1, "Groups/1/Zones/0/Root Key"},
        {zone, Zone::RowSlices, 2, "Groups/1/Zones/0/Slices/2"},
        {zone, -1, -1, "Groups/1/Zones/0"},
        {instrument->getVoiceGroups()[1], VoiceGroup::RowMaxVoices, -1, "Voice Groups/1/Max Voices"},
        {instrument.get(), Instrument::RowVolume, -1, "Volume"},
        {instrument.get(), -1, -1, ""},
        {zone, 99, -1, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(instrument->find(out, sizeof(out), c.module, c.row, c.element), c.path[0] != '\0');
        EXPECT_STREQ(out, c.path);
        int row = 0;
        if (c.path[0] != '\0' && c.row >= 0)
        {
            // Reads the path just written back into a module and row. An element number at the end
            // of the path does not change either answer.
            EXPECT_EQ(instrument->find(out, row), c.module);
            EXPECT_EQ(row, c.row);
        }
    }
    int row = 0;
    EXPECT_EQ(instrument->find("Groups/1/Zones/0", row), zone);
    EXPECT_EQ(row, -1);
    char small[8];
    // Eight bytes hold seven characters and the terminating zero, which is just "Groups/". The
    // call still returns true, so the result does not tell the caller that the path was cut.
    EXPECT_TRUE(instrument->find(small, sizeof(small), zone, Zone::RowRootKey, -1));
    EXPECT_STREQ(small, "Groups/") << "a short area holds a cut path";
}

TEST(AudioInstrument, MidiLearnBindsAndConsumesControllers)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    Group* group = instrument->getGroup(0);

    struct Assign
    {
        int controller;
        int row;
        bool accepted;
    };
    // Volume, Tune and the enumerated Quality can follow a controller, while Voices, Zones and row
    // 0 cannot. MIDI keeps 120 and up for channel mode messages, so 120 is refused. So is -2,
    // whereas -1 has a meaning of its own at the end of this test.
    const Assign assigns[] = {
        {7, Group::RowVolume, true},
        {8, Group::RowQuality, true},
        {9, Group::RowVoices, false},
        {9, Group::RowZones, false},
        {9, 0, false},
        {120, Group::RowVolume, false},
        {-2, Group::RowVolume, false},
        {9, Group::RowTune, true},
    };
    for (const auto& a : assigns)
        EXPECT_EQ(instrument->setMidiCCAssignment(a.controller, group, a.row), a.accepted)
            << a.controller << "/" << a.row;

    const int before = instrument->internalChangeCounter;
    // The controller's 127 is scaled to a volume of 1.0, and the group's law of 8 * v^3 turns that
    // into a gain of 8.
    instrument->midi(MIDI{0xB0, 7, 127}, 0.0f);
    EXPECT_DOUBLE_EQ(group->volume, 1.0);
    EXPECT_FLOAT_EQ(group->volumeGain, 8.0f);
    // The low half of the status byte is the channel. The binding was made without one, so channel
    // 3 moves the parameter just as channel 0 does; value 0 is the bottom of the tune range.
    instrument->midi(MIDI{0xB3, 9, 0}, 0.0f);
    EXPECT_DOUBLE_EQ(group->tune, -36.0) << "real rows map onto their range";
    EXPECT_EQ(instrument->internalChangeCounter, before + 2);

    // Learning: controller 0 holds the pending target until the next control change.
    ASSERT_TRUE(instrument->setMidiCCAssignment(0, group, Group::RowLoopFollowsStart));
    instrument->midi(MIDI{0xB0, 0, 64}, 0.0f);
    EXPECT_EQ(instrument->getMidiCCAssignment(0).module, group) << "control change 0 is never looked up";
    // Controller 21 takes over the target waiting in slot 0, and the same message already sets the
    // parameter, so the first move of a knob is not lost.
    instrument->midi(MIDI{0xB0, 21, 64}, 0.0f);
    EXPECT_EQ(instrument->getMidiCCAssignment(0).module, nullptr);
    EXPECT_EQ(instrument->getMidiCCAssignment(21).module, group);
    EXPECT_EQ(group->loopFollowsStart, 2) << "3 x 64 / 127 = 1.512 rounds to 2";

    // Removing the group leaves nothing bound to it or its zones.
    Zone* zone = instrument->getGroup(0)->zoneAt(0);
    ASSERT_TRUE(instrument->setMidiCCAssignment(30, zone, Zone::RowRootKey));
    // A binding holds a pointer to its module, so it has to go before the module does. The zone's
    // binding must go as well, because removing the group takes its zones along.
    ASSERT_TRUE(setText(*instrument, "Groups/0", nullptr));
    for (int c = 0; c < config::numLearnableControllers; ++c)
        EXPECT_EQ(instrument->getMidiCCAssignment(c).module, nullptr) << c;
    instrument->midi(MIDI{0xB0, 7, 0}, 0.0f); // nothing bound: no access to the deleted group

    EXPECT_TRUE(instrument->setMidiCCAssignment(7, instrument->getGroup(0), Group::RowVolume));
    // Controller -1 with a null module takes away the binding on controller 7 without naming it.
    EXPECT_TRUE(instrument->setMidiCCAssignment(-1, nullptr, 0));
    EXPECT_EQ(instrument->getMidiCCAssignment(7).module, nullptr);
}

TEST(AudioInstrument, ControllerEvents)
{
    Instrument instrument(nullptr);
    struct Case
    {
        int number;
        int value;
        int channel;
        int expectInt;
        float expectFloat;
    };
    // Slot 128 is signed and runs from -8192 to 8191. Each side has its own scale, so both ends
    // reach exactly -1 and 1. For the others, 300 is cut to 127 and -5 to 0, and the float is the
    // integer divided by 127.
    const Case cases[] = {
        {128, 8191, 0, 8191, 1.0f},  {128, -8192, 0, -8192, -1.0f}, {128, 20000, 0, 8191, 1.0f},
        {7, 64, 2, 64, 64.0f / 127}, {7, 300, 0, 127, 1.0f},        {129, -5, 15, 0, 0.0f},
    };
    for (const auto& c : cases)
    {
        ScriptEvent event = controller(c.number, c.value, c.channel);
        instrument.controllerEvent(&event);
        EXPECT_EQ(instrument.controllers.ints[c.number], c.expectInt) << c.number << "=" << c.value;
        EXPECT_FLOAT_EQ(instrument.controllers.floats[c.number], c.expectFloat);
        // The per-channel copies lie in one flat table with 130 slots to a channel: controller 7
        // on channel 2 is at 2 * 130 + 7 = 267.
        EXPECT_FLOAT_EQ(instrument.controllers.channels[c.channel * 130 + c.number], c.expectFloat);
    }
    ScriptEvent outside = controller(500, 1);
    instrument.controllerEvent(&outside); // ignored, no write past the table

    ScriptEvent modWheel = controller(1, 90);
    instrument.controllerEvent(&modWheel);
    // In MIDI, controller 121 is Reset All Controllers. Controllers 1 and 128 return to 0, while
    // 11, expression, returns to its full 127.
    ScriptEvent reset = controller(121, 0);
    instrument.controllerEvent(&reset);
    EXPECT_EQ(instrument.controllers.ints[1], 0);
    EXPECT_EQ(instrument.controllers.ints[128], 0);
    // The 127 was left by the case that sent 300, so it shows that the reset did not touch this
    // slot.
    EXPECT_EQ(instrument.controllers.ints[7], 127) << "controller 121 leaves volume alone";
    EXPECT_EQ(instrument.controllers.ints[11], 127);
    EXPECT_FLOAT_EQ(instrument.controllers.floats[11], 1.0f);
    EXPECT_FLOAT_EQ(instrument.controllers.channels[1], 90.0f / 127) << "per-channel copies stay";
}

TEST(AudioInstrument, KeyswitchRoundRobinAndRandomPositions)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    Context context;
    instrument->initAudio(&context);
    EXPECT_EQ(instrument->keyswitchLow(), 24);
    EXPECT_EQ(instrument->keyswitchHigh(), 25);
    EXPECT_EQ(instrument->roundRobinCount(), 2);
    EXPECT_EQ(instrument->controllers.ints[130], 36) << "the default keyswitch until one is played";

    // The three arrays run in step, one entry per note. Notes 25 and 24 lie in the keyswitch range
    // and select themselves, while 60 lies outside and keeps the last choice. The round robin
    // position advances on all four notes, keyswitches included, and wraps after 2.
    const int notes[] = {25, 60, 24, 60};
    const int keyswitch[] = {25, 25, 24, 24};
    const int position[] = {1, 2, 1, 2};
    for (int i = 0; i < 4; ++i)
    {
        ScriptEvent event = noteOn(notes[i], 100);
        instrument->noteEvent(&event);
        EXPECT_EQ(instrument->controllers.ints[130], keyswitch[i]) << i;
        EXPECT_EQ(instrument->controllers.ints[131], position[i]) << i;
    }

    auto conditions = loadInstrument("group-conditions.txt");
    ASSERT_NE(conditions, nullptr);
    conditions->initAudio(&context);
    EXPECT_EQ(conditions->randomCount(), 3);
    const Group* random = conditions->getGroup(4);
    // The random conditions are numbered in order, each with a range of one value, so a drawn 2
    // falls in the range of the second condition alone.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(random->conditionAt(i)->from, i + 1);
        EXPECT_EQ(random->conditionAt(i)->to, i + 1);
    }
    // Read before any note of the loop, so the first draw must already differ from what initAudio
    // left.
    int previous = conditions->controllers.ints[132];
    for (int i = 0; i < 200; ++i)
    {
        ScriptEvent event = noteOn(60, 100);
        conditions->noteEvent(&event);
        const int now = conditions->controllers.ints[132];
        ASSERT_GE(now, 1);
        ASSERT_LE(now, 3);
        ASSERT_NE(now, previous) << "three random conditions never repeat";
        previous = now;
    }
}

TEST(AudioInstrument, EffectBusNumbersOutputsAndRenumbering)
{
    Instrument instrument(nullptr);
    Context context;
    float left[64] = {}, right[64] = {};
    float* channels[2] = {left, right};
    // Both outputs lie over the same two sample arrays; the test tells them apart by the address
    // of the Bus and never by its samples.
    Bus output1(channels, 2, 64), output2(channels, 2, 64);
    Bus* outputs[2] = {&output1, &output2};
    context.outputBuses = outputs;
    context.numOutputBuses = 2;
    instrument.initAudio(&context);

    TestEffectBus* buses[3];
    for (auto*& bus : buses)
    {
        bus = new TestEffectBus(&instrument);
        appendChild(instrument, Instrument::RowFxBusses, bus);
        EXPECT_EQ(bus->initCount, 1) << "a bus joining running audio starts at once";
    }
    // Effect buses count down from -1 and outputs count up from 1, so one signed number can name
    // either: index 2 is bus -3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buses[i]->ownNumber, -(i + 1));

    // getBus: effect buses by negative numbers, outputs by positive ones, the rest falls back.
    struct Route
    {
        int output;
        Bus* bus;
        float gain;
    };
    double volume = 0.5; // master gain 0.5
    ParamValue value{&volume, 0};
    instrument.setParameter(Instrument::RowVolume, value);
    // No bus -4 and no output 3 exist, so these fall back to the first output, as 0 does. Volume
    // 0.5 makes the master gain 4 * 0.125 = 0.5, and only routes to an output are scaled by it.
    const Route routes[] = {{-1, &buses[0]->input, 1.0f}, {-3, &buses[2]->input, 1.0f}, {-4, &output1, 0.5f},
                            {2, &output2, 0.5f},          {3, &output1, 0.5f},          {0, &output1, 0.5f}};
    for (const auto& r : routes)
    {
        // The gain goes in as well as out, so it starts at 1.0 for each route; otherwise the
        // master gain would pile up over the loop.
        float gain = 1.0f;
        EXPECT_EQ(instrument.getBus(r.output, gain), r.bus) << r.output;
        EXPECT_FLOAT_EQ(gain, r.gain) << r.output;
    }

    // Outputs naming later buses follow them when bus 1 (index 0) goes; positive outputs stay.
    auto setOutput = [](Module& module, int row, int32_t v)
    {
        ParamValue value{&v, 0};
        module.setParameter(row, value);
    };
    auto* group = new Group(&instrument);
    appendChild(instrument, Instrument::RowGroups, group);
    setOutput(*group, Group::RowOutput, -3);
    setOutput(*buses[1], EffectBusBase::outputRow, -1);
    setOutput(*buses[2], EffectBusBase::outputRow, 2);
    // A null pointer with index 0 takes the first entry out of the list. The test does not touch
    // buses[0] after this.
    ParamValue removal{nullptr, 0};
    instrument.setParameter(Instrument::RowFxBusses, removal);
    // Removing the entry changes the list alone; the output numbers stored in other modules are
    // adjusted by this call. It gets the list, the index that went, and false for a removal where
    // true stands for an insertion.
    instrument.renumberCrossModuleLinks(Instrument::RowFxBusses, 0, false);
    ASSERT_EQ(instrument.effectBusCount(), 2);
    EXPECT_EQ(buses[1]->ownNumber, -1);
    EXPECT_EQ(buses[2]->ownNumber, -2);
    // The bus once numbered -3 is now -2, and the group keeps playing into the same one.
    EXPECT_EQ(group->output, -2);
    EXPECT_EQ(buses[1]->output, 0) << "a reference to the removed bus falls back to the output";
    EXPECT_EQ(buses[2]->output, 2);

    instrument.renderEffects(64);
    EXPECT_EQ(buses[1]->renderCount, 1);
}

TEST(AudioInstrument, GlidesStepApplyAndForgetRemovedModules)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    Context context;
    CountingLock lock;
    instrument->setAudioRenderLock(&lock);
    instrument->initAudio(&context);
    Group* group = instrument->getGroup(0);
    instrument->smoothParameter(group, Group::RowPan, 0.0, 1.0);
    EXPECT_EQ(instrument->glideCount(), 1);
    instrument->renderEffects(64);
    // One block of 64 frames moves the value by 3000 divided by the sample rate, about 0.068 of
    // this full-range glide at the context's default of 44100 Hz.
    const double step = 3000.0 / 44100.0;
    EXPECT_NEAR(group->pan, step, 1e-6);
    // A second call for the same module and row turns the running glide towards the new target and
    // does not add another, so the count stays at one.
    instrument->smoothParameter(group, Group::RowPan, 0.0, 0.0); // retarget only
    EXPECT_EQ(instrument->glideCount(), 1);
    // The limit of 200 blocks ends the loop even if the glide never settles, and the next check
    // then reports it.
    for (int i = 0; i < 200 && instrument->glideCount() > 0; ++i)
        instrument->renderEffects(64);
    EXPECT_EQ(instrument->glideCount(), 0);
    EXPECT_DOUBLE_EQ(group->pan, 0.0);

    // A full table applies at once.
    for (int i = 0; i < Instrument::maxGlides; ++i)
        instrument->smoothParameter(instrument->getGroup(i % 2), Group::RowPan + (i / 2), 0.0, 0.25);
    // The loop above used a different pair of group and row for each entry, so none of them merged
    // as a retarget and no slot is free here. The target 0.75 is therefore set directly.
    instrument->smoothParameter(group, Group::RowVolume, 0.5, 0.75);
    EXPECT_DOUBLE_EQ(group->volume, 0.75);

    // The list edit itself (what the path setter does under the lock before re-initialising).
    ParamValue removal{nullptr, 0};
    instrument->setParameter(Instrument::RowGroups, removal);
    // The glides alternated between the two groups, so half of the table belonged to group 0 and
    // the four of group 1 remain.
    EXPECT_EQ(instrument->glideCount(), 4) << "glides of the removed group went with it";
    // Starting audio again drops the remaining glides too.
    instrument->initAudio(&context);
    EXPECT_EQ(instrument->glideCount(), 0);
}

TEST(AudioInstrument, ZoneIdsAndAlternateMappings)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    // An id is group index * 1000000 + zone index + 1: 1000001 is zone 0 of group 1. Group 0 has
    // two zones, so 3 finds nothing, and 2000001 names a third group that does not exist.
    EXPECT_EQ(instrument->findZone(1), instrument->getGroup(0)->zoneAt(0));
    EXPECT_EQ(instrument->findZone(1000001), instrument->getGroup(1)->zoneAt(0));
    EXPECT_EQ(instrument->findZone(3), nullptr);
    EXPECT_EQ(instrument->findZone(2000001), nullptr);
    // Mappings use negative ids, -(mapping index + 1) * 1000000 + zone index + 1: -999999 is zone
    // 0 of mapping 0, -999998 its missing second zone, and -1999999 belongs to a second mapping.
    EXPECT_EQ(instrument->findZone(-999999), instrument->getMapping(0)->zoneAt(0));
    EXPECT_EQ(instrument->findZone(-999998), nullptr);
    EXPECT_EQ(instrument->findZone(-1999999), nullptr);
    // Alternate mappings count from 1, so number 1 is the mapping at index 0, and 0 finds none.
    // The zone there matches key 38 but not 39.
    EXPECT_EQ(instrument->getAlternateMapping(1, 38), instrument->getMapping(0)->zoneAt(0));
    EXPECT_EQ(instrument->getAlternateMapping(1, 39), nullptr);
    EXPECT_EQ(instrument->getAlternateMapping(2, 38), nullptr);
    EXPECT_EQ(instrument->getAlternateMapping(0, 38), nullptr);
}

TEST(AudioInstrument, KeyboardBlock)
{
    Instrument instrument(nullptr);
    EXPECT_EQ(instrument.keyboard.display[0], 16u);
    EXPECT_EQ(instrument.keyboard.display[127], 16u);
    instrument.keyboard.heldKeys[7] = 0xFF;
    // Clears the held keys and raises both counters by one, so code that remembers an earlier
    // count can notice the change.
    instrument.keyboard.allNotesOff();
    EXPECT_EQ(instrument.keyboard.heldKeys[7], 0);
    EXPECT_EQ(instrument.keyboard.heldCounter, 1);
    EXPECT_EQ(instrument.keyboard.changeCounter, 1);
    // Pins the position of names in the block: adding, resizing or moving a field in front of it
    // fails here.
    EXPECT_EQ(reinterpret_cast<const char*>(&instrument.keyboard.names) -
                  reinterpret_cast<const char*>(&instrument.keyboard),
              560);
}

namespace
{
// A routing-shaped module: what renumbering reads of a modulation routing is its "Source" row.
class TestRouting : public Module
{
public:
    explicit TestRouting(Module* parent) : Module(parent)
    {
        // The table is the same for all objects and can be static, while storage below holds
        // addresses of this object's members and is built anew each time. The two must stay in the
        // same order, which makes row 1 the source; the row without a name ends the table.
        static const Param rows[] = {
            {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ModRouting", nullptr},
            {"Source", nullptr, 0, 0, 999, 0, 1, Param::Int, 16, nullptr, nullptr},
            {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
        };
        void* const storage[] = {&typeNameStorage, &source};
        initParams(rows, storage, true);
    }
    const char* typeNameStorage = nullptr;
    int32_t source = 0;
};
} // namespace

TEST(AudioInstrument, RenumbersVoiceGroupsAndModulationSources)
{
    auto instrument = loadInstrument("instrument-basic.txt");
    ASSERT_NE(instrument, nullptr);
    Group* kick = instrument->getGroup(0);  // Voice Group 1
    Group* snare = instrument->getGroup(1); // Voice Group 0
    // Inserting at index 1 moves the voice groups from 1 on up by one, so the kick's number
    // becomes 2 and still names the same voice group.
    instrument->renumberCrossModuleLinks(Instrument::RowVoiceGroups, 1, true);
    EXPECT_EQ(kick->voiceGroup, 2);
    EXPECT_EQ(snare->voiceGroup, 0) << "the instrument-wide voice group stays";
    instrument->renumberCrossModuleLinks(Instrument::RowVoiceGroups, 2, false);
    EXPECT_EQ(kick->voiceGroup, 0) << "a reference to the removed voice group falls back";

    // Routings of group 1 name sources as 18 + s; two sources, the first removed.
    const int sources[] = {18, 19, 5};
    const int expected[] = {18, 18, 5}; // the removed source falls to 18 + the remaining count
    TestRouting* routings[3];
    for (int i = 0; i < 3; ++i)
    {
        // The routings are children of the snare, which is group 1, so the calls below have to
        // reach that group.
        routings[i] = new TestRouting(snare);
        appendChild(*snare, Group::RowModRoutings, routings[i]);
        int32_t v = sources[i];
        ParamValue value{&v, 0};
        routings[i]->setParameter(1, value);
    }
    ASSERT_EQ(snare->getModRoutings().size(), 3);
    // A negative first argument selects the modulation sources of a group and not one of the
    // instrument's lists; -1 reaches group 1. Source number 5 lies below 18, so it stays unchanged
    // whatever happens to that list.
    instrument->renumberCrossModuleLinks(-1, 0, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(routings[i]->source, expected[i]) << i;
    // An insertion at source 0 is the opposite step: the first routing goes from 18 back up to 19.
    instrument->renumberCrossModuleLinks(-1, 0, true);
    EXPECT_EQ(routings[0]->source, 19);
    EXPECT_EQ(routings[2]->source, 5);
    // The lowest int has no positive counterpart, which makes it the extreme case for a group
    // number given as a negative: the call has to return without reaching for a group.
    instrument->renumberCrossModuleLinks(std::numeric_limits<int>::min(), 0, true); // no such group
}
