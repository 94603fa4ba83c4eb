/*
 * Draws combo boxes in two looks from one class, which differ only in the values the two factories
 * pass to the constructor. The registrars tie each factory to its style name while static objects
 * are built. JUCE then asks for the box, its label and the label's placing through the three
 * overrides.
 */
#include "JSComboBoxLaF.h"

#include "EnhancedImage.h"
#include "PluginEditorBase.h"

StyleRegistrar JSComboBoxLaF::cbStyleRegistrar("combobox_style", JSComboBoxLaF::create);
StyleRegistrar JSComboBoxLaF::scbStyleRegistrar("simple_combobox_style", JSComboBoxLaF::createSimple);

JSComboBoxLaF::JSComboBoxLaF(PluginEditorBase* editor, juce::Justification justification,
                             juce::Colour colour1, juce::Colour colour2, juce::Colour colour3,
                             juce::Colour colour4, juce::Colour textColour, juce::Colour boxColour,
                             juce::Colour colour7, bool drawArrow)
    : PatchLoaderLaF(editor), justification(justification), colour1(colour1), colour2(colour2),
      colour3(colour3), colour4(colour4), textColour(textColour), boxColour(boxColour), colour7(colour7),
      drawArrow(drawArrow), textFont(getItemFont())
{
}

JSComboBoxLaF::~JSComboBoxLaF() = default;

juce::LookAndFeel* JSComboBoxLaF::create(PluginEditorBase* editor, juce::DynamicObject*)
{
    return new JSComboBoxLaF(editor, juce::Justification::centred, juce::Colour(0xFFB4B4B7),
                             juce::Colour(0xFFA1A0A5), juce::Colour(0xFF282831), juce::Colour(0xFF282831),
                             juce::Colour(0xFFB4B4B7), juce::Colour(0xFF282831), juce::Colour(0xFF312E39),
                             true);
}

juce::LookAndFeel* JSComboBoxLaF::createSimple(PluginEditorBase* editor, juce::DynamicObject*)
{
    // The box colour's alpha is 00, so drawComboBox still fills and outlines the box but leaves no
    // mark.
    return new JSComboBoxLaF(editor, juce::Justification::right, juce::Colour(0xFFB4B4B7),
                             juce::Colour(0xFFA1A0A5), juce::Colour(0xFF282831), juce::Colour(0xFF282831),
                             juce::Colour(0xFFD8D8D9), juce::Colour(0x00282831), juce::Colour(0xFF312E39),
                             false);
}

void JSComboBoxLaF::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                 juce::ComboBox&)
{
    // Inset by one on each side to make room for the outline, which is 2 wide and centred on the
    // edge: at a width of 100 the box spans 1 to 99 and the line reaches 0 and 100.
    const juce::Rectangle<float> box(1.0f, 1.0f, static_cast<float>(width - 2),
                                     static_cast<float>(height - 2));
    g.setColour(boxColour);
    g.fillRoundedRectangle(box, 3.0f);
    g.drawRoundedRectangle(box, 3.0f, 2.0f);
    if (!drawArrow || editor == nullptr)
        return;
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // With no primary display known, or a scale below 2 such as 1.5, the plain picture is used.
    const bool twice = display != nullptr && display->scale >= 2.0;
    // A picture that is not found leaves the box without an arrow.
    if (const auto* arrow = editor->lookupImage(twice ? "Icon Arrow Down@2x.png" : "Icon Arrow Down.png"))
        drawAtPointSize(g, *arrow, width - 23, height / 2 - arrow->getLogicalWidth() / 2 + 2);
}

juce::Label* JSComboBoxLaF::createComboBoxTextBox(juce::ComboBox&)
{
    // The combo box takes ownership of the label. It starts bare, since its font, colour and
    // borders are set in positionComboBoxText.
    return new juce::Label({}, {});
}

void JSComboBoxLaF::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    label.setBounds(box.getLocalBounds());
    label.setFont(textFont);
    label.setJustificationType(justification);
    label.setColour(juce::Label::textColourId, textColour);
    // Top, left, bottom, right. In a box 30 high the text gets 19, a little above the middle
    // because the bottom border is 3 larger than the top.
    label.setBorderSize(juce::BorderSize<int>(4, 10, 7, 10));
}
