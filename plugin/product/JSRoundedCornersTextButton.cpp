/*
 * Paints a text button as a rounded fill, a rounded border and one line of text, in that order so
 * that each lies over the last. Each part has a normal and a pressed colour, chosen by the down
 * flag. A corner radius of exactly -1 gives round ends that follow the button's height.
 */
#include "JSRoundedCornersTextButton.h"

JSRoundedCornersTextButton::JSRoundedCornersTextButton(const juce::String& name, const juce::String& text,
                                                       float cornerRadius, juce::Colour fill,
                                                       juce::Colour fillDown, juce::Colour textColour,
                                                       juce::Colour textDown, juce::Colour border,
                                                       juce::Colour borderDown, short borderThickness,
                                                       bool stacked)
    : juce::TextButton(name), cornerRadius(cornerRadius), fill(fill), fillDown(fillDown),
      textColour(textColour), textDown(textDown), border(border), borderDown(borderDown),
      borderThickness(borderThickness), stacked(stacked), radiusFollowsHeight(cornerRadius == -1.0f)
{
    setButtonText(text);
}

float JSRoundedCornersTextButton::getFillRadius() const noexcept
{
    return radiusFollowsHeight ? static_cast<float>(getHeight()) / 2.0f : cornerRadius;
}

float JSRoundedCornersTextButton::getBorderRadius() const noexcept
{
    // The border's rectangle is smaller than the fill's, so its round ends need a smaller radius:
    // at a height of 40 with a border of 2 it is 18, against 20 for the fill.
    return radiusFollowsHeight ? static_cast<float>(getHeight() - 2 * borderThickness) / 2.0f : cornerRadius;
}

void JSRoundedCornersTextButton::paintButton(juce::Graphics& g, bool, bool down)
{
    const auto none = juce::Colours::transparentBlack;
    // Skipped only when both colours are transparent black. If just one is, that state draws an
    // invisible fill.
    if (fill != none || fillDown != none)
    {
        g.setColour(down ? fillDown : fill);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), getFillRadius());
    }
    const int b = borderThickness;
    if (b > 0 && (border != none || borderDown != none))
    {
        g.setColour(down ? borderDown : border);
        g.drawRoundedRectangle(juce::Rectangle<int>(b, b, getWidth() - 2 * b, getHeight() - 2 * b).toFloat(),
                               getBorderRadius(), static_cast<float>(b));
    }
    g.setColour(down ? textDown : textColour);
    g.setFont(textFont);
    // The stacked text keeps to a band 20 high starting 5 from the top, whatever the button's
    // height.
    const auto area = stacked ? juce::Rectangle<int>(0, 5, getWidth(), 20) : getLocalBounds();
    g.drawFittedText(getButtonText(), area, juce::Justification::centred, 1);
}
