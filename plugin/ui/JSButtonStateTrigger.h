#pragma once

#include "ControlFactory.h"
#include "JSButtonStateTriggerListener.h"
#include "JSControlBase.h"

#include <memory>

class EnhancedImage;

// "state_trigger_button": a click switches one UI state group to one fixed state (opening and
// closing an overlay), which the editor remembers for the next editor. Drawn from a strip of
// frames (normal, hovered, pressed), from images with an optional outline and text over them, or
// as text alone. It changes no parameter. The product's update button derives from it.
class JSButtonStateTrigger : public juce::TextButton, public JSControlBase
{
public:
    JSButtonStateTrigger(PluginEditorBase* editor, juce::DynamicObject* properties);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*);

    void paintButton(juce::Graphics& g, bool over, bool down) override;

    void reLookupImages() override;
    bool isTextual() override { return false; }
    void applyProperties() override;
    // Needs placement, size and a trigger of exactly one state.
    bool propertiesSane() override;

    const juce::String& getGroupName() const noexcept { return groupName; }
    const juce::String& getStateName() const noexcept { return stateName; }

protected:
    juce::String identifier;
    juce::String groupName;
    // Upper case, blanks as underscores.
    juce::String stateName;
    int borderSize = 0;
    juce::Colour textColour{0xff000000};
    juce::Colour pressedTextColour{0x00000000};
    bool withoutBackground = false;
    // Into the editor's image cache; null where not named or not found.
    EnhancedImage* image = nullptr;
    EnhancedImage* pressedImage = nullptr;
    EnhancedImage* hoveredImage = nullptr;
    EnhancedImage* sprite = nullptr;
    int spriteFrames = 1;
    juce::Font font;
    juce::Justification justification{juce::Justification::centred};

private:
    // Only for a trigger that names a state: without one a click does nothing.
    std::unique_ptr<JSButtonStateTriggerListener> listener;
    static Registrar registrar;
};
