// The product's controls: the four-state toggles, the kit and character selectors, the combo-box
// looks and the rounded text button.
#include "JSComboBox.h"
#include "JSComboBoxLaF.h"
#include "JSMultiSegmentedButton.h"
#include "JSRoundedCornersTextButton.h"
#include "JSTromlekToggle.h"
#include "ProductTestSupport.h"
#include "StyleFactory.h"

#include <gtest/gtest.h>

using namespace producttest;
using buttontest::differingPixels;
using buttontest::frameOf;
using buttontest::near;
using buttontest::shot;

// Each case is checked twice: the frame number straight from frameFor, then the painted button
// against that frame cut from the strip. The latch and the click are checked after the table, on
// the state the loop leaves behind.
TEST(FourStateToggle, ShowsOneOfFourFramesForItsStateAndPress)
{
    ProductEditorFixture f;
    f.start();
    auto editor = f.makeEditor();
    // The first instrument's set is the one shown: a hidden button takes no click.
    auto* mute = find<JSTromlekToggle>(*editor, "mute1");
    auto* latch = boundTo<JSTromlekToggle>(*editor, "latch");
    ASSERT_NE(mute, nullptr);
    ASSERT_NE(latch, nullptr);
    EXPECT_EQ(mute->getBounds(), juce::Rectangle<int>(302, 568, 52, 48));
    const auto* strip = editor->lookupImage("Push Button Mute.png");
    ASSERT_NE(strip, nullptr);

    // The strip does not run in the order of the two flags: off and up is 0, on and down is 1, on
    // and up is 2, off and down is 3. A change in the order of frames has to be made in this table
    // too.
    const struct
    {
        bool on, down;
        int frame;
    } cases[] = {{false, false, 0}, {false, true, 3}, {true, false, 2}, {true, true, 1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(JSTromlekToggle::frameFor(c.on, c.down), c.frame);
        // Without notification the listeners stay out of it, so the loop tests drawing only.
        // Sending to the parameter is left to the click at the end.
        mute->setToggleState(c.on, juce::dontSendNotification);
        mute->setState(c.down ? juce::Button::buttonDown : juce::Button::buttonNormal);
        // The strip's frame is scaled to the button's 52 by 48 points so that the two pictures can
        // be compared pixel by pixel. Scaling may round differently, hence the allowance of fewer
        // than 124 differing pixels, about a twentieth of 2496.
        const auto frame = frameOf(*strip, 4, c.frame).rescaled(52, 48);
        EXPECT_LT(differingPixels(shot(*mute), frame), 52 * 48 / 20) << c.on << c.down;
    }

    // The latch strip names no frame count and still shows four frames.
    latch->setToggleState(true, juce::dontSendNotification);
    // Frame 2 is the picture for on and not pressed, as in the table above.
    const auto* latchStrip = editor->lookupImage("Pusch Button Latch.png");
    EXPECT_LT(differingPixels(shot(*latch), frameOf(*latchStrip, 4, 2).rescaled(52, 48)), 52 * 48 / 20);

    // A click turns it on and sends 1 to its parameter.
    mute->setToggleState(false, juce::sendNotification);
    buttontest::click(*mute, 10, 10);
    EXPECT_FLOAT_EQ(f.parameter("mute1")->currentUIValue(), 1.0f);
}

// A cell of the 256 by 152 grid is 85 1/3 wide and 76 high, and cells count from 0 along the top
// row, then the bottom one. The character fills all six cells, while the kit has five choices and
// leaves cell 5 without one.
TEST(MultiSegmentedButton, SelectsCellsOfAThreeByTwoGridUpToItsLastChoice)
{
    ProductEditorFixture f;
    f.start();
    auto editor = f.makeEditor();
    auto* character = boundTo<JSMultiSegmentedButton>(*editor, "character");
    auto* kit = boundTo<JSMultiSegmentedButton>(*editor, "kit");
    ASSERT_NE(character, nullptr);
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(character->getBounds(), juce::Rectangle<int>(792, 104, 256, 152));
    EXPECT_EQ(kit->getBounds(), juce::Rectangle<int>(48, 104, 256, 152));
    EXPECT_EQ(character->getHighestIndex(), 5);
    EXPECT_EQ(kit->getHighestIndex(), 4);

    // Frames follow the value, rounded and kept within the choices.
    character->update(3.6f);
    EXPECT_EQ(character->getCurrentState(), 4);
    kit->update(7.0f);
    EXPECT_EQ(kit->getCurrentState(), 4);
    const auto* kitStrip = editor->lookupImage("Kit Selector.png");
    ASSERT_NE(kitStrip, nullptr);
    // Five frames of 152 make 760, the selector's own height for each, so the frames are compared
    // unscaled.
    EXPECT_EQ(kitStrip->getHeight(), 760);
    EXPECT_LT(differingPixels(shot(*kit), frameOf(*kitStrip, 5, 4)), 256 * 152 / 50);
    const auto* characterStrip = editor->lookupImage("Character Selector.png");
    EXPECT_LT(differingPixels(shot(*character), frameOf(*characterStrip, 6, 4)), 256 * 152 / 50);

    // A release in the bottom-right cell selects the sixth character...
    EXPECT_EQ(character->cellAt(255, 151), 5);
    EXPECT_EQ(character->cellAt(0, 76), 3);
    EXPECT_EQ(character->cellAt(86, 0), 1);
    buttontest::click(*character, 250, 140);
    EXPECT_EQ(character->getCurrentState(), 5);
    EXPECT_FLOAT_EQ(f.parameter("character")->currentUIValue(), 5.0f);

    // ... and changes nothing on the kit, which has five.
    kit->update(1.0f);
    f.parameter("kit")->setValueNotifyingHost(0.25f);
    buttontest::click(*kit, 250, 140);
    EXPECT_EQ(kit->getCurrentState(), 1);
    EXPECT_FLOAT_EQ(f.parameter("kit")->getValue(), 0.25f);
    // x 130 is in column 1 and y 140 in row 1, so this is cell 3 + 1 = 4, the kit's last choice.
    buttontest::click(*kit, 130, 140);
    EXPECT_EQ(kit->getCurrentState(), 4);
    EXPECT_FLOAT_EQ(f.parameter("kit")->currentUIValue(), 4.0f);

    // A right-button release selects nothing (the press would open the MIDI-learn menu).
    buttontest::release(*kit, 10, 10, buttontest::right);
    EXPECT_EQ(kit->getCurrentState(), 4);
}

// A new user without content: no parameters, and each selector still shows its own picture.
TEST(MultiSegmentedButton, WithoutContentEachSelectorShowsItsOwnPicture)
{
    ProductEditorFixture f;
    f.freshLibrary();
    auto fake = std::make_unique<FakeEngine>();
    // The flag has to be set before the engine is moved into the processor, as the pointer is
    // empty afterwards.
    fake->contentOpens = false;
    TromlekAudioProcessor processor(std::move(fake), f.dialogs, *f.library, &f.blob);
    processor.initializeAllParameters();
    processor.imageCache = decodedImages();
    // Declared after the processor, the editor is destroyed before it, as JUCE requires.
    auto editor = f.makeEditor(processor);

    const struct
    {
        const char* key;
        const char* picture;
        int frames;
    } cases[] = {{"kit", "Kit Selector.png", 5}, {"character", "Character Selector.png", 6}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        // Its parameter is missing: the record keeps the key the script names.
        auto* selector = boundTo<JSMultiSegmentedButton>(*editor, c.key);
        ASSERT_NE(selector, nullptr);
        EXPECT_EQ(selector->getDspParam(), nullptr);
        const auto* strip = editor->lookupImage(c.picture);
        ASSERT_NE(strip, nullptr);
        // With no parameter to give a value, the selector shows its first choice, frame 0.
        EXPECT_LT(differingPixels(shot(*selector), frameOf(*strip, c.frames, 0)), 256 * 152 / 50);
    }
}

TEST(ComboBoxLooks, TheTwoStylesOfTheScriptAndTheirBoxes)
{
    ProductEditorFixture f;
    f.start();
    auto editor = f.makeEditor();
    // These two pointers own the looks. The cast ones below only borrow them and are valid as long
    // as these live.
    const auto full = StyleFactory::instantiate("combobox_style", editor.get());
    const auto simple = StyleFactory::instantiate("simple_combobox_style", editor.get());
    auto* fullLook = dynamic_cast<JSComboBoxLaF*>(full.get());
    auto* simpleLook = dynamic_cast<JSComboBoxLaF*>(simple.get());
    ASSERT_NE(fullLook, nullptr);
    ASSERT_NE(simpleLook, nullptr);

    EXPECT_EQ(fullLook->getJustification(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(fullLook->getTextColour(), juce::Colour(0xFFB4B4B7));
    EXPECT_EQ(fullLook->getBoxColour(), juce::Colour(0xFF282831));
    EXPECT_TRUE(fullLook->drawsArrow());
    EXPECT_EQ(simpleLook->getJustification(), juce::Justification(juce::Justification::right));
    EXPECT_EQ(simpleLook->getTextColour(), juce::Colour(0xFFD8D8D9));
    EXPECT_FALSE(simpleLook->drawsArrow());

    juce::ComboBox box;
    box.setBounds(0, 0, 200, 24);
    const auto boxImage = [&](JSComboBoxLaF& look)
    {
        // The image starts out fully transparent, so any alpha above 0 is something the look drew.
        juce::Image image(juce::Image::ARGB, 200, 24, true);
        juce::Graphics g(image);
        look.drawComboBox(g, 200, 24, false, 0, 0, 200, 24, box);
        return image;
    };
    // The simple box draws nothing one could see.
    const auto simpleBox = boxImage(*simpleLook);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(simpleBox.getPixelAt(x, y).getAlpha(), 0);
    // The full box is filled, and its arrow sits 23 points from the right.
    const auto fullBox = boxImage(*fullLook);
    EXPECT_TRUE(near(fullBox.getPixelAt(100, 12), juce::Colour(0xFF282831)));
    // The look is called directly and draws no text here, so the leftmost pixel in this colour
    // belongs to the arrow: x 177, give or take one. The tolerance of 80 takes in softened edges
    // but not the fill, which is at least 134 away in every channel.
    EXPECT_NEAR(buttontest::areaOf(fullBox, juce::Colour(0xFFB4B4B7), 80).getX(), 200 - 23, 1);

    juce::Label label;
    fullLook->positionComboBoxText(box, label);
    // The label covers the whole box, and its border alone keeps the text off the edges: 4 above,
    // 7 below and 10 at each side leave 180 by 13 for the text.
    EXPECT_EQ(label.getBounds(), box.getLocalBounds());
    EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(4, 10, 7, 10));
    EXPECT_EQ(label.findColour(juce::Label::textColourId), juce::Colour(0xFFB4B4B7));
    // JUCE hands the new label over to the caller, so the test has to delete it.
    std::unique_ptr<juce::Label> made(fullLook->createComboBoxTextBox(box));
    EXPECT_TRUE(made->getText().isEmpty());

    // The style selector of the script wears the simple look.
    auto* styleBox = boundTo<JSComboBox>(*editor, "style");
    ASSERT_NE(styleBox, nullptr);
    EXPECT_NE(dynamic_cast<JSComboBoxLaF*>(&styleBox->getLookAndFeel()), nullptr);
    EXPECT_EQ(styleBox->getBounds(), juce::Rectangle<int>(759, 342, 200, 16));
}

TEST(RoundedCornersTextButton, CornersFollowTheHeightAndTheOutlineLiesInside)
{
    const juce::Colour fill(0xFFB4B4B7), fillDown(0xFF808080), text(0xFF31313A), border(0xFFFF0000);
    // A radius of -1 means half the height, here 16. The outline's radius is that less its
    // thickness of 2, so 14.
    JSRoundedCornersTextButton button("notice", "UPDATE", -1.0f, fill, fillDown, text, text, border, border,
                                      2, false);
    button.setBounds(0, 0, 120, 32);
    EXPECT_FLOAT_EQ(button.getFillRadius(), 16.0f);
    EXPECT_FLOAT_EQ(button.getBorderRadius(), 14.0f);
    const auto up = shot(button);
    // The middle may fall on a letter of the caption or between two, so either colour passes.
    EXPECT_TRUE(near(up.getPixelAt(60, 16), fill) || near(up.getPixelAt(60, 16), text, 60));
    // x 30 is past the corner's 16 points, so this is the straight top edge, while (0, 0) lies
    // outside the curve and stays transparent.
    EXPECT_TRUE(near(up.getPixelAt(30, 2), border, 40));
    EXPECT_EQ(up.getPixelAt(0, 0).getAlpha(), 0);
    button.setState(juce::Button::buttonDown);
    EXPECT_TRUE(near(shot(button).getPixelAt(10, 16), fillDown, 20));

    JSRoundedCornersTextButton fixed(
        "plain", "", 4.0f, juce::Colours::transparentBlack, juce::Colours::transparentBlack, text, text,
        juce::Colours::transparentBlack, juce::Colours::transparentBlack, 2, true);
    fixed.setBounds(0, 0, 60, 40);
    // A radius that is given is kept, although half of this height would be 20.
    EXPECT_FLOAT_EQ(fixed.getFillRadius(), 4.0f);
    // The text colour is opaque, but the caption is empty and the fill and outline are
    // transparent, so not one pixel may be painted.
    EXPECT_EQ(buttontest::paintedPixels(shot(fixed)), 0);
}
