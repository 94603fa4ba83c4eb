#pragma once

#include "ControlFactory.h"
#include "EnhancedImage.h"
#include "JSControlBase.h"

// "rc_text_button": a push button drawn as a rounded rectangle with an optional outline and its
// text or an image, with colours of its own while pressed. It changes nothing by itself; what a
// click does is the control's action. A bound one is handed its parameter's text, which it
// ignores.
class JSRCTextButton : public juce::TextButton, public JSControlBase
{
public:
    JSRCTextButton(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void paintButton(juce::Graphics& g, bool over, bool down) override;

    bool isTextual() override { return true; }
    void applyProperties() override;

protected:
    juce::Colour buttonColour, buttonPressedColour;
    juce::Colour textColour, textPressedColour;
    juce::Colour outlineColour, outlinePressedColour;
    int outlineThickness = 0;
    bool hasImage = false, hasPressedImage = false;
    EnhancedImage image, pressedImage;
    juce::Font font;
    float cornerSize = 4.0f;

private:
    static Registrar registrar;
};
