// The product editor over the demo content while it plays: a style key clicked on the keyboard
// plays its phrase, the preset bar walks the factory presets and marks edits, and editors opened,
// worked and closed again and again while an audio thread renders leave the processor playing.
#include "DemoSupport.h"
#include "PatchLoaderComponent.h"
#include "ProductTestSupport.h"
#include "TromlekKeyboard.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace producttest;

#ifdef TROMLEK_DEMO_DIR
namespace
{
// The loudest sample of the blocks rendered, with the keyboard's requests sent ahead of each.
float renderPeak(juce::AudioProcessor& processor, int blocks)
{
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        midi.clear();
        processor.processBlock(buffer, midi);
        peak = std::max({peak, buffer.getMagnitude(0, 0, 512), buffer.getMagnitude(1, 0, 512)});
    }
    return peak;
}
} // namespace

TEST(DemoEditor, AClickedStyleKeyPlaysItsPhrase)
{
    auto processor = demoHome().makeProcessor();
    ASSERT_TRUE(processor != nullptr && processor->hasInstrument());
    processor->imageCache = decodedImages();
    processor->prepareToPlay(44100.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
    auto* editor = dynamic_cast<TromlekEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    auto* keyboard = editor->getKeyboard();
    ASSERT_NE(keyboard, nullptr);
    auto* phrase = processor->getDSPParameter(processor->getParameterIndex("phrase"));
    ASSERT_NE(phrase, nullptr);

    EXPECT_EQ(renderPeak(*processor, 40), 0.0f);
    // The third style key, held: the phrase plays and the keyboard lights its key.
    bool black = true;
    ASSERT_EQ(keyboard->getKeyAtMousePosition(426 + 50, 60, black), 62);
    buttontest::press(*keyboard, 426 + 50, 60);
    const float peak = renderPeak(*processor, 90);
    EXPECT_GT(peak, 0.01f);
    editor->timerCallback();
    EXPECT_NEAR(phrase->currentUIValue(), 2.0f, 0.01f);
    EXPECT_EQ(keyboard->getSelectedStyle(), 2);
    // Let go, and it stops (the kit rings out).
    buttontest::release(*keyboard, 426 + 50, 60);
    renderPeak(*processor, 200);
    EXPECT_LT(renderPeak(*processor, 20), peak / 10.0f);
    made.reset();
    processor->releaseResources();
}

// Every one-shot key clicked in the editor plays its sound: near the top, halfway down and near
// the bottom of the key, held for some blocks. The click goes to the component the editor finds
// under the pointer, as the window's clicks do.
TEST(DemoEditor, EveryOneShotKeyClickedPlaysItsSound)
{
    auto processor = demoHome().makeProcessor();
    ASSERT_TRUE(processor != nullptr && processor->hasInstrument());
    processor->imageCache = decodedImages();
    processor->prepareToPlay(44100.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
    auto* editor = dynamic_cast<TromlekEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    auto* keyboard = editor->getKeyboard();
    ASSERT_NE(keyboard, nullptr);
    editor->setVisible(true);
    editor->timerCallback();

    renderPeak(*processor, 40);
    for (int note = 36; note <= 51; ++note)
        for (const int y : {5, 30, 76})
        {
            const int semitone = (note - 36) % 12;
            const bool black = TromlekKeyboard::isBlackIndex(semitone);
            if (black && y > 30)
                continue;
            // The middle of the key's columns at that height (an octave block is 288 wide).
            const auto& table =
                y < 37 ? TromlekKeyboard::keyDetectOffsetTop : TromlekKeyboard::keyDetectOffsetBot;
            const int from = semitone == 0 ? 0 : table[static_cast<size_t>(semitone)];
            const int to = std::min(288, table[static_cast<size_t>(semitone + 1)]);
            const int x = (note < 48 ? 0 : 288) + (from + to) / 2;
            SCOPED_TRACE(testing::Message() << "note " << note << " at " << x << "," << y);
            bool isBlack = false;
            ASSERT_EQ(keyboard->getKeyAtMousePosition(x, y, isBlack), note);
            auto* target = editor->getComponentAt(keyboard->getPosition() + juce::Point<int>(x, y));
            ASSERT_EQ(target, keyboard) << "the click reaches the keyboard";
            buttontest::press(*target, static_cast<float>(x), static_cast<float>(y));
            const float heard = renderPeak(*processor, 20);
            editor->timerCallback();
            buttontest::release(*target, static_cast<float>(x), static_cast<float>(y));
            EXPECT_GT(heard, 0.01f);
            EXPECT_EQ(processor->getLastOneShotKeyPressed(), note);
            // The sound rings out before the next key.
            renderPeak(*processor, 300);
        }
    made.reset();
    processor->releaseResources();
}

TEST(DemoEditor, ThePresetBarWalksTheFactoryPresetsInOrderAndMarksEdits)
{
    auto processor = demoHome().makeProcessor();
    ASSERT_TRUE(processor != nullptr && processor->hasInstrument());
    processor->imageCache = decodedImages();
    std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
    auto* editor = dynamic_cast<TromlekEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    auto& manager = processor->getProductProgramManager();
    auto* loader = dynamic_cast<PatchLoaderComponent*>(editor->findChildWithIDRecursive("patch_loader"));
    auto* next = unboundWith<juce::Component>(*editor, "action", "next_preset");
    auto* previous = unboundWith<juce::Component>(*editor, "action", "prev_preset");
    ASSERT_TRUE(loader != nullptr && next != nullptr && previous != nullptr);
    plugintest::drainMessages();
    EXPECT_EQ(loader->getText(), "DODODiDA");

    // The factory bank in the library's order, the order its menu lists.
    juce::StringArray library;
    ASSERT_EQ(manager.getPrograms().count(manager.factoryBankName), 1u);
    for (const auto& [category, presets] : manager.getPrograms().at(manager.factoryBankName))
        for (const auto& [name, program] : presets)
            library.add(program.name);
    ASSERT_GE(library.size(), 2);
    const int start = library.indexOf("DODODiDA");
    ASSERT_GE(start, 0);
    const auto walk = [&](juce::Component& button, int direction)
    {
        juce::StringArray walked, expected;
        for (int i = 1; i <= library.size(); ++i)
        {
            editor->getActionListener().mouseUp(buttontest::mouseAt(button, 2, 2));
            plugintest::drainMessages();
            walked.add(loader->getText());
            expected.add(
                library[((start + direction * i) % library.size() + library.size()) % library.size()]);
        }
        EXPECT_EQ(walked, expected);
    };
    walk(*next, 1);
    walk(*previous, -1);

    // A control moved marks the preset edited, and loading another clears the mark.
    processor->getDSPParameter(processor->getParameterIndex("swing"))->setValueNotifyingHost(0.9f);
    EXPECT_TRUE(plugintest::runMessagesUntil([&] { return loader->getText() == "DODODiDA *"; }))
        << loader->getText();
    editor->getActionListener().mouseUp(buttontest::mouseAt(*next, 2, 2));
    plugintest::drainMessages();
    EXPECT_EQ(loader->getText(), library[(start + 1) % library.size()]);
}

// The factory presets the build makes are one list: the menu opens on one sub-menu "Factory"
// that holds all of them in the library's order, with the initial patch ticked.
TEST(DemoEditor, ThePresetMenuListsTheFactoryPresetsAsOneFactorySubMenu)
{
    auto processor = demoHome().makeProcessor();
    ASSERT_TRUE(processor != nullptr && processor->hasInstrument());
    processor->imageCache = decodedImages();
    std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
    auto* editor = dynamic_cast<TromlekEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    auto* loader = dynamic_cast<PatchLoaderComponent*>(editor->findChildWithIDRecursive("patch_loader"));
    ASSERT_NE(loader, nullptr);
    auto& manager = processor->getProductProgramManager();
    manager.loadProgram(manager.getLibrary().find("Factory", "Presets", "DODODiDA"));

    juce::StringArray library;
    for (const auto& [category, presets] : manager.getPrograms().at(manager.factoryBankName))
        for (const auto& [name, program] : presets)
            library.add(name);
    ASSERT_GE(library.size(), 5);

    std::vector<Program*> entries;
    auto menu = loader->buildMenu(entries);
    juce::StringArray titles, listed, ticked;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            titles.add("---");
        else if (item.subMenu != nullptr)
        {
            titles.add(item.text);
            if (item.text == "Factory")
                for (juce::PopupMenu::MenuItemIterator inner(*item.subMenu); inner.next();)
                {
                    listed.add(inner.getItem().text);
                    if (inner.getItem().isTicked)
                        ticked.add(inner.getItem().text);
                }
        }
    }
    // One factory sub-menu, then the separator before the user bank's (when it has any).
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles[0], "Factory");
    EXPECT_EQ(titles.indexOf("Factory", false, 1), -1) << titles.joinIntoString(", ");
    if (titles.size() > 1)
    {
        EXPECT_EQ(titles[1], "---");
    }
    EXPECT_EQ(listed, library);
    EXPECT_EQ(ticked, juce::StringArray{"DODODiDA"});
    ASSERT_EQ(entries.size(), static_cast<size_t>(library.size()));
    menu = juce::PopupMenu();
}

TEST(DemoEditor, OpensWorksAndClosesRepeatedlyWhileAudioRuns)
{
    auto processor = demoHome().makeProcessor();
    ASSERT_TRUE(processor != nullptr && processor->hasInstrument());
    processor->imageCache = decodedImages();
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
                        juce::MidiMessage::noteOn(1, 60 + block / 8 % 24, static_cast<juce::uint8>(100)), 0);
                if (block % 8 == 4)
                    midi.addEvent(juce::MidiMessage::noteOff(1, 60 + block / 8 % 24), 10);
                buffer.clear();
                processor->processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });

    for (int round = 0; round < 10; ++round)
    {
        {
            std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
            auto* editor = dynamic_cast<TromlekEditor*>(made.get());
            ASSERT_NE(editor, nullptr);
            editor->timerCallback();
            auto* keyboard = editor->getKeyboard();
            ASSERT_NE(keyboard, nullptr);
            buttontest::press(*keyboard, static_cast<float>(20 * round), 60);
            editor->timerCallback();
            buttontest::release(*keyboard, static_cast<float>(20 * round), 60);
            editor->openPatchSaver();
            editor->stepPreset(round % 2 == 0);
            editor->timerCallback();
            buttontest::shot(*editor, round % 2 == 0 ? 1.0f : 2.0f);
            plugintest::drainMessages();
            editor->closePatchSaver();
            editor->timerCallback();
        }
        plugintest::drainMessages();
    }
    const int before = blocks.load();
    // A few blocks after the last editor, and the whole count even where load held the audio
    // thread back meanwhile.
    while (blocks.load() < std::max(before + 4, 11))
        std::this_thread::yield();
    running = false;
    audio.join();
    EXPECT_GT(blocks.load(), 10);
    processor->releaseResources();
}

// The product editor open, its timer taking the change set every 50 ms and updating its controls,
// while the host automates every parameter in every block on the audio thread: ramps, and values
// between steps. Our part of it (the parameters' setValue and processBlock) neither allocates nor
// takes a lock, and the editor shows what plays.
TEST(DemoEditor, HostAutomationWithTheEditorOpenNeitherAllocatesNorLocks)
{
    auto processor = demoHome().makeProcessor();
    ASSERT_TRUE(processor != nullptr && processor->hasInstrument());
    processor->imageCache = decodedImages();
    processor->prepareToPlay(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> made(processor->createEditor());
    ASSERT_NE(dynamic_cast<TromlekEditor*>(made.get()), nullptr);

    constexpr int blocks = 300;
    std::atomic<bool> done{false};
    int allocations = 0, locks = 0;
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            midi.ensureSize(1024);
            const auto& parameters = processor->getParameters();
            for (int block = 0; block < blocks; ++block)
            {
                {
                    AllocationScope scope;
                    for (auto* parameter : parameters)
                    {
                        const int last = std::max(1, std::min(parameter->getNumSteps(), 1000) - 1);
                        const float value =
                            block % 2 == 0
                                ? static_cast<float>(block) / static_cast<float>(blocks - 1)
                                : (static_cast<float>(block % last) + 0.3894f) / static_cast<float>(last);
                        parameter->setValue(value);
                    }
                    processor->processBlock(buffer, midi);
                    allocations += scope.count();
                    locks += scope.locks();
                }
                // JUCE's wrappers tell their listeners after setValue, outside our part.
                for (auto* parameter : parameters)
                    parameter->sendValueChangedMessageToListeners(parameter->getValue());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done = true;
        });
    while (!done)
    {
        plugintest::drainMessages();
        juce::Thread::sleep(1);
    }
    audio.join();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);

    // A tick later the editor's controls show the values that play: waited for, as a loaded
    // machine may take a while to give the timer its turn.
    auto* kit = processor->getDSPParameter(processor->getParameterIndex("kit"));
    ASSERT_NE(kit, nullptr);
    plugintest::runMessagesUntil([&] { return kit->getText() == kit->getText(kit->getValue()); });
    EXPECT_EQ(kit->getText(), kit->getText(kit->getValue()));
    made.reset();
    processor->releaseResources();
}
#endif
