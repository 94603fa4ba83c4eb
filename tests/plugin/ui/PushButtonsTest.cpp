// The push buttons: the image button, the step buttons, the state-trigger button and the rounded
// text button. Frames for normal, hovered and pressed, sizes from images at both resolutions,
// stepping with its wrap-around (and no step where a parameter has fewer than two values), state
// switches and the rounded button's outline, fill and pressed look, read back as pixels.
#include "ButtonHarness.h"
#include "JSButtonStateTrigger.h"
#include "JSImageButton.h"
#include "JSNextPrevButton.h"
#include "JSRCTextButton.h"

using namespace buttontest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
// After the key come the lowest value, the highest and the number of values. Neighbouring values
// are (highest - lowest) / (count - 1) apart: 1 for "eight" and "style", 0.5 for "three". "single"
// and "continuous", with counts of 1 and 0, have no such distance and serve the test that expects
// no step.
std::vector<ParameterSpec> steppedParameters()
{
    return {
        {"eight", 0, 7, 8, 0},      {"three", 0, 1, 3, 0}, {"single", 0, 1, 1, 0},
        {"continuous", 0, 1, 0, 0}, {"style", 0, 2, 3, 0},
    };
}

// Which frame of a strip a control shows, by comparing it with each (-1 for none).
int frameShown(juce::Component& control, const EnhancedImage& strip, int frames, float scale = 1.0f)
{
    // One picture is taken and compared with each frame, so the control is drawn once per call.
    const auto image = shot(control, scale);
    for (int frame = 0; frame < frames; ++frame)
    {
        // The frame is brought to the picture's size, which lets strips of either resolution be
        // compared. The match must then be exact to the pixel, and where two frames look alike the
        // lower index is returned.
        const auto expected = frameOf(strip, frames, frame).rescaled(image.getWidth(), image.getHeight());
        if (differingPixels(image, expected) == 0)
            return frame;
    }
    return -1;
}
} // namespace

// The looks are set through setState rather than with mouse events, so this covers the drawing and
// not the way a button gets into a state.
TEST(ImageButton, AStripShowsNormalHoveredAndPressedFrames)
{
    FixtureProcessor processor(steppedParameters());
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "image_button", "component_id": "two", "x": 404, "y": 13, "width": 8, "height": 14,
            "images": {"file_name_sprite": "Icon Previous Preset.png", "sprite_frames": 2}, "action": "prev_preset"});
        JSObject.addControl({"type": "image_button", "component_id": "three", "x": 0, "y": 0, "width": 10, "height": 10,
            "images": {"file_name_sprite": "Test Strip3.png", "sprite_frames": 3}});)");
    auto* two = editor.find<JSImageButton>("two");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->getBounds(), juce::Rectangle<int>(404, 13, 8, 14));
    const auto& arrows = *editor.lookupImage("Icon Previous Preset.png");
    const auto& strip = *editor.lookupImage("Test Strip3.png");
    const struct
    {
        juce::Button::ButtonState state;
        // With two frames, hovered and pressed share frame 1. A third frame gives pressed a look
        // of its own.
        int twoFrames, threeFrames;
    } cases[] = {
        {juce::Button::buttonNormal, 0, 0},
        {juce::Button::buttonOver, 1, 1},
        {juce::Button::buttonDown, 1, 2},
    };
    for (const auto& c : cases)
    {
        two->setState(c.state);
        EXPECT_EQ(frameShown(*two, arrows, 2), c.twoFrames) << c.state;
        auto* three = editor.find<JSImageButton>("three");
        three->setState(c.state);
        EXPECT_EQ(frameShown(*three, strip, 3), c.threeFrames) << c.state;
    }
    // Frames of the double-resolution strip once the display's scale switched.
    juce::Image display(juce::Image::ARGB, 20, 20, true);
    juce::Graphics g(display);
    // A drawing context scaled by 2 plays the part of a double-resolution display: the editor
    // learns the scale from the context it is painted into.
    g.addTransform(juce::AffineTransform::scale(2.0f));
    editor.paint(g);
    // Runs the messages still waiting, so that the change of resolution is complete before the
    // button is drawn again.
    uitest::drainMessages();
    two->setState(juce::Button::buttonOver);
    // The strip is looked up anew, because the reference taken above dates from before the switch.
    // At scale 2 the button of 8 by 14 points is drawn as 16 by 28 pixels.
    EXPECT_EQ(frameShown(*two, *editor.lookupImage("Icon Previous Preset.png"), 2, 2.0f), 1);
    // It changes no parameter, whatever the script names.
    EXPECT_EQ(two->getDspParam(), nullptr);
}

// Covers single images in place of strips: which one each look uses, where it sits in the button,
// and how it can set the button's size.
TEST(ImageButton, ImagesForEachLookAndTheirSize)
{
    FixtureProcessor processor(steppedParameters());
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "image_button", "component_id": "one", "param_identifier": "style",
            "x": 0, "y": 0, "width": 20, "height": 20, "file_name_image": "test on.png"});
        JSObject.addControl({"type": "image_button", "component_id": "each", "x": 0, "y": 0, "width": 20, "height": 20,
            "file_name_image": "test on.png", "file_name_image_pressed": "test on pressed.png",
            "file_name_image_hovered": "test hover.png"});
        JSObject.addControl({"type": "image_button", "component_id": "sized", "x": 7, "y": 9,
            "image_defines_control_size": true, "file_name_image": "Icon Close.png"});
        JSObject.addControl({"type": "image_button", "component_id": "imageless", "x": 7, "y": 9, "width": 5, "height": 5});
    )");
    auto* one = editor.find<JSImageButton>("one");
    // "style" is among the fixture's parameters, so the null pointer does not come from an unknown
    // key.
    EXPECT_EQ(one->getDspParam(), nullptr);
    const struct
    {
        const char* id;
        juce::Button::ButtonState state;
        // The images differ in colour, so the middle pixel tells which one was drawn. "each" names
        // an image for all three looks, "one" just the normal image.
        juce::Colour centre;
    } cases[] = {
        // One image serves every look.
        {"one", juce::Button::buttonNormal, red},   {"one", juce::Button::buttonOver, red},
        {"one", juce::Button::buttonDown, red},     {"each", juce::Button::buttonNormal, red},
        {"each", juce::Button::buttonOver, yellow}, {"each", juce::Button::buttonDown, green},
    };
    for (const auto& c : cases)
    {
        auto* button = editor.find<JSImageButton>(c.id);
        button->setState(c.state);
        const auto image = shot(*button);
        // Centred at its own size: a 10-point image in a 20-point button.
        EXPECT_TRUE(near(image.getPixelAt(10, 10), c.centre)) << c.id << " " << c.state;
        // The margin is (20 - 10) / 2 = 5 on each side, so the image is neither stretched nor put
        // in the corner.
        EXPECT_EQ(areaOf(image, c.centre, 10), juce::Rectangle<int>(5, 5, 10, 10)) << c.id;
    }

    // Sized by its image at the script's place, at both resolutions.
    auto* sized = editor.find<JSImageButton>("sized");
    // The script gives a place but no width or height; the 22 by 22 come from the image.
    EXPECT_EQ(sized->getBounds(), juce::Rectangle<int>(7, 9, 22, 22));
    juce::Image display(juce::Image::ARGB, 20, 20, true);
    juce::Graphics g(display);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    editor.paint(g);
    uitest::drainMessages();
    ASSERT_TRUE(editor.isDoubleResolution());
    // The size is counted in points, so an image with twice the pixels must leave it at 22 and not
    // double it to 44.
    EXPECT_EQ(sized->getBounds(), juce::Rectangle<int>(7, 9, 22, 22));
    const auto twice = shot(*sized, 2.0f);
    // 22 points at scale 2 are 44 pixels. Having no differing pixel means that the
    // double-resolution image is shown one to one, without resampling.
    EXPECT_EQ(differingPixels(twice, editor.lookupImage("Icon Close.png")->getImage()), 0);

    // Neither an image nor a strip: not placed.
    EXPECT_TRUE(editor.find<JSImageButton>("imageless")->getBounds().isEmpty());
}

// A click moves the parameter by one of its values, and from either end on to the opposite one:
// "eight" goes from 7 to 0 with next and from 0 to 7 with previous, "three" from 0.5 to 1 and then
// to 0.
TEST(StepButtons, StepTheirParameterAndWrapAroundAtTheEnds)
{
    const struct
    {
        const char* key;
        const char* type;
        // Both are in the parameter's own range, 0 to 7 for "eight", and not in the host's range
        // of 0 to 1.
        float from, to;
    } cases[] = {
        {"eight", "next_button", 7, 0},     {"eight", "previous_button", 0, 7},
        {"eight", "next_button", 3, 4},     {"eight", "previous_button", 3, 2},
        {"three", "next_button", 0, 0.5f},  {"three", "next_button", 0.5f, 1},
        {"three", "next_button", 1, 0},     {"three", "previous_button", 0, 1},
        {"style", "previous_button", 1, 0},
    };
    for (const auto& c : cases)
    {
        FixtureProcessor processor(steppedParameters());
        auto* parameter = processor.parameter(c.key);
        // The host's call takes a value from 0 to 1, so the case's value is converted first. This
        // happens before the editor exists, so that the button starts out with it.
        parameter->setValueNotifyingHost(parameter->calculateDSPValue(c.from));
        ControlEditor editor(processor,
                             juce::String(R"(JSObject.addControl({"type": ")") + c.type +
                                 R"(", "param_identifier": ")" + c.key +
                                 R"(", "component_id": "b", "x": 0, "y": 0, "width": 20, "height": 20});)");
        auto* button = editor.find<JSNextPrevButton>("b");
        ASSERT_NE(button, nullptr);
        // Makes sure that the button has taken over the starting value, since it is this value
        // that the click steps from.
        EXPECT_FLOAT_EQ(button->getValue(), c.from);
        click(*button);
        // The value goes to the host's range and back as a float, so a result such as 4 of 7 may
        // be off by a rounding error.
        EXPECT_NEAR(parameter->currentUIValue(), c.to, 1e-6) << c.key << " " << c.type << " from " << c.from;
    }
}

// With one value there is nothing to step to, and with a count of 0 there is no step size.
// Clicking either button must then leave the parameter alone and not even report a change.
TEST(StepButtons, AParameterOfFewerThanTwoValuesIsNotStepped)
{
    for (const char* key : {"single", "continuous"})
    {
        FixtureProcessor processor(steppedParameters());
        // Listens as a host would and counts the parameter changes reported to it. JUCE declares
        // both callbacks as pure virtual, so the second one needs its empty body.
        struct HostView final : juce::AudioProcessorListener
        {
            int changes = 0;
            void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
            void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        } host;
        auto* parameter = processor.parameter(key);
        // Halfway between the ends, so that a step in either direction or a wrap to 0 or 1 would
        // be seen.
        parameter->setValueNotifyingHost(0.5f);
        ControlEditor editor(processor, juce::String(R"(
            JSObject.addControl({"type": "next_button", "component_id": "n", "param_identifier": ")") +
                                            key + R"(", "x": 0, "y": 0, "width": 20, "height": 20});
            JSObject.addControl({"type": "previous_button", "component_id": "p", "param_identifier": ")" +
                                            key + R"(", "x": 0, "y": 0, "width": 20, "height": 20});)");
        // Added after the starting value is set and the editor is built, so that the count covers
        // the two clicks alone.
        processor.addListener(&host);
        click(*editor.find<JSNextPrevButton>("n"));
        click(*editor.find<JSNextPrevButton>("p"));
        EXPECT_FLOAT_EQ(parameter->getValue(), 0.5f) << key;
        // The value by itself can't show that the same 0.5 was sent again; the count can.
        EXPECT_EQ(host.changes, 0) << key;
        // The listener is destroyed before the processor, which was declared first, and must not
        // remain in its list as a dangling pointer.
        processor.removeListener(&host);
    }
}

// The button steps from the value the editor last passed to it, not from the parameter's present
// one. Until the next update, repeated clicks therefore lead to the same target.
TEST(StepButtons, StepFromTheLastReportedValueWithAnyMouseButton)
{
    FixtureProcessor processor(steppedParameters());
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "next_button", "param_identifier": "eight", "component_id": "n",
            "x": 0, "y": 0, "width": 20, "height": 20});)");
    auto* button = editor.find<JSNextPrevButton>("n");
    auto* parameter = processor.parameter("eight");
    click(*button);
    click(*button); // before the editor's update: from 0 again
    // Two clicks gave 1 and not 2, because the button still held 0 at the second one.
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 1.0f);
    // Called by hand in place of waiting for the timer. It brings the button to 1, which is why
    // the next click reaches 2.
    editor.timerCallback();
    EXPECT_FLOAT_EQ(button->getValue(), 1.0f);
    click(*button, 1, 1, right); // no menu: a right click steps too
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 2.0f);
    EXPECT_EQ(editor.menusShown, 0);
}

// The step buttons choose their look from what the script supplies: a strip, single images, or
// else the framework's text button.
TEST(StepButtons, LooksFromStripsImagesOrText)
{
    FixtureProcessor processor(steppedParameters());
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "previous_button", "param_identifier": "style", "component_id": "strip",
            "x": 984, "y": 341, "width": 8, "height": 14,
            "images": {"file_name_sprite": "Icon Previous Preset.png", "sprite_frames": 2}});
        JSObject.addControl({"type": "next_button", "param_identifier": "style", "component_id": "image",
            "x": 0, "y": 0, "image_defines_control_size": true,
            "file_name_image": "test off.png", "file_name_image_pressed": "test off pressed.png"});
        JSObject.addControl({"type": "previous_button", "param_identifier": "style", "component_id": "missing",
            "x": 0, "y": 0, "image_defines_control_size": true, "width": 30, "height": 16, "file_name_image": "no such.png"});
        JSObject.addControl({"type": "next_button", "param_identifier": "style", "component_id": "plain",
            "x": 0, "y": 0, "width": 30, "height": 16});
        JSObject.addControl({"type": "next_button", "param_identifier": "style", "component_id": "named",
            "x": 0, "y": 0, "width": 30, "height": 16, "text": "more"});)");
    auto* strip = editor.find<JSNextPrevButton>("strip");
    const auto& arrows = *editor.lookupImage("Icon Previous Preset.png");
    EXPECT_EQ(frameShown(*strip, arrows, 2), 0);
    strip->setState(juce::Button::buttonDown);
    // In a strip of two frames the pressed look uses the second.
    EXPECT_EQ(frameShown(*strip, arrows, 2), 1);

    auto* image = editor.find<JSNextPrevButton>("image");
    // The script leaves out the width and height here, so the 12 by 8 are the image's own. (6, 4)
    // below is its middle.
    EXPECT_EQ(image->getBounds(), juce::Rectangle<int>(0, 0, 12, 8));
    EXPECT_TRUE(near(shot(*image).getPixelAt(6, 4), blue));
    image->setState(juce::Button::buttonDown);
    EXPECT_TRUE(near(shot(*image).getPixelAt(6, 4), yellow));
    image->setState(juce::Button::buttonOver);
    // No hovered image is named, so the normal one is shown again. The pressed image does not
    // stand in for it.
    EXPECT_TRUE(near(shot(*image).getPixelAt(6, 4), blue));

    // An image that is not found leaves the script's size and the framework's text button.
    auto* missing = editor.find<JSNextPrevButton>("missing");
    EXPECT_EQ(missing->getBounds(), juce::Rectangle<int>(0, 0, 30, 16));
    EXPECT_EQ(missing->getButtonText(), "<");
    // More than 100 of the 480 pixels are painted: the button is visible although its image is
    // missing.
    EXPECT_GT(paintedPixels(shot(*missing)), 100);
    // Without a "text", the direction decides: "<" for previous and ">" for next. A text in the
    // script replaces the sign, as the next line shows.
    EXPECT_EQ(editor.find<JSNextPrevButton>("plain")->getButtonText(), ">");
    EXPECT_EQ(editor.find<JSNextPrevButton>("named")->getButtonText(), "more");
}

// A trigger button is sound with exactly one state in its trigger. The name is matched without
// regard to case and with a space for the underscore, so "wide open" finds "WIDE_OPEN".
TEST(StateTriggerButton, SwitchesItsGroupToItsOneState)
{
    FixtureProcessor processor(steppedParameters());
    ControlEditor editor(processor, R"(
        JSObject.addUIStateGroup({"name": "Panel", "states": ["Hidden", "Visible", "WIDE_OPEN"]});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "open", "x": 0, "y": 0, "width": 22, "height": 22,
            "text": "", "ui_state_trigger": {"group_name": "Panel", "states": ["wide open"]}});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "shut", "x": 0, "y": 0, "width": 22, "height": 22,
            "ui_state_trigger": {"group_name": "Panel", "states": ["Hidden"]}});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "two", "x": 0, "y": 0, "width": 22, "height": 22,
            "ui_state_trigger": {"group_name": "Panel", "states": ["Hidden", "Visible"]}});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "none", "x": 0, "y": 0, "width": 22, "height": 22,
            "ui_state_trigger": {"group_name": "Panel", "states": []}});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "bare", "x": 0, "y": 0, "width": 22, "height": 22});
    )");
    auto* open = editor.find<JSButtonStateTrigger>("open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->getStateName(), "WIDE_OPEN");
    click(*open);
    EXPECT_EQ(processor.uiStates["Panel"], "WIDE_OPEN");
    click(*editor.find<JSButtonStateTrigger>("shut"), 1, 1, right); // any button clicks
    // Starting from WIDE_OPEN, so the right click must really have switched the group.
    EXPECT_EQ(processor.uiStates["Panel"], "HIDDEN");
    EXPECT_EQ(editor.menusShown, 0);
    // Two states, none, or no trigger: not sane, so not placed; the last two click nothing.
    for (const char* id : {"two", "none", "bare"})
    {
        auto* button = editor.find<JSButtonStateTrigger>(id);
        // A button with an unusable trigger is still created and can be found by its ID; it merely
        // gets no bounds.
        ASSERT_NE(button, nullptr) << id;
        EXPECT_TRUE(button->getBounds().isEmpty()) << id;
    }
    click(*editor.find<JSButtonStateTrigger>("none"));
    click(*editor.find<JSButtonStateTrigger>("bare"));
    // The state set by "shut" must still stand after the two clicks.
    EXPECT_EQ(processor.uiStates["Panel"], "HIDDEN");
}

// Takes three buttons through the same looks side by side: one with a strip, one with single
// images and one with text alone. Each has its own fallback for the looks the script leaves out.
TEST(StateTriggerButton, StripsAndImagesForEachLook)
{
    FixtureProcessor processor(steppedParameters());
    ControlEditor editor(processor, R"(
        JSObject.addUIStateGroup({"name": "AboutOverlay", "states": ["Hidden", "Visible"]});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "info", "x": 1017, "y": 9, "width": 22, "height": 22,
            "images": {"file_name_sprite": "Icon Info.png", "sprite_frames": 2}, "text": "",
            "ui_state_trigger": {"group_name": "AboutOverlay", "states": ["Visible"]}});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "close", "x": 20, "y": 20, "width": 22, "height": 22,
            "file_name_image": "Icon Close.png", "file_name_image_pressed": "Icon Close Pressed.png", "text": "",
            "ui_state_trigger": {"group_name": "AboutOverlay", "states": ["Hidden"]}});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "text", "x": 0, "y": 0, "width": 60, "height": 20,
            "text": "OPEN", "button_without_background": true, "textColor": "00FF00", "textColorPressed": "FF0000",
            "ui_state_trigger": {"group_name": "AboutOverlay", "states": ["Visible"]}});)");
    auto* info = editor.find<JSButtonStateTrigger>("info");
    const auto& icon = *editor.lookupImage("Icon Info.png");
    const struct
    {
        juce::Button::ButtonState state;
        int infoFrame;
        // The script has no hovered image for this button, so hovering keeps the normal one.
        const char* closeImage;
        // Likewise for the text: there is a colour for the pressed look but none for hovering,
        // which keeps the green.
        juce::Colour text;
    } cases[] = {
        {juce::Button::buttonNormal, 0, "Icon Close.png", green},
        {juce::Button::buttonOver, 1, "Icon Close.png", green},
        {juce::Button::buttonDown, 1, "Icon Close Pressed.png", red},
    };
    auto* close = editor.find<JSButtonStateTrigger>("close");
    auto* text = editor.find<JSButtonStateTrigger>("text");
    for (const auto& c : cases)
    {
        // The sprite alone, with no text over it.
        info->setState(c.state);
        EXPECT_EQ(frameShown(*info, icon, 2), c.infoFrame) << c.state;
        close->setState(c.state);
        // The image fills the button of 22 by 22 exactly, so the whole picture can be compared and
        // not just a sample.
        EXPECT_EQ(differingPixels(shot(*close), editor.lookupImage(c.closeImage)->getImage()), 0) << c.state;
        text->setState(c.state);
        EXPECT_FALSE(areaOf(shot(*text), c.text, 40).isEmpty()) << c.state;
    }
}

// "left" puts the text at the left and at the top, "centered" in the middle both ways. A word that
// is not known, such as "upwards", counts as centred, unlike in the label, where it leads to the
// top left.
TEST(StateTriggerButton, TextSitsWhereItsJustificationSays)
{
    const struct
    {
        const char* justification;
        int left, top; // where the text's pixels begin, give or take 6
    } cases[] = {{"left", 0, 2}, {"centered", 90, 22}, {"upwards", 90, 22}};
    for (const auto& c : cases)
    {
        FixtureProcessor processor(steppedParameters());
        ControlEditor editor(processor, juce::String(R"(
            JSObject.addUIStateGroup({"name": "G", "states": ["A"]});
            JSObject.addControl({"type": "state_trigger_button", "identifier": "b", "x": 0, "y": 0, "width": 200,
                "height": 60, "text": "Hi", "font": "Poppins-Regular.ttf", "font_size": 16, "textColor": "FF0000",
                "button_without_background": true, "text_justification": ")") +
                                            c.justification + R"(",
                "ui_state_trigger": {"group_name": "G", "states": ["A"]}});)");
        const auto text = areaOf(shot(*editor.find<JSButtonStateTrigger>("b")), red, 120);
        // Needed before the places are compared: an empty area at (0, 0) would lie within 6 of the
        // expected (0, 2).
        ASSERT_FALSE(text.isEmpty()) << c.justification;
        EXPECT_NEAR(text.getX(), c.left, 6) << c.justification;
        EXPECT_NEAR(text.getY(), c.top, 6) << c.justification;
    }
}

// Each button shows one way to build the look: outline with fill, fill alone, text, or an image.
// Fading is for those without pressed colours or a pressed image, so that a press is still
// visible.
TEST(RoundedTextButton, DrawsOutlineFillAndTextAndFadesWhenPressedWithoutColoursOfItsOwn)
{
    FixtureProcessor processor(steppedParameters());
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "rc_text_button", "component_id": "framed", "no_default_listener": true,
            "x": 0, "y": 0, "width": 100, "height": 30, "outline_thickness": 2, "corner_size": 3,
            "colours": {"outline": "FF0000", "outline_pressed": "00FF00", "button": "0000FF", "button_pressed": "A3FFFF00"}});
        JSObject.addControl({"type": "rc_text_button", "component_id": "filled", "no_default_listener": true,
            "x": 0, "y": 0, "width": 100, "height": 30, "colours": {"button": "31313A"}});
        JSObject.addControl({"type": "rc_text_button", "component_id": "texted", "param_identifier": "style",
            "x": 0, "y": 0, "width": 100, "height": 30, "text": "SAVE", "font": "poppinssemibold_ttf", "font_size": 16,
            "colours": {"text": "00FF00", "text_pressed": "FF0000"}});
        JSObject.addControl({"type": "rc_text_button", "component_id": "pictured", "no_default_listener": true,
            "x": 0, "y": 0, "width": 30, "height": 30, "images": {"filename": "test on.png"}});
        JSObject.addControl({"type": "rc_text_button", "component_id": "unsane", "x": 0, "y": 0, "width": 30, "height": 30});
    )");
    auto* framed = editor.find<JSRCTextButton>("framed");
    ASSERT_NE(framed, nullptr);
    // The outline at (2, 2), 96 by 26, two thick; the fill inside it from (4, 4), 92 by 22.
    auto image = shot(*framed);
    EXPECT_EQ(image.getPixelAt(0, 15).getAlpha(), 0);
    EXPECT_TRUE(near(image.getPixelAt(1, 15), red));
    EXPECT_TRUE(near(image.getPixelAt(2, 15), red));
    EXPECT_EQ(image.getPixelAt(3, 15).getAlpha(), 0);
    EXPECT_TRUE(near(image.getPixelAt(4, 15), blue));
    // The same gap and start from above: row 3 is empty, row 4 belongs to the fill.
    EXPECT_TRUE(near(image.getPixelAt(50, 4), blue));
    EXPECT_EQ(image.getPixelAt(50, 3).getAlpha(), 0);
    // The fill is 92 wide from column 4, so 95 is its last column and 96 is in the gap again.
    EXPECT_TRUE(near(image.getPixelAt(95, 15), blue));
    EXPECT_EQ(image.getPixelAt(96, 15).getAlpha(), 0);
    // Pressed colours of its own, with their alpha: no fading.
    framed->setState(juce::Button::buttonDown);
    image = shot(*framed);
    EXPECT_TRUE(near(image.getPixelAt(1, 15), green));
    // A3 is an alpha of 163. Faded to 80 % as well it would be about 130, so this tells the two
    // ways apart.
    EXPECT_TRUE(near(image.getPixelAt(50, 15), juce::Colour(0xa3ffff00)));

    // Only "button" given: pressed, the whole button at 80 %, and whole again once released.
    auto* filled = editor.find<JSRCTextButton>("filled");
    EXPECT_TRUE(near(shot(*filled).getPixelAt(50, 15), juce::Colour(0xff31313a)));
    filled->setState(juce::Button::buttonDown);
    // 80 % of 255 is 204, or CC; the colour itself stays the same.
    EXPECT_TRUE(near(shot(*filled).getPixelAt(50, 15), juce::Colour(0xcc31313a)));
    filled->setState(juce::Button::buttonNormal);
    // The fading belongs to the pressed state and must not linger after it.
    EXPECT_EQ(shot(*filled).getPixelAt(50, 15).getAlpha(), 255);

    // Text in its colour, and in the pressed one while down; a bound one takes its parameter's text
    // from the editor and keeps its own.
    auto* texted = editor.find<JSRCTextButton>("texted");
    EXPECT_TRUE(texted->isTextual());
    // 1.0 in the host's range is the top value of "style". The editor's update below passes the
    // change on to the bound controls, this button among them.
    processor.parameter("style")->setValueNotifyingHost(1.0f);
    editor.timerCallback();
    EXPECT_EQ(texted->getButtonText(), "SAVE");
    const auto greenText = areaOf(shot(*texted), green, 40);
    EXPECT_FALSE(greenText.isEmpty());
    // Half of the 100 wide button, with 3 points allowed for the shape of the letters.
    EXPECT_NEAR(greenText.getCentreX(), 50, 3); // centred
    texted->setState(juce::Button::buttonDown);
    EXPECT_FALSE(areaOf(shot(*texted), red, 40).isEmpty());

    // An image at (0, 0) at its size, faded while pressed (it has no pressed image).
    auto* pictured = editor.find<JSRCTextButton>("pictured");
    // The 10 by 10 image lies in the corner of the 30 by 30 button, whereas an image button would
    // centre it.
    EXPECT_EQ(areaOf(shot(*pictured), red, 10), juce::Rectangle<int>(0, 0, 10, 10));
    pictured->setState(juce::Button::buttonDown);
    // 80 % of 255 is 204, with 2 to spare for rounding.
    EXPECT_NEAR(shot(*pictured).getPixelAt(5, 5).getAlpha(), 204, 2);

    // Without a parameter, a trigger or "no_default_listener": not placed.
    EXPECT_TRUE(editor.find<JSRCTextButton>("unsane")->getBounds().isEmpty());
}

// Follows the about box through the product's script: hidden at first, opened by one button and
// closed by the other, each click acting on the container through the shared UI state.
TEST(ProductScript, BuildsTheMenuBarButtonsAndTheAboutBoxFromTheseControls)
{
    FixtureProcessor processor;
    uitest::FixtureEditor editor(processor, {});
    // The info button is the first of two with its ID; the about box's close button the second.
    auto* info = dynamic_cast<JSButtonStateTrigger*>(editor.findChildWithIDRecursive("open_about_button"));
    // The cast is part of the check: a control of another type with this ID would give null too.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getBounds(), juce::Rectangle<int>(1017, 9, 22, 22));
    auto* container = editor.findChildWithIDRecursive("about_overlay_container");
    ASSERT_NE(container, nullptr);
    EXPECT_FALSE(container->isVisible());
    click(*info);
    // Seen directly after the click, with no timer call in between.
    EXPECT_TRUE(container->isVisible());
    // The path through the parents picks out the second button, as the bare ID leads to the first.
    auto* close = dynamic_cast<JSButtonStateTrigger*>(
        editor.findChildWithIDRecursive("about_overlay_container/about_overlay/open_about_button"));
    ASSERT_NE(close, nullptr);
    // Relative to the panel that holds it, not to the editor.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(20, 20, 22, 22));
    click(*close);
    EXPECT_FALSE(container->isVisible());
    EXPECT_EQ(processor.uiStates["AboutOverlay"], "HIDDEN");

    // The preset arrows and the style's step buttons.
    int imageButtons = 0;
    // Image buttons bind no parameter, so the preset arrows are found among the unbound controls.
    // Counting them needs no IDs.
    for (const auto& record : editor.getUnboundControls())
        imageButtons += dynamic_cast<JSImageButton*>(record.control) != nullptr ? 1 : 0;
    EXPECT_EQ(imageButtons, 2);
    // Several controls can share a parameter, so the controls are kept by parameter index and the
    // whole range for "style" has to be searched.
    const auto style = editor.getBoundControls().equal_range(processor.getParameterIndex("style"));
    juce::StringArray steps;
    for (auto it = style.first; it != style.second; ++it)
        if (auto* step = dynamic_cast<JSNextPrevButton*>(it->second.control))
            steps.add(step->isBackward() ? "previous" : "next");
    // Joined into one string, the list checks the number of step buttons, their directions and
    // their order in a single comparison.
    EXPECT_EQ(steps.joinIntoString(","), "previous,next");
}
