#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"

// "value_display": a label showing its parameter's display text and unit. The only textual
// control: the editor's tick hands it the parameter's text rather than its value.
//
// Script keys: "font", "font_size", "textColor", "textAlign" (exactly "center" centres), and the
// bounds.
class JSValueDisplay final : public juce::Label, public JSControlBase
{
public:
    JSValueDisplay(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    using JSControlBase::update;
    bool isTextual() override { return true; }
    void update(const juce::String& text) override;
    void applyProperties() override;

    // A parameter's text as shown: its unit follows after a blank, unless the text already ends
    // with it (the texts of most parameters carry their units themselves).
    static juce::String withUnit(const juce::String& text, const juce::String& unit);

private:
    static Registrar registrar;
};
