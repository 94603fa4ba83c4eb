// The fallback editor: generated when no script binds a control and the editor does not suppress
// it, a cell of 100 by 120 for every host parameter (knob, slider or toggle by its steps, its
// value and its name), twelve to a row, a footer, and its own images; tromlek-snapshot shows it.
#include "ControlTests.h"
#include "JSKnob.h"
#include "JSSlider.h"
#include "JSValueDisplay.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

using namespace controltest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
// Whether the program holds a control type of that name (the fallback editor takes its toggles
// and labels from the registry).
bool registered(const char* type)
{
    FixtureProcessor processor(std::vector<ParameterSpec>{});
    ControlsEditor editor(processor, {});
    return ControlFactory::instantiate(type, &editor, nullptr, nullptr) != nullptr;
}

std::vector<ParameterSpec> parameters(int count)
{
    std::vector<ParameterSpec> specs;
    for (int i = 0; i < count; ++i)
        specs.push_back({"p" + juce::String(i), 0, 10});
    return specs;
}

// The controls generated for one parameter key, in the order they were made.
std::vector<juce::Component*> controlsOf(const PluginEditorBase& editor, const juce::String& key)
{
    std::vector<juce::Component*> found;
    for (const auto& [index, record] : editor.getBoundControls())
        if (record.paramKey == key)
            found.push_back(record.control);
    return found;
}

template <typename Control> Control* findIn(const std::vector<juce::Component*>& controls)
{
    for (auto* c : controls)
        if (auto* control = dynamic_cast<Control*>(c))
            return control;
    return nullptr;
}

const char* const bindsNothing = R"(JSObject.setProperties({"width": 300});)";
} // namespace

TEST(FallbackEditor, AppearsOnlyWhenNothingIsBoundAndTheEditorAllowsIt)
{
    FixtureProcessor processor(parameters(3));
    ControlsEditor fallback(processor, {bindsNothing}, false);
    EXPECT_EQ(fallback.getBoundControls().size(), registered("label") ? 9u : 6u); // knob, value, name
    EXPECT_EQ(fallback.getWidth(), 952); // three cells: the minimum size
    EXPECT_EQ(fallback.getHeight(), 576);
    ControlsEditor noScript(processor, {}, false);
    EXPECT_EQ(noScript.getWidth(), 952);

    ControlsEditor suppressed(processor, {bindsNothing}, true);
    EXPECT_TRUE(suppressed.getBoundControls().empty());
    EXPECT_EQ(suppressed.getWidth(), 300);
    ControlsEditor bound(processor, {addControl(R"({"type": "value_display", "param_identifier": "p0",
        "x": 0, "y": 0, "width": 50, "height": 20})")},
                         false);
    EXPECT_EQ(bound.getBoundControls().size(), 1u);
    // A script that fails binds nothing either.
    ControlsEditor failed(processor,
                          {addControl(R"({"type": "value_display", "param_identifier": "p0",
        "x": 0, "y": 0, "width": 50, "height": 20})") +
                           "throw 1;"},
                          false);
    EXPECT_EQ(failed.getWidth(), 952);
}

TEST(FallbackEditor, LaysOutTwelveCellsToARowWithAControlByTheParametersSteps)
{
    std::vector<ParameterSpec> specs = parameters(13);
    specs[1] = {"p1", 0, 4, 5};   // five steps: a slider
    specs[2] = {"p2", 0, 2, 3};   // three: a slider
    specs[3] = {"p3", 0, 1, 2};   // two: a toggle
    specs[4] = {"p4", 0, 5, 6};   // six: a knob
    specs[5] = {"p5", 0, 1, 1};   // one: a toggle
    specs[12] = {"p12", 0, 1, 0}; // continuous: a knob
    FixtureProcessor processor(specs);
    ControlsEditor editor(processor, {}, false);
    // Twelve cells and their margins; the thirteenth starts a second row.
    EXPECT_EQ(editor.getWidth(), 1230);
    EXPECT_EQ(editor.getHeight(), 576);

    const bool toggles = registered("toggle"), labels = registered("label");
    int cell = 0;
    for (const auto& [index, parameter] : processor.getDSPParameters())
    {
        const int x = 25 + 100 * (cell % 12), y = 25 + 120 * (cell / 12);
        ++cell;
        const auto& key = parameter->getKey();
        const auto controls = controlsOf(editor, key);
        const int steps = parameter->getNumSteps();
        if (steps > 5)
        {
            auto* knob = findIn<JSKnob>(controls);
            ASSERT_NE(knob, nullptr) << key;
            EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(x + 20, y + 10, 40, 40)) << key;
            EXPECT_EQ(knob->getFrameCount(), 127);
            EXPECT_EQ(knob->getDspParam(), parameter);
        }
        else if (steps >= 3)
        {
            auto* slider = findIn<JSSlider>(controls);
            ASSERT_NE(slider, nullptr) << key;
            EXPECT_EQ(slider->getBounds(), juce::Rectangle<int>(x + 32, y + 10, 16, 40)) << key;
            EXPECT_FALSE(slider->isHorizontalSlider());
        }
        else if (toggles)
        {
            ASSERT_FALSE(controls.empty());
            EXPECT_EQ(controls.front()->getPosition(), juce::Point<int>(x + 24, y + 14)) << key;
            EXPECT_EQ(controls.front()->getWidth(), 32) << key;
        }
        auto* value = findIn<JSValueDisplay>(controls);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(value->getBounds(), juce::Rectangle<int>(x, y + 60, 80, 20)) << key;
        EXPECT_EQ(value->getJustificationType(), juce::Justification(juce::Justification::centred));
        EXPECT_EQ(value->findColour(juce::Label::textColourId), juce::Colour(0xff808080));
        EXPECT_EQ(value->getText(), parameter->getText());
        if (labels)
        {
            auto* name = dynamic_cast<juce::Label*>(controls.back());
            ASSERT_NE(name, nullptr) << key;
            EXPECT_EQ(name->getBounds(), juce::Rectangle<int>(x, y + 80, 80, 20)) << key;
            EXPECT_EQ(name->getText(), parameter->getName()) << key;
        }
        EXPECT_EQ(controls.size(), 1u + (steps <= 2 && !toggles ? 0u : 1u) + (labels ? 1u : 0u)) << key;
    }
    EXPECT_EQ(cell, 13);

    // The footer: who made it, and what it is.
    if (labels)
    {
        juce::StringArray footer;
        for (const auto& record : editor.getUnboundControls())
            if (auto* label = dynamic_cast<juce::Label*>(record.control))
                footer.add(label->getText() + "@" + label->getBounds().toString());
        EXPECT_EQ(footer.joinIntoString(" | "),
                  juce::String("ZAVU PV-TOLLIS v1.0.0 Build ") +
#if JUCE_MAC
                      "M"
#elif JUCE_WINDOWS
                      "W"
#else
                      "L"
#endif
                      + "3232@25 553 450 20 | Auto-generated Quorvix UI@1000 553 205 20");
    }
}

TEST(FallbackEditor, ParametersWithoutFlagsGetTheirValueAndNameOnly)
{
    auto specs = parameters(2);
    specs[1].flags = 0;
    FixtureProcessor processor(specs);
    ControlsEditor editor(processor, {}, false);
    const auto hidden = controlsOf(editor, "p1");
    EXPECT_EQ(findIn<JSKnob>(hidden), nullptr);
    ASSERT_NE(findIn<JSValueDisplay>(hidden), nullptr);
    EXPECT_EQ(hidden.size(), registered("label") ? 2u : 1u);
    EXPECT_NE(findIn<JSKnob>(controlsOf(editor, "p0")), nullptr);
}

TEST(FallbackEditor, GrowsRowByRowAndDrawsWithItsOwnImages)
{
    FixtureProcessor processor(parameters(30));
    ControlsEditor editor(processor, {}, false);
    EXPECT_EQ(editor.getWidth(), 1230);
    EXPECT_EQ(editor.getHeight(), 576); // three rows: 3 * 120 + 50 is still below the minimum
    FixtureProcessor many(parameters(61));
    ControlsEditor tall(many, {}, false);
    EXPECT_EQ(tall.getHeight(), 6 * 120 + 50);

    // A knob of the fallback editor shows a frame of the fallback's own strip, and follows and
    // sets its parameter like any knob.
    auto* knob = findIn<JSKnob>(controlsOf(editor, "p0"));
    ASSERT_NE(knob, nullptr);
    const auto* strip = editor.lookupImage("Smooth Knob Medium.png");
    ASSERT_NE(strip, nullptr);
    processor.parameter("p0")->setValueNotifyingHost(1.0f);
    editor.timerCallback();
    const auto shot = picture(*knob);
    EXPECT_EQ(knob->getLastFrameIndex(), 126); // 127 frames declared: the strip's last one never shows
    EXPECT_EQ(differingPixels(shot, frameOf(*strip, 128, 126)), 0);
    auto* value = findIn<JSValueDisplay>(controlsOf(editor, "p0"));
    EXPECT_EQ(value->getText(), "10.00");
    press(*knob, 20, 20);
    dragTo(*knob, 20, 20, 20, 145);
    release(*knob, 20, 145);
    EXPECT_FLOAT_EQ(processor.parameter("p0")->getValue(), 0.5f);
    editor.timerCallback();
    EXPECT_EQ(value->getText(), "5.00");
}

#ifdef TROMLEK_DEMO_DIR
TEST(FallbackEditor, TheSnapshotProgramShowsItOnRequest)
{
    const auto folder = plugintest::newTemporaryFolder("fallback-");
    const auto out = folder.getChildFile("fallback.png");
    juce::ChildProcess child;
    ASSERT_TRUE(child.start(juce::StringArray{TROMLEK_SNAPSHOT, "--content",
                                              juce::String(TROMLEK_DEMO_DIR) + "/demo.blob", "--fallback",
                                              "--out", out.getFullPathName()},
                            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    ASSERT_EQ(child.getExitCode(), 0u) << output;
    const auto image = juce::ImageFileFormat::loadFrom(out);
    ASSERT_TRUE(image.isValid());
    // The demo's host parameters fill rows of twelve cells: the full width, and a white page
    // with grey text and the fallback's controls on it.
    EXPECT_EQ(image.getWidth(), 1230);
    EXPECT_GE(image.getHeight(), 576);
    EXPECT_EQ(image.getPixelAt(2, 2), juce::Colours::white);
    folder.deleteRecursively();
}
#endif
