#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"

// "textbox": a free text field without a parameter (the patch saver's name field), styled by the
// script. Escape and Return pass on to the editor window.
//
// Script keys: "text", "textColor" (also the caret's), "font", "font_size", "border" (four sides
// as top, left, bottom, right, or one number for all), "outlineColor", "focusedOutlineColor",
// "highlightColor", "highlightedTextColor", "backgroundColor", "shouldBeMultiLine", and the
// bounds, which it needs.
class JSTextBox final : public juce::TextEditor, public JSControlBase
{
public:
    JSTextBox(PluginEditorBase* editor, juce::DynamicObject* properties);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*);

    bool isTextual() override { return false; }
    bool propertiesSane() override;
    void applyProperties() override;

private:
    static Registrar registrar;
};
