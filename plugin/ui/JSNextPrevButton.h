#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"
#include "JSListeners.h"

class EnhancedImage;

// "previous_button" and "next_button": step the bound parameter one step down or up, wrapping
// around at the ends. The step is the parameter's range over its number of steps; the value
// stepped from is the one the editor last reported, so two clicks within one update period step
// from the same value. Drawn from a strip of frames, an image with a pressed variant, or as the
// framework's text button with "<" or ">".
class JSNextPrevButton : public juce::TextButton, public JSControlBase, public IStepButton
{
public:
    JSNextPrevButton(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter,
                     bool backward);

    static juce::Component* createBackward(PluginEditorBase* editor, juce::DynamicObject* properties,
                                           DSPParameter* parameter);
    static juce::Component* createForward(PluginEditorBase* editor, juce::DynamicObject* properties,
                                          DSPParameter* parameter);

    bool isTextual() override { return false; }
    void update(float newValue) override { value = newValue; }
    void reLookupImages() override;
    bool propertiesSane() override;
    void applyProperties() override;
    void paintButton(juce::Graphics& g, bool over, bool down) override;

    // The parameter's value as last reported, in its own units.
    float getValue() const override { return value; }
    bool isBackward() const noexcept { return backward; }

protected:
    const bool backward;
    float minimum = 0.0f, maximum = 0.0f;
    float value = 0.0f;
    int resolution = 0;
    // Into the editor's image cache; null where not named or not found.
    EnhancedImage* image = nullptr;
    EnhancedImage* pressedImage = nullptr;
    EnhancedImage* sprite = nullptr;
    int spriteFrames = 1;

private:
    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter, bool backward);

    std::unique_ptr<JSNextPrevButtonListener> listener;
    static Registrar registrarBackward;
    static Registrar registrarForward;
};
