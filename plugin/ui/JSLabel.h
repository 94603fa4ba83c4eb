#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"

#include <map>
#include <memory>

class EnhancedImage;

// The three colours a label is drawn in.
struct JSLabelColourSet
{
    juce::Colour border, background, text;
};

// "label": a text, a coloured (optionally rounded and outlined) panel, or a background image,
// with its own colours while hovered and while pressed, an optional drop shadow around it in its
// parent, and an optional UI state it switches to when clicked. Texts may carry the product's
// name, version and build as variables. Other code finds labels by component ID and changes
// their text; the colours are applied at every paint.
class JSLabel : public juce::Label, public JSControlBase
{
public:
    JSLabel(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    // Dragging off a pressed label counts as leaving it, as the framework delivers the exit only
    // after the release.
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

    bool isTextual() override { return false; }
    void reLookupImages() override;
    void applyProperties() override;
    bool propertiesSane() override;

    // Fills the colours of `set` that `properties` names ("textColor", "backgroundColor",
    // "borderColor"); the others stay as they are.
    static void getColoursFromProperties(const juce::var& properties, JSLabelColourSet& set);
    void setColours(const JSLabelColourSet& set);

    // The text with "$VERSION", "$NAME", "$BIT", "$BUILD" and "$OS" replaced.
    static juce::String substituteVariables(const juce::String& text);

    static const std::map<juce::String, int> justificationMap;

    bool isHovered() const noexcept { return hovered; }
    bool isPressed() const noexcept { return pressed; }
    const JSLabelColourSet& getCurrentColours() const noexcept { return currentColours; }
    juce::DropShadower* getShadower() const noexcept { return shadower.get(); }
    // The shadow the shadower draws (meaningful only with a shadower).
    const juce::DropShadow& getShadow() const noexcept { return shadow; }
    const juce::String& getTriggerStateName() const noexcept { return triggerState; }

protected:
    EnhancedImage* backgroundImage = nullptr;
    juce::DropShadow shadow;
    // Draws the shadow in the parent while the label is on screen.
    std::unique_ptr<juce::DropShadower> shadower;
    int cornerRadius = 0;
    int borderWidth = 0;
    JSLabelColourSet currentColours;
    JSLabelColourSet normalColours;
    JSLabelColourSet hoverColours;
    JSLabelColourSet pressedColours;
    bool hovered = false;
    bool pressed = false;
    bool triggersState = false;
    juce::String triggerGroupName;
    juce::String triggerState;

private:
    static Registrar registrar;
};
