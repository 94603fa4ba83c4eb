// The slider: its property check, range and direction, size from the strip, the frame of its
// value (mirrored when inverted), presses that jump to the pointer along a track of its own,
// drags of its height, the pitch wheel's spring-back, alt-click, the handle image and the wheel.
#include "ControlTests.h"
#include "JSSlider.h"

#include <gtest/gtest.h>

using namespace controltest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
// Builds editors from small scripts, with sliders bound to the parameters of a fixture processor,
// and checks how the sliders look and behave. Each test creates the processor first and the editor
// on top of it, takes its sliders from the editor, then moves them with simulated presses, drags
// and wheel turns or by setting values directly. Results are read from both sides, the slider's
// own value and the parameter behind it, and drawn pictures are compared with the frames of the
// strips. Where a result arrives through the message queue, the queue is drained before the check.
std::vector<ParameterSpec> sliderParameters()
{
    // After the key come the minimum, the maximum and the number of values. "steps" has 5 values
    // from 0 to 4, which gives a step of (4 - 0) / (5 - 1) = 1. The count of 1 in "single" would
    // make that a division by zero, so it has to end up without a step.
    return {{"level", 0, 100}, {"flat", 3, 3}, {"single", 0, 5, 1}, {"steps", 0, 4, 5}, {"unit", 0, 1}};
}

// The key serves both as parameter identifier and as component id. extra goes in last, just before
// the closing brace, so it must start with a comma. A "component_id" inside it comes after the
// first one and replaces it, which the entries "sizeless", "0" and "4" rely on.
juce::String slider(const juce::String& key, const juce::String& extra)
{
    return addControl(R"({"type": "Slider", "param_identifier": ")" + key + R"(", "component_id": ")" + key +
                      R"(", "x": 10, "y": 20)" + extra + "}");
}

// Gives null both when no component has the id and when the one found is not a JSSlider, so a test
// that uses the result unchecked needs a matching entry in its script.
JSSlider* byId(PluginEditorBase& editor, const juce::String& id)
{
    return dynamic_cast<JSSlider*>(editor.findChildWithIDRecursive(id));
}

// Both halves use the same point and modifiers, so there is no drag between them: a change of
// value comes from the press itself or from what the release does, such as snapping.
void click(juce::Component& component, float x, float y, int modifiers = left)
{
    press(component, x, y, modifiers);
    release(component, x, y, modifiers);
}

// The product's two wheels and its tune selector, as its script gives them.
const char* const productSliders = R"(
    JSObject.addControl({"type": "Slider", "param_identifier": "special", "component_id": "special",
        "x": 328, "y": 96, "width": 40, "height": 192, "mouse_wheel_enabled": true, "sensitivity": 40,
        "images": {"file_name_sprite": "Drum Kit Tune Selector.png", "sprite_frames": 13}});
    JSObject.addControl({"type": "Slider", "param_identifier": "pitchwheel", "component_id": "pitchwheel",
        "x": 93, "y": 276, "width": 166, "height": 24,
        "images": {"file_name_sprite": "Horizontal Slider Drum Kit Kick Snare.png", "sprite_frames": 128},
        "alt_click_enabled": false, "mouse_action_enabled": true, "val_snap_on_mouseUp": 0,
        "direction": "horizontal", "sensitivity": 40});
    JSObject.addControl({"type": "Slider", "param_identifier": "modhwheel", "component_id": "modhwheel",
        "x": 880, "y": 276, "width": 166, "height": 24,
        "images": {"file_name_sprite": "Slider Character Intensity.png", "sprite_frames": 128},
        "alt_click_enabled": false, "mouse_action_enabled": true, "inverted": "true",
        "direction": "horizontal", "sensitivity": 40});
)";
} // namespace

TEST(Slider, ChecksItsEntryAndTakesRangeAndDirectionFromParameterAndScript)
{
    FixtureProcessor processor(sliderParameters());
    ControlsEditor editor(
        processor,
        {slider("level", R"(, "width": 20, "height": 100, "direction": "horizontal")") +
         slider("steps", R"(, "width": 20, "height": 100, "direction": "Horizontal")") +
         slider("single", R"(, "width": 20, "height": 100)") +
         slider("flat", R"(, "width": 20, "height": 100)") +
         slider("unit", R"(, "images": {"file_name_handle": "Icon Selected.png"})") +
         addControl(
             R"({"type": "slider", "component_id": "unbound", "x": 1, "y": 1, "width": 20, "height": 20})") +
         slider("level", R"(, "component_id": "sizeless")")});
    const struct
    {
        const char* id;
        // slider() gives "sizeless" the position 10, 20 too, yet it has to stay at the origin,
        // while "unit", which has images, takes its position although its size is 0.
        juce::Rectangle<int> bounds;
        bool horizontal;
        // The 0 to 10 expected for "flat" and "unbound" is the range a juce::Slider has before one
        // is set.
        double minimum, maximum, interval;
    } cases[] = {
        {"level", {10, 20, 20, 100}, true, 0, 100, 0},
        {"steps", {10, 20, 20, 100}, false, 0, 4, 1},  // "Horizontal" is no direction
        {"single", {10, 20, 20, 100}, false, 0, 5, 0}, // one value: no step
        {"flat", {10, 20, 20, 100}, false, 0, 10, 0},  // an empty range keeps the widget's own
        {"unit", {10, 20, 0, 0}, false, 0, 1, 0},      // a handle gives no size
        {"unbound", {}, false, 0, 10, 0},              // no parameter key: not applied
        {"sizeless", {}, false, 0, 100, 0},            // neither size nor images
    };
    for (const auto& c : cases)
    {
        auto* s = byId(editor, c.id);
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_EQ(s->getBounds(), c.bounds) << c.id;
        EXPECT_EQ(s->isHorizontalSlider(), c.horizontal) << c.id;
        EXPECT_DOUBLE_EQ(s->getMinimum(), c.minimum) << c.id;
        EXPECT_DOUBLE_EQ(s->getMaximum(), c.maximum) << c.id;
        EXPECT_DOUBLE_EQ(s->getInterval(), c.interval) << c.id;
    }
    // Whatever an empty range's slider sends becomes the normalised value 0.
    auto* flat = byId(editor, "flat");
    flat->setValue(7.0, juce::sendNotificationSync);
    // The range from 3 to 3 has no length to divide by, so the 7 has no proportion within it; the
    // parameter must get 0 and not a NaN.
    EXPECT_FLOAT_EQ(processor.parameter("flat")->getValue(), 0.0f);
}

TEST(Slider, TheProductsSlidersTakeTheirSizeAndFramesFromTheirStrips)
{
    FixtureProcessor processor;
    // "flipped" shares its parameter with "special" but gives no width or height, which leaves its
    // size to the strip. Being inverted, it has to show the opposite frames for the same values.
    ControlsEditor editor(processor, {juce::String(productSliders) + R"(
        JSObject.addControl({"type": "Slider", "param_identifier": "special", "component_id": "flipped",
            "x": 0, "y": 0, "inverted": true,
            "images": {"file_name_sprite": "Drum Kit Tune Selector.png", "sprite_frames": 13}});)"});
    auto* special = byId(editor, "special");
    auto* flipped = byId(editor, "flipped");
    auto* modulation = byId(editor, "modhwheel");
    EXPECT_EQ(special->getBounds(), juce::Rectangle<int>(328, 96, 40, 192));
    EXPECT_EQ(modulation->getBounds(), juce::Rectangle<int>(880, 276, 166, 24));
    EXPECT_TRUE(modulation->isInvertedSlider());
    EXPECT_TRUE(editor.isRetinaEnabled(special));

    const auto* tunes = editor.lookupImage("Drum Kit Tune Selector.png");
    const auto* intensity = editor.lookupImage("Slider Character Intensity.png");
    const struct
    {
        JSSlider* slider;
        const EnhancedImage* strip;
        int frames;
        float value;
        // With one frame per value, the frame is the value less the minimum: the range of
        // "special" starts at -6, so 0 gives frame 6 and 6 gives frame 12. Inverting mirrors the
        // value first: on "flipped" 3 becomes -3, and -3 + 6 = 3.
        int frame;
    } cases[] = {
        {special, tunes, 13, 0, 6},
        {special, tunes, 13, -6, 0},
        {special, tunes, 13, 6, 12},
        {modulation, intensity, 128, 0, 127}, // inverted: the frame of 127 - v
        {modulation, intensity, 128, 127, 0},
        {flipped, tunes, 13, -6, 12},
        {flipped, tunes, 13, 3, 3},              // a bipolar range mirrored within itself
        {modulation, intensity, 128, 63.5f, 64}, // 63.5: halves to even
    };
    for (const auto& c : cases)
    {
        // The order matters: update() sets the value, picture() draws it, and only then does
        // getLastFrameIndex() tell the frame of this case.
        c.slider->update(c.value);
        const auto shot = picture(*c.slider);
        EXPECT_EQ(c.slider->getLastFrameIndex(), c.frame) << c.value;
        EXPECT_EQ(differingPixels(shot, frameOf(*c.strip, c.frames, c.frame)), 0) << c.value;
    }
    paintEditorAt(editor, 2.0f);
    special->update(6.0f);
    // Looked up again after painting at scale 2, because the same name now has to give the
    // double-resolution strip.
    const auto* twin = editor.lookupImage("Drum Kit Tune Selector.png");
    ASSERT_TRUE(twin->isDoubleResolution());
    EXPECT_EQ(differingPixels(picture(*special, 2.0f), frameOf(*twin, 13, 12)), 0);
    EXPECT_EQ(special->getBounds().getHeight(), 192); // sizes stay
    paintEditorAt(editor, 1.0f);
}

TEST(Slider, ThePitchWheelFollowsThePointerAndSpringsBackToTheMiddle)
{
    FixtureProcessor processor;
    ControlsEditor editor(processor, {productSliders});
    auto* wheelSlider = byId(editor, "pitchwheel");
    auto* parameter = processor.parameter("pitchwheel");
    // Set up before the first press, so that the gesture counts below start from nothing.
    GestureWatcher gestures(*parameter);
    // The script's val_snap_on_mouseUp is 0, and that still turns snapping on: 0 is a value to
    // return to here, not a way to say "off".
    EXPECT_TRUE(wheelSlider->snapsOnRelease());
    EXPECT_DOUBLE_EQ(wheelSlider->getSnapValue(), 0.0);
    // The track runs from 9 to 157 (the look's thumb margins): a press jumps to the pointer.
    press(*wheelSlider, 157, 12);
    EXPECT_DOUBLE_EQ(wheelSlider->getValue(), 8191.0);
    dragTo(*wheelSlider, 157, 12, 9, 12);
    EXPECT_DOUBLE_EQ(wheelSlider->getValue(), -8192.0);
    EXPECT_FLOAT_EQ(parameter->getValue(), 0.0f);
    release(*wheelSlider, 9, 12);
    // The spring-back is checked on the slider and on the parameter only after pending messages
    // have run.
    uitest::drainMessages();
    EXPECT_DOUBLE_EQ(wheelSlider->getValue(), 0.0);
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 0.0f);
    // Press, drag and spring-back together are one gesture for the host; the jump back to the
    // middle must not open a second one.
    EXPECT_EQ(gestures.gestures.joinIntoString(" "), "begin end");
    // Alt-click does not reset it: it drags like a plain click, and its gesture ends on release.
    press(*wheelSlider, 157, 12, left | alt);
    EXPECT_DOUBLE_EQ(wheelSlider->getValue(), 8191.0);
    dragTo(*wheelSlider, 157, 12, 83, 12, left | alt);
    // 83 is half way between 9 and 157. Half way from -8192 to 8191 is -0.5, not 0, hence the
    // tolerance of 1.
    EXPECT_NEAR(wheelSlider->getValue(), 0.0, 1.0);
    release(*wheelSlider, 83, 12, left | alt);
    // The editor's tick coming right after the release keeps it in the middle.
    editor.timerCallback();
    uitest::drainMessages();
    EXPECT_DOUBLE_EQ(wheelSlider->getValue(), 0.0);
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 0.0f);
    // The second round adds exactly one more pair, so neither the snap nor the tick after it
    // begins a gesture of its own.
    EXPECT_EQ(gestures.gestures.joinIntoString(" "), "begin end begin end");
}

TEST(Slider, TheInvertedModulationWheelIsMirroredAndStaysWhereReleased)
{
    FixtureProcessor processor;
    ControlsEditor editor(processor, {productSliders});
    auto* modulation = byId(editor, "modhwheel");
    // On the track from 9 to 157, x = 10 is 1/148 of the way from the left, which is the high end
    // when inverted: 127 * 147 / 148 is about 126.1, hence the checks for more than 125.
    click(*modulation, 10, 12);
    uitest::drainMessages();
    EXPECT_GT(modulation->getValue(), 125.0);
    EXPECT_GT(processor.parameter("modhwheel")->currentUIValue(), 125.0f);
    click(*modulation, 157, 12);
    uitest::drainMessages();
    // This entry has no val_snap_on_mouseUp, so the value is still that of the clicked end after
    // the release and the drained messages.
    EXPECT_DOUBLE_EQ(modulation->getValue(), 0.0);
}

TEST(Slider, AltClickResetsToTheHostDefaultAndSnapValuesStayInTheRange)
{
    // The fifth number is the host's default: 40 on a range of 0 to 100, which is 0.4 as a
    // normalised value.
    FixtureProcessor processor({{"level", 0, 100, 0, 40}, {"unit", 0, 1}});
    // No menu (it would open a window): a right click is then nothing at all.
    ControlsEditor editor(processor,
                          {R"(JSObject.setProperties({"contextmenu_enabled": false});)" +
                           slider("level", R"(, "width": 20, "height": 100)") +
                           slider("unit", R"(, "width": 20, "height": 100, "val_snap_on_mouseUp": 5)")});
    auto* level = byId(editor, "level");
    auto* parameter = processor.parameter("level");
    click(*level, 10, 9); // the top of a vertical track is its maximum
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 100.0f);
    // A plain click at half height would give about 50, so the 40 read below can only come from
    // the reset.
    click(*level, 10, 50, left | alt);
    EXPECT_FLOAT_EQ(parameter->getValue(), parameter->getDefaultValue());
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 40.0f);
    // A right click never drags.
    press(*level, 10, 93, right);
    // y = 93 is close to the bottom, where a drag would have pulled the value down towards 0.
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 40.0f);
    release(*level, 10, 93, right);

    auto* unit = byId(editor, "unit");
    // The script asks for 5 on a range of 0 to 1, so the snap value is held at the maximum, 1.
    EXPECT_DOUBLE_EQ(unit->getSnapValue(), 1.0);
    // The press lands at the low end of the track, so the 1 read afterwards shows that the release
    // moved the value.
    click(*unit, 10, 93);
    uitest::drainMessages();
    EXPECT_DOUBLE_EQ(unit->getValue(), 1.0);
    EXPECT_FLOAT_EQ(processor.parameter("unit")->getValue(), 1.0f);
}

TEST(Slider, ATrackOfItsOwnAndDragsOfItsHeight)
{
    FixtureProcessor processor(sliderParameters());
    ControlsEditor editor(
        processor, {slider("level", R"(, "width": 166, "height": 24, "direction": "horizontal",
                                                 "slider_size": 100, "slider_offset": 10)") +
                    slider("unit", R"(, "width": 40, "height": 192, "snaps_to_mouse_position": false)")});
    auto* track = byId(editor, "level");
    const struct
    {
        float x;
        // slider_offset 10 and slider_size 100 lay the track from 10 to 110, so on a range of 0 to
        // 100 the value is x - 10, as in 60 giving 50. Points beyond the track, 0 and 160, are
        // held at its ends.
        double value;
    } presses[] = {{10, 0}, {110, 100}, {60, 50}, {0, 0}, {160, 100}};
    for (const auto& p : presses)
    {
        click(*track, p.x, 12);
        EXPECT_DOUBLE_EQ(track->getValue(), p.value) << p.x;
    }

    auto* relative = byId(editor, "unit");
    press(*relative, 20, 150);
    EXPECT_DOUBLE_EQ(relative->getValue(), 0.0); // no jump to the pointer
    // The full height of 192 pixels stands for the full range: going up from 150 to 54 is 96
    // pixels, or 0.5.
    dragTo(*relative, 20, 150, 20, 54);
    EXPECT_NEAR(relative->getValue(), 0.5, 1e-9);
    // Measured from the press at 150, going up to -42 is 192 pixels, the whole range. The pointer
    // may leave the component during a drag.
    dragTo(*relative, 20, 150, 20, -42);
    EXPECT_NEAR(relative->getValue(), 1.0, 1e-9);
    release(*relative, 20, -42);
}

TEST(Slider, AHandleTravelsWithTheParameterItsIdentifierNames)
{
    FixtureProcessor processor(sliderParameters());
    // The component ids "0" and "4" differ from the parameter keys, so a handle that moves with
    // "level" shows that param_identifier makes the binding.
    ControlsEditor editor(processor, {slider("level", R"(, "component_id": "0", "width": 20, "height": 100,
                                                 "images": {"file_name_handle": "Icon Selected.png"})") +
                                      slider("unit", R"(, "component_id": "4", "width": 20, "height": 100,
                                          "inverted": true, "images": {"file_name_handle": "Icon Selected.png",
                                          "handle_y_offset": 3})")});
    auto* handle = editor.first<JSSlider>();
    ASSERT_EQ(handle->getBounds(), juce::Rectangle<int>(10, 20, 20, 100));
    processor.parameter("level")->setValueNotifyingHost(0.5f);
    // No tick comes between setting the parameter and painting: the drawing alone has to put the
    // handle where the parameter now is.
    picture(*handle);
    EXPECT_EQ(handle->getLastHandleBounds(), juce::Rectangle<int>(5, 46, 11, 8)); // 92 of travel, half way
    processor.parameter("level")->setValueNotifyingHost(1.0f);
    picture(*handle);
    EXPECT_EQ(handle->getLastHandleBounds().getY(), 0);
    // The drag proportions take the handle into account and undo each other.
    for (auto* s : {handle, byId(editor, "4")})
        for (const double v : {0.1, 0.25, 0.5, 0.75, 0.9})
        {
            // v is a share of the range: 0.25 means 25 on "level" and 0.25 on "unit". The two
            // conversions must also be inverses on the inverted slider, or a drag would set
            // another value than the handle's place stands for.
            const double value = s->getMinimum() + v * (s->getMaximum() - s->getMinimum());
            EXPECT_NEAR(s->proportionOfLengthToValue(s->valueToProportionOfLength(value)), value, 1e-9);
        }
    // Its ends lie half a handle inside the component.
    EXPECT_NEAR(handle->valueToProportionOfLength(0.0), 100.0 * (4.0 / 100.0) / 107.0, 1e-12);
}

TEST(Slider, TheWheelMovesItOnlyWhenEnabled)
{
    FixtureProcessor processor;
    ControlsEditor editor(processor, {productSliders});
    auto* special = byId(editor, "special");
    auto* pitch = byId(editor, "pitchwheel");
    // A turn of 0.5 is expected to move the value by one whole step, from 0 to 1, and not by a
    // share of the range.
    wheel(*special, 0.5f);
    wheel(*pitch, 0.5f);
    EXPECT_DOUBLE_EQ(special->getValue(), 1.0); // one step
    EXPECT_FLOAT_EQ(processor.parameter("special")->currentUIValue(), 1.0f);
    // The pitch wheel's entry does not mention mouse_wheel_enabled, so the same turn leaves it
    // alone: the wheel is off unless the script asks for it.
    EXPECT_DOUBLE_EQ(pitch->getValue(), 0.0);
}
