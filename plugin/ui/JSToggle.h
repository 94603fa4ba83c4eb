#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"
#include "JSListeners.h"

class EnhancedImage;

// "toggle": an on/off button, bound to a parameter (on sends 1, off 0) or standing alone, drawn
// from on and off images (with pressed variants), a two-frame sprite (on above, off below) or the
// framework's tick box. It can switch a UI state group, and it clicks as the mouse goes down.
// Derived toggles of the product replace only the painting.
class JSToggle : public juce::ToggleButton, public JSControlBase
{
public:
    JSToggle(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void mouseDown(const juce::MouseEvent& event) override;
    // Keys go on to the editor.
    bool keyPressed(const juce::KeyPress&) override { return false; }
    void paintButton(juce::Graphics& g, bool over, bool down) override;

    bool isTextual() override { return false; }
    void update(float value) override;
    void reLookupImages() override;
    // On selects the second listed state (the first when only one is listed), off the first.
    void triggerUIStateChanges() override;
    juce::var getValueToPersist() override { return getToggleState(); }
    void setPersistedValue(const juce::var& value) override;
    bool propertiesSane() override;
    void applyProperties() override;

protected:
    // Into the editor's image cache; null where the script names none or it is not found.
    EnhancedImage* onImage = nullptr;
    EnhancedImage* offImage = nullptr;
    EnhancedImage* onPressedImage = nullptr;
    EnhancedImage* offPressedImage = nullptr;
    EnhancedImage* sprite = nullptr;

private:
    void lookUpImages();

    JSToggleListener listener;
    static Registrar registrar;
};
