#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A text button drawn from colours alone: a rounded fill, an outline inside its edge and its text
// on one line, each in its own colour while the button is held down. A transparent-black colour
// draws nothing. The owner sets its font and what a click does.
class JSRoundedCornersTextButton : public juce::TextButton
{
public:
    // A corner radius of -1 follows the height (half of it). With the stacked layout the text
    // sits in the band from y 5 to 25 rather than in the middle.
    JSRoundedCornersTextButton(const juce::String& name, const juce::String& text, float cornerRadius,
                               juce::Colour fill, juce::Colour fillDown, juce::Colour textColour,
                               juce::Colour textDown, juce::Colour border, juce::Colour borderDown,
                               short borderThickness, bool stacked);

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    void setTextFont(const juce::Font& font) { textFont = font; }
    const juce::Font& getTextFont() const noexcept { return textFont; }
    // The radius of the fill, and of the outline.
    float getFillRadius() const noexcept;
    float getBorderRadius() const noexcept;

private:
    const float cornerRadius;
    const juce::Colour fill, fillDown, textColour, textDown, border, borderDown;
    const short borderThickness;
    const bool stacked;
    const bool radiusFollowsHeight;
    juce::Font textFont;
};
