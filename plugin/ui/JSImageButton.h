#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"
#include "JSListeners.h"

class EnhancedImage;

// "image_button": a picture that can be clicked, with its own pressed and hovered looks, or a
// strip of frames (normal, hovered, pressed). It has no parameter and does nothing by itself:
// what a click does is the control's action.
class JSImageButton : public juce::ImageButton, public JSControlBase
{
public:
    JSImageButton(PluginEditorBase* editor, juce::DynamicObject* properties);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*);

    void paintButton(juce::Graphics& g, bool over, bool down) override;

    bool isTextual() override { return false; }
    void reLookupImages() override;
    void applyProperties() override;
    bool propertiesSane() override;

protected:
    juce::String identifier;
    juce::String imageName, pressedImageName, hoveredImageName, spriteName;
    // Into the editor's image cache; null where not named or not found.
    EnhancedImage* image = nullptr;
    EnhancedImage* pressedImage = nullptr;
    EnhancedImage* hoveredImage = nullptr;
    EnhancedImage* sprite = nullptr;
    int spriteFrames = 1;

private:
    JSImageButtonListener listener;
    static Registrar registrar;
};
