// Editors over the product's script on the product's processor with the demo content: opened and
// closed again and again while the processor renders notes and learned controllers on an audio
// thread of its own, and knobs that reset to where the content's script starts them.
#include "ContentLocation.h"
#include "ControlTests.h"
#include "JSKnob.h"
#include "JSSlider.h"
#include "PluginProcessorVE.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace controltest;

#ifdef TROMLEK_DEMO_DIR

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// The first control of a type bound to the key.
template <typename Control> Control* boundTo(const PluginEditorBase& editor, const juce::String& key)
{
    for (const auto& [index, record] : editor.getBoundControls())
        if (record.paramKey == key)
            if (auto* control = dynamic_cast<Control*>(record.control))
                return control;
    return nullptr;
}
} // namespace

// The product's processor on the demo content, with settings and presets of its own.
struct DemoProcessor
{
    plugintest::TemporaryFolder home;
    plugintest::ScopedEnvironment config{"XDG_CONFIG_HOME", (home / "config").getFullPathName().toRawUTF8()};
    plugintest::ScopedEnvironment data{"XDG_DATA_HOME", (home / "data").getFullPathName().toRawUTF8()};
    std::unique_ptr<juce::AudioProcessor> plugin;
    PluginProcessorVE* processor = nullptr;

    DemoProcessor()
    {
        (home / "config").createDirectory();
        (home / "data").createDirectory();
        ContentLocation::updateContentPath(true, juce::String(TROMLEK_DEMO_DIR) + "/demo.blob");
        plugin.reset(createPluginFilter());
        processor = dynamic_cast<PluginProcessorVE*>(plugin.get());
    }
};

TEST(DemoEditor, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    DemoProcessor demo;
    auto* processor = demo.processor;
    ASSERT_NE(processor, nullptr);
    ASSERT_TRUE(processor->hasInstrument());
    processor->prepareToPlay(44100.0, 256);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            for (int block = 0; running.load(); ++block)
            {
                midi.clear();
                if (block % 8 == 0)
                    midi.addEvent(
                        juce::MidiMessage::noteOn(1, 36 + block / 8 % 16, static_cast<juce::uint8>(100)), 0);
                if (block % 8 == 4)
                    midi.addEvent(juce::MidiMessage::noteOff(1, 36 + block / 8 % 16), 10);
                // A controller the defaults bind, now and then.
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, block % 128), 20);
                buffer.clear();
                processor->processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });

    // Each editor, built as the host would open the window: ticked, handled and painted, then
    // closed while the audio thread goes on.
    for (int round = 0; round < 12; ++round)
    {
        {
            uitest::FixtureEditor editor(*processor, {});
            ASSERT_EQ(editor.getWidth(), 1096);
            ASSERT_FALSE(editor.getBoundControls().empty());
            editor.timerCallback();
            if (auto* knob = boundTo<JSKnob>(editor, "reverb"))
            {
                press(*knob, 28, 36);
                dragTo(*knob, 28, 36, 28, 36 - static_cast<float>(round));
                release(*knob, 28, 36 - static_cast<float>(round));
            }
            if (auto* pitch = boundTo<JSSlider>(editor, "pitchwheel"))
            {
                press(*pitch, 150, 12);
                release(*pitch, 150, 12);
            }
            editor.timerCallback();
            picture(editor, round % 2 == 0 ? 1.0f : 2.0f);
            uitest::drainMessages();
            editor.timerCallback();
        }
        uitest::drainMessages();
    }
    const int before = blocks.load();
    // A few blocks after the last editor, and the whole count even where load held the audio
    // thread back meanwhile.
    while (blocks.load() < std::max(before + 4, 13))
        std::this_thread::yield();
    running = false;
    audio.join();
    EXPECT_GT(blocks.load(), 12);
    processor->releaseResources();
}

TEST(DemoEditor, AltClickPutsABipolarTuneKnobBackToWhereTheContentStartsIt)
{
    DemoProcessor demo;
    ASSERT_NE(demo.processor, nullptr);
    uitest::FixtureEditor editor(*demo.processor, {});
    auto* knob = boundTo<JSKnob>(editor, "tune1");
    ASSERT_NE(knob, nullptr);
    auto* tune = demo.processor->getDSPParameter(demo.processor->getParameterIndex("tune1"));
    ASSERT_LT(tune->getMinValue(), tune->getInitValue());
    // Away from its start, then back with alt held.
    press(*knob, 28, 36);
    dragTo(*knob, 28, 36, 28, 60);
    release(*knob, 28, 60);
    ASSERT_NE(tune->currentUIValue(), tune->getInitValue());
    press(*knob, 28, 36, left | alt);
    release(*knob, 28, 36, left | alt);
    EXPECT_FLOAT_EQ(tune->currentUIValue(), tune->getInitValue());
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(knob->getValue(), tune->getInitValue());
}
#endif
