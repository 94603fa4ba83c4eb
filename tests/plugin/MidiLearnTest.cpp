// MIDI learn, the on-screen keyboard's requests and held notes, and the processor's handling of
// every incoming event by its status.
#include "FakeEngine.h"
#include "KeyboardStateManager.h"
#include "MidiLearnManager.h"
#include "PluginTestSupport.h"
#include "platform/multi/IBlobAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using plugintest::drainMessages;

namespace
{
class NoBlob final : public VombrixEngine::IBlobAccess
{
public:
    bool readBlob(void*, uint64_t, uint32_t) override { return false; }
};

// A processor over a fake engine with parameters p0 .. p(n-1), under keys 0 .. n - 1; p2 is
// inverted, p3 has default controller 1, p4 default controller 21, and p5 is hidden and kept
// nowhere.
struct Fixture
{
    FakeDialogs dialogs;
    NoBlob blob;
    std::unique_ptr<TestProcessor> processor;

    explicit Fixture(int parameters = 6)
    {
        auto fake = std::make_unique<FakeEngine>();
        for (int i = 0; i < parameters; ++i)
        {
            auto& p = fake->addParameter(i);
            p.key = "p" + std::to_string(i);
            p.value = 0.5f;
        }
        if (parameters > 5)
        {
            fake->ownedParameters[2]->inverted = true;
            fake->ownedParameters[3]->defaultCC = 1;
            fake->ownedParameters[4]->defaultCC = 21;
            fake->ownedParameters[5]->persistence = 0;
        }
        processor = std::make_unique<TestProcessor>(std::move(fake), dialogs, &blob);
        processor->initializeAllParameters();
        processor->prepareToPlay(48000.0, 512);
    }
    FakeEngine& engine() { return processor->fake(); }
    MidiLearnManager& learn() { return processor->getMidiLearnManager(); }
    KeyboardStateManager& keys() { return processor->getKeyboardStateManager(); }

    // One host block with the given events at position 0; returns the MIDI the engine received.
    std::vector<FakeEngine::Call> block(const std::vector<juce::MidiMessage>& events = {})
    {
        engine().calls.clear();
        juce::MidiBuffer midi;
        for (const auto& e : events)
            midi.addEvent(e, 0);
        juce::AudioBuffer<float> buffer(2, 64);
        processor->processBlock(buffer, midi);
        return engine().only({"midi"});
    }
    float value(int key) { return processor->getDSPParameter(key)->getValue(); }
};

juce::MidiMessage cc(int controller, int value)
{
    return juce::MidiMessage::controllerEvent(1, controller, value);
}

using C = FakeEngine::Call;
} // namespace

TEST(MidiLearnManager, BindingsStayOneToOneAndEveryChangeIsReported)
{
    MidiLearnManager learn;
    learn.init(10);
    std::vector<int> reported;
    learn.setMidiLearnedCallback([&](int key) { reported.push_back(key); });

    struct Step
    {
        int key, controller;
        std::vector<int> reported;           // keys whose binding changed, in order
        std::vector<std::pair<int, int>> cc; // controller -> key afterwards
    };
    const Step steps[] = {
        {3, 7, {3}, {{7, 3}}},
        {5, 7, {3, 5}, {{7, 5}}},       // controller 7 leaves key 3
        {5, 9, {5}, {{7, -1}, {9, 5}}}, // key 5 moves to 9
        {5, -1, {5}, {{9, -1}}},        // key 5 loses its controller
        {10, 4, {}, {{4, -1}}},         // no such key
        {1, 128, {}, {{0, -1}}},        // no such controller
        {1, -3, {}, {}},                // nor this
        {1, 1, {1}, {{1, 1}}},          // controller 1 may be bound (a default)
        {2, -2, {}, {}},                // arms, changes nothing
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "assign(" << step.key << ", " << step.controller << ")");
        reported.clear();
        learn.assign(step.key, step.controller);
        drainMessages();
        EXPECT_EQ(reported, step.reported);
        for (const auto& [controller, key] : step.cc)
        {
            EXPECT_EQ(learn.getAssignedParam(controller, false), key);
            if (key >= 0)
            {
                EXPECT_EQ(learn.getAssignedCC(key), controller);
            }
        }
    }
    EXPECT_EQ(learn.getAssignedCC(3), -1);
    EXPECT_EQ(learn.getLearnTarget(), 2);

    // The next controller asked for with complete binds to the armed key and disarms. That is
    // the audio thread, which posts nothing (posting allocates and locks): the key waits for the
    // message thread to ask.
    reported.clear();
    EXPECT_EQ(learn.getAssignedParam(11, true), 2);
    EXPECT_EQ(learn.getLearnTarget(), -1);
    drainMessages();
    EXPECT_TRUE(reported.empty());
    learn.deliverLearnedNotifications();
    EXPECT_EQ(reported, std::vector<int>{2});
    learn.deliverLearnedNotifications();
    EXPECT_EQ(reported, std::vector<int>{2});
    EXPECT_EQ(learn.getAssignedParam(12, true), -1);
    EXPECT_EQ(learn.getAssignedParam(-1, true), -1);
    EXPECT_EQ(learn.getAssignedParam(128, true), -1);

    const auto all = learn.getAllAssignments();
    const std::unordered_map<int, int> expected = {{1, 1}, {2, 11}, {-1, 0}};
    EXPECT_EQ(all, expected);

    // init drops every binding but keeps an armed key; it never grows the table.
    learn.assign(4, -2);
    learn.init(20);
    EXPECT_EQ(learn.getAssignedCC(2), -1);
    EXPECT_EQ(learn.getAssignedParam(11, false), -1);
    EXPECT_EQ(learn.getLearnTarget(), 4);
    learn.assign(15, 30);
    EXPECT_EQ(learn.getAssignedParam(30, false), -1) << "key 15 lies beyond the first table";
    learn.setMidiLearnedCallback({});
}

TEST(MidiLearnManager, NotificationsArrivingAfterTheManagerAreDropped)
{
    int calls = 0;
    {
        MidiLearnManager learn;
        learn.init(4);
        learn.setMidiLearnedCallback([&](int) { ++calls; });
        learn.assign(1, 20);
        learn.setMidiLearnedCallback({}); // the editor closes: an empty callback
        learn.assign(2, 21);
        drainMessages();
        EXPECT_EQ(calls, 0) << "the callback is the one installed at delivery";
        learn.setMidiLearnedCallback([&](int) { ++calls; });
        learn.assign(3, 22);
    }
    drainMessages();
    EXPECT_EQ(calls, 0);
}

TEST(KeyboardStateManager, HeldNotesFollowTheHost)
{
    KeyboardStateManager keys;
    EXPECT_EQ(keys.getLastAddedKey(), -1);
    keys.add(60);
    keys.add(64);
    keys.add(60); // held once, but the last added key moves
    EXPECT_EQ(keys.getHeldCount(), 2);
    EXPECT_EQ(keys.getLastAddedKey(), 60);
    EXPECT_EQ(keys.getChangeCounter(), 2);
    keys.add(128);
    keys.add(-1);
    EXPECT_EQ(keys.getHeldCount(), 2) << "no notes";
    EXPECT_EQ(keys.getLastAddedKey(), 60);
    keys.remove(60);
    EXPECT_EQ(keys.getHeldCount(), 1);
    EXPECT_EQ(keys.getHeldNote(0), 64);
    keys.remove(61); // not held: nothing
    EXPECT_EQ(keys.getChangeCounter(), 3);
    for (int note = 0; note < 128; ++note)
        keys.add(note);
    EXPECT_EQ(keys.getHeldCount(), 128);
    keys.removeAll();
    keys.removeAll();
    EXPECT_EQ(keys.getHeldCount(), 0);
    EXPECT_FALSE(keys.isHeld(64));
    EXPECT_EQ(keys.getChangeCounter(), 3 + 127 + 2);
}

TEST(OnScreenKeyboard, RequestsBecomeMidiAheadOfTheBlock)
{
    Fixture f;
    auto& keys = f.keys();
    keys.setRequestedKey(60 + 100 * 256);
    EXPECT_EQ(f.block({juce::MidiMessage::noteOn(1, 40, static_cast<juce::uint8>(90))}),
              (std::vector<C>{{"midi", 0x90, 60, 100}, {"midi", 0x90, 40, 90}}));
    keys.setRequestedKey(62 + 100 * 256);
    EXPECT_EQ(f.block(), (std::vector<C>{{"midi", 0x80, 60, 64}, {"midi", 0x90, 62, 100}}));
    EXPECT_EQ(f.block(), std::vector<C>{}) << "nothing changed, nothing sent";
    keys.setRequestedKey(0);
    EXPECT_EQ(f.block(), (std::vector<C>{{"midi", 0x80, 62, 64}}));

    // Each request after the one before; a request that equals what was sent sends nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float request;
        std::vector<C> sent;
    };
    const Case bends[] = {
        {1.0f, {{"midi", 0xE0, 127, 127}}}, {-1.0f, {{"midi", 0xE0, 0, 0}}},
        {0.0f, {{"midi", 0xE0, 0, 64}}},    {0.0f, {}},
        {7.0f, {{"midi", 0xE0, 127, 127}}}, {inf, {}},
        {nan, {{"midi", 0xE0, 0, 64}}},     {nan, {}},
        {-inf, {{"midi", 0xE0, 0, 0}}},
    };
    for (const auto& c : bends)
    {
        SCOPED_TRACE(testing::Message() << "pitch bend " << c.request);
        keys.setRequestedPitchBend(c.request);
        EXPECT_EQ(f.block(), c.sent);
    }
    EXPECT_EQ(keys.getPitchBendDisplay(), -1.0f);
    const Case wheels[] = {
        {0.5f, {{"midi", 0xB0, 1, 63}}}, {1.0f, {{"midi", 0xB0, 1, 127}}}, {2.0f, {}},
        {-1.0f, {{"midi", 0xB0, 1, 0}}}, {nan, {{"midi", 0xB0, 1, 63}}},   {0.5f, {}},
    };
    for (const auto& c : wheels)
    {
        SCOPED_TRACE(testing::Message() << "modulation " << c.request);
        keys.setRequestedModulation(c.request);
        EXPECT_EQ(f.block(), c.sent);
    }
    EXPECT_EQ(keys.getModulationDisplay(), 0.5f);
}

// The window system may hand the editor a press together with its release, with no block of
// the audio thread between them: the click must still be heard.
TEST(OnScreenKeyboard, APressLetGoBeforeTheNextBlockStillSounds)
{
    struct Step
    {
        std::vector<int> requests; // what the editor asks for before the block, in order
        std::vector<C> sent;       // what the block then sends the engine
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const int v100 = 100 * 256, v90 = 90 * 256;
    const Case cases[] = {
        {"a click within one block sounds, its release a block later",
         {{{60 + v100, 0}, {{"midi", 0x90, 60, 100}}}, {{}, {{"midi", 0x80, 60, 64}}}, {{}, {}}}},
        {"of two clicks within one block the latest sounds",
         {{{60 + v100, 0, 62 + v90, 0}, {{"midi", 0x90, 62, 90}}}, {{}, {{"midi", 0x80, 62, 64}}}}},
        {"a key let go and pressed again within a block sounds again",
         {{{60 + v100}, {{"midi", 0x90, 60, 100}}},
          {{0, 60 + v100}, {{"midi", 0x80, 60, 64}, {"midi", 0x90, 60, 100}}},
          {{}, {}},
          {{0}, {{"midi", 0x80, 60, 64}}}}},
        {"a key dragged on and let go within a block: the old one ends, the new one sounds",
         {{{60 + v100}, {{"midi", 0x90, 60, 100}}},
          {{62 + v90, 0}, {{"midi", 0x80, 60, 64}, {"midi", 0x90, 62, 90}}},
          {{}, {{"midi", 0x80, 62, 64}}}}},
        {"asking again for the key held is no press",
         {{{60 + v100}, {{"midi", 0x90, 60, 100}}}, {{60 + v100}, {}}, {{0}, {{"midi", 0x80, 60, 64}}}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << "block " << i + 1);
            for (const int request : c.steps[i].requests)
                f.keys().setRequestedKey(request);
            EXPECT_EQ(f.block(), c.steps[i].sent);
        }
    }
}

TEST(ProcessorMidi, EventsByStatusReachTheEngineOrDriveTheirParameter)
{
    Fixture f;
    auto& keys = f.keys();
    f.learn().assign(1, 7);
    f.learn().assign(2, 8);
    f.learn().assign(5, 9);
    f.learn().assign(0, 0);

    struct Case
    {
        const char* what;
        std::vector<juce::uint8> bytes;
        bool reachesEngine;
    };
    const Case cases[] = {
        {"note-on", {0x91, 60, 100}, true},
        {"note-on above the keys", {0x90, 200, 100}, true},
        {"controller 7 drives key 1", {0xB0, 7, 127}, false},
        {"controller 8 drives inverted key 2", {0xB5, 8, 127}, false},
        {"controller 9 drives hidden key 5", {0xB0, 9, 0}, false},
        {"controller 0 drives key 0", {0xB0, 0, 0}, false},
        {"unbound controller", {0xB0, 10, 5}, true},
        {"modulation wheel", {0xB0, 1, 127}, true},
        {"controller 1 with a default binding", {0xB2, 1, 0}, true},
        {"all notes off", {0xB0, 123, 0}, true},
        {"pitch bend", {0xE0, 0, 96}, true},
        {"aftertouch", {0xA0, 60, 10}, true},
        {"channel pressure", {0xD0, 10}, true},
        {"program change", {0xC0, 5}, true},
        {"song position", {0xF2, 1, 2}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto message = juce::MidiMessage(c.bytes.data(), static_cast<int>(c.bytes.size()));
        const auto sent = f.block({message});
        EXPECT_EQ(sent.size(), c.reachesEngine ? 1u : 0u);
    }
    EXPECT_EQ(f.value(1), 1.0f);
    EXPECT_EQ(f.value(2), 0.0f) << "inverted: 1 - 127/127";
    EXPECT_EQ(f.value(5), 0.0f);
    EXPECT_EQ(f.value(0), 0.0f);
    EXPECT_EQ(keys.getHeldCount(), 0) << "all notes off";
    EXPECT_EQ(keys.getLastAddedKey(), 60) << "200 is no note";
    EXPECT_EQ(keys.getModulationDisplay(), 0.0f);
    EXPECT_EQ(keys.getPitchBendDisplay(), 0.5f);
    EXPECT_EQ(f.learn().getAssignedCC(3), 1) << "the default binding shows";
    EXPECT_EQ(f.value(3), 0.5f) << "but controller 1 never drives it";
    EXPECT_EQ(f.learn().getAssignedCC(4), 21);

    // A missing second data byte reads as 0, for the engine and for a learned controller.
    const juce::uint8 shortController[] = {0xB0, 7};
    EXPECT_TRUE(f.processor->handleMidiEvent(shortController, 2));
    EXPECT_EQ(f.value(1), 0.0f);
    const juce::uint8 shortNote[] = {0x90, 61};
    keys.add(61);
    EXPECT_FALSE(f.processor->handleMidiEvent(shortNote, 2));
    EXPECT_FALSE(keys.isHeld(61)) << "a note-on without velocity is a note-off";
    const juce::uint8 wideBend[] = {0xE0, 0, 255};
    f.processor->handleMidiEvent(wideBend, 3);
    EXPECT_EQ(keys.getPitchBendDisplay(), 1.0f);
}

TEST(ProcessorMidi, AnArmedLearnCompletesWithTheNextLearnableController)
{
    Fixture f;
    for (const int controller : {0, 7, 119})
    {
        SCOPED_TRACE(controller);
        f.learn().assign(2, MidiLearnManager::armLearning);
        // Controllers that are never learned leave the learn armed and reach the engine.
        for (const int other : {1, 120, 121, 127})
            EXPECT_EQ(f.block({cc(other, 64)}).size(), 1u);
        EXPECT_EQ(f.learn().getLearnTarget(), 2);
        EXPECT_TRUE(f.block({cc(controller, 127)}).empty());
        EXPECT_EQ(f.learn().getAssignedCC(2), controller);
        EXPECT_EQ(f.value(2), 0.0f) << "inverted, set in the same event";
        EXPECT_TRUE(f.block({cc(controller, 0)}).empty());
        EXPECT_EQ(f.value(2), 1.0f) << "and driven from then on";
    }
    // Learning controller 21 for key 1 takes it from key 4.
    std::vector<int> reported;
    f.learn().setMidiLearnedCallback([&](int key) { reported.push_back(key); });
    f.learn().assign(1, MidiLearnManager::armLearning);
    f.block({cc(21, 0)});
    EXPECT_EQ(f.learn().getAssignedCC(1), 21);
    // The audio thread posted nothing (posting allocates and locks): the processor's timer tells
    // the editor.
    EXPECT_TRUE(plugintest::runMessagesUntil([&] { return reported.size() >= 2; }));
    EXPECT_EQ(reported, (std::vector<int>{4, 1}));
    EXPECT_EQ(f.learn().getAssignedCC(4), -1);
    f.learn().setMidiLearnedCallback({});
}

// The message thread restores sessions' bindings and re-binds controllers while the audio thread
// looks controllers up and completes learns. A controller bound in every session drives its key
// throughout (none of its messages would fall through to the engine's scripts), and whatever
// the order of the two, the bindings stay one to one.
TEST(MidiLearnManager, RestoresAndLearnsBesideLookupsKeepEveryBinding)
{
    constexpr int keys = 12;
    constexpr int rounds = 400;
    constexpr int held = 5, heldController = 40; // bound in every session
    MidiLearnManager learn;
    learn.init(keys);
    learn.assign(held, heldController);

    std::atomic<int> lookups{0};
    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::thread audio(
        [&]
        {
            for (int i = 0; !done.load(std::memory_order_acquire); ++i)
            {
                if (learn.getAssignedParam(heldController, false) != held)
                    missed.fetch_add(1);
                // Learnable controllers other than the held one complete whatever learn is armed.
                learn.getAssignedParam(10 + i % 20, true);
                lookups.fetch_add(1, std::memory_order_release);
            }
        });

    for (int round = 0; round < rounds; ++round)
    {
        // A turn of the audio thread between any two changes here.
        const int seen = lookups.load(std::memory_order_acquire);
        while (lookups.load(std::memory_order_acquire) == seen)
            std::this_thread::yield();
        const int key = round % keys == held ? 0 : round % keys;
        learn.assign(key, MidiLearnManager::armLearning);
        learn.restore({{(round + 1) % keys == held ? 1 : (round + 1) % keys, 10 + round % 20},
                       {held, heldController},
                       {key, 10 + (round + 7) % 20}});
        learn.assign((round + 3) % keys == held ? 2 : (round + 3) % keys, 10 + (round + 11) % 20);
    }
    done.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(missed.load(), 0) << "the held controller fell through during a restore";
    EXPECT_EQ(learn.getAssignedParam(heldController, false), held);
    for (int controller = 0; controller < MidiLearnManager::numControllers; ++controller)
    {
        const int key = learn.getAssignedParam(controller, false);
        if (key >= 0)
        {
            EXPECT_EQ(learn.getAssignedCC(key), controller) << "controller " << controller;
        }
    }
    for (int key = 0; key < keys; ++key)
    {
        const int controller = learn.getAssignedCC(key);
        if (controller >= 0)
        {
            EXPECT_EQ(learn.getAssignedParam(controller, false), key) << "key " << key;
        }
    }
}
