// The product keyboard: finding keys by its tables, playing and selecting them, the style
// selection from its parameter, the queued style's blink and the solo lamps.
#include "KeyboardStateManager.h"
#include "ProductTestSupport.h"
#include "TromlekKeyboard.h"

#include <gtest/gtest.h>

using namespace producttest;
using buttontest::near;
using buttontest::shot;

namespace
{
void setUnits(DSPParameter* parameter, float value)
{
    parameter->setValue(parameter->calculateDSPValue(value));
}

// The colour at the middle of a key's lamp light (14 by 2 pixels at x + 5, y 4).
juce::Colour lampOf(const juce::Image& image, int note)
{
    return image.getPixelAt(TromlekKeyboard::keyX(note) + 12, 4);
}

const juce::Colour orange(255, 133, 51), pink(255, 0, 102), cyan(0, 238, 255), magenta(255, 92, 244);
} // namespace

TEST(ProductKeyboard, FindsKeysByItsTables)
{
    ProductEditorFixture f;
    f.start();
    auto editor = f.makeEditor();
    auto* keyboard = editor->getKeyboard();
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->getBounds(), juce::Rectangle<int>(48, 397, 1000, 81));
    EXPECT_EQ(editor->getLowKey(), 36);

    const struct
    {
        int x, y, note;
        bool black;
    } cases[] = {
        {100, 10, 40, false}, {30, 10, 37, true},   {30, 50, 36, false},   {0, 0, 36, false},
        {380, 60, 52, false}, {300, 60, 48, false}, {430, 10, 60, false},  {700, 10, 71, false},
        {714, 10, 72, false}, {999, 70, 83, false}, {1002, 10, -1, false}, {-1, 10, -1, false},
    };
    for (const auto& c : cases)
    {
        bool black = !c.black;
        EXPECT_EQ(keyboard->getKeyAtMousePosition(c.x, c.y, black), c.note) << c.x << "," << c.y;
        if (c.note >= 0)
        {
            EXPECT_EQ(black, c.black) << c.x << "," << c.y;
        }
    }
    for (int n = 0; n < 32; ++n)
        EXPECT_EQ(TromlekKeyboard::isBlackIndex(n), ((TromlekKeyboard::blackKeyMask >> n) & 1u) != 0) << n;
}

TEST(ProductKeyboard, PlaysKeysAndSelectsOneShotInstruments)
{
    ProductEditorFixture f;
    auto& processor = f.start();
    auto editor = f.makeEditor();
    auto* keyboard = editor->getKeyboard();
    auto& keys = processor.getKeyboardStateManager();

    buttontest::press(*keyboard, 300, 0);
    EXPECT_EQ(keys.getRequestedKey(), 48 + 127 * 256);
    EXPECT_EQ(processor.getLastOneShotKeyPressed(), 48);
    buttontest::release(*keyboard, 300, 0);
    EXPECT_EQ(keys.getRequestedKey(), 0);

    // Note 52 has no key of its own, plays and selects nothing.
    buttontest::press(*keyboard, 380, 80);
    EXPECT_EQ(keys.getRequestedKey(), 52 + 3 * 256);
    EXPECT_EQ(processor.getLastOneShotKeyPressed(), 48);
    buttontest::release(*keyboard, 380, 80);

    // A style key plays without selecting an instrument.
    buttontest::press(*keyboard, 430, 40);
    EXPECT_EQ(keys.getRequestedKey() & 0xFF, 60);
    EXPECT_EQ(processor.getLastOneShotKeyPressed(), 48);
    buttontest::release(*keyboard, 430, 40);
}

TEST(ProductKeyboard, TheStyleFollowsItsParameterWithBlackKeysBesideTheWhite)
{
    ProductEditorFixture f;
    f.start();
    auto editor = f.makeEditor();
    auto* keyboard = editor->getKeyboard();
    const struct
    {
        float value;
        int selected, extra;
    } steps[] = {{2.0f, 2, -1},   {3.0f, 2, 3},    {4.0f, 4, -1},   {6.4f, 4, 6},
                 {-1.0f, -1, -1}, {24.0f, 24, -1}, {36.0f, 24, 25}, {30.0f, 24, 30}};
    for (const auto& s : steps)
    {
        keyboard->update(s.value);
        EXPECT_EQ(keyboard->getSelectedStyle(), s.selected) << s.value;
        EXPECT_EQ(keyboard->getExtraStyle(), s.extra) << s.value;
        shot(*keyboard); // indexes beyond the keys are drawn nowhere
    }
    // Both of a black selection's keys are lit.
    keyboard->update(2.0f);
    keyboard->update(3.0f);
    const auto image = shot(*keyboard);
    EXPECT_TRUE(near(lampOf(image, 62), magenta, 30));
    EXPECT_TRUE(near(lampOf(image, 63), magenta, 30));
    EXPECT_FALSE(near(lampOf(image, 64), magenta, 60));
}

TEST(ProductKeyboard, AQueuedStyleBlinksUntilTheQueueEmpties)
{
    // Index 0 is a parameter like any other: the queued phrase is the processor's first one here.
    for (const juce::String first : {"", "phraseinque"})
    {
        ProductEditorFixture f;
        auto& processor = f.start(first);
        if (first.isNotEmpty())
        {
            ASSERT_EQ(processor.getParameterIndex("phraseinque"), 0);
        }
        auto editor = f.makeEditor();
        auto* keyboard = editor->getKeyboard();
        keyboard->update(2.0f);
        setUnits(f.parameter("phraseinque"), 5.0f);
        shot(*keyboard);
        EXPECT_TRUE(keyboard->isBlinking()) << first;
        EXPECT_EQ(keyboard->getQueuedKey(), 65);

        setUnits(f.parameter("phraseinque"), -1.0f);
        shot(*keyboard);
        EXPECT_FALSE(keyboard->isBlinking()) << first;
        EXPECT_EQ(keyboard->getQueuedKey(), -1);

        // The queue reached: the selected style is the queued one.
        setUnits(f.parameter("phraseinque"), 2.0f);
        shot(*keyboard);
        EXPECT_FALSE(keyboard->isBlinking()) << first;
    }
}

TEST(ProductKeyboard, SoloLampsShowWhichInstrumentsAreHeard)
{
    for (const juce::String first : {"", "solostate1"})
    {
        ProductEditorFixture f;
        f.start(first);
        auto editor = f.makeEditor();
        auto* keyboard = editor->getKeyboard();
        for (int n = 1; n <= 16; ++n)
            setUnits(f.parameter("solostate" + juce::String(n)), 1.0f);
        keyboard->checkSoloStates();
        EXPECT_EQ(keyboard->getSoloStates().countNumberOfSetBits(), 16) << first;
        auto image = shot(*keyboard);
        for (int note = 37; note <= 51; ++note)
        {
            EXPECT_FALSE(near(lampOf(image, note), orange, 40)) << note;
            EXPECT_FALSE(near(lampOf(image, note), pink, 40)) << note;
        }

        // Instrument 1 soloed: heard alone, with an orange lamp; the others pink.
        setUnits(f.parameter("solo1"), 1.0f);
        for (int n = 2; n <= 16; ++n)
            setUnits(f.parameter("solostate" + juce::String(n)), 0.0f);
        keyboard->checkSoloStates();
        EXPECT_TRUE(keyboard->getSoloStates()[0]) << first;
        image = shot(*keyboard);
        EXPECT_TRUE(near(lampOf(image, 36), orange, 30)) << first;
        for (int note = 37; note <= 51; ++note)
            EXPECT_TRUE(near(lampOf(image, note), pink, 30)) << note;
    }
}

TEST(ProductKeyboard, ASelectedKeyOutsideTheOneShotKeysGetsNoPlaceAndNoLamp)
{
    ProductEditorFixture f;
    auto& processor = f.start();
    auto editor = f.makeEditor();
    auto* keyboard = editor->getKeyboard();
    // Every instrument heard and none soloed: no solo lamp covers the others.
    for (int n = 1; n <= 16; ++n)
        setUnits(f.parameter("solostate" + juce::String(n)), 1.0f);
    keyboard->checkSoloStates();
    processor.setLastOneShotKeyPressed(40);
    EXPECT_TRUE(near(lampOf(shot(*keyboard), 40), cyan, 30));
    // Restored states may name any note: none of them is looked up in the tables.
    for (const int key : {-5, 0, 20, 35, 52, 60, 83, 100, 127})
    {
        processor.setLastOneShotKeyPressed(key);
        const auto image = shot(*keyboard);
        for (int note = 36; note <= 51; ++note)
            EXPECT_FALSE(near(lampOf(image, note), cyan, 30)) << key << " " << note;
    }
}
