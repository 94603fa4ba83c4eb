#pragma once

#include "PatchLoaderLaF.h"
#include "StyleFactory.h"

// The product's combo-box looks, named by the UI script's "style": "combobox_style", a dark box
// with its text centred and a drop-down arrow, and "simple_combobox_style", right-aligned text on
// no visible box and no arrow. Their pop-up lists look like the preset menu. The script's style
// properties change nothing.
class JSComboBoxLaF final : public PatchLoaderLaF
{
public:
    // Of the seven colours the fifth is the text's and the sixth the box's; the others are kept
    // and draw nothing.
    JSComboBoxLaF(PluginEditorBase* editor, juce::Justification justification, juce::Colour colour1,
                  juce::Colour colour2, juce::Colour colour3, juce::Colour colour4, juce::Colour textColour,
                  juce::Colour boxColour, juce::Colour colour7, bool drawArrow);
    ~JSComboBoxLaF() override;

    static juce::LookAndFeel* create(PluginEditorBase* editor, juce::DynamicObject* properties);
    static juce::LookAndFeel* createSimple(PluginEditorBase* editor, juce::DynamicObject* properties);

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;

    juce::Justification getJustification() const noexcept { return justification; }
    juce::Colour getTextColour() const noexcept { return textColour; }
    juce::Colour getBoxColour() const noexcept { return boxColour; }
    bool drawsArrow() const noexcept { return drawArrow; }

private:
    const juce::Justification justification;
    const juce::Colour colour1, colour2, colour3, colour4;
    const juce::Colour textColour;
    const juce::Colour boxColour;
    const juce::Colour colour7;
    const bool drawArrow;
    juce::Font textFont;

    static StyleRegistrar cbStyleRegistrar;
    static StyleRegistrar scbStyleRegistrar;
};
