#pragma once

#include "ControlFactory.h"
#include "EnhancedImage.h"
#include "JSControlBase.h"
#include "JSListeners.h"

// "segmented_button": one button divided into equal parts side by side (or stacked), exactly one
// of them selected, bound to a stepped parameter whose value is the selected part's index. The
// selected part is cut from the on image, the others from the off image. The product's kit and
// character selectors derive from it and keep their selection their own way.
class JSSegmentedButton : public juce::TextButton, public JSControlBase, public ISegmentedButton
{
public:
    JSSegmentedButton(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void mouseDown(const juce::MouseEvent& event) override;
    // Selects the part under the pointer, then lets the button click (which sends the selection).
    void mouseUp(const juce::MouseEvent& event) override;
    void paintButton(juce::Graphics& g, bool over, bool down) override;

    // The index of the selected part: what a click sends.
    int getCurrentState() override { return currentState; }

    bool isTextual() override { return false; }
    void reLookupImages() override;
    // Selects the part nearest the value.
    void update(float value) override;
    void afterAddHook() override {}
    void applyProperties() override;
    bool propertiesSane() override { return true; }

protected:
    int currentState = 0;
    int segments = 0;
    bool horizontal = true;
    // Segment 0 at the right (or bottom) instead of the left (or top).
    bool inverted = false;
    EnhancedImage offImage;
    EnhancedImage onImage;

private:
    JSSegmentedButtonListener listener;
    static Registrar registrar;
};
