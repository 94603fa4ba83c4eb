#include "FacadeRig.h"
#include "PendingMidi.h"
#include "support/AllocationCounter.h"

#include "audio/Instrument.h"
#include "audio/SamplePool.h"
#include "audio/ScriptEvent.h"
#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "scripting/ScriptInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using VombrixEngine::VEPub;

namespace
{
// The facade's test kit with a script that plays notes of its own.
std::string ownEventsContent()
{
    std::string text = facade::fixture("host-controls.txt");
    const std::string source = nlohmann::json(facade::fixture("own-events.script")).dump();
    text.replace(text.find("@SCRIPT@"), 8, source);
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0e1";
    d.instruments.push_back({"Own Events", text});
    d.samples.push_back(facade::click(4800));
    std::string out, error;
    VombrixEngine::VEContentWriter::write(d, out, error);
    return out;
}

bool setModule(VEPub& pub, const char* path, const char* text)
{
    VEPub::ValueAtPath v;
    v.type = VEPub::ValueAtPath::ModuleText;
    v.value = text;
    return pub.setValueAtPath(path, v);
}

bool setInteger(VEPub& pub, const char* path, int32_t value)
{
    VEPub::ValueAtPath v;
    v.type = VEPub::ValueAtPath::Integer;
    v.value = &value;
    return pub.setValueAtPath(path, v);
}

int activeVoices(VEPub& pub)
{
    int n = 0;
    for (Voice* v = pub.getSamplePool()->getVoicePool()->activeVoices(); v != nullptr; v = v->next)
        ++n;
    return n;
}

// Stops the program with a message when the audio thread has not come back in time: a hang is
// a failure that no later check could report.
void abortUnlessReady(std::future<void>& done, std::chrono::seconds within, const char* what)
{
    if (done.wait_for(within) == std::future_status::ready)
        return;
    std::fprintf(stderr, "%s did not finish within %d s: the audio thread hangs\n", what,
                 static_cast<int>(within.count()));
    std::abort();
}
} // namespace

// The host plays (the transport, notes, the sustain pedal, the modulation wheel, pitch bend;
// the script plays notes of its own, also when the mapping changes) on the audio thread,
// rendering without a pause, while two writers change the instrument's structure: one puts a
// data file in and takes it out, the other resizes the voice group, and the host prepares audio
// again now and then. The sanitizer builds watch every access. Nothing hangs, every note
// started ends once the keys are let go, and the audio thread neither allocates nor takes a
// lock.
TEST(VEPubThreads, MidiAndScriptEventsBesideTwoWritersChangingStructure)
{
    facade::FacadeRig rig(ownEventsContent());
    ASSERT_TRUE(rig.instrumentLoaded);
    rig.pub.setOfflineRenderingMode(false);
    VEPub& pub = rig.pub;
    constexpr auto playing = std::chrono::seconds(4);
    constexpr long minimumChanges = 10, minimumStarts = 5, minimumNotes = 100;
    std::atomic<long> notesSent{0};

    std::atomic<bool> writing{true};
    std::atomic<long> dataChanges{0}, sizeChanges{0};
    auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    std::thread dataWriter(
        [&]
        {
            while (writing.load())
            {
                EXPECT_TRUE(setModule(pub, "Data Files/0", "{ 'Module': 'DataFile', 'Name': 'Busy' }"));
                pause();
                EXPECT_TRUE(setModule(pub, "Data Files/0", nullptr));
                ++dataChanges;
                pause();
            }
        });
    // A host that prepares again while it renders (audio starts anew under the lock).
    std::atomic<long> starts{0};
    std::thread preparer(
        [&]
        {
            while (writing.load())
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pub.startAudio();
                ++starts;
            }
        });
    std::thread sizeWriter(
        [&]
        {
            for (int32_t size = 8; writing.load(); size = size == 8 ? 24 : 8)
            {
                EXPECT_TRUE(setInteger(pub, "Voice Groups/0/Max Voices", size));
                ++sizeChanges;
                pause();
            }
        });

    struct AudioResult
    {
        long blocks = 0, notes = 0;
        int allocations = -1, locks = -1;
    };
    AudioResult result;
    std::atomic<bool> playOn{true};
    auto audio = std::async(std::launch::async,
                            [&]
                            {
                                AllocationScope scope;
                                constexpr int block = facade::FacadeRig::block;
                                int key = 36;
                                for (long b = 0; playOn.load(std::memory_order_relaxed); ++b)
                                {
                                    // The transport playing, its tempo moving. A block cut
                                    // in two now and then, MIDI between the spans.
                                    VEPub::TransportInfo t;
                                    t.playing = true;
                                    t.tempo = 100.0 + static_cast<double>(b % 400) / 10.0;
                                    t.songPosition = static_cast<double>(b) * block / 24000.0;
                                    pub.syncToHostTransport(t);
                                    const int split = b % 3 == 0 ? 24 : block;
                                    pub.renderVoices(0, split);
                                    pub.renderEffects(split);
                                    pub.receiveMidi(0x90, key, 100, 0.0f);
                                    ++result.notes;
                                    notesSent.fetch_add(1, std::memory_order_relaxed);
                                    pub.receiveMidi(0x80, key > 42 ? key - 6 : key + 36, 64, 0.0f);
                                    if (b % 5 == 0)
                                        pub.receiveMidi(0xB0, 1, static_cast<int>(b % 128), 0.0f);
                                    if (b % 7 == 0)
                                        pub.receiveMidi(0xE0, 0, static_cast<int>(b % 128), 0.0f);
                                    if (b % 11 == 0)
                                        pub.receiveMidi(0xB0, 64, b % 22 == 0 ? 127 : 0, 0.0f);
                                    key = key == 78 ? 36 : key + 1;
                                    if (split < block)
                                    {
                                        pub.renderVoices(0, block - split);
                                        pub.renderEffects(block - split);
                                    }
                                    ++result.blocks;
                                }
                                result.allocations = scope.count();
                                result.locks = scope.locks();
                            });
    // Four seconds at least, then on until every party has done its share: a loaded machine
    // may leave one of them behind for a while, which is not what this test looks at.
    std::this_thread::sleep_for(playing);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((dataChanges.load() <= minimumChanges || sizeChanges.load() <= minimumChanges ||
            starts.load() <= minimumStarts || notesSent.load() <= minimumNotes) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writing = false;
    dataWriter.join();
    sizeWriter.join();
    preparer.join();
    playOn = false;
    abortUnlessReady(audio, std::chrono::seconds(60), "playing beside the writers");
    audio.get();

    EXPECT_EQ(result.allocations, 0);
    EXPECT_EQ(result.locks, 0);
    EXPECT_GT(dataChanges.load(), minimumChanges);
    EXPECT_GT(sizeChanges.load(), minimumChanges);
    EXPECT_GT(result.notes, minimumNotes);
    EXPECT_GT(starts.load(), minimumStarts);
    RecordProperty("blocks", std::to_string(result.blocks));
    RecordProperty("structural_changes", std::to_string(dataChanges.load() * 2 + sizeChanges.load()));

    // Every key and the pedal let go; two seconds for the waits, the played durations and the
    // clicks to run out.
    auto ending = std::async(std::launch::async,
                             [&]
                             {
                                 pub.receiveMidi(0xB0, 64, 0, 0.0f);
                                 for (int k = 0; k < 128; ++k)
                                     pub.receiveMidi(0x80, k, 64, 0.0f);
                                 for (int b = 0; b < 2 * 48000 / facade::FacadeRig::block; ++b)
                                 {
                                     pub.renderVoices(0, facade::FacadeRig::block);
                                     pub.renderEffects(facade::FacadeRig::block);
                                 }
                             });
    abortUnlessReady(ending, std::chrono::seconds(60), "the release");
    auto* runtime = dynamic_cast<ScriptInterface*>(pub.getInstrument()->getScriptInterface());
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->noteListHead(), nullptr) << "a note that was started has not ended";
    EXPECT_EQ(runtime->waitQueueHead(), nullptr);
    EXPECT_EQ(pub.getInstrument()->scriptSettings.activeEvents, 0);
    EXPECT_EQ(activeVoices(pub), 0);
}

// MIDI that arrives while a writer holds the render lock (the block renders nothing) waits for
// the next block that gets the lock and starts there in its order and, where the host renders
// engine blocks in spans, at its place in the block: the result is the same song one block
// later. Where every span is an engine block of its own (direct mode) it starts the next one.
// So also where the host syncs its (playing) transport at the start of every block, and where
// the writer lets go only after the next block's transport has come.
TEST(VEPubThreads, MidiThatMeetsAHeldLockComesABlockLaterInItsPlace)
{
    constexpr int block = facade::FacadeRig::block;
    constexpr int heldBlock = 3, blocks = 10;
    enum Transport
    {
        NoTransport,
        EveryBlock,
        EveryBlockReleasedAfterIt, // the writer lets go after the next block's transport
    };
    const struct
    {
        const char* what;
        bool fixedBlocks;
        Transport transport;
        int first, second; // where in the block the two notes come
        int expectedFirst, expectedSecond;
    } cases[] = {
        {"spans of an engine block", true, NoTransport, 10, 40, 10, 40},
        {"direct mode", false, NoTransport, 10, 40, 0, 0},
        {"spans, the transport synced every block", true, EveryBlock, 10, 40, 10, 40},
        {"spans, the lock let go after the next transport", true, EveryBlockReleasedAfterIt, 10, 40, 10, 40},
        {"spans, the lock let go after the next transport, late notes", true, EveryBlockReleasedAfterIt, 33,
         63, 33, 63},
        {"direct mode, the transport synced every block", false, EveryBlockReleasedAfterIt, 10, 40, 0, 0},
    };
    for (const auto& c : cases)
    {
        facade::FacadeRig held, later;
        held.fixedBlocks = later.fixedBlocks = c.fixedBlocks;
        held.pub.setOfflineRenderingMode(false);
        later.pub.setOfflineRenderingMode(false);
        Instrument* instrument = held.pub.getInstrument();
        const char* dataFile = "{ 'Module': 'DataFile' }";
        const char* none = nullptr;
        for (int b = 0; b < blocks; ++b)
        {
            if (c.transport != NoTransport)
            {
                VEPub::TransportInfo t;
                t.playing = true;
                t.songPosition = static_cast<double>(b) * block / 24000.0;
                held.pub.syncToHostTransport(t);
                later.pub.syncToHostTransport(t);
            }
            if (b == heldBlock + 1 && c.transport == EveryBlockReleasedAfterIt)
            {
                ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&none, 0}, false));
            }
            if (b == heldBlock)
            {
                // The writer keeps the lock for the whole block; the two notes wait.
                ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&dataFile, 0}, true));
                std::fill(held.left, held.left + block, 0.0f);
                std::fill(held.right, held.right + block, 0.0f);
                held.renderSpan(0, c.first);
                held.note(60, 127);
                held.renderSpan(c.first, c.second - c.first);
                held.note(72, 100);
                held.renderSpan(c.second, block - c.second);
                if (c.transport != EveryBlockReleasedAfterIt)
                {
                    ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&none, 0}, false));
                }
                held.capturedLeft.insert(held.capturedLeft.end(), held.left, held.left + block);
                held.capturedRight.insert(held.capturedRight.end(), held.right, held.right + block);
            }
            else
                held.renderBlock();

            // The same notes, played a block later where they are expected to start.
            if (b != heldBlock + 1)
            {
                later.renderBlock();
                continue;
            }
            std::fill(later.left, later.left + block, 0.0f);
            std::fill(later.right, later.right + block, 0.0f);
            int at = 0;
            for (const auto& [place, key, velocity] :
                 {std::tuple{c.expectedFirst, 60, 127}, std::tuple{c.expectedSecond, 72, 100}})
            {
                if (place > at)
                    later.renderSpan(at, place - at);
                at = std::max(at, place);
                later.note(key, velocity);
            }
            later.renderSpan(at, block - at);
            later.capturedLeft.insert(later.capturedLeft.end(), later.left, later.left + block);
            later.capturedRight.insert(later.capturedRight.end(), later.right, later.right + block);
        }
        ASSERT_EQ(held.capturedLeft.size(), later.capturedLeft.size());
        EXPECT_GT(later.firstSound(), 0) << c.what;
        for (size_t i = 0; i < held.capturedLeft.size(); ++i)
        {
            ASSERT_EQ(held.capturedLeft[i], later.capturedLeft[i]) << c.what << ", frame " << i;
            ASSERT_EQ(held.capturedRight[i], later.capturedRight[i]) << c.what << ", frame " << i;
        }
    }
}

// A writer keeps the lock while more messages come than the queue holds. Those that fit wait in
// order; of those that find it full only what ends notes and the latest controller values are
// kept, and follow the rest: a note started in the queue and let go past its end ends, a
// note-on past its end never starts. The audio thread neither allocates nor takes a lock while
// it queues, renders beside the writer or delivers what waited.
TEST(VEPubThreads, MidiBeyondTheQueueAtAHeldLockEndsItsNotesAndAllocatesNothing)
{
    constexpr int block = facade::FacadeRig::block;
    constexpr int capacity = VombrixEngine::PendingMidi::capacity;
    facade::FacadeRig rig;
    ASSERT_TRUE(rig.instrumentLoaded);
    rig.pub.setOfflineRenderingMode(false);
    VEPub& pub = rig.pub;
    Instrument* instrument = pub.getInstrument();
    auto* runtime = dynamic_cast<ScriptInterface*>(instrument->getScriptInterface());
    ASSERT_NE(runtime, nullptr);
    auto heldKeys = [&]
    {
        std::vector<int> keys;
        for (const ScriptEvent* n = runtime->noteListHead(); n != nullptr; n = n->noteNext)
            keys.push_back(n->number);
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    const char* dataFile = "{ 'Module': 'DataFile' }";
    const char* none = nullptr;
    ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&dataFile, 0}, true));
    int allocations = 0, locks = 0;
    {
        AllocationScope scope;
        // The ring exactly full: key 20 held, notes that end in the ring, key 21 held.
        pub.receiveMidi(0x90, 20, 100, 0.0f);
        for (int i = 0; i < (capacity - 2) / 2; ++i)
        {
            pub.receiveMidi(0x90, 40 + i % 40, 100, 0.0f);
            pub.receiveMidi(0x80, 40 + i % 40, 64, 0.0f);
        }
        pub.receiveMidi(0x90, 21, 100, 0.0f);
        // Past its end.
        pub.receiveMidi(0x80, 20, 64, 0.0f);
        pub.receiveMidi(0x90, 22, 100, 0.0f);
        pub.receiveMidi(0xB0, 1, 30, 0.0f);
        pub.receiveMidi(0xB0, 1, 90, 0.0f);
        for (int b = 0; b < 4; ++b)
            rig.renderSpan(0, block);
        allocations += scope.count();
        locks += scope.locks();
    }
    EXPECT_TRUE(heldKeys().empty()) << "a message reached the instrument beside the writer";
    ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&none, 0}, false));
    {
        AllocationScope scope;
        // A second for the clicks of the notes that ended to run out.
        for (int b = 0; b < 48000 / block; ++b)
            rig.renderSpan(0, block);
        allocations += scope.count();
        locks += scope.locks();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(heldKeys(), std::vector<int>{21});
    EXPECT_EQ(runtime->controllerValues()[1], 90);

    // With the queue emptied, MIDI goes straight through again.
    pub.receiveMidi(0x80, 21, 64, 0.0f);
    for (int b = 0; b < 48000 / block; ++b)
        rig.renderSpan(0, block);
    EXPECT_TRUE(heldKeys().empty());
    EXPECT_EQ(pub.getInstrument()->scriptSettings.activeEvents, 0);
}

// The queue keeps its order. Past its end, what the stream leaves behind is kept and follows the
// ring's messages: controllers at their latest values in the order of their latest change, a
// reset-all-controllers as the point the later values come after, a data entry with the RPN or
// NRPN selected when it came (also by a selection in the ring), note-offs with their release
// velocities in their order against the sustain pedal (one let go into the pedal that came up
// later goes between a press and the let go, which ends it), all-notes-off last (the note-offs
// after it had nothing left to end). Note-ons and polyphonic aftertouch are dropped. The queue takes
// messages again once emptied.
TEST(VEPubThreads, PastTheQueuesEndWhatIsHeardStaysWhatWasPlayed)
{
    using Messages = std::vector<std::array<int, 3>>;
    const struct
    {
        const char* what;
        Messages inRing; // the last messages of the full ring
        Messages past;   // what comes past its end
        Messages owed;   // what follows the ring
    } cases[] = {
        {"a note let go before the pedal, a reset, the mod wheel after it, an RPN's data entry",
         {},
         {{0x80, 60, 40},
          {0xB0, 64, 127},
          {0xB0, 101, 0},
          {0xB0, 100, 0},
          {0xB0, 6, 12},
          {0xB0, 121, 0},
          {0xB0, 1, 90}},
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 121, 0}, {0xB0, 1, 90}, {0x80, 60, 40}}},
        {"a note let go into the held pedal, then the pedal let go",
         {},
         {{0xB0, 64, 127}, {0x80, 60, 50}, {0xB0, 64, 0}},
         {{0xB0, 64, 127}, {0x80, 60, 50}, {0xB0, 64, 0}}},
        {"up, a note let go, down, another let go into it",
         {},
         {{0xB0, 64, 0}, {0x81, 61, 20}, {0xB0, 64, 100}, {0x90, 62, 0}},
         {{0xB0, 64, 0}, {0x81, 61, 20}, {0xB0, 64, 100}, {0x80, 62, 64}}},
        {"the pedal pressed, then a reset lets it go",
         {},
         {{0xB0, 64, 127}, {0x80, 60, 10}, {0xB0, 121, 0}, {0xB0, 7, 99}},
         {{0xB0, 121, 0}, {0xB0, 7, 99}, {0xB0, 64, 127}, {0x80, 60, 10}, {0xB0, 64, 0}}},
        {"two RPNs, each with its data",
         {},
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 5}},
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 5}}},
        {"an NRPN with both data bytes, then an RPN",
         {},
         {{0xB0, 99, 1},
          {0xB0, 98, 2},
          {0xB0, 6, 70},
          {0xB0, 38, 3},
          {0xB0, 101, 0},
          {0xB0, 100, 0},
          {0xB0, 6, 2}},
         {{0xB0, 99, 1},
          {0xB0, 98, 2},
          {0xB0, 6, 70},
          {0xB0, 38, 3},
          {0xB0, 101, 0},
          {0xB0, 100, 0},
          {0xB0, 6, 2}}},
        {"an RPN selected in the ring, its data past the end, data again after a reset",
         {{0xB2, 101, 0}, {0xB2, 100, 2}},
         {{0xB2, 6, 64}, {0xB2, 121, 0}, {0xB2, 6, 70}},
         {{0xB2, 101, 0},
          {0xB2, 100, 2},
          {0xB2, 6, 64},
          {0xB2, 121, 0},
          {0xB2, 101, 0},
          {0xB2, 100, 2},
          {0xB2, 6, 70}}},
        {"all notes off: the note-offs before it go before it, those after it are dropped",
         {},
         {{0xB0, 1, 30}, {0xB0, 64, 127}, {0x80, 60, 30}, {0xB0, 123, 0}, {0x80, 61, 30}, {0xB0, 1, 90}},
         {{0xB0, 1, 90}, {0xB0, 64, 127}, {0x80, 60, 30}, {0xB0, 123, 0}}},
        {"several channels: values in the order of their latest change, a reset on one of them",
         {},
         {{0xB1, 1, 30},
          {0xB0, 1, 90},
          {0xB1, 1, 40},
          {0xE3, 0x11, 0x22},
          {0xB1, 121, 0},
          {0xD2, 50, 0},
          {0xB0, 1, 20},
          {0x82, 70, 33},
          {0x80, 70, 44}},
         {{0xB0, 1, 90},
          {0xB1, 1, 40},
          {0xE3, 0x11, 0x22},
          {0xB1, 121, 0},
          {0xD2, 50, 0},
          {0xB0, 1, 20},
          {0x80, 70, 44},
          {0x82, 70, 33}}},
        {"the latest value of a controller, bend and pressure; note-ons, aftertouch and programs dropped",
         {},
         {{0xB0, 7, 10},
          {0x90, 5, 100},
          {0xB0, 7, 20},
          {0xA0, 5, 9},
          {0xC0, 3, 0},
          {0xE0, 0, 64},
          {0xE0, 1, 65},
          {0xD0, 5, 0},
          {0xD0, 6, 0}},
         {{0xB0, 7, 20}, {0xE0, 1, 65}, {0xD0, 6, 0}}},
    };
    for (const auto& c : cases)
    {
        auto queue = std::make_unique<VombrixEngine::PendingMidi>();
        constexpr int capacity = VombrixEngine::PendingMidi::capacity;
        const int filler = capacity - static_cast<int>(c.inRing.size());
        for (int i = 0; i < filler; ++i)
            queue->push(0x90, i % 128, 100, 0.0f, i % 64);
        for (const auto& m : c.inRing)
            queue->push(m[0], m[1], m[2], 0.0f, 0);
        for (const auto& m : c.past)
            queue->push(m[0], m[1], m[2], 0.0f, 0);
        EXPECT_EQ(queue->size(), capacity) << c.what;
        Messages owed;
        auto take = [&](int status, int data1, int data2) { owed.push_back({status, data1, data2}); };
        auto noParameter = [&](int, float) { ADD_FAILURE() << c.what << ": a parameter owed"; };
        queue->deliverOwed(take, noParameter);
        EXPECT_TRUE(owed.empty()) << c.what << ": owed messages follow the ring's";
        for (int i = 0; i < filler; ++i)
        {
            ASSERT_EQ(queue->front().data1, i % 128) << c.what;
            ASSERT_EQ(queue->front().offset, i % 64) << c.what;
            queue->pop();
        }
        for (const auto& m : c.inRing)
        {
            ASSERT_EQ(queue->front().data1, m[1]) << c.what;
            queue->pop();
        }
        queue->deliverOwed(take, noParameter);
        EXPECT_EQ(owed, c.owed) << c.what;
        EXPECT_TRUE(queue->empty()) << c.what;
        queue->push(0x90, 9, 100, 0.0f, 3);
        EXPECT_EQ(queue->size(), 1) << c.what;
    }
}

// What the player hears past the queue's end: the instrument's script runtime, after a stream
// that went past the end of the queue (a writer holding the lock), is where the same stream sent
// straight leaves it: its controller values, the sustain pedal, and every note (held, let go into
// the pedal, or released, with its release velocity). Several streams over notes held on two
// channels.
TEST(VEPubThreads, PastTheQueuesEndTheInstrumentEndsWhereTheStreamLeavesIt)
{
    using Messages = std::vector<std::array<int, 3>>;
    const Messages held = {
        {0x90, 60, 100}, {0x90, 61, 100}, {0x90, 62, 100}, {0x92, 70, 100}, {0x90, 70, 90}};
    const struct
    {
        const char* what;
        Messages stream;
    } cases[] = {
        {"a note let go before the pedal, an RPN's data, a reset, the mod wheel",
         {{0x80, 60, 40},
          {0xB0, 64, 127},
          {0xB0, 101, 0},
          {0xB0, 100, 0},
          {0xB0, 6, 12},
          {0xB0, 121, 0},
          {0xB0, 1, 90}}},
        {"notes let go into the pedal, one after it comes up",
         {{0xB0, 64, 127}, {0x80, 60, 50}, {0x80, 61, 20}, {0xB0, 64, 0}, {0xB0, 64, 100}, {0x80, 62, 30}}},
        {"all notes off with the pedal down",
         {{0xB0, 64, 127}, {0x80, 60, 30}, {0xB0, 123, 0}, {0x80, 61, 30}, {0xB0, 1, 90}}},
        {"two channels",
         {{0xB2, 1, 30},
          {0xB0, 1, 90},
          {0xE2, 0, 70},
          {0x82, 70, 33},
          {0xB2, 121, 0},
          {0xB0, 7, 80},
          {0x80, 70, 44},
          {0xD0, 60, 0}}},
    };
    struct Heard
    {
        std::vector<int> controllers;
        bool pedal = false;
        std::vector<std::array<int, 4>> notes; // note, channel, released or held by the pedal, velocity
        bool operator==(const Heard&) const = default;
    };
    auto heard = [](VEPub& pub)
    {
        auto* runtime = dynamic_cast<ScriptInterface*>(pub.getInstrument()->getScriptInterface());
        Heard h;
        h.controllers.assign(runtime->controllerValues(), runtime->controllerValues() + 130);
        h.pedal = runtime->sustainIsDown();
        for (const ScriptEvent* n = runtime->noteListHead(); n != nullptr; n = n->noteNext)
            h.notes.push_back({n->note, n->channel,
                               n->released        ? 1
                               : n->number == 129 ? 2
                                                  : 0,
                               n->released ? n->releaseVelocity : 0});
        std::sort(h.notes.begin(), h.notes.end());
        return h;
    };
    constexpr int capacity = VombrixEngine::PendingMidi::capacity;
    for (const auto& c : cases)
    {
        facade::FacadeRig straight, queued;
        for (facade::FacadeRig* rig : {&straight, &queued})
        {
            rig->pub.setOfflineRenderingMode(false);
            for (const auto& m : held)
                rig->pub.receiveMidi(m[0], m[1], m[2], 0.0f);
            rig->renderSpan(0, facade::FacadeRig::block);
        }
        Instrument* instrument = queued.pub.getInstrument();
        const char* dataFile = "{ 'Module': 'DataFile' }";
        const char* none = nullptr;
        ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&dataFile, 0}, true));
        // The same filler for both: a controller no one listens to.
        for (facade::FacadeRig* rig : {&straight, &queued})
        {
            for (int i = 0; i < capacity; ++i)
                rig->pub.receiveMidi(0xBF, 3, i % 128, 0.0f);
            for (const auto& m : c.stream)
                rig->pub.receiveMidi(m[0], m[1], m[2], 0.0f);
        }
        ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&none, 0}, false));
        for (facade::FacadeRig* rig : {&straight, &queued})
            rig->renderSpan(0, facade::FacadeRig::block);
        const Heard expected = heard(straight.pub), got = heard(queued.pub);
        EXPECT_EQ(got.controllers, expected.controllers) << c.what;
        EXPECT_EQ(got.pedal, expected.pedal) << c.what;
        EXPECT_EQ(got.notes, expected.notes) << c.what;
    }
}

// Host parameter changes wait in the same queue, in order with the MIDI around them; past its
// end each keeps its latest value and goes before the owed MIDI.
TEST(VEPubThreads, ParametersWaitInOrderWithTheMidi)
{
    auto queue = std::make_unique<VombrixEngine::PendingMidi>();
    constexpr int capacity = VombrixEngine::PendingMidi::capacity;
    queue->push(0x90, 60, 100, 0.0f, 0);
    queue->pushParameter(3, 0.25f, 10);
    queue->push(0x80, 60, 64, 0.0f, 20);
    for (int i = 3; i < capacity; ++i)
        queue->pushParameter(1, 0.5f, 30);
    queue->push(0x80, 61, 20, 0.0f, 40);
    queue->pushParameter(2, 0.125f, 40);
    queue->pushParameter(1, 0.75f, 40);
    queue->pushParameter(2, 0.375f, 40);
    ASSERT_EQ(queue->size(), capacity);
    EXPECT_EQ(queue->front().status, 0x90);
    queue->pop();
    EXPECT_EQ(queue->front().status, 0);
    EXPECT_EQ(queue->front().parameter, 3);
    EXPECT_EQ(queue->front().value, 0.25f);
    EXPECT_EQ(queue->front().offset, 10);
    queue->pop();
    EXPECT_EQ(queue->front().status, 0x80);
    while (queue->size() > 0)
        queue->pop();
    std::vector<std::string> owed;
    queue->deliverOwed(
        [&](int status, int data1, int data2) {
            owed.push_back(std::to_string(status) + " " + std::to_string(data1) + " " +
                           std::to_string(data2));
        },
        [&](int index, float value)
        { owed.push_back("parameter " + std::to_string(index) + " " + std::to_string(value)); });
    const std::vector<std::string> expected = {"parameter 1 0.750000", "parameter 2 0.375000", "128 61 20"};
    EXPECT_EQ(owed, expected);
}

// Live, a host value the audio thread set while a writer held the lock waits in the queue; a
// value set on another thread meanwhile (into the inbox, or straight in once the writer let go)
// came later and is the one that stays, whichever goes in first; one the audio thread set after
// that wins in its turn. So also past the queue's end, and in spans of an engine block or in
// direct mode.
TEST(VEPubThreads, TheValueSetLastWinsOverOneThatWaitedForTheLock)
{
    constexpr int mode = 1; // the kit's menu: 0 plays "Soft" (1), 0.5 "Mid" (2), 1 "Hard" (3)
    enum Step
    {
        Audio,          // the audio thread sets the value (it waits in the queue)
        AudioPastQueue, // the audio thread fills the queue first, then sets it past its end
        Elsewhere,      // another thread sets it while the writer holds the lock (the inbox)
        Release,        // the writer lets go
        ElsewhereFree,  // another thread sets it with the lock free (it goes in at once)
    };
    struct Action
    {
        Step step;
        float x;
    };
    const struct
    {
        const char* what;
        std::vector<Action> steps;
        int expected;
    } cases[] = {
        {"queued, then set elsewhere while held", {{Audio, 0.0f}, {Elsewhere, 1.0f}, {Release, 0}}, 3},
        {"queued, then set elsewhere once let go", {{Audio, 0.0f}, {Release, 0}, {ElsewhereFree, 1.0f}}, 3},
        {"set elsewhere, then queued", {{Elsewhere, 1.0f}, {Audio, 0.0f}, {Release, 0}}, 1},
        {"queued, elsewhere, queued again",
         {{Audio, 1.0f}, {Elsewhere, 0.5f}, {Audio, 0.0f}, {Release, 0}},
         1},
        {"past the queue's end, then set elsewhere",
         {{AudioPastQueue, 0.0f}, {Elsewhere, 0.5f}, {Release, 0}},
         2},
        {"past the queue's end, then set elsewhere once let go",
         {{AudioPastQueue, 0.0f}, {Release, 0}, {ElsewhereFree, 1.0f}},
         3},
    };
    const char* dataFile = "{ 'Module': 'DataFile' }";
    const char* none = nullptr;
    auto modeNow = [](VEPub& pub)
    {
        VEPub::ValueAtPath v;
        if (!pub.getValueAtPath("Scripts/0/Mode", v) || v.type != VEPub::ValueAtPath::Integer)
            return -1;
        return static_cast<int>(*static_cast<const int32_t*>(v.value));
    };
    for (const bool fixedBlocks : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (fixedBlocks ? ", spans of a block" : ", direct mode"));
            facade::FacadeRig rig;
            ASSERT_TRUE(rig.instrumentLoaded);
            rig.fixedBlocks = fixedBlocks;
            rig.pub.setOfflineRenderingMode(false);
            rig.pub.setParamInVE(mode, 0.5f);
            rig.renderBlock(); // this thread is the audio thread from here on
            Instrument* instrument = rig.pub.getInstrument();
            ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&dataFile, 0}, true));
            for (const Action& s : c.steps)
                switch (s.step)
                {
                case AudioPastQueue:
                    for (int i = 0; i <= VombrixEngine::PendingMidi::capacity; ++i)
                        rig.pub.receiveMidi(0xB0, 7, i % 128, 0.0f);
                    [[fallthrough]];
                case Audio:
                    rig.pub.setParamInVE(mode, s.x);
                    break;
                case Elsewhere:
                case ElsewhereFree:
                    std::thread([&] { rig.pub.setParamInVE(mode, s.x); }).join();
                    break;
                case Release:
                    ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&none, 0}, false));
                    break;
                }
            for (int b = 0; b < 3; ++b)
                rig.renderBlock(b == 0 ? 24 : -1);
            EXPECT_EQ(modeNow(rig.pub), c.expected);
        }
}

// A value waiting for the lock leaves the row reading the one before it: a parameter set back to
// that reading must still go in after it, from the audio thread (the queue) or another (the inbox).
TEST(VEPubThreads, AValueSetBackToWhatTheRowStillReadsWinsOverTheWaitingOne)
{
    constexpr int mode = 1; // the kit's menu: 0.5 plays "Mid" (2), 1 "Hard" (3)
    const char* dataFile = "{ 'Module': 'DataFile' }";
    const char* none = nullptr;
    for (const bool fixedBlocks : {true, false})
        for (const bool audioThread : {true, false})
        {
            SCOPED_TRACE(std::string(audioThread ? "audio thread" : "another thread") +
                         (fixedBlocks ? ", spans of a block" : ", direct mode"));
            facade::FacadeRig rig;
            ASSERT_TRUE(rig.instrumentLoaded);
            rig.fixedBlocks = fixedBlocks;
            rig.pub.setOfflineRenderingMode(false);
            auto* parameter = rig.pub.getParamsByIndex().at(mode);
            parameter->setValue(0.5f);
            rig.renderBlock(); // this thread is the audio thread from here on
            Instrument* instrument = rig.pub.getInstrument();
            ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&dataFile, 0}, true));
            for (const float x : {1.0f, 0.5f})
            {
                if (audioThread)
                    parameter->setValue(x);
                else
                    std::thread([&] { parameter->setValue(x); }).join();
            }
            EXPECT_EQ(parameter->getValue(), 0.5f) << "the row reads the value before the waiting one";
            ASSERT_TRUE(instrument->set("Data Files/0", Param::Text, ParamValue{&none, 0}, false));
            for (int b = 0; b < 3; ++b)
                rig.renderBlock();
            VEPub::ValueAtPath v;
            ASSERT_TRUE(rig.pub.getValueAtPath("Scripts/0/Mode", v) && v.type == VEPub::ValueAtPath::Integer);
            EXPECT_EQ(*static_cast<const int32_t*>(v.value), 2);
            EXPECT_EQ(parameter->getValue(), 0.5f);
        }
}

namespace
{
// The kit's menu of the demo script (0.5 plays "Mid", 2; 1 "Hard", 3) and what it plays now.
constexpr int kitMode = 1;

int32_t playedMode(VEPub& pub)
{
    VEPub::ValueAtPath v;
    if (!pub.getValueAtPath("Scripts/0/Mode", v) || v.type != VEPub::ValueAtPath::Integer)
        return -1;
    return *static_cast<const int32_t*>(v.value);
}

// A writer that holds the render lock on this thread (a data file goes in and keeps it) or lets
// it go (the data file goes out again).
bool holdRenderLock(Instrument& instrument, bool hold)
{
    const char* dataFile = "{ 'Module': 'DataFile' }";
    const char* none = nullptr;
    return instrument.set("Data Files/0", Param::Text, ParamValue{hold ? &dataFile : &none, 0}, hold);
}

// A live rig rendering fixed blocks or directly, whose first block made this thread its audio
// thread.
void startLive(facade::FacadeRig& rig, bool fixedBlocks)
{
    rig.fixedBlocks = fixedBlocks;
    rig.pub.setOfflineRenderingMode(false);
    rig.renderBlock();
}
} // namespace

// A caller that took its generations first (the plug-in, which keeps a copy of each value) may
// hand them over out of order: the value of the later generation plays, whichever came last, on
// the audio thread (straight in, or through the queue) or another (as a guest, or the inbox), with
// the lock free or held by a writer; one value handed over twice goes in once.
TEST(VEPubThreads, AStampedValueHandedOverAfterALaterOneStaysOut)
{
    for (const bool fixedBlocks : {true, false})
        for (const bool audioThread : {true, false})
            for (const bool held : {true, false})
            {
                SCOPED_TRACE(std::string(audioThread ? "audio thread" : "another thread") +
                             (fixedBlocks ? ", spans of a block" : ", direct mode") +
                             (held ? ", lock held" : ", lock free"));
                facade::FacadeRig rig;
                ASSERT_TRUE(rig.instrumentLoaded);
                rig.pub.getParamsByIndex().at(kitMode)->setValue(0.5f);
                startLive(rig, fixedBlocks);
                Instrument* instrument = rig.pub.getInstrument();
                if (held)
                {
                    ASSERT_TRUE(holdRenderLock(*instrument, true));
                }
                const uint32_t older = rig.pub.takeGeneration(kitMode);
                const uint32_t newer = rig.pub.takeGeneration(kitMode);
                ASSERT_NE(older, newer);
                const std::pair<float, uint32_t> handed[] = {{1.0f, newer}, {1.0f, newer}, {0.5f, older}};
                for (const auto& [x, generation] : handed)
                {
                    if (audioThread)
                        rig.pub.setParamInVE(kitMode, x, generation);
                    else
                        std::thread([&] { rig.pub.setParamInVE(kitMode, x, generation); }).join();
                }
                if (held)
                {
                    ASSERT_TRUE(holdRenderLock(*instrument, false));
                }
                for (int b = 0; b < 3; ++b)
                    rig.renderBlock();
                EXPECT_EQ(playedMode(rig.pub), 3);
            }
}

// A reader on another thread (the plug-in reading values back after a script moved them) asks
// whether every value set has gone in: not while one waits for a writer's lock, in the audio
// thread's queue or the inbox, and again once it went in; a value that went in straight away
// waits for nothing.
TEST(VEPubThreads, ValuesSettleOnceEveryValueSetHasGoneIn)
{
    for (const bool fixedBlocks : {true, false})
        for (const bool audioThread : {true, false})
            for (const bool held : {true, false})
            {
                SCOPED_TRACE(std::string(audioThread ? "audio thread" : "another thread") +
                             (fixedBlocks ? ", spans of a block" : ", direct mode") +
                             (held ? ", lock held" : ", lock free"));
                facade::FacadeRig rig;
                ASSERT_TRUE(rig.instrumentLoaded);
                startLive(rig, fixedBlocks);
                EXPECT_TRUE(rig.pub.valuesSettled(kitMode)) << "nothing set yet";
                Instrument* instrument = rig.pub.getInstrument();
                if (held)
                {
                    ASSERT_TRUE(holdRenderLock(*instrument, true));
                }
                for (const float x : {1.0f, 0.5f})
                {
                    if (audioThread)
                        rig.pub.setParamInVE(kitMode, x);
                    else
                        std::thread([&] { rig.pub.setParamInVE(kitMode, x); }).join();
                }
                EXPECT_EQ(rig.pub.valuesSettled(kitMode), !held);
                EXPECT_TRUE(rig.pub.valuesSettled(0)) << "another parameter waits for nothing";
                if (held)
                {
                    ASSERT_TRUE(holdRenderLock(*instrument, false));
                }
                for (int b = 0; b < 3; ++b)
                    rig.renderBlock();
                EXPECT_TRUE(rig.pub.valuesSettled(kitMode));
                EXPECT_EQ(playedMode(rig.pub), 2) << "the later value plays";
            }
}

// A host that prepares again while values wait for the lock on the audio thread (in the queue or,
// past its end, owed): the notes that waited go with the run before, the values do not: they play
// from the first block of the new run, unless one set since on another thread is later.
TEST(VEPubThreads, AHostValueThatWaitedPlaysAfterTheHostPreparesAgain)
{
    constexpr int capacity = VombrixEngine::PendingMidi::capacity;
    for (const bool fixedBlocks : {true, false})
        for (const bool pastTheEnd : {false, true})
            for (const bool laterElsewhere : {false, true})
            {
                SCOPED_TRACE(std::string(fixedBlocks ? "spans of a block" : "direct mode") +
                             (pastTheEnd ? ", owed past the queue's end" : ", in the queue") +
                             (laterElsewhere ? ", a later value on another thread" : ""));
                facade::FacadeRig rig;
                ASSERT_TRUE(rig.instrumentLoaded);
                rig.pub.getParamsByIndex().at(kitMode)->setValue(0.5f);
                startLive(rig, fixedBlocks);
                Instrument* instrument = rig.pub.getInstrument();
                ASSERT_TRUE(holdRenderLock(*instrument, true));
                if (pastTheEnd)
                    for (int i = 0; i < capacity; ++i)
                        rig.pub.receiveMidi(0xB0, 7, i % 128, 0.0f);
                rig.pub.setParamInVE(kitMode, 1.0f);
                if (laterElsewhere)
                    std::thread([&] { rig.pub.setParamInVE(kitMode, 0.5f); }).join();
                ASSERT_TRUE(holdRenderLock(*instrument, false));
                rig.pub.startAudio();
                for (int b = 0; b < 3; ++b)
                    rig.renderBlock();
                EXPECT_EQ(playedMode(rig.pub), laterElsewhere ? 2 : 3);
                EXPECT_TRUE(rig.pub.valuesSettled(kitMode));
            }
}
