/*
 * Draws a push button from a look that the script describes. applyProperties() stores font,
 * colours and images in members, and paintButton() works from those, back to front: outline, fill,
 * then image or text. A colour the script leaves out stays transparent, and the painting takes a
 * transparent outline or fill colour to mean that none was given.
 */
#include "JSRCTextButton.h"

#include "PluginEditorBase.h"

Registrar JSRCTextButton::registrar("rc_text_button", JSRCTextButton::create);

JSRCTextButton::JSRCTextButton(PluginEditorBase* editor, juce::DynamicObject* properties,
                               DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter)
{
}

juce::Component* JSRCTextButton::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                        DSPParameter* parameter)
{
    auto* button = new JSRCTextButton(editor, properties, parameter);
    button->setup();
    return button;
}

void JSRCTextButton::applyProperties()
{
    const auto& p = *scriptProperties;
    if (p.hasProperty("corner_size"))
        cornerSize = static_cast<float>(p.getProperty("corner_size"));
    if (p.hasProperty("outline_thickness"))
        outlineThickness = p.getProperty("outline_thickness");
    if (p.hasProperty("text"))
        setButtonText(p.getProperty("text").toString());
    if (p.hasProperty("font"))
        if (auto* found = editor->lookupFont(p.getProperty("font").toString()))
        {
            // Size and weight are changed on a copy, so the font held by the editor stays as it is
            // for other controls. Both properties count only when the named font is found.
            auto chosen = *found;
            if (p.hasProperty("font_size"))
                chosen.setHeight(static_cast<float>(p.getProperty("font_size")));
            if (p.hasProperty("font_bold"))
                chosen.setBold(static_cast<bool>(p.getProperty("font_bold")));
            font = chosen;
        }
    if (const auto colours = p.getProperty("colours"); colours.isObject())
    {
        // Each entry refers to the member itself, so assigning through the table in the loop below
        // sets the button's own colour. The text colours have no fallback: a script has to give
        // both for its text to show in both states.
        const struct
        {
            const char* key;
            juce::Colour& colour;
        } keys[] = {{"button", buttonColour},   {"button_pressed", buttonPressedColour},
                    {"text", textColour},       {"text_pressed", textPressedColour},
                    {"outline", outlineColour}, {"outline_pressed", outlinePressedColour}};
        for (const auto& k : keys)
            if (colours.hasProperty(k.key))
                k.colour = colourFromHex(colours.getProperty(k.key, {}).toString());
    }
    if (const auto images = p.getProperty("images"); images.isObject())
    {
        // A name that is not found gives an empty image, which paintButton() skips.
        const auto copyOf = [this](const juce::var& name)
        {
            auto* found = editor->lookupImage(name.toString());
            return found != nullptr ? *found : EnhancedImage();
        };
        if (images.hasProperty("filename"))
        {
            image = copyOf(images.getProperty("filename", {}));
            // Records that an image was named, not that it was found. With a missing image the
            // button therefore draws neither picture nor text.
            hasImage = true;
        }
        if (images.hasProperty("filename_pressed"))
        {
            pressedImage = copyOf(images.getProperty("filename_pressed", {}));
            hasPressedImage = true;
        }
    }
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
}

void JSRCTextButton::paintButton(juce::Graphics& g, bool, bool down)
{
    // A look without a pressed variant of its own shows the press by fading.
    const bool fade = down && ((hasImage && !hasPressedImage) ||
                               (!buttonColour.isTransparent() && buttonPressedColour.isTransparent()));
    // The layer takes in everything drawn until endTransparencyLayer(), so outline, fill and
    // content fade together to 80 percent.
    if (fade)
        g.beginTransparencyLayer(0.8f);

    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const auto t = static_cast<float>(outlineThickness);
    auto inside = getLocalBounds().toFloat();
    // One visible outline colour is enough to reserve the border in both states, so the fill does
    // not change size on a press.
    if (outlineThickness > 0 && !(outlineColour.isTransparent() && outlinePressedColour.isTransparent()))
    {
        g.setColour(down ? outlinePressedColour : outlineColour);
        // The stroke is centred on this rectangle's edge. At width 100 and thickness 2 the edge
        // runs from 2 to 98, the left stroke covers 1 to 3, and the fill starts at 4, leaving a
        // gap of 1.
        g.drawRoundedRectangle(t, t, w - 2.0f * t, h - 2.0f * t, cornerSize, t);
        inside = {2.0f * t, 2.0f * t, w - 4.0f * t, h - 4.0f * t};
    }
    if (!(buttonColour.isTransparent() && buttonPressedColour.isTransparent()))
    {
        // Without a pressed colour of its own the button keeps its colour, faded.
        g.setColour(down && !buttonPressedColour.isTransparent() ? buttonPressedColour : buttonColour);
        g.fillRoundedRectangle(inside, cornerSize);
    }
    if (hasImage)
    {
        const auto& shown = down && hasPressedImage ? pressedImage : image;
        // Drawn at its logical size from the top left corner, not stretched to the button: a
        // double-resolution image of 200 by 80 pixels covers 100 by 40.
        if (shown.isValid())
            g.drawImage(shown, 0, 0, shown.getLogicalWidth(), shown.getLogicalHeight(), 0, 0,
                        shown.getWidth(), shown.getHeight());
    }
    else
    {
        g.setFont(font);
        g.setColour(down ? textPressedColour : textColour);
        g.drawFittedText(getButtonText(), getLocalBounds(), juce::Justification::centred, 1);
    }

    // Must stay under the same condition as the begin call, since the two have to pair up.
    if (fade)
        g.endTransparencyLayer();
}
