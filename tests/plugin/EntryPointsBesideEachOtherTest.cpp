// The processor's entry points beside each other, through the product processor on the generated
// demo content: an audio thread renders blocks with host automation, notes, program changes and
// learned controllers while the message thread restores sessions, loads and saves presets, binds
// and arms controllers and takes the state. The audio thread allocates and locks nothing however
// the two meet, and the state ends as the last change left it; an offline bounce beside message-
// thread work that leaves the sound alone is the bounce without it, sample for sample.
#include "DemoProductTest.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <tuple>

#ifdef TROMLEK_DEMO_DIR

using namespace plugintest;

namespace
{
constexpr int noteEvery = 4800;
// Bound to the volume in every state the tests restore, and sent at full value throughout.
constexpr int volumeController = 20;
// Bound and unbound by the message thread; sent by the audio thread with changing values.
constexpr int movingController = 21;
// Completes whatever learn the message thread armed.
constexpr int learnController = 22;

class EntryPointsBesideEachOther : public DemoProductTest
{
protected:
    void SetUp() override
    {
        // The program changes move the kit only; the presets the editor loads hold the volume
        // that plays anyway.
        makeProduct({{"Bright.patch", R"({"general_program_information": {"category": "Kits"},
                                         "dsp_settings": [{"key": "kit", "value": 1.0}]})"},
                     {"Dark.patch", R"({"general_program_information": {"category": "Kits"},
                                       "dsp_settings": [{"key": "kit", "value": 0.25}]})"},
                     {"Loud.patch", R"({"general_program_information": {"category": "Kits"},
                                       "dsp_settings": [{"key": "volume", "value": 1.0}]})"}},
                    R"([{"bank": "Factory", "name": "Bright", "midi_note": 3},
                        {"bank": "Factory", "name": "Dark", "midi_note": 4}])");
        if (HasFatalFailure())
            return;
        for (const char* key : {"kit", "volume", "filter", "reverb", "swing"})
            ASSERT_GE(processor->getParameterIndex(key), 0) << key;
        // Every test starts at full volume with the volume's controller bound.
        host("volume").setValue(1.0f);
        processor->getMidiLearnManager().assign(key("volume"), volumeController);
        processor->getStateInformation(start);
    }

    int key(const char* name) const { return processor->getParameterIndex(name); }
    DSPParameter& host(const char* name) { return *processor->getDSPParameter(key(name)); }
    ProgramManager& presets() { return processor->getProductProgramManager(); }

    // A session document in the shape getStateInformation writes: the current preset, and for
    // each key its value and, where given, its controller.
    static juce::String session(const juce::String& bank, const juce::String& name,
                                const std::vector<std::tuple<const char*, double, int>>& settings)
    {
        juce::String text;
        for (const auto& [name, value, controller] : settings)
            text << (text.isEmpty() ? "" : ", ") << "{\"key\": \"" << name << "\", \"value\": " << value
                 << (controller >= 0 ? ", \"cc\": " + juce::String(controller) : juce::String()) << "}";
        return "{\"general_program_information\": {\"bank\": \"" + bank + "\", \"category\": \"Kits\", " +
               "\"name\": \"" + name + "\", \"is_edited\": false}, \"dsp_settings\": [" + text + "]}";
    }
    void restore(const juce::String& text)
    {
        processor->setStateInformation(text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8()));
    }

    // The host's events of one block starting at `first`: a kit key every noteEvery frames held
    // for half of that, the volume's controller at full value every 1000 frames, and a program
    // change (3 or 4 in turn) every programEvery frames when programEvery is above 0.
    static void events(juce::MidiBuffer& midi, int64_t first, int frames, int64_t programEvery)
    {
        for (int f = 0; f < frames; ++f)
        {
            const int64_t at = first + f;
            const int kitKey = 36 + static_cast<int>(at / noteEvery) % 16;
            if (at % noteEvery == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, kitKey, static_cast<juce::uint8>(100)), f);
            else if (at % noteEvery == noteEvery / 2)
                midi.addEvent(juce::MidiMessage::noteOff(1, kitKey), f);
            if (at % 1000 == 500)
                midi.addEvent(juce::MidiMessage::controllerEvent(1, volumeController, 127), f);
            if (programEvery > 0 && at % programEvery == programEvery / 3)
                midi.addEvent(juce::MidiMessage::programChange(1, (at / programEvery) % 2 == 0 ? 3 : 4), f);
        }
    }
};

// One audio thread against the message thread, each change there made after at least one more
// block (session restores, preset loads and saves, bindings, learns armed, the state taken, the
// reports' timer, a prepare again), until both have done their share; then the last block carries a program
// change that the message thread has not taken when the last session comes in. Live, so every block is
// counted: nothing allocates or locks, whichever change it meets.
TEST_F(EntryPointsBesideEachOther, AudioThreadInputsBesideEveryMessageThreadChange)
{
    constexpr int blockSize = 256;
    constexpr int rounds = 120;
    const juce::String stateA = session("Factory", "Bright",
                                        {{"kit", 1.0, -1},
                                         {"volume", 1.0, volumeController},
                                         {"filter", 0.25, movingController},
                                         {"reverb", 0.5, -1}});
    const juce::String stateB = session(
        "Factory", "Dark", {{"kit", 0.25, -1}, {"volume", 1.0, volumeController}, {"swing", 0.75, -1}});
    // The editor is open: learns the audio thread completes are told to it.
    std::vector<int> learned;
    processor->getMidiLearnManager().setMidiLearnedCallback([&](int k) { learned.push_back(k); });

    processor->setNonRealtime(false);
    processor->prepareToPlay(48000.0, blockSize);
    // Looked up here: a lookup by name makes a string.
    DSPParameter& reverb = host("reverb");
    DSPParameter& swing = host("swing");
    std::atomic<int> blocksDone{0};
    std::atomic<bool> messageDone{false};
    int allocations = 0, locks = 0;
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize(4096);
            // Four quiet blocks after the message thread is done let whatever waited in the
            // engine's queue reach it; the very last block carries a program change.
            int quiet = 0;
            for (int64_t block = 0; quiet < 5; ++block)
            {
                const bool last = quiet == 4;
                if (messageDone.load(std::memory_order_acquire))
                    ++quiet;
                const int64_t first = block * blockSize;
                midi.clear();
                if (quiet == 0)
                {
                    events(midi, first, blockSize, 3 * blockSize + 17);
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, movingController,
                                                                     static_cast<int>(block % 128)),
                                  static_cast<int>(block % blockSize));
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, learnController, 64), blockSize / 2);
                }
                else if (last)
                    midi.addEvent(juce::MidiMessage::programChange(1, 4), 10);
                buffer.clear();
                {
                    AllocationScope scope;
                    // Host automation, set as a VST3 host's points are, before the block.
                    if (quiet == 0)
                    {
                        reverb.setValue(static_cast<float>(block % 10) / 10.0f);
                        swing.setValue(static_cast<float>(block % 7) / 7.0f);
                    }
                    processor->processBlock(buffer, midi);
                    allocations += scope.count();
                    locks += scope.locks();
                }
                blocksDone.fetch_add(1, std::memory_order_release);
            }
        });

    auto& learn = processor->getMidiLearnManager();
    auto* loud = library->find("Factory", "Kits", "Loud");
    ASSERT_NE(loud, nullptr);
    for (int round = 0; round < rounds; ++round)
    {
        const int seen = blocksDone.load(std::memory_order_acquire);
        while (blocksDone.load(std::memory_order_acquire) == seen)
            std::this_thread::yield();
        switch (round % 6)
        {
        case 0:
            restore(round % 12 == 0 ? stateA : stateB);
            break;
        case 1:
            presets().loadProgram(loud);
            break;
        case 2:
            learn.assign(key(round % 12 == 2 ? "filter" : "swing"), movingController);
            learn.assign(key("reverb"), MidiLearnManager::armLearning);
            break;
        case 3:
        {
            juce::MemoryBlock taken;
            processor->getStateInformation(taken);
            EXPECT_GT(taken.getSize(), 0u);
            learn.assign(key("filter"), MidiLearnManager::noController);
            // The host prepares again while it renders (a block under way ends first).
            if (round % 24 == 3)
                processor->prepareToPlay(48000.0, blockSize);
            break;
        }
        case 4:
            // The reports' timer: the program change applied, the learns completed, the values
            // the host is to learn.
            processor->handleAsyncUpdate();
            learn.deliverLearnedNotifications();
            processor->reportPlayedValuesToHost(false);
            processor->getChangeSet();
            break;
        default:
            if (round % 30 == 5)
                presets().saveUserProgram("Kits", "Mine", "me");
            else
                presets().refreshProgramChanges();
            break;
        }
    }
    messageDone.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);

    // The last session comes in after the last program change was applied and before the
    // message thread took it: the session's preset is the one that stays current, with the
    // session's values and bindings.
    restore(session(
        "User", "Mine",
        {{"kit", 0.5, -1}, {"volume", 1.0, volumeController}, {"filter", 0.75, -1}, {"reverb", 0.25, 30}}));
    processor->handleAsyncUpdate();
    const auto* current = presets().getCurrentProgram();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->name, "Mine");
    EXPECT_FALSE(presets().isProgramEdited());
    // The engine plays them (this thread renders now).
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer none;
        for (int i = 0; i < 4; ++i)
            processor->processBlock(buffer, none);
    }
    EXPECT_EQ(host("kit").getValue(), 0.5f);
    EXPECT_EQ(host("filter").getValue(), 0.75f);
    EXPECT_EQ(host("reverb").getValue(), 0.25f);
    EXPECT_EQ(learn.getAssignedParam(volumeController, false), key("volume"));
    EXPECT_EQ(learn.getAssignedParam(30, false), key("reverb"));
    EXPECT_EQ(learn.getAssignedParam(movingController, false), -1);
    EXPECT_EQ(learn.getAssignedParam(learnController, false), -1);
    EXPECT_EQ(learn.getAssignedCC(key("filter")), -1);
    learn.setMidiLearnedCallback({});
}

// A host that restores its sessions and loads presets on a thread of its own, beside the message
// thread's report ticks (a program change taken makes its preset current), the editor's reads of
// the current preset and the host saving its session there: each side takes its turn after the
// other's, many rounds, and the record of the current preset is read whole on either (a race
// ThreadSanitizer reports otherwise, and a freed name the editor copies). At the end the current
// preset is what the host thread made it last, and the session saved names it.
TEST_F(EntryPointsBesideEachOther, CurrentPresetBesideAStateGoingInOnAHostThread)
{
    constexpr int rounds = 300;
    const juce::String known = session("Factory", "Bright", {{"kit", 1.0, -1}});
    const juce::String unknown = session("User", "Lost", {{"kit", 0.25, -1}});
    auto* dark = library->find("Factory", "Kits", "Dark");
    ASSERT_NE(dark, nullptr);
    // A preset is current from the start: the first round's reads may come before the host
    // thread's first state goes in.
    presets().loadProgram(dark);
    std::atomic<int> hostRounds{0}, messageRounds{0};
    const auto waitFor = [](const std::atomic<int>& count, int atLeast)
    {
        while (count.load(std::memory_order_acquire) < atLeast)
            std::this_thread::yield();
    };
    std::thread hostThread(
        [&]
        {
            for (int round = 0; round < rounds; ++round)
            {
                waitFor(messageRounds, round);
                switch (round % 3)
                {
                case 0:
                    restore(known);
                    break;
                case 1:
                    restore(unknown);
                    break;
                default:
                    presets().loadProgram(dark);
                    break;
                }
                hostRounds.fetch_add(1, std::memory_order_release);
            }
        });
    int named = 0;
    for (int round = 0; round < rounds; ++round)
    {
        waitFor(hostRounds, round);
        // The report tick takes a program change the audio thread applied (this thread stands
        // in for it; beside a state going in it applies nothing).
        presets().applyProgramChange(round % 2 == 0 ? 3 : 4);
        processor->handleAsyncUpdate();
        processor->reportPlayedValuesToHost(false);
        // The editor's text (one record, read whole) and the host's save.
        const auto current = presets().getCurrentProgramRecord();
        if ((current.program != nullptr && current.saved.name == current.program->name) ||
            (current.program == nullptr && current.unknownName == "Lost"))
            ++named;
        juce::MemoryBlock taken;
        processor->getStateInformation(taken);
        EXPECT_GT(taken.getSize(), 0u);
        messageRounds.fetch_add(1, std::memory_order_release);
    }
    hostThread.join();
    EXPECT_EQ(named, rounds) << "a preset is current, or one the library lacks is named, throughout";

    std::thread([&] { restore(unknown); }).join();
    processor->handleAsyncUpdate();
    EXPECT_EQ(presets().getCurrentProgram(), nullptr);
    EXPECT_EQ(presets().getUnknownProgramName(), "Lost");
    std::thread([&] { presets().loadProgram(dark); }).join();
    processor->handleAsyncUpdate();
    EXPECT_EQ(presets().getCurrentProgram(), dark);
    EXPECT_EQ(presets().getUnknownProgramName(), "");
    juce::MemoryBlock saved;
    std::thread([&] { processor->getStateInformation(saved); }).join();
    const auto document = juce::JSON::parse(saved.toString());
    EXPECT_EQ(document["general_program_information"]["name"].toString(), "Dark");
    EXPECT_EQ(document["general_program_information"]["bank"].toString(), "Factory");
}

// Two threads (a host's automation and the editor, say) set one parameter at the same moment,
// each its own value, round after round, while a block renders between rounds: after each the
// plug-in's own copy (the value stored, its text, the host's reading, the session saved) is the
// value the engine plays, which keeps the later of the two by its generation; a continuous and a
// stepped parameter.
TEST_F(EntryPointsBesideEachOther, TwoValuesSetAtOnceLeaveTheStoredCopyOnTheOneThatPlays)
{
    constexpr int blockSize = 64;
    constexpr int rounds = 1500;
    processor->setNonRealtime(false);
    processor->prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer none;
    // The value each thread sets in a round: two different values that play as themselves.
    struct Case
    {
        const char* key;
        float (*value)(int thread, int round);
    };
    const Case cases[] = {
        {"reverb",
         [](int thread, int round) { return static_cast<float>((round * 7 + thread * 3) % 20) / 20.0f; }},
        {"kit", [](int thread, int) { return thread == 0 ? 0.0f : 1.0f; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        DSPParameter& parameter = host(c.key);
        std::atomic<int> go{-1}, done{0};
        std::vector<std::thread> setters;
        for (int t = 0; t < 2; ++t)
            setters.emplace_back(
                [&, t]
                {
                    for (int round = 0; round < rounds; ++round)
                    {
                        while (go.load(std::memory_order_acquire) < round)
                            std::this_thread::yield();
                        parameter.setValue(c.value(t, round));
                        done.fetch_add(1, std::memory_order_acq_rel);
                    }
                });
        int apart = 0, textApart = 0;
        for (int round = 0; round < rounds; ++round)
        {
            go.store(round, std::memory_order_release);
            while (done.load(std::memory_order_acquire) < 2 * (round + 1))
                std::this_thread::yield();
            // What waited for the render lock goes in.
            processor->processBlock(buffer, none);
            if (parameter.getStoredValue() != parameter.getValue())
                ++apart;
            if (parameter.getText() != parameter.getText(parameter.getValue()))
                ++textApart;
        }
        for (auto& setter : setters)
            setter.join();
        EXPECT_EQ(apart, 0) << "rounds whose stored value is not the one that plays";
        EXPECT_EQ(textApart, 0) << "rounds whose text is not the one of the value that plays";
        // The session saved holds the value that plays.
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        const auto document = juce::JSON::parse(saved.toString());
        bool found = false;
        for (const auto& setting : *document["dsp_settings"].getArray())
            if (setting["key"].toString() == c.key)
            {
                found = true;
                EXPECT_EQ(static_cast<float>(static_cast<double>(setting["value"])), parameter.getValue());
            }
        EXPECT_TRUE(found);
    }
}

// What the message thread does beside an offline bounce, none of which changes what plays: it
// reads the state (as a host saving its project, the editor's tick and the host reports do),
// binds controllers the bounce never sends, runs the reports' timer and reads the program
// changes' presets again, restores a session of the values that play, loads a preset of them,
// saves one.
enum class Beside
{
    nothing,
    reads,
    bindings,
    ticks,
    session,
    preset,
    save,
};

const char* nameOf(Beside kind)
{
    switch (kind)
    {
    case Beside::nothing:
        return "nothing";
    case Beside::reads:
        return "state reads";
    case Beside::bindings:
        return "controller bindings";
    case Beside::ticks:
        return "the reports' timer";
    case Beside::session:
        return "session restores";
    case Beside::preset:
        return "preset loads";
    case Beside::save:
        return "preset saves";
    }
    return "?";
}

class OfflineBounceBeside : public EntryPointsBesideEachOther
{
protected:
    static constexpr int64_t frames = 3 * noteEvery + 900;

    // The bounce's left and right, frame by frame: host blocks of hostBlock frames, the events of
    // events() (program changes every 5000 frames, or none), rendered offline on an audio thread
    // of its own while this thread makes one change of the kind after every block it renders.
    std::vector<float> bounce(int hostBlock, bool programChanges, Beside kind)
    {
        processor->setStateInformation(start.getData(), static_cast<int>(start.getSize()));
        drainMessages();
        processor->setNonRealtime(true);
        // The restored values settle in silent blocks (a kit's script answers a change of kit as
        // it renders); the bounce itself starts afresh.
        {
            processor->prepareToPlay(48000.0, 512);
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer none;
            for (int i = 0; i < 8; ++i)
                processor->processBlock(buffer, none);
        }
        processor->prepareToPlay(48000.0, hostBlock);
        std::vector<float> out;
        out.reserve(static_cast<size_t>(2 * (frames + hostBlock)));
        std::atomic<int> blocksDone{0};
        std::atomic<bool> audioDone{false};
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, hostBlock);
                juce::MidiBuffer midi;
                midi.ensureSize(4096);
                for (int64_t first = 0; first < frames; first += hostBlock)
                {
                    midi.clear();
                    events(midi, first, hostBlock, programChanges ? 5000 : 0);
                    buffer.clear();
                    processor->processBlock(buffer, midi);
                    for (int f = 0; f < hostBlock; ++f)
                    {
                        out.push_back(buffer.getReadPointer(0)[f]);
                        out.push_back(buffer.getReadPointer(1)[f]);
                    }
                    blocksDone.fetch_add(1, std::memory_order_release);
                }
                audioDone.store(true, std::memory_order_release);
            });

        auto& learn = processor->getMidiLearnManager();
        auto* loud = library->find("Factory", "Kits", "Loud");
        const juce::String sameSession = session("Factory", "Loud", {{"volume", 1.0, volumeController}});
        for (int round = 0; !audioDone.load(std::memory_order_acquire); ++round)
        {
            const int seen = blocksDone.load(std::memory_order_acquire);
            while (blocksDone.load(std::memory_order_acquire) == seen &&
                   !audioDone.load(std::memory_order_acquire))
                std::this_thread::yield();
            switch (kind)
            {
            case Beside::nothing:
                break;
            case Beside::reads:
            {
                juce::MemoryBlock taken;
                processor->getStateInformation(taken);
                processor->getChangeSet();
                processor->reportPlayedValuesToHost(false);
                break;
            }
            case Beside::bindings:
                learn.assign(key(round % 2 == 0 ? "filter" : "swing"), 50 + round % 3);
                learn.assign(key("filter"), MidiLearnManager::noController);
                learn.assign(key("volume"), volumeController);
                break;
            case Beside::ticks:
                processor->handleAsyncUpdate();
                presets().refreshProgramChanges();
                if (round % 4 == 0)
                    presets().prepareProgramChanges();
                break;
            case Beside::session:
                restore(sameSession);
                break;
            case Beside::preset:
                presets().loadProgram(loud);
                break;
            case Beside::save:
                if (round % 8 == 0)
                    presets().saveUserProgram("Kits", "Mine", "me");
                break;
            }
        }
        audio.join();
        return out;
    }
};

TEST_F(OfflineBounceBeside, ChangesThatLeaveTheSoundAloneLeaveTheBounceAsItIs)
{
    float peak = 0.0f;
    for (const int hostBlock : {512, 100, 37})
    {
        std::vector<float> withoutProgramChanges;
        for (const bool programChanges : {false, true})
        {
            const auto plain = bounce(hostBlock, programChanges, Beside::nothing);
            for (const float x : plain)
                peak = std::max(peak, std::abs(x));
            // The program changes play: the kit changes.
            if (programChanges)
                EXPECT_NE(plain, withoutProgramChanges);
            else
                withoutProgramChanges = plain;
            for (const Beside kind : {Beside::reads, Beside::bindings, Beside::ticks, Beside::session,
                                      Beside::preset, Beside::save})
            {
                SCOPED_TRACE(testing::Message()
                             << "host blocks of " << hostBlock << (programChanges ? ", program changes" : "")
                             << ", beside " << nameOf(kind));
                const auto beside = bounce(hostBlock, programChanges, kind);
                ASSERT_EQ(beside.size(), plain.size());
                int64_t first = -1;
                for (size_t i = 0; i < plain.size() && first < 0; ++i)
                    if (plain[i] != beside[i])
                        first = static_cast<int64_t>(i / 2);
                EXPECT_EQ(first, -1) << "the first frame that differs";
            }
        }
    }
    EXPECT_GT(peak, 0.01f) << "the kit sounds";
}
} // namespace

#endif
