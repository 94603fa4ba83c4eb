// The knob family: steps from the parameter's resolution, size and frames from the strip, the
// frame a value shows (halves to even, mirrored for an inverted parameter) at both resolutions,
// easing, the drag and wheel laws, alt-click reset, gestures, the hit circle, and the two
// variants.
#include "ControlTests.h"
#include "JSKnob.h"

#include <gtest/gtest.h>

using namespace controltest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
std::vector<ParameterSpec> knobParameters()
{
    return {
        {"level", 0, 100},       {"speed", 0, 2, 3, 1}, {"wide", 0, 254},       {"tune", -1200, 1200, 25, 0},
        {"reserved3", 0, 9, 10}, {"single", 0, 5, 1},   {"huge", 0, 1, 200000}, {"pan", -10, 10},
        {"fine", 0, 1, 199999},  {"pair", 0, 1, 2},
    };
}

juce::String knob(const juce::String& key, const juce::String& extra)
{
    return addControl(R"({"type": "Knob", "param_identifier": ")" + key + R"(", "component_id": ")" + key +
                      R"(", "x": 10, "y": 20, "width": 30, "height": 30)" + extra + "}");
}

template <typename Control = JSKnob> Control* byId(PluginEditorBase& editor, const juce::String& id)
{
    return dynamic_cast<Control*>(editor.findChildWithIDRecursive(id));
}

const char* const cyanStrip =
    R"(, "images": {"file_name_sprite": "Rotary Knob Linear Cyan.png", "sprite_frames": 128})";
} // namespace

TEST(Knob, StepsComeFromTheResolutionUnlessReservedOrOutOfRange)
{
    FixtureProcessor processor(knobParameters());
    ControlsEditor editor(processor,
                          {knob("speed", "") + knob("reserved3", "") + knob("level", "") + knob("huge", "") +
                           knob("single", "") + knob("fine", "") + knob("pair", "")});
    const struct
    {
        const char* key;
        double interval;
    } cases[] = {
        {"speed", 1.0},                                  // three steps: half the range each
        {"reserved3", 0.0},                              // "reserved" in any capitals: continuous
        {"level", 0.0},                                  // resolution 0
        {"huge", 0.0},                                   // beyond the largest resolution
        {"single", 0.0},                                 // one value: no step (not a division by zero)
        {"fine", static_cast<double>(1.0f / 199998.0f)}, // single precision
        {"pair", 1.0},
    };
    for (const auto& c : cases)
    {
        auto* k = byId(editor, c.key);
        ASSERT_NE(k, nullptr) << c.key;
        EXPECT_DOUBLE_EQ(k->getInterval(), c.interval) << c.key;
    }
    // The script's own name and the registry's.
    EXPECT_NE(dynamic_cast<JSKnob*>(ControlFactory::instantiate("knob", &editor, nullptr, nullptr).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<JSDraggableValueDisplay*>(
                  ControlFactory::instantiate("draggable_value_display", &editor, nullptr, nullptr).get()),
              nullptr);
    EXPECT_NE(
        dynamic_cast<JSPSButton*>(ControlFactory::instantiate("psbutton", &editor, nullptr, nullptr).get()),
        nullptr);
}

TEST(Knob, SizeAndFrameCountComeFromTheStrip)
{
    FixtureProcessor processor(knobParameters());
    const struct
    {
        const char* key;
        const char* images;
        juce::Rectangle<int> bounds;
        int frames;
    } cases[] = {
        // 127 frames declared for a strip of 128 frames of 72: still 72 high (9216 / 127).
        {"level",
         R"({"file_name_sprite": "Rotary Knob Linear White.png", "sprite_frames": 127})",
         {10, 20, 56, 72},
         127},
        {"wide",
         R"({"file_name_sprite": "Rotary Knob Linear White.png", "sprite_frames": 128})",
         {10, 20, 56, 72},
         128},
        // A stepped knob without a frame count has one frame per step.
        {"speed", R"({"file_name_sprite": "Rotary Knob Stepped.png"})", {10, 20, 42, 40}, 3},
        // A strip not found leaves the script's size.
        {"tune", R"({"file_name_sprite": "No Such Strip.png", "sprite_frames": 25})", {10, 20, 30, 30}, 25},
        // A frame count of 0 on a stepped knob: one frame per step again.
        {"pair",
         R"({"file_name_sprite": "Rotary Knob Stepped.png", "sprite_frames": 0})",
         {10, 20, 42, 60},
         2},
        // On a continuous knob: unknown, the script's height stands.
        {"huge",
         R"({"file_name_sprite": "Rotary Knob Stepped.png", "sprite_frames": 0})",
         {10, 20, 42, 30},
         0},
        // A continuous knob whose strip gives no frame count is refused: nothing is applied.
        {"reserved3", R"({"file_name_sprite": "Rotary Knob Stepped.png"})", {}, 0},
    };
    juce::String script;
    for (const auto& c : cases)
        script += knob(c.key, juce::String(R"(, "images": )") + c.images);
    ControlsEditor editor(processor, {script});
    for (const auto& c : cases)
    {
        auto* k = byId(editor, c.key);
        ASSERT_NE(k, nullptr) << c.key;
        EXPECT_EQ(k->getBounds(), c.bounds) << c.key;
        EXPECT_EQ(k->getFrameCount(), c.frames) << c.key;
    }
    EXPECT_TRUE(editor.isRetinaEnabled(byId(editor, "level")));
    EXPECT_FALSE(editor.isRetinaEnabled(byId(editor, "reserved3")));
    // Without a size, a tune knob of the product takes the size of its frames.
    FixtureProcessor product;
    ControlsEditor tune(product,
                        {addControl(R"({"type": "Knob", "param_identifier": "tune1", "x": 220, "y": 544,
        "images": {"file_name_sprite": "Rotary Knob Bipolar Cyan.png", "sprite_frames": 128}})")});
    ASSERT_NE(tune.first<JSKnob>(), nullptr);
    EXPECT_EQ(tune.first<JSKnob>()->getBounds(), juce::Rectangle<int>(220, 544, 56, 72));
}

TEST(Knob, ShowsTheFrameOfItsValueHalvesToEvenAndMirroredWhenInverted)
{
    FixtureProcessor processor(knobParameters());
    processor.parameter("level")->inverted = true;
    processor.parameter("pan")->inverted = true;
    ControlsEditor editor(processor, {knob("wide", cyanStrip) + knob("level", cyanStrip) +
                                      knob("pan", cyanStrip) + knob("speed", R"(, "inverted": "true",
                                          "images": {"file_name_sprite": "Rotary Knob Stepped.png", "sprite_frames": 3})")});
    const auto* cyan = editor.lookupImage("Rotary Knob Linear Cyan.png");
    const auto* stepped = editor.lookupImage("Rotary Knob Stepped.png");
    const struct
    {
        const char* key;
        double value;
        int frame;
    } cases[] = {
        {"wide", 0, 0},    {"wide", 254, 127}, {"wide", 1, 0},    // 127 * 1 / 254 = 0.5: to the even frame
        {"wide", 3, 2},    {"wide", 5, 2},     {"wide", 7, 4},    // 1.5, 2.5 and 3.5
        {"level", 0, 127}, {"level", 100, 0},  {"level", 25, 95}, // inverted: from 100 - v
        {"pan", -10, 127}, {"pan", 10, 0},     {"pan", 5, 32},    // mirrored within -10..10
        {"speed", 0, 0},   {"speed", 1, 1},    {"speed", 2, 2},   // "inverted" in the script changes nothing
    };
    for (const auto& c : cases)
    {
        auto* k = byId(editor, c.key);
        k->update(static_cast<float>(c.value));
        const auto shot = picture(*k);
        EXPECT_EQ(k->getLastFrameIndex(), c.frame) << c.key << " at " << c.value;
        const bool isStepped = juce::String(c.key) == "speed";
        EXPECT_EQ(differingPixels(shot, frameOf(isStepped ? *stepped : *cyan, isStepped ? 3 : 128, c.frame)),
                  0)
            << c.key << " at " << c.value;
    }
    // On a double-resolution display the knob draws the twin's frame into the same size.
    paintEditorAt(editor, 2.0f);
    auto* wide = byId(editor, "wide");
    ASSERT_TRUE(wide->getSpriteImage()->isDoubleResolution());
    wide->update(127.0f);
    const auto twice = picture(*wide, 2.0f);
    EXPECT_EQ(twice.getWidth(), 112);
    EXPECT_EQ(differingPixels(twice, frameOf(*wide->getSpriteImage(), 128, 64)), 0);
    paintEditorAt(editor, 1.0f);
    EXPECT_FALSE(wide->getSpriteImage()->isDoubleResolution());
}

TEST(Knob, AStripOfUnknownFrameCountDrawsItsFirstFrame)
{
    FixtureProcessor processor(knobParameters());
    ControlsEditor editor(processor, {knob("level", R"(, "height": 72,
                                "images": {"file_name_sprite": "Rotary Knob Linear Cyan.png", "sprite_frames": 0})")});
    auto* k = editor.first<JSKnob>();
    ASSERT_EQ(k->getBounds(), juce::Rectangle<int>(10, 20, 56, 72));
    for (const float value : {0.0f, 60.0f, 100.0f})
    {
        k->update(value);
        const auto shot = picture(*k);
        EXPECT_EQ(k->getLastFrameIndex(), 0);
        EXPECT_EQ(differingPixels(shot, frameOf(*editor.lookupImage("Rotary Knob Linear Cyan.png"), 128, 0)),
                  0);
    }
}

TEST(Knob, ANumberedSequenceIsLookedUpByItsDigits)
{
    FixtureProcessor processor(knobParameters());
    // Twelve single images "dial_000.png" to "dial_011.png", each one grey level, 20 by 20.
    // An image cache holding them only: the editor finds it filled and adds nothing.
    for (int i = 0; i < 12; ++i)
    {
        juce::Image image(juce::Image::ARGB, 20, 20, true);
        image.clear(image.getBounds(), juce::Colour::greyLevel(static_cast<float>(i) / 11.0f));
        processor.imageCache["dial_" + juce::String(i).paddedLeft('0', 3) + "_png"] =
            EnhancedImage(image, false);
    }
    ControlsEditor editor(processor, {knob("level", R"(, "images": {"file_name_initial": "Dial_",
        "file_extension": "png", "number_of_index_digits": 3, "sprite_frames": 12})")});
    auto* k = editor.first<JSKnob>();
    ASSERT_EQ(k->getFrameImages().size(), 12u);
    EXPECT_EQ(k->getBounds(), juce::Rectangle<int>(10, 20, 20, 20));
    k->update(100.0f);
    const auto shot = picture(*k);
    EXPECT_EQ(k->getLastFrameIndex(), 11);
    EXPECT_EQ(shot.getPixelAt(10, 10), juce::Colour::greyLevel(1.0f));
}

TEST(Knob, EasesTowardsItsValueOnlyWithASmoothingFactorBelowOne)
{
    FixtureProcessor processor(knobParameters());
    const auto smooth = [](const char* factor)
    {
        return R"(, "images": {"file_name_sprite": "Rotary Knob Linear Cyan.png", "sprite_frames": 128,
                   "sprite_smoothdraw_factor": )" +
               juce::String(factor) + "}";
    };
    ControlsEditor editor(processor, {knob("level", smooth("0.5")) + knob("wide", smooth("3")) +
                                      knob("tune", smooth("-2")) + knob("speed", cyanStrip)});
    auto* eased = byId(editor, "level");
    EXPECT_TRUE(editor.isTicked(eased));
    EXPECT_FLOAT_EQ(eased->getSmoothingFactor(), 0.5f);
    EXPECT_FALSE(editor.isTicked(byId(editor, "wide")));
    EXPECT_FLOAT_EQ(byId(editor, "wide")->getSmoothingFactor(), 1.0f);
    EXPECT_FLOAT_EQ(byId(editor, "tune")->getSmoothingFactor(), 0.01f);
    EXPECT_TRUE(editor.isTicked(byId(editor, "tune")));
    EXPECT_FALSE(editor.isTicked(byId(editor, "speed")));

    // The first paint is exact; then each paint goes half way, and half the rest plus 2.5 % of
    // the range, never past the value.
    picture(*eased);
    EXPECT_FLOAT_EQ(eased->getShownValue(), 0.0f);
    eased->update(100.0f);
    std::vector<float> shown;
    for (int i = 0; i < 4; ++i)
    {
        picture(*eased);
        shown.push_back(eased->getShownValue());
    }
    EXPECT_FLOAT_EQ(shown[0], 77.5f);   // 50, then 50 + (50 + 5) / 2
    EXPECT_FLOAT_EQ(shown[1], 96.875f); // 88.75, then 88.75 + (11.25 + 5) / 2
    EXPECT_FLOAT_EQ(shown[2], 100.0f);  // would pass 100
    EXPECT_FLOAT_EQ(shown[3], 100.0f);
    EXPECT_EQ(eased->getLastFrameIndex(), 127);
    // A knob at factor 1 draws a jump at once.
    auto* direct = byId(editor, "speed");
    picture(*direct);
    direct->update(2.0f);
    picture(*direct);
    EXPECT_FLOAT_EQ(direct->getShownValue(), 2.0f);
}

TEST(Knob, DragsUpwardsOverTheSensitivityAndMirroredWhenInverted)
{
    FixtureProcessor processor(knobParameters());
    processor.parameter("wide")->inverted = true;
    ControlsEditor editor(processor, {knob("level", R"(, "sensitivity": 40)") +
                                      knob("wide", R"(, "sensitivity": 40)") + knob("tune", "")});
    const struct
    {
        const char* key;
        float start, rise, expected;
    } cases[] = {
        {"level", 0, 20, 50},    // 40 pixels sweep the range
        {"level", 50, -10, 25},  // downwards lowers it
        {"level", 90, 40, 100},  // and the ends hold
        {"wide", 254, 20, 127},  // inverted: upwards lowers the value, the frame turns up
        {"tune", -1200, 125, 0}, // the widget's own 250 pixels without "sensitivity"
    };
    for (const auto& c : cases)
    {
        auto* k = byId(editor, c.key);
        auto* parameter = processor.parameter(c.key);
        k->update(c.start);
        press(*k, 15, 15);
        dragTo(*k, 15, 15, 15, 15 - c.rise);
        release(*k, 15, 15 - c.rise);
        EXPECT_NEAR(k->getValue(), c.expected, 1e-3) << c.key;
        EXPECT_NEAR(parameter->currentUIValue(), c.expected, 1e-2) << c.key;
    }
}

TEST(Knob, TheWheelMovesTheValueOnlyWhenEnabledWithMouseActions)
{
    FixtureProcessor processor(knobParameters());
    ControlsEditor editor(processor,
                          {knob("level", R"(, "mouse_wheel_enabled": true)") +
                           knob("wide", R"(, "mouse_wheel_enabled": true, "mouse_action_enabled": false)") +
                           knob("tune", "")});
    GestureWatcher gestures(*processor.parameter("level"));
    for (const char* key : {"level", "wide", "tune"})
    {
        auto* k = byId(editor, key);
        const double before = k->getValue();
        wheel(*k, 0.5f);
        EXPECT_EQ(k->getValue() > before, juce::String(key) == "level") << key;
    }
    EXPECT_GT(processor.parameter("level")->getValue(), 0.0f);
    EXPECT_TRUE(gestures.gestures.isEmpty());
}

TEST(Knob, AltClickResetsToTheHostDefaultAndGesturesFrameADrag)
{
    FixtureProcessor processor(knobParameters());
    ControlsEditor editor(processor, {knob("tune", R"(, "sensitivity": 40)") +
                                      knob("level", R"(, "mouse_action_enabled": false)")});
    auto* tune = byId(editor, "tune");
    auto* parameter = processor.parameter("tune");
    GestureWatcher gestures(*parameter);
    press(*tune, 15, 15);
    dragTo(*tune, 15, 15, 15, 5);
    release(*tune, 15, 5);
    EXPECT_EQ(gestures.gestures.joinIntoString(" "), "begin end");
    EXPECT_NEAR(parameter->currentUIValue(), 600.0f, 1.0f);
    // Alt-click: the default the host knows (0 cents, the middle), not the bottom of the range.
    press(*tune, 15, 15, left | alt);
    release(*tune, 15, 15, left | alt);
    EXPECT_FLOAT_EQ(parameter->getValue(), parameter->getDefaultValue());
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 0.0f);
    EXPECT_EQ(gestures.gestures.joinIntoString(" "), "begin end");
    // The knob follows at the next tick, without sending the value back.
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(tune->getValue(), 0.0);
    EXPECT_TRUE(processor.getChangeSet().empty());
    // A drag begun plainly and let go with alt held ends its gesture all the same.
    press(*tune, 15, 15);
    release(*tune, 15, 15, left | alt);
    EXPECT_EQ(gestures.gestures.joinIntoString(" "), "begin end begin end");

    // Without mouse actions neither a drag nor an alt-click does anything.
    auto* still = byId(editor, "level");
    processor.parameter("level")->setValueNotifyingHost(0.4f);
    for (const int modifiers : {left, left | alt})
    {
        press(*still, 15, 15, modifiers);
        dragTo(*still, 15, 15, 15, 0, modifiers);
        release(*still, 15, 0, modifiers);
    }
    EXPECT_FLOAT_EQ(processor.parameter("level")->getValue(), 0.4f);
}

TEST(Knob, WithoutTheDefaultListenerItChangesNoParameter)
{
    FixtureProcessor processor(knobParameters());
    ControlsEditor editor(processor, {knob("level", R"(, "no_default_listener": true, "sensitivity": 40,
                                          "mouse_wheel_enabled": true)")});
    auto* k = editor.first<JSKnob>();
    press(*k, 15, 15);
    dragTo(*k, 15, 15, 15, 0);
    release(*k, 15, 0);
    EXPECT_GT(k->getValue(), 0.0);
    EXPECT_FLOAT_EQ(processor.parameter("level")->getValue(), 0.0f);
}

TEST(Knob, AHitRadiusLeavesOnlyACircleToGrab)
{
    FixtureProcessor processor(knobParameters());
    ControlsEditor editor(processor, {knob("level", R"(, "width": 56, "height": 72, "hit_radius": 8)") +
                                      knob("wide", R"(, "width": 56, "height": 72)")});
    auto* circle = byId(editor, "level");
    const struct
    {
        int x, y;
        bool hits;
    } cases[] = {{28, 28, true},  {1, 1, false}, {47, 28, true},
                 {48, 28, false}, {28, 9, true}, {28, 60, false}};
    for (const auto& c : cases)
        EXPECT_EQ(circle->hitTest(c.x, c.y), c.hits) << c.x << "," << c.y;
    EXPECT_TRUE(byId(editor, "wide")->hitTest(1, 70));
}

TEST(Knob, ThePushButtonSpringsBackAndDrawsABar)
{
    FixtureProcessor processor(knobParameters());
    ControlsEditor editor(processor, {addControl(R"({"type": "psbutton", "param_identifier": "level",
        "x": 0, "y": 0, "width": 20, "height": 100, "sensitivity": 40})")});
    auto* button = editor.first<JSPSButton>();
    ASSERT_NE(button, nullptr);
    press(*button, 10, 50);
    dragTo(*button, 10, 50, 10, 30);
    EXPECT_NEAR(processor.parameter("level")->currentUIValue(), 50.0f, 1e-3);
    const auto shot = picture(*button);
    const juce::Colour bar(JSPSButton::barColour);
    EXPECT_EQ(shot.getPixelAt(10, 75), bar); // the lower half is filled
    EXPECT_EQ(shot.getPixelAt(10, 25).getAlpha(), 0);
    EXPECT_EQ(shot.getPixelAt(0, 25), bar); // the outline
    release(*button, 10, 30);
    editor.timerCallback(); // a tick right after the release changes nothing
    uitest::drainMessages();
    EXPECT_DOUBLE_EQ(button->getValue(), 0.0);
    EXPECT_FLOAT_EQ(processor.parameter("level")->getValue(), 0.0f);
}

TEST(Knob, TheDraggableValueDisplayShowsItsValueAsText)
{
    FixtureProcessor processor(knobParameters());
    ControlsEditor editor(processor,
                          {addControl(R"({"type": "draggable_value_display", "param_identifier": "level",
        "x": 0, "y": 0, "width": 60, "height": 20, "sensitivity": 40})")});
    auto* display = editor.first<JSDraggableValueDisplay>();
    ASSERT_NE(display, nullptr);
    display->update(42.0f);
    const auto shot = picture(*display);
    int ink = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            ink += shot.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT(ink, 10);
    // It drags as a knob does.
    press(*display, 30, 10);
    dragTo(*display, 30, 10, 30, 0);
    release(*display, 30, 0);
    EXPECT_NEAR(processor.parameter("level")->currentUIValue(), 67.0f, 1e-3);
}

TEST(Knob, ADownwardRangeShowsItsNormalisedValueWithinTheFrames)
{
    // An engine parameter whose range runs from 100 down to 0 comes as inverted.
    FixtureProcessor processor({{"down", 100, 0}});
    processor.parameter("down")->inverted = true;
    ControlsEditor editor(processor, {knob("down", cyanStrip)});
    auto* k = editor.first<JSKnob>();
    ASSERT_NE(k, nullptr);
    EXPECT_DOUBLE_EQ(k->getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ(k->getMaximum(), 100.0);
    auto* parameter = processor.parameter("down");
    for (const auto& [normalised, frame] : {std::pair<float, int>{0.0f, 0}, {1.0f, 127}, {0.5f, 64}})
    {
        parameter->setValueNotifyingHost(normalised);
        editor.timerCallback();
        picture(*k);
        EXPECT_EQ(k->getLastFrameIndex(), frame) << normalised;
    }
}
