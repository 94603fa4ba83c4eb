// The product's processor on the generated demo content, as a host sees it: parameters named
// and identified by their keys, of honest kinds, resetting to what the script starts them at.
#include "ContentLocation.h"
#include "DSPParameter.h"
#include "PluginProcessorVE.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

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
        config = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("tromlek-demo-" + juce::Uuid().toString());
        ASSERT_TRUE(config.createDirectory());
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

    juce::AudioProcessorParameter& host(const char* key)
    {
        const int index = processor->getParameterIndex(key);
        EXPECT_GE(index, 0) << key;
        return *processor->getDSPParameter(index);
    }
};

// What a host's wrapper learns of the parameters: the last value told for each host index.
struct HostView final : juce::AudioProcessorListener
{
    std::map<int, float> told;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        told[index] = value;
    }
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

// A host that sets a menu or switch between two steps hears the nearer step, and is told it: the
// parameter keeps, stores and reports that step.
TEST_F(DemoProcessorTest, ADiscreteParameterKeepsAndReportsTheStepItPlays)
{
    HostView view;
    plugin->addListener(&view);
    int discrete = 0;
    for (auto* parameter : plugin->getParameters())
    {
        if (!parameter->isDiscrete())
            continue;
        ++discrete;
        const auto* dsp = dynamic_cast<const DSPParameter*>(parameter);
        const int last = parameter->getNumSteps() - 1;
        for (int i = 0; i < last; ++i)
            for (const float between : {0.3894f, 0.61f})
            {
                const float given = (static_cast<float>(i) + between) / static_cast<float>(last);
                const float step = static_cast<float>(between < 0.5f ? i : i + 1) / static_cast<float>(last);
                // As a host's wrapper passes a value on.
                parameter->setValueNotifyingHost(given);
                EXPECT_FLOAT_EQ(parameter->getValue(), step) << parameter->getName(100) << " " << given;
                EXPECT_FLOAT_EQ(dsp->getStoredValue(), step) << parameter->getName(100) << " " << given;
                // The host was told what it gave; within a tick of the message thread's timer it
                // is told the step.
                const int index = parameter->getParameterIndex();
                EXPECT_TRUE(plugintest::runMessagesUntil([&] { return view.told.at(index) == step; }))
                    << parameter->getName(100) << " " << given << " told " << view.told.at(index);
            }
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

#endif
