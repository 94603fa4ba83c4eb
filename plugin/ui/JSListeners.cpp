/*
 * Converts widget events into calls of the value-update callback, with a parameter index and a
 * value in the parameter's own units. The slider, toggle, segmented and combo box listeners read
 * the widget's state and pass it to callUpdate; the text field listener parses and clamps its text
 * first. The step listener works out its target with stepFrom and calls the callback directly.
 */
#include "JSListeners.h"

#include "DSPParameter.h"
#include "JSControlBase.h"

#include <cstdlib>

void JSListenerBase::callUpdate(juce::Component* component, float value)
{
    // The widget and the control are separate bases of one object, hence the cast across. A
    // component that is no control is ignored altogether, trigger included.
    auto* control = dynamic_cast<JSControlBase*>(component);
    if (control == nullptr)
        return;
    if (auto* parameter = control->getDspParam(); parameter != nullptr && valueUpdateCallback)
        valueUpdateCallback(parameter->getParamIndexFromAllSources(), value);
    control->triggerUIStateChanges();
}

void JSSliderListener::sliderValueChanged(juce::Slider* slider)
{
    callUpdate(slider, static_cast<float>(slider->getValue()));
}

void JSToggleListener::buttonClicked(juce::Button* button)
{
    callUpdate(button, button->getToggleState() ? 1.0f : 0.0f);
}

void JSSegmentedButtonListener::buttonClicked(juce::Button* button)
{
    if (auto* segmented = dynamic_cast<ISegmentedButton*>(button))
        callUpdate(button, static_cast<float>(segmented->getCurrentState()));
}

void JSComboBoxListener::comboBoxChanged(juce::ComboBox* box)
{
    const int id = box->getSelectedId();
    if (id >= 0)
        callUpdate(box, static_cast<float>(id - 1));
}

bool JSValueInputListener::leadingNumber(const juce::String& text, double& number)
{
    // The C library reads the longest prefix that forms a number, but also hexadecimal, "inf" and
    // "nan" and follows the locale; only plain decimal numbers count here.
    const auto trimmed = text.trimStart();
    // For "-1.5e dB" the sign ends at 1, the integer part at 2 and the fraction at 4; the "e" has
    // no digits after it, so the number read is -1.5.
    int end = 0;
    const auto digitsAt = [&](int from)
    {
        int i = from;
        while (i < trimmed.length() && juce::CharacterFunctions::isDigit(trimmed[i]))
            ++i;
        return i;
    };
    if (end < trimmed.length() && (trimmed[end] == '-' || trimmed[end] == '+'))
        ++end;
    const int integerEnd = digitsAt(end);
    int mantissaEnd = integerEnd;
    // One digit on either side of the point is enough: ".5" and "5." pass, "-" and "." do not.
    bool digits = integerEnd > end;
    if (mantissaEnd < trimmed.length() && trimmed[mantissaEnd] == '.')
    {
        const int fractionEnd = digitsAt(mantissaEnd + 1);
        digits = digits || fractionEnd > mantissaEnd + 1;
        mantissaEnd = fractionEnd;
    }
    if (!digits)
        return false;
    int numberEnd = mantissaEnd;
    if (numberEnd < trimmed.length() && (trimmed[numberEnd] == 'e' || trimmed[numberEnd] == 'E'))
    {
        int exponent = numberEnd + 1;
        if (exponent < trimmed.length() && (trimmed[exponent] == '-' || trimmed[exponent] == '+'))
            ++exponent;
        if (const int exponentEnd = digitsAt(exponent); exponentEnd > exponent)
            numberEnd = exponentEnd;
    }
    number = trimmed.substring(0, numberEnd).getDoubleValue();
    // A value too large for a double is refused, though number has already been overwritten by
    // then.
    return std::isfinite(number);
}

void JSValueInputListener::textEditorReturnKeyPressed(juce::TextEditor& field)
{
    double number = 0.0;
    // Text that does not begin with a number sends nothing and leaves the field focused with the
    // text in place.
    if (parameter == nullptr || !leadingNumber(field.getText(), number))
        return;
    const auto clamped = juce::jlimit(static_cast<double>(parameter->getMinValue()),
                                      static_cast<double>(parameter->getMaxValue()), number);
    callUpdate(&field, static_cast<float>(clamped));
    juce::Component::unfocusAllComponents();
}

float JSNextPrevButtonListener::stepFrom(float current) const
{
    if (resolution < 2)
        return current;
    // A range of n values has n - 1 gaps: 0 to 4 with a resolution of 5 gives a step of 1. Going
    // forward from 4 gives 5, which is past the end, so the result is 0. Wrapping lands exactly on
    // the opposite end and drops any excess.
    const float step = (maximum - minimum) / static_cast<float>(resolution - 1);
    if (backward)
    {
        const float next = current - step;
        return next < minimum ? maximum : next;
    }
    const float next = current + step;
    return next > maximum ? minimum : next;
}

void JSNextPrevButtonListener::buttonClicked(juce::Button* button)
{
    // The cast is kept from the first click on, so one listener must serve a single button.
    if (stepButton == nullptr)
        stepButton = dynamic_cast<IStepButton*>(button);
    auto* control = dynamic_cast<JSControlBase*>(button);
    // A parameter of fewer than two values has no step to take: nothing is sent.
    if (stepButton == nullptr || control == nullptr || control->getDspParam() == nullptr ||
        !valueUpdateCallback || resolution < 2)
        return;
    valueUpdateCallback(control->getDspParam()->getParamIndexFromAllSources(),
                        stepFrom(stepButton->getValue()));
}
