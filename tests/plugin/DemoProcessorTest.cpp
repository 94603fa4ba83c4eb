// The product's processor on the generated demo content, as a host sees it: parameters named
// and identified by their keys, of honest kinds, resetting to what the script starts them at.
#include "ContentLocation.h"
#include "DSPParameter.h"
#include "PluginProcessorVE.h"
#include "PluginTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#ifdef TROMLEK_DEMO_DIR

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
class DemoProcessorTest : public testing::Test
{
protected:
    juce::File config;
    juce::String savedHome;
    bool hadHome = false;
    std::unique_ptr<juce::AudioProcessor> plugin;
    PluginProcessorVE* processor = nullptr;

    void SetUp() override
    {
        config = plugintest::newTemporaryFolder("tromlek-demo-");
        hadHome = std::getenv("XDG_CONFIG_HOME") != nullptr;
        savedHome = hadHome ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
        ContentLocation::updateContentPath(true, juce::String(TROMLEK_DEMO_DIR) + "/demo.blob");
        plugin.reset(createPluginFilter());
        processor = dynamic_cast<PluginProcessorVE*>(plugin.get());
        ASSERT_NE(processor, nullptr);
        ASSERT_TRUE(processor->hasInstrument());
    }

    void TearDown() override
    {
        plugin.reset();
        if (hadHome)
            setenv("XDG_CONFIG_HOME", savedHome.toRawUTF8(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        config.deleteRecursively();
    }

    // Plays blocks on an audio thread of its own while the message thread runs the processor's
    // host reports and, with the editor open, the editor's tick taking the change set. Each block
    // the host sets every parameter first, as JUCE's VST3 and LV2 wrappers do ahead of
    // processBlock (setValueNotifyingHost: the parameter's setValue, then JUCE's listeners).
    // Counts the allocations and locks of our part, setValue and processBlock. With learned
    // controllers, every controller bound to a parameter moves in every block too.
    struct Counted
    {
        int allocations = 0, locks = 0;
    };
    Counted automate(const std::function<float(int block, const juce::AudioProcessorParameter&)>& valueAt,
                     bool editorOpen, int blocks = 200, bool learnedControllers = false)
    {
        processor->prepareToPlay(48000.0, 512);
        juce::MidiBuffer controllers[2];
        if (learnedControllers)
            for (const auto& [key, controller] : processor->getMidiLearnManager().getAllAssignments())
                for (int i = 0; i < 2 && key >= 0; ++i)
                    controllers[i].addEvent(
                        juce::MidiMessage::controllerEvent(1, controller, i == 0 ? 10 : 120), key % 512);
        Counted counted;
        std::atomic<bool> done{false};
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, 512);
                juce::MidiBuffer none;
                const auto& parameters = plugin->getParameters();
                for (int block = 0; block < blocks; ++block)
                {
                    {
                        AllocationScope scope;
                        for (auto* parameter : parameters)
                            parameter->setValue(valueAt(block, *parameter));
                        plugin->processBlock(buffer, learnedControllers ? controllers[block % 2] : none);
                        counted.allocations += scope.count();
                        counted.locks += scope.locks();
                    }
                    for (auto* parameter : parameters)
                        parameter->sendValueChangedMessageToListeners(parameter->getValue());
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                done = true;
            });
        while (!done)
        {
            if (editorOpen)
                (void)processor->getChangeSet();
            processor->reportPlayedValuesToHost();
            plugintest::drainMessages();
            juce::Thread::sleep(1);
        }
        audio.join();
        return counted;
    }

    juce::AudioProcessorParameter& host(const char* key)
    {
        const int index = processor->getParameterIndex(key);
        EXPECT_GE(index, 0) << key;
        return *processor->getDSPParameter(index);
    }
};

// What a host's wrapper learns of the parameters: the last value told for each host index, how
// often each was told, and the gestures around it (told only on the message thread).
struct HostView final : juce::AudioProcessorListener
{
    std::map<int, float> told;
    std::map<int, int> times;
    std::map<int, int> gestures;
    int open = 0;
    bool toldOutsideGesture = false;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        if (!juce::MessageManager::existsAndIsCurrentThread())
            return;
        told[index] = value;
        ++times[index];
        toldOutsideGesture = toldOutsideGesture || open == 0;
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        ++gestures[index];
        ++open;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { --open; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST_F(DemoProcessorTest, HostsSeeEveryParameterUnderItsKeyWithAReadableName)
{
    const auto& parameters = plugin->getParameters();
    EXPECT_EQ(parameters.size(), 94) << "the script-only queued phrase and solo states stay hidden";
    for (auto* parameter : parameters)
    {
        const auto* dsp = dynamic_cast<const DSPParameter*>(parameter);
        ASSERT_NE(dsp, nullptr);
        EXPECT_EQ(dsp->paramID, dsp->getKey());
        EXPECT_NE(dsp->getName(1024), dsp->getKey()) << "a name of its own";
    }
    const std::pair<const char*, const char*> names[] = {
        {"kit", "Kit"},          {"character", "Character"}, {"characteramount", "Character Amount"},
        {"volume1", "Volume 1"}, {"tune16", "Tune 16"},      {"solo3", "Solo 3"},
    };
    for (const auto& [key, name] : names)
        EXPECT_EQ(host(key).getName(1024), name);
    EXPECT_EQ(host("volume1").getText(0.5f, 0), "50.0 %");
    EXPECT_EQ(host("tune1").getText(1.0f, 0), "12.00 semi");
    EXPECT_EQ(host("special").getText(0.0f, 0), "-6 semi");
}

TEST_F(DemoProcessorTest, MenusAndSwitchesAreDiscreteAndResetToTheirStartingValues)
{
    auto& speed = host("speed");
    EXPECT_TRUE(speed.isDiscrete());
    EXPECT_FALSE(speed.isBoolean());
    EXPECT_EQ(speed.getNumSteps(), 3);
    EXPECT_EQ(speed.getAllValueStrings(), (juce::StringArray{"Half", "Normal", "Double"}));
    EXPECT_EQ(speed.getText(speed.getDefaultValue(), 0), "Normal");

    auto& latch = host("latch");
    EXPECT_TRUE(latch.isBoolean());
    EXPECT_EQ(latch.getText(latch.getDefaultValue(), 0), "Off");
    EXPECT_TRUE(host("mute9").isBoolean());

    for (const char* continuous : {"volume", "characteramount", "tune4", "swing"})
        EXPECT_FALSE(host(continuous).isDiscrete()) << continuous;
    EXPECT_EQ(host("volume").getText(host("volume").getDefaultValue(), 0), "63.0 %");
    EXPECT_EQ(host("decay2").getText(host("decay2").getDefaultValue(), 0), "100.0 %");

    // A host's reset is what a fresh instance starts with.
    speed.setValueNotifyingHost(0.0f);
    EXPECT_EQ(speed.getCurrentValueAsText(), "Half");
    speed.setValueNotifyingHost(speed.getDefaultValue());
    EXPECT_EQ(speed.getCurrentValueAsText(), "Normal");
}

TEST_F(DemoProcessorTest, NoValueTextIsMinusZero)
{
    for (auto* parameter : plugin->getParameters())
        for (int i = 0; i <= 2000; ++i)
        {
            const auto text = parameter->getText(static_cast<float>(i) / 2000.0f, 0);
            ASSERT_FALSE(text.startsWith("-0") && !text.containsAnyOf("123456789"))
                << parameter->getName(100) << ": " << text;
        }
}

// A host that lets the user type a value types what it was shown: that text, with or without its
// unit, is a value in the unit shown and comes back as the same text, for every parameter.
TEST_F(DemoProcessorTest, ATextTypedBackShowsTheSameText)
{
    const float values[] = {0.0f, 0.013f, 0.25f, 0.4999f, 0.5f, 0.62f, 0.7731f, 0.999f, 1.0f};
    for (auto* parameter : plugin->getParameters())
    {
        std::vector<float> tried(std::begin(values), std::end(values));
        if (parameter->isDiscrete())
            for (int i = 0; i < parameter->getNumSteps(); ++i)
                tried.push_back(static_cast<float>(i) / static_cast<float>(parameter->getNumSteps() - 1));
        for (const float v : tried)
        {
            const auto shown = parameter->getText(v, 0);
            EXPECT_EQ(parameter->getText(parameter->getValueForText(shown), 0), shown)
                << parameter->getName(100) << " at " << v;
            const auto number = shown.upToLastOccurrenceOf(" ", false, false);
            if (number.isNotEmpty() && !parameter->isDiscrete())
            {
                EXPECT_EQ(parameter->getText(parameter->getValueForText(number), 0), shown)
                    << parameter->getName(100) << " at " << v << " without the unit";
            }
        }
    }

    // What users typed into hosts, and where it must land.
    struct Typed
    {
        const char* key;
        const char* text;
        const char* shows;
    };
    const Typed typed[] = {
        {"special", "0 semi", "0 semi"},
        {"special", "1 semi", "1 semi"},
        {"special", "1", "1 semi"},
        {"tune1", "0.00 semi", "0.00 semi"},
        {"tune1", "0.48 semi", "0.48 semi"},
        {"tune1", "-0.48", "-0.48 semi"},
        {"filter", "0 %", "0 %"},
        {"filter", "1 %", "1 %"},
        {"volume1", "0.5", "0.5 %"},
        {"kit", "Electro", "Electro"},
        {"special", "99 semi", "6 semi"},
        {"special", "loud", "-6 semi"},
    };
    for (const auto& t : typed)
    {
        auto& parameter = host(t.key);
        parameter.setValueNotifyingHost(0.0f);
        EXPECT_EQ(parameter.getText(parameter.getValueForText(t.text), 0), t.shows) << t.key << " " << t.text;
    }
}

// A host that sets a menu or switch between two steps hears the nearer step, and is never told
// it: the parameter keeps, stores and plays that step, while the host keeps what it gave (a host
// writing automation would record an answer as the user's own edit over its lane).
TEST_F(DemoProcessorTest, ADiscreteParameterKeepsTheStepItPlaysAndLeavesTheHostItsValue)
{
    HostView view;
    plugin->addListener(&view);
    int discrete = 0;
    std::map<int, float> given;
    std::map<int, int> sets;
    for (auto* parameter : plugin->getParameters())
    {
        if (!parameter->isDiscrete())
            continue;
        ++discrete;
        const auto* dsp = dynamic_cast<const DSPParameter*>(parameter);
        const int last = parameter->getNumSteps() - 1;
        const int index = parameter->getParameterIndex();
        for (int i = 0; i < last; ++i)
            for (const float between : {0.3894f, 0.61f})
            {
                const float value = (static_cast<float>(i) + between) / static_cast<float>(last);
                const float step = static_cast<float>(between < 0.5f ? i : i + 1) / static_cast<float>(last);
                // As a host's wrapper passes a value on.
                parameter->setValueNotifyingHost(value);
                given[index] = value;
                ++sets[index];
                EXPECT_FLOAT_EQ(parameter->getValue(), step) << parameter->getName(100) << " " << value;
                EXPECT_FLOAT_EQ(dsp->getStoredValue(), step) << parameter->getName(100) << " " << value;
                processor->reportPlayedValuesToHost();
                EXPECT_EQ(view.told.at(index), value) << parameter->getName(100) << " answered";
            }
    }
    // A few of the timer's ticks later the host still holds what it gave, told once per value.
    const auto until = juce::Time::getMillisecondCounter() + 4 * PluginProcessorBase::hostReportIntervalMs;
    plugintest::runMessagesUntil([&] { return juce::Time::getMillisecondCounter() > until; });
    for (const auto& [index, value] : given)
    {
        EXPECT_EQ(view.told.at(index), value) << plugin->getParameters()[index]->getName(100);
        EXPECT_EQ(view.times[index], sets[index]) << plugin->getParameters()[index]->getName(100);
    }
    EXPECT_GE(discrete, 35) << "menus and switches";

    // What the session keeps is the step too.
    auto& kit = host("kit");
    kit.setValueNotifyingHost(0.3894f);
    juce::MemoryBlock session;
    plugin->getStateInformation(session);
    const auto document = juce::JSON::parse(session.toString());
    bool found = false;
    for (const auto& setting : *document["dsp_settings"].getArray())
        if (setting["key"].toString() == "kit")
        {
            found = true;
            EXPECT_FLOAT_EQ(static_cast<float>(setting["value"]), kit.getValue());
            EXPECT_FLOAT_EQ(kit.getValue(),
                            std::round(0.3894f * (kit.getNumSteps() - 1)) / (kit.getNumSteps() - 1));
        }
    EXPECT_TRUE(found);
    plugin->removeListener(&view);
}

// After a host restores a session, its wrapper has been told the value that plays of every host
// parameter, whatever the host had set before (the LV2 wrapper passes these on to its host as
// the parameter messages it reads).
TEST_F(DemoProcessorTest, ARestoredSessionTellsTheHostEveryValueThatPlays)
{
    // The session of another instance, every host parameter moved.
    std::unique_ptr<juce::AudioProcessor> other(createPluginFilter());
    juce::Random random(35);
    for (auto* parameter : other->getParameters())
        parameter->setValueNotifyingHost(random.nextFloat());
    juce::MemoryBlock session;
    other->getStateInformation(session);

    HostView view;
    plugin->addListener(&view);
    // The host moves everything itself before it restores, as a validator does.
    for (auto* parameter : plugin->getParameters())
        parameter->setValueNotifyingHost(random.nextFloat());
    view.told.clear();
    plugin->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    for (auto* parameter : plugin->getParameters())
    {
        const int index = parameter->getParameterIndex();
        EXPECT_EQ(parameter->getValue(), other->getParameters()[index]->getValue())
            << parameter->getName(100);
        ASSERT_EQ(view.told.count(index), 1u) << parameter->getName(100) << " was not told";
        EXPECT_EQ(view.told[index], parameter->getValue()) << parameter->getName(100);
    }

    // A document holding a value between a menu's steps: the host is told the step.
    auto document = juce::JSON::parse(session.toString());
    for (const auto& setting : *document["dsp_settings"].getArray())
        if (setting["key"].toString() == "kit")
        {
            setting.getDynamicObject()->setProperty("value", 0.3894);
            setting.getDynamicObject()->removeProperty("step");
        }
    const auto edited = juce::JSON::toString(document);
    view.told.clear();
    plugin->setStateInformation(edited.toRawUTF8(), static_cast<int>(edited.getNumBytesAsUTF8()));
    auto& kit = host("kit");
    const float last = static_cast<float>(kit.getNumSteps() - 1);
    EXPECT_FLOAT_EQ(kit.getValue(), std::round(0.3894f * last) / last);
    EXPECT_EQ(view.told.at(kit.getParameterIndex()), kit.getValue());
    plugin->removeListener(&view);
}

// Host automation of every parameter in every block, with and without the editor: nothing of
// ours on the audio thread allocates or takes a lock (the change set is a mark per parameter, the
// host reports a mark the message thread takes).
TEST_F(DemoProcessorTest, HostAutomationOfEveryParameterNeitherAllocatesNorLocks)
{
    juce::Random random(7);
    std::map<const juce::AudioProcessorParameter*, float> heldAt;
    for (auto* parameter : plugin->getParameters())
        heldAt[parameter] = random.nextFloat();
    struct Pattern
    {
        const char* name;
        std::function<float(int, const juce::AudioProcessorParameter&)> valueAt;
    };
    const Pattern patterns[] = {
        {"ramps",
         [](int block, const juce::AudioProcessorParameter&) { return static_cast<float>(block) / 199.0f; }},
        {"between steps",
         [](int block, const juce::AudioProcessorParameter& p)
         {
             const int last = std::max(1, std::min(p.getNumSteps(), 1000) - 1);
             return (static_cast<float>(block % last) + 0.3894f) / static_cast<float>(last);
         }},
        {"held", [&](int, const juce::AudioProcessorParameter& p) { return heldAt.at(&p); }},
    };
    for (const bool editorOpen : {false, true})
        for (const auto& pattern : patterns)
        {
            const auto counted = automate(pattern.valueAt, editorOpen);
            EXPECT_EQ(counted.allocations, 0) << pattern.name << (editorOpen ? ", editor open" : "");
            EXPECT_EQ(counted.locks, 0) << pattern.name << (editorOpen ? ", editor open" : "");
        }

    // Learned controllers set their parameters inside processBlock; the host hears of them from
    // the message thread.
    for (int key = 0; key < 12; ++key)
        processor->getMidiLearnManager().assign(key, 20 + key);
    HostView view;
    plugin->addListener(&view);
    const auto counted = automate(patterns[2].valueAt, true, 200, true);
    EXPECT_EQ(counted.allocations, 0) << "learned controllers";
    EXPECT_EQ(counted.locks, 0) << "learned controllers";
    plugintest::drainMessages();
    processor->reportPlayedValuesToHost();
    for (int key = 0; key < 12; ++key)
    {
        auto* parameter = processor->getDSPParameter(key);
        ASSERT_NE(parameter, nullptr);
        EXPECT_GE(view.times[parameter->getParameterIndex()], 1)
            << parameter->getName(100) << " on CC " << 20 + key;
    }
    EXPECT_FALSE(view.toldOutsideGesture);
    plugin->removeListener(&view);
}

// A host prepares the processor again before each bounce: the render after it is the first one
// sample for sample, in the characters that draw random values as in the others, also when the
// render before stopped with notes sounding. A bounce renders offline (streamed sample data is
// read as it is needed, not raced against a clock).
TEST_F(DemoProcessorTest, EachPrepareStartsTheSameRenderAgain)
{
    processor->setNonRealtime(true);
    host("characteramount").setValue(1.0f);
    auto render = [this](int64_t frames)
    {
        processor->prepareToPlay(48000.0, 512);
        std::vector<float> take;
        take.reserve(static_cast<size_t>(2 * frames));
        juce::AudioBuffer<float> buffer(2, 512);
        for (int64_t start = 0; start < frames; start += 512)
        {
            juce::MidiBuffer midi;
            // A kit key every 4,800 frames, held for 2,400.
            for (int f = 0; f < 512; ++f)
            {
                const int64_t at = start + f;
                const int key = 36 + static_cast<int>(at / 4800) % 16;
                if (at % 4800 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(100)), f);
                else if (at % 4800 == 2400)
                    midi.addEvent(juce::MidiMessage::noteOff(1, key), f);
            }
            buffer.clear();
            plugin->processBlock(buffer, midi);
            take.insert(take.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
            take.insert(take.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + 512);
        }
        return take;
    };
    auto& character = host("character");
    for (const char* name : {"Clean", "Lo-Fi", "Tape", "Noise"})
    {
        SCOPED_TRACE(name);
        character.setValue(character.getValueForText(name));
        ASSERT_EQ(character.getText(character.getValue(), 100).toStdString(), std::string(name));
        const std::vector<float> first = render(4 * 48000);
        float peak = 0.0f;
        for (const float x : first)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f) << "the notes play";
        (void)render(48000 + 100);
        const std::vector<float> again = render(4 * 48000);
        ASSERT_EQ(first.size(), again.size());
        size_t differ = 0, at = 0;
        for (size_t i = 0; i < first.size(); ++i)
            if (first[i] != again[i] && differ++ == 0)
                at = i;
        EXPECT_EQ(differ, 0u) << "first in block " << at / 1024;
    }
}

// The host's own automation is never answered, held between steps or ramping across them; a
// learned controller moving a menu through its steps tells the host once per step change, each in
// a gesture; a restore tells it every value that plays.
TEST_F(DemoProcessorTest, TheHostHearsOfStepsOnlyForChangesItDidNotMake)
{
    HostView view;
    plugin->addListener(&view);
    std::vector<juce::AudioProcessorParameter*> stepped;
    for (auto* parameter : plugin->getParameters())
        if (parameter->isDiscrete())
            stepped.push_back(parameter);
    ASSERT_GE(stepped.size(), 35u);

    // Held between the first two steps for a second of blocks, the ticks running, after the host
    // set either end itself; then a ramp from the top down across every step.
    const auto held = [](int, const juce::AudioProcessorParameter& p)
    { return 0.3894f / static_cast<float>(p.getNumSteps() - 1); };
    const auto ramp = [](int block, const juce::AudioProcessorParameter&)
    { return 1.0f - static_cast<float>(block / 2) / 149.0f; };
    struct Pattern
    {
        const char* name;
        float from;
        std::function<float(int, const juce::AudioProcessorParameter&)> valueAt;
        int blocks;
    };
    const Pattern patterns[] = {
        {"held between steps after 0", 0.0f, held, 100},
        {"held between steps after 1", 1.0f, held, 100},
        {"a ramp", 1.0f, ramp, 300},
    };
    for (const auto& pattern : patterns)
    {
        for (auto* parameter : stepped)
            parameter->setValueNotifyingHost(pattern.from);
        view.times.clear();
        view.gestures.clear();
        automate(pattern.valueAt, true, pattern.blocks);
        for (auto* parameter : stepped)
        {
            EXPECT_EQ(view.times[parameter->getParameterIndex()], 0)
                << parameter->getName(100) << ", " << pattern.name;
            EXPECT_EQ(view.gestures[parameter->getParameterIndex()], 0)
                << parameter->getName(100) << ", " << pattern.name;
        }
    }

    // A learned controller sweeps the kit menu up, each controller value twice, a tick after every
    // block.
    auto& kit = host("kit");
    const int kitIndex = kit.getParameterIndex();
    processor->getMidiLearnManager().assign(processor->getParameterIndex("kit"), 30);
    kit.setValueNotifyingHost(0.0f);
    view.times.clear();
    view.gestures.clear();
    view.toldOutsideGesture = false;
    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int value = 0; value < 256; ++value)
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 30, value / 2), 0);
        plugin->processBlock(buffer, midi);
        processor->reportPlayedValuesToHost();
    }
    EXPECT_EQ(kit.getValue(), 1.0f);
    EXPECT_EQ(view.times[kitIndex], kit.getNumSteps() - 1) << "once per step change";
    EXPECT_EQ(view.gestures[kitIndex], kit.getNumSteps() - 1);
    EXPECT_EQ(view.told[kitIndex], 1.0f);
    EXPECT_FALSE(view.toldOutsideGesture);

    // A restore tells every value, also those the host was told already.
    juce::MemoryBlock session;
    plugin->getStateInformation(session);
    view.times.clear();
    plugin->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    for (auto* parameter : plugin->getParameters())
        EXPECT_EQ(view.times[parameter->getParameterIndex()], 1) << parameter->getName(100) << " on restore";
    plugin->removeListener(&view);
}

// Every stepped parameter's text and the step it plays come from one rounding, also for a value
// at the exact middle between two steps and the floats either side of it (0.7 on the six
// characters lies just below 3.5 / 5: Lo-Fi, shown and played).
TEST_F(DemoProcessorTest, EveryStepsMidpointShowsTheStepItPlays)
{
    int checked = 0;
    for (auto* parameter : plugin->getParameters())
    {
        if (!parameter->isDiscrete())
            continue;
        const auto* dsp = dynamic_cast<const DSPParameter*>(parameter);
        const int last = parameter->getNumSteps() - 1;
        const auto names = parameter->getAllValueStrings();
        for (int step = 0; step < last; ++step)
        {
            const float middle = (static_cast<float>(step) + 0.5f) / static_cast<float>(last);
            for (const float v : {std::nextafter(middle, 0.0f), middle, std::nextafter(middle, 1.0f)})
            {
                const auto shown = parameter->getText(v, 0);
                parameter->setValue(v);
                const int played = DSPParameter::nearestStep(parameter->getValue(), last + 1);
                EXPECT_EQ(parameter->getText(parameter->getValue(), 0), shown)
                    << parameter->getName(100) << " at " << v;
                EXPECT_EQ(names[played], shown) << parameter->getName(100) << " at " << v;
                EXPECT_EQ(dsp->playedValue(v), parameter->getValue())
                    << parameter->getName(100) << " at " << v;
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 100);

    struct Case
    {
        const char* key;
        float value;
        const char* plays;
    };
    const Case cases[] = {
        {"character", 0.7f, "Lo-Fi"}, {"character", 0.9f, "Tape"}, {"character", 0.7000001f, "Tape"},
        {"kit", 0.375f, "Electro"},   {"speed", 0.25f, "Normal"},  {"speed", 0.2499999f, "Half"},
    };
    for (const auto& c : cases)
    {
        auto& parameter = host(c.key);
        parameter.setValue(c.value);
        EXPECT_EQ(parameter.getText(c.value, 0), c.plays) << c.key << " at " << c.value;
        EXPECT_EQ(parameter.getCurrentValueAsText(), c.plays) << c.key << " at " << c.value;
    }
}

// What users type into a host that asks the plug-in (VST3): a step's name in any case, and text
// that is no value, which keeps the value the parameter has.
TEST_F(DemoProcessorTest, TypedNamesMatchInAnyCaseAndTextThatIsNoValueKeepsTheValue)
{
    struct Typed
    {
        const char* key;
        float from;
        const char* text;
        const char* shows;
    };
    // No name shown: the text it showed before.
    const Typed typed[] = {
        {"kit", 0.0f, "lo-fi", "Lo-Fi"},         {"character", 0.0f, "tape", "Tape"},
        {"character", 0.0f, " NOISE ", "Noise"}, {"latch", 0.0f, "on", "On"},
        {"latch", 1.0f, "OFF", "Off"},           {"speed", 0.0f, "double", "Double"},
        {"volume", 0.2f, "abc", nullptr},        {"tune1", 0.75f, "-3,5", nullptr},
        {"kit", 0.5f, "lofi", nullptr},          {"special", 1.0f, "", nullptr},
    };
    for (const auto& t : typed)
    {
        auto& parameter = host(t.key);
        parameter.setValueNotifyingHost(t.from);
        const auto expected = t.shows != nullptr ? juce::String(t.shows) : parameter.getCurrentValueAsText();
        EXPECT_EQ(parameter.getText(parameter.getValueForText(t.text), 0), expected)
            << t.key << " \"" << t.text << "\"";
    }
}

#endif
