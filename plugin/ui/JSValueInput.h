#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"
#include "JSListeners.h"

#include <memory>

// "value_input": a one-line field in which the user types a number for its parameter; Return
// sends it, kept within the parameter's range. A filter admits digits only (a point for a float
// input, a leading minus where the range goes below zero), up to as many characters as the
// range's ends need.
//
// Script keys: "value_type" (exactly "float" for a float input, an integer one otherwise), and
// the bounds.
class JSValueInput final : public juce::TextEditor, public JSControlBase
{
public:
    enum InputType
    {
        integerInput = 0,
        floatInput = 1
    };

    JSValueInput(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    ~JSValueInput() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    using JSControlBase::update;
    bool isTextual() override { return false; }
    // Shows the new value as a whole number (truncated towards zero).
    void update(float value) override;
    void applyProperties() override;
    // Single line, and a fresh filter for the input type and range.
    void configure();

    InputType getInputType() const noexcept { return inputType; }

protected:
    // Sends the number at once, as the field holds it when Return is pressed. The text editor
    // would tell its listeners from a message handled later, and a display tick that runs first
    // (the host moving the parameter, or the echo of an entry made just before) writes the
    // parameter's value into the field: the number typed would be lost and that value sent.
    void returnPressed() override;

private:
    InputType inputType = integerInput;
    juce::var minimum, maximum;
    // Called by returnPressed, not registered with the text editor (it would hear Return late).
    std::unique_ptr<JSValueInputListener> listener;

    static Registrar registrar;
};

// The value input's character filter.
class JSValueInputFilter final : public juce::TextEditor::InputFilter
{
public:
    JSValueInputFilter(JSValueInput::InputType type, int maximumLength, bool minusAllowed);

    // The new text when it is a run of allowed characters and the field has room; nothing
    // otherwise. A minus goes in first place only.
    juce::String filterNewText(juce::TextEditor& editor, const juce::String& newInput) override;

    int getMaximumLength() const noexcept { return maximumLength; }
    const juce::String& getAllowedCharacters() const noexcept { return allowedCharacters; }

private:
    int maximumLength;
    juce::String allowedCharacters;
};
