// The value display, the value input and its filter, and the text box: texts with units, fonts,
// alignment and colours, what the filter lets through for a range, Return sending the number
// within the range, and the text box's borders, colours and keys.
#include "ControlTests.h"
#include "JSTextBox.h"
#include "JSValueDisplay.h"
#include "JSValueInput.h"

#include <gtest/gtest.h>

using namespace controltest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
// Checks three text controls built from script entries: a display that shows a parameter's text,
// an input that sends a typed number to its parameter, and a free text box. Values flow to the
// display and the input on the editor's tick, so a test that changes a parameter calls
// timerCallback() before reading the text. In the other direction the input sends only on Return,
// and through the message queue, which has to be drained before the parameter is read. What may be
// typed and what is finally sent are limited separately: the filter looks at characters and
// length, Return at the range.
std::vector<ParameterSpec> textParameters()
{
    return {{"gain", -12, 6, 0, 0, "dB"}, {"plain", 0, 100, 0, 25}, {"percent", 0, 100, 0, 0},
            {"bipolar", -50, 50, 0, 0},   {"unit", 0, 1},           {"wide", -12, 5}};
}

// Every control gets its parameter key as its component id, so one script must not use a key
// twice. extra follows the last property and so has to start with a comma.
juce::String entry(const juce::String& type, const juce::String& key, const juce::String& extra)
{
    return addControl(R"({"type": ")" + type + R"(", "param_identifier": ")" + key +
                      R"(", "component_id": ")" + key + R"(", "x": 1, "y": 2, "width": 80, "height": 20)" +
                      extra + "}");
}

// The control type is named at the call, and a component of another type gives null just as a
// missing one does.
template <typename Control> Control* byId(PluginEditorBase& editor, const juce::String& id)
{
    return dynamic_cast<Control*>(editor.findChildWithIDRecursive(id));
}

// Types text into a field at its caret, as the keyboard would (through its filter).
juce::String typed(juce::TextEditor& field, const juce::String& text, int caret = -1)
{
    // The default of -1 leaves the caret where it is, after the text inserted last; 0 and above
    // move it first, as needed to put a minus in front.
    if (caret >= 0)
        field.setCaretPosition(caret);
    field.insertTextAtCaret(text);
    return field.getText();
}

// The key press only posts a message for the field's listeners, so the parameter has its new value
// once the queue has been drained.
void pressReturn(juce::TextEditor& field)
{
    field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    uitest::drainMessages();
}
} // namespace

TEST(ValueDisplay, ShowsTheParametersTextWithItsUnitOnce)
{
    EXPECT_EQ(JSValueDisplay::withUnit("0.50", "dB"), "0.50 dB");
    EXPECT_EQ(JSValueDisplay::withUnit("0.50 dB", "dB"), "0.50 dB"); // texts that carry their unit
    EXPECT_EQ(JSValueDisplay::withUnit("Fast", ""), "Fast");

    FixtureProcessor processor(textParameters());
    ControlsEditor editor(processor,
                          {entry("value_display", "gain", "") + entry("value_display", "plain", "")});
    auto* gain = byId<JSValueDisplay>(editor, "gain");
    auto* plain = byId<JSValueDisplay>(editor, "plain");
    EXPECT_TRUE(gain->isTextual());
    EXPECT_EQ(gain->getText(), "0.00 dB");
    // "plain" has no unit, so nothing follows the number, not even a space.
    EXPECT_EQ(plain->getText(), "25.00");
    // The tick hands it the parameter's text.
    processor.parameter("gain")->setValueNotifyingHost(1.0f);
    editor.timerCallback();
    // The normalised value 1 is the upper end of -12 to 6, shown with two decimals and the unit.
    EXPECT_EQ(gain->getText(), "6.00 dB");
}

TEST(ValueDisplay, TakesFontColourAndOnlyAnExactCentreFromTheScript)
{
    FixtureProcessor processor(textParameters());
    ControlsEditor editor(
        processor,
        {entry("value_display", "gain", R"(, "textAlign": "center", "textColor": "808080",
                                 "font": "Poppins-Regular.ttf", "font_size": 16)") +
         entry("value_display", "plain", R"(, "textAlign": "Center", "font": "No Such Font.ttf")") +
         entry("value_display", "percent", R"(, "textAlign": "left", "textColor": "80FF0000")")});
    auto* centred = byId<JSValueDisplay>(editor, "gain");
    EXPECT_EQ(centred->getJustificationType(), juce::Justification(juce::Justification::centred));
    // Six digits are a colour without alpha and come out opaque: "808080" becomes ff808080. With
    // eight digits, as for "percent" below, the first two are the alpha.
    EXPECT_EQ(centred->findColour(juce::Label::textColourId), juce::Colour(0xff808080));
    EXPECT_FLOAT_EQ(centred->getFont().getHeight(), 16.0f);
    EXPECT_EQ(centred->getFont().getTypefaceName(),
              editor.lookupFont("Poppins-Regular.ttf")->getTypefaceName());
    EXPECT_EQ(centred->getBounds(), juce::Rectangle<int>(1, 2, 80, 20));
    for (const char* id : {"plain", "percent"})
        EXPECT_EQ(byId<JSValueDisplay>(editor, id)->getJustificationType(),
                  juce::Justification(juce::Justification::centredLeft))
            << id;
    // An unknown font name leaves the label with the font height it would have had anyway.
    EXPECT_EQ(byId<JSValueDisplay>(editor, "plain")->getFont().getHeight(),
              juce::Label().getFont().getHeight());
    EXPECT_EQ(byId<JSValueDisplay>(editor, "percent")->findColour(juce::Label::textColourId),
              juce::Colour(0x80ff0000));
}

TEST(ValueInput, TheFilterLetsThroughWhatTheRangeNeeds)
{
    FixtureProcessor processor(textParameters());
    ControlsEditor editor(processor,
                          {entry("value_input", "percent", "") + entry("value_input", "bipolar", "") +
                           entry("value_input", "unit", R"(, "value_type": "float")") +
                           entry("value_input", "wide", R"(, "value_type": "Float")")});
    const struct
    {
        const char* id;
        // The length is that of the longer end of the range, written as a whole number with its
        // sign: "100" gives 3, and for -12 to 5 it is "-12" that counts, also 3.
        int length;
        // The minus is there only when the range goes below 0, and the point only for the exact
        // type "float". The order matters as well, since a pasted text has to occur in this string
        // as one piece.
        const char* allowed;
    } filters[] = {
        {"percent", 3, "0123456789"},
        {"bipolar", 3, "-0123456789"},
        {"unit", 1, ".0123456789"},
        {"wide", 3, "-0123456789"}, // "Float" is no float: an integer input
    };
    for (const auto& f : filters)
    {
        auto* input = byId<JSValueInput>(editor, f.id);
        auto* filter = dynamic_cast<JSValueInputFilter*>(input->getInputFilter());
        ASSERT_NE(filter, nullptr) << f.id;
        EXPECT_EQ(filter->getMaximumLength(), f.length) << f.id;
        EXPECT_EQ(filter->getAllowedCharacters(), f.allowed) << f.id;
        EXPECT_FALSE(input->isMultiLine());
    }

    auto* percent = byId<JSValueInput>(editor, "percent");
    // Empties the field first, as it starts out with the parameter's value, which would use up
    // part of the allowed length.
    percent->setText({}, false);
    EXPECT_EQ(typed(*percent, "-"), "");
    EXPECT_EQ(typed(*percent, "."), "");
    EXPECT_EQ(typed(*percent, "54"), "");   // not a run of the allowed characters
    EXPECT_EQ(typed(*percent, "45"), "45"); // a pasted run that is
    // 459 lies outside 0 to 100 and still gets in: the filter does not weigh the number, which is
    // brought into the range on Return.
    EXPECT_EQ(typed(*percent, "9"), "459");
    EXPECT_EQ(typed(*percent, "1"), "459"); // full

    auto* bipolar = byId<JSValueInput>(editor, "bipolar");
    bipolar->setText({}, false);
    EXPECT_EQ(typed(*bipolar, "5"), "5");
    EXPECT_EQ(typed(*bipolar, "-"), "5"); // only in first place
    // The minus refused at the end is accepted with the caret at 0, so it is the place that
    // decides and not the character.
    EXPECT_EQ(typed(*bipolar, "-", 0), "-5");
    EXPECT_EQ(typed(*bipolar, "0", 2), "-50");
    // "-50" already has 3 characters with its sign, which counts towards the length.
    EXPECT_EQ(typed(*bipolar, "0", 3), "-50"); // full

    auto* unit = byId<JSValueInput>(editor, "unit");
    unit->setText({}, false);
    EXPECT_EQ(typed(*unit, "."), ".");
    EXPECT_EQ(typed(*unit, "5"), ".");
}

TEST(ValueInput, ReturnSendsTheNumberWithinTheRangeAndTheTickShowsWholeNumbers)
{
    FixtureProcessor processor(textParameters());
    ControlsEditor editor(processor,
                          {entry("value_input", "percent", "") + entry("value_input", "bipolar", "")});
    auto* percent = byId<JSValueInput>(editor, "percent");
    auto* parameter = processor.parameter("percent");
    const struct
    {
        const char* text;
        // The cases build on each other, since the parameter keeps its value between them: 150 is
        // held at 100, "abc" holds no number and leaves the 42 of the case before, "  7 %" is read
        // as 7, and the empty text leaves that 7.
        float value;
    } entries[] = {{"150", 100}, {"42", 42}, {"abc", 42}, {"  7 %", 7}, {"", 7}};
    for (const auto& e : entries)
    {
        // setText() does not pass through the input filter, so texts that could not be typed, such
        // as "abc", get as far as Return.
        percent->setText(e.text, false);
        pressReturn(*percent);
        EXPECT_FLOAT_EQ(parameter->currentUIValue(), e.value) << e.text;
    }
    // Return takes the number as typed when the key is pressed: a display tick that comes before
    // the key's message is handled (here after the host moved the parameter) shows the host's
    // value, but does not replace what the user sent.
    parameter->setValueNotifyingHost(parameter->calculateDSPValue(30.0f));
    percent->setText("42", false);
    // Pressed directly and not with pressReturn(), which would drain the queue at once and leave
    // no room for a tick in between.
    percent->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    editor.timerCallback();
    uitest::drainMessages();
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 42.0f) << "the value typed before the tick";
    editor.timerCallback();
    EXPECT_EQ(percent->getText(), "42");
    // The tick shows the value truncated towards zero.
    auto* bipolar = byId<JSValueInput>(editor, "bipolar");
    for (const auto& [value, text] :
         {std::pair<float, const char*>{12.7f, "12"}, {-3.9f, "-3"}, {-50.0f, "-50"}})
    {
        // Cutting off the fraction turns -3.9 into -3, where rounding, up or down, would give -4.
        bipolar->update(value);
        EXPECT_EQ(bipolar->getText(), text);
    }
    // Nothing is sent until Return.
    EXPECT_FLOAT_EQ(processor.parameter("bipolar")->currentUIValue(), 0.0f);
}

TEST(TextBox, TakesBordersColoursAndFontFromTheScriptAndLetsReturnPass)
{
    FixtureProcessor processor(textParameters());
    ControlsEditor editor(
        processor,
        {addControl(R"({"type": "textbox", "component_id": "four", "x": 45, "y": 231, "width": 270,
                               "height": 26, "border": [1, 2, 3, 4], "backgroundColor": "00000000",
                               "textColor": "B4B4B7", "font": "poppinsregular_ttf", "font_size": 16,
                               "highlightColor": "AAAAAA", "focusedOutlineColor": "00000000", "text": "Kit 1",
                               "activeTextColor": "000000", "image_defines_control_size": true})") +
         addControl(R"({"type": "textbox", "component_id": "none", "x": 0, "y": 0, "width": 10,
                               "height": 10, "border": 0, "backgroundColor": "D8D8D9", "shouldBeMultiLine": false,
                               "font_size": 11})") +
         addControl(R"({"type": "textbox", "component_id": "unsized", "x": 0, "y": 0, "text": "x"})")});
    auto* four = byId<JSTextBox>(editor, "four");
    EXPECT_EQ(four->getBounds(), juce::Rectangle<int>(45, 231, 270, 26));
    // The four numbers are top, left, bottom and right, the order in which juce::BorderSize takes
    // them.
    EXPECT_EQ(four->getBorder(), juce::BorderSize<int>(1, 2, 3, 4));
    EXPECT_EQ(four->findColour(juce::TextEditor::backgroundColourId).getAlpha(), 0);
    EXPECT_EQ(four->findColour(juce::TextEditor::textColourId), juce::Colour(0xffb4b4b7));
    // The script has no colour for the caret; it follows textColor.
    EXPECT_EQ(four->findColour(juce::CaretComponent::caretColourId), juce::Colour(0xffb4b4b7));
    EXPECT_EQ(four->findColour(juce::TextEditor::highlightColourId), juce::Colour(0xffaaaaaa));
    EXPECT_EQ(four->getText(), "Kit 1");
    EXPECT_FLOAT_EQ(four->getFont().getHeight(), 16.0f);
    EXPECT_FALSE(four->isMultiLine());
    // Return and Escape go on to the editor window.
    EXPECT_FALSE(four->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    // Returning false tells JUCE that the key was not used, so it is offered to the parent
    // components next.
    EXPECT_FALSE(four->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));

    auto* none = byId<JSTextBox>(editor, "none");
    // A single number in place of the list sets all four sides.
    EXPECT_EQ(none->getBorder(), juce::BorderSize<int>(0));
    EXPECT_EQ(none->findColour(juce::TextEditor::backgroundColourId), juce::Colour(0xffd8d8d9));
    EXPECT_TRUE(none->isMultiLine()); // present is enough
    EXPECT_FLOAT_EQ(none->getFont().getHeight(), 11.0f);

    auto* unsized = byId<JSTextBox>(editor, "unsized");
    EXPECT_EQ(unsized->getText(), ""); // no size: nothing applied
}
