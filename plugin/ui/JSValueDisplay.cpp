/*
 * Shows a parameter's text with its unit in a label. The constructor fills in the first text and
 * update() replaces it later, both through withUnit and both without notifying label listeners.
 * Fonts and colours come from the script in applyProperties.
 */
#include "JSValueDisplay.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"

Registrar JSValueDisplay::registrar("value_display", JSValueDisplay::create);

JSValueDisplay::JSValueDisplay(PluginEditorBase* editor, juce::DynamicObject* properties,
                               DSPParameter* parameter)
    : juce::Label(juce::String(), juce::String()), JSControlBase(editor, properties, parameter)
{
    // Without a parameter there is nothing to show until one is bound.
    if (parameter != nullptr)
        setText(withUnit(parameter->getText(), parameter->getUnit()), juce::dontSendNotification);
}

juce::Component* JSValueDisplay::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                        DSPParameter* parameter)
{
    auto* display = new JSValueDisplay(editor, properties, parameter);
    display->setup();
    return display;
}

juce::String JSValueDisplay::withUnit(const juce::String& text, const juce::String& unit)
{
    // The blank is part of the test: "3.0 dB" with unit "dB" stays as it is and "3.0" becomes "3.0
    // dB", while a text such as "Keys" with unit "s" still gets its unit.
    if (unit.isEmpty() || text.endsWith(" " + unit))
        return text;
    return text + " " + unit;
}

void JSValueDisplay::update(const juce::String& text)
{
    setText(withUnit(text, parameter != nullptr ? parameter->getUnit() : juce::String()),
            juce::dontSendNotification);
}

void JSValueDisplay::applyProperties()
{
    const auto& p = *scriptProperties;
    // The qualifier is needed because juce::Label has a member called editor too, which would make
    // the plain name ambiguous.
    if (p.hasProperty("font"))
        if (const auto* font = JSControlBase::editor->lookupFont(p.getProperty("font").toString()))
        {
            // A copy, so that a new height does not alter the font shared through the editor's
            // map.
            auto chosen = *font;
            if (p.hasProperty("font_size"))
                chosen.setHeight(static_cast<float>(p.getProperty("font_size")));
            setFont(chosen);
        }
    if (p.hasProperty("textColor"))
        setHexColour(juce::Label::textColourId, p.getProperty("textColor").toString());
    // Any other value leaves the label's default, left-aligned and vertically centred.
    if (p.getProperty("textAlign").toString() == "center")
        setJustificationType(juce::Justification::centred);
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
}
