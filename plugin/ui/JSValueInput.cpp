/*
 * Lets the user type a number for a parameter. The constructor takes the range from the parameter,
 * and applyProperties picks the input type and calls configure(), which derives the character
 * filter from both. Return passes the field to the listener at once, and update() writes parameter
 * changes back into it.
 */
#include "JSValueInput.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"

Registrar JSValueInput::registrar("value_input", JSValueInput::create);

JSValueInput::JSValueInput(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : juce::TextEditor(juce::String(), 0), JSControlBase(editor, properties, parameter)
{
    if (parameter != nullptr)
    {
        minimum = static_cast<double>(parameter->getMinValue());
        maximum = static_cast<double>(parameter->getMaxValue());
        // The text of the initial value, which the text function takes normalised.
        setText(parameter->getText(parameter->calculateDSPValue(parameter->getInitValue())), false);
    }
    else
    {
        // With no parameter the range is 0 to 0, which gives a filter with room for one character
        // and no minus.
        minimum = 0.0;
        maximum = 0.0;
    }
    listener = std::make_unique<JSValueInputListener>(editor->getValueUpdateCallback(), parameter);
}

JSValueInput::~JSValueInput() = default;

void JSValueInput::returnPressed()
{
    // The listener reads the field before the base class handles Return.
    listener->textEditorReturnKeyPressed(*this);
    juce::TextEditor::returnPressed();
}

juce::Component* JSValueInput::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                      DSPParameter* parameter)
{
    auto* input = new JSValueInput(editor, properties, parameter);
    input->setup();
    return input;
}

void JSValueInput::applyProperties()
{
    const auto& p = *scriptProperties;
    inputType = p.getProperty("value_type").toString() == "float" ? floatInput : integerInput;
    // Must follow the line above, since the filter is built from the input type.
    configure();
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
}

void JSValueInput::configure()
{
    setMultiLine(false, true);
    const int low = static_cast<int>(static_cast<double>(minimum));
    const int high = static_cast<int>(static_cast<double>(maximum));
    // The longer end sets the limit, sign included: for -24 to 12 the texts are "-24" and "12", so
    // three characters fit and a minus is allowed.
    const int length = std::max(juce::String(low).length(), juce::String(high).length());
    // The text editor takes ownership of the filter and deletes the previous one, so configure()
    // can be called again.
    setInputFilter(new JSValueInputFilter(inputType, length, low < 0), true);
}

void JSValueInput::update(float value)
{
    setText(juce::String(static_cast<int>(value)), true);
}

JSValueInputFilter::JSValueInputFilter(JSValueInput::InputType type, int maximumLength, bool minusAllowed)
    : maximumLength(maximumLength)
{
    // A float input whose range goes below zero gets "-.0123456789", an integer input from zero up
    // just the digits.
    allowedCharacters =
        juce::String(minusAllowed ? "-" : "") + (type == JSValueInput::floatInput ? "." : "") + "0123456789";
}

juce::String JSValueInputFilter::filterNewText(juce::TextEditor& editor, const juce::String& newInput)
{
    // The caret must be at the very start for a minus; elsewhere it is dropped.
    if (newInput == "-" && editor.getCaretPosition() != 0)
        return {};
    // The length tested is that before the insertion: with a limit of 3, "12" takes one more digit
    // and "127" takes none.
    if (allowedCharacters.contains(newInput) && editor.getText().length() < maximumLength)
        return newInput;
    return {};
}
