#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class DSPParameter;

// The adapters that turn a widget's value change into a host parameter change: each hands the
// value, in the parameter's own units, to the editor's value-update callback and then fires the
// control's UI-state trigger.
class JSListenerBase
{
public:
    // (parameter index, value in the parameter's own units)
    using ValueUpdateCallback = std::function<void(int, float)>;

    explicit JSListenerBase(ValueUpdateCallback callback) : valueUpdateCallback(std::move(callback)) {}
    virtual ~JSListenerBase() = default;

    // The callback when the component's control has a parameter; the trigger in any case.
    void callUpdate(juce::Component* component, float value);

protected:
    ValueUpdateCallback valueUpdateCallback;
};

class JSSliderListener final : public juce::Slider::Listener, public JSListenerBase
{
public:
    using JSListenerBase::JSListenerBase;
    void sliderValueChanged(juce::Slider* slider) override;
};

class JSToggleListener final : public juce::Button::Listener, public JSListenerBase
{
public:
    using JSListenerBase::JSListenerBase;
    void buttonClicked(juce::Button* button) override;
};

// What a segmented button offers its listener: the index of the part selected.
class ISegmentedButton
{
public:
    virtual ~ISegmentedButton() = default;
    virtual int getCurrentState() = 0;
};

class JSSegmentedButtonListener final : public juce::Button::Listener, public JSListenerBase
{
public:
    using JSListenerBase::JSListenerBase;
    void buttonClicked(juce::Button* button) override;
};

// Items are numbered from 1, values from 0.
class JSComboBoxListener final : public juce::ComboBox::Listener, public JSListenerBase
{
public:
    using JSListenerBase::JSListenerBase;
    void comboBoxChanged(juce::ComboBox* box) override;
};

// Return in a value field sends the number typed, kept within the parameter's range.
class JSValueInputListener final : public juce::TextEditor::Listener, public JSListenerBase
{
public:
    JSValueInputListener(ValueUpdateCallback callback, DSPParameter* parameter)
        : JSListenerBase(std::move(callback)), parameter(parameter)
    {
    }
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

    // The number a text begins with (leading blanks skipped, the longest prefix that forms a
    // decimal number), or false when it does not begin with one.
    static bool leadingNumber(const juce::String& text, double& number);

private:
    DSPParameter* const parameter;
};

// What a step button offers its listener: the parameter value it last showed, in own units.
class IStepButton
{
public:
    virtual ~IStepButton() = default;
    virtual float getValue() const = 0;
};

// A click steps the parameter one step back or forth, wrapping around at both ends.
class JSNextPrevButtonListener final : public juce::Button::Listener, public JSListenerBase
{
public:
    JSNextPrevButtonListener(ValueUpdateCallback callback, int resolution, bool backward, float minimum,
                             float maximum)
        : JSListenerBase(std::move(callback)), minimum(minimum), maximum(maximum), resolution(resolution),
          backward(backward)
    {
    }
    void buttonClicked(juce::Button* button) override;

    // The value a click moves to from `current`; `current` itself when there is no step (a
    // resolution below 2 gives none).
    float stepFrom(float current) const;

private:
    const float minimum, maximum;
    const int resolution;
    const bool backward;
    IStepButton* stepButton = nullptr;
};

// A button listener for image buttons, whose clicks do nothing by themselves.
class JSImageButtonListener final : public juce::Button::Listener
{
public:
    void buttonClicked(juce::Button*) override {}
};
