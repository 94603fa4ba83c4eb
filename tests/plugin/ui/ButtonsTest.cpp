// The toggle and the segmented button: sizing from the script or the images, following and
// setting the parameter, Alt-click reset, the MIDI-learn menu, state triggers, radio groups,
// persistence, the parts a release selects, and the pixels each state draws.
#include "ButtonHarness.h"
#include "JSSegmentedButton.h"
#include "JSToggle.h"

using namespace buttontest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
// The numbers of an entry are the two ends of the range, the number of steps and the default. So
// "kit" runs from 0 to 4 in 5 steps, and a normalized 0.5 is its value 2. The tests count on these
// ranges and defaults, so changing one entry changes results in several of them.
std::vector<ParameterSpec> switchParameters()
{
    return {
        {"switch", 0, 1, 2, 1},                                   // on by default
        {"other", 0, 1, 2, 0},  {"quiet", 0, 1, 2, 0, {}, false}, // not automatable: no menu
        {"part", 0, 3, 4, 0},   {"kit", 0, 4, 5, 0},
    };
}

// The extra text is pasted right after the "y" value, so it has to start with a comma and must
// leave the closing brace to this function. With an empty text the entry has a position and no
// size.
juce::String toggleEntry(const juce::String& extra)
{
    return R"(JSObject.addControl({"type": "toggle", "component_id": "t", "x": 3, "y": 4)" + extra + "});";
}
} // namespace

// The position is always (3, 4), so a case shows both whether the toggle was placed and how large
// it became. Each case gets its own processor and editor, and nothing carries over from one to the
// next.
TEST(Toggle, SizeComesFromTheScriptOrFromItsImages)
{
    const struct
    {
        const char* extra;
        // The sprite is 40 by 96 pixels, so 20 by 48 points, and one of its two frames is 20 by
        // 24. With both images given, the on image (10 by 10) sets the size and not the off image
        // (12 by 8). An unknown image still places the toggle at (3, 4) with no size, while a
        // width without a height leaves it at the origin.
        juce::Rectangle<int> bounds;
    } cases[] = {
        {R"(, "width": 30, "height": 20)", {3, 4, 30, 20}},
        // Its presence counts, not its value; a double-resolution sprite is half its pixels,
        // and each of its two frames half of that again.
        {R"(, "image_defines_control_size": false, "images": {"file_name_sprite": "Test Sprite@2x.png"})",
         {3, 4, 20, 24}},
        {R"(, "image_defines_control_size": true, "images": {"file_name_on": "test on.png", "file_name_off": "test off.png"})",
         {3, 4, 10, 10}},
        {R"(, "image_defines_control_size": true, "images": {"file_name_off": "test off.png"})",
         {3, 4, 12, 8}},
        {R"(, "image_defines_control_size": true, "images": {"file_name_on": "no such.png"})", {3, 4, 0, 0}},
        {R"(, "width": 30)", {}}, // not sane: left unplaced
    };
    for (const auto& c : cases)
    {
        FixtureProcessor processor(switchParameters());
        ControlEditor editor(processor, toggleEntry(c.extra));
        auto* toggle = editor.find<JSToggle>("t");
        // The lookup gives null both for an unknown id and for a control of another class, so this
        // also checks that the entry made a toggle.
        ASSERT_NE(toggle, nullptr) << c.extra;
        EXPECT_EQ(toggle->getBounds(), c.bounds) << c.extra;
    }
}

// Covers both directions: the parameter reaches the toggle through update or the editor's tick,
// and a press reaches the parameter at once, with no tick needed in between.
TEST(Toggle, FollowsItsParameterAndSendsItsStateAsTheMouseGoesDown)
{
    FixtureProcessor processor(switchParameters());
    auto* parameter = processor.parameter("other");
    parameter->setValueNotifyingHost(0.5f); // exactly half way counts as on
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "Toggle", "param_identifier": "other", "component_id": "t",
            "x": 0, "y": 0, "width": 20, "height": 20});)");
    // The parameter was set before the editor existed; the tick makes sure its value has reached
    // the toggle before the state is read.
    editor.timerCallback();
    auto* toggle = editor.find<JSToggle>("t");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->getToggleState());
    // A value just under one half turns the toggle off while the parameter itself stays at 0.5, so
    // the press below starts from off.
    toggle->update(0.4999f);
    EXPECT_FALSE(toggle->getToggleState());

    // The press alone clicks: on, and the parameter with it.
    press(*toggle, 5, 5);
    EXPECT_TRUE(toggle->getToggleState());
    EXPECT_FLOAT_EQ(parameter->getValue(), 1.0f);
    // The release must not flip a second time. If both ends of a click flipped, the toggle would
    // be off again here.
    release(*toggle, 5, 5);
    EXPECT_TRUE(toggle->getToggleState());
    click(*toggle);
    EXPECT_FALSE(toggle->getToggleState());
    EXPECT_FLOAT_EQ(parameter->getValue(), 0.0f);
    // The editor's tick brings a host change.
    parameter->setValueNotifyingHost(1.0f);
    editor.timerCallback();
    EXPECT_TRUE(toggle->getToggleState());
    // Keys go on to the editor.
    EXPECT_FALSE(toggle->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
}

// The parameter defaults to 1 and is first moved to 0, so a reset (to 1) differs from both doing
// nothing and going to the bottom of the range.
TEST(Toggle, AltClickResetsTheParameterToItsDefaultWithoutFlipping)
{
    FixtureProcessor processor(switchParameters());
    auto* parameter = processor.parameter("switch");
    parameter->setValueNotifyingHost(0.0f);
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "toggle", "param_identifier": "switch", "component_id": "t",
            "x": 0, "y": 0, "width": 20, "height": 20});)");
    editor.timerCallback();
    auto* toggle = editor.find<JSToggle>("t");
    ASSERT_FALSE(toggle->getToggleState());
    click(*toggle, 5, 5, altLeft);
    // The script's initial value, not the bottom of the range.
    EXPECT_FLOAT_EQ(parameter->currentUIValue(), 1.0f);
    // The reset goes to the parameter alone. The toggle still shows its old state until the next
    // tick reads the parameter back, which is why the state is checked on both sides of that tick.
    EXPECT_FALSE(toggle->getToggleState());
    editor.timerCallback();
    EXPECT_TRUE(toggle->getToggleState());
}

TEST(Toggle, ARightClickAsksForTheMenuAndNeverFlips)
{
    const struct
    {
        const char* key;
        // One menu for an automatable parameter; none for one that is not automatable, and none
        // for a toggle with an empty parameter name.
        int menus;
    } cases[] = {{"switch", 1}, {"quiet", 0}, {"", 0}};
    for (const auto& c : cases)
    {
        FixtureProcessor processor(switchParameters());
        ControlEditor editor(
            processor, toggleEntry(juce::String(R"(, "width": 20, "height": 20, "param_identifier": ")") +
                                   c.key + "\""));
        auto* toggle = editor.find<JSToggle>("t");
        // The state is remembered instead of assumed, because "switch" starts on by its default
        // and "quiet" starts off.
        const bool before = toggle->getToggleState();
        click(*toggle, 5, 5, right);
        EXPECT_EQ(editor.menusShown, c.menus) << c.key;
        EXPECT_EQ(toggle->getToggleState(), before) << c.key;
    }
}

// A click and an update from outside must both drive the state group, since a toggle can change in
// either way.
TEST(Toggle, StateTriggersFollowOnAndOff)
{
    const struct
    {
        const char* states;
        const char* whenOn;
        // With one state in the list, on and off both select it. With two, the first belongs to
        // off and the second to on. The stored name is in capitals with underscores for spaces, so
        // "Shown panel" is kept as SHOWN_PANEL.
        const char* whenOff;
    } cases[] = {
        {R"(["Shown"])", "SHOWN", "SHOWN"},
        {R"(["Hidden", "Shown panel"])", "SHOWN_PANEL", "HIDDEN"},
    };
    for (const auto& c : cases)
    {
        FixtureProcessor processor(switchParameters());
        ControlEditor editor(processor, juce::String(R"(
            JSObject.addUIStateGroup({"name": "Panel", "states": ["Hidden", "Shown", "Shown panel"]});
            JSObject.addControl({"type": "toggle", "component_id": "t", "x": 0, "y": 0, "width": 20, "height": 20,
                "ui_state_trigger": {"group_name": "Panel", "states": )") +
                                            c.states + "}});");
        auto* toggle = editor.find<JSToggle>("t");
        click(*toggle); // unbound: it sends nothing, and still switches the state
        EXPECT_EQ(processor.uiStates["Panel"], c.whenOn) << c.states;
        click(*toggle);
        EXPECT_EQ(processor.uiStates["Panel"], c.whenOff) << c.states;
        // The second click left the toggle off, so this update is a real change to on and has to
        // fire the trigger without any mouse event.
        toggle->update(1.0f);
        EXPECT_EQ(processor.uiStates["Panel"], c.whenOn) << c.states;
    }
}

// The first two toggles share group 7 and have a parameter each; the third has no parameter and no
// group, so its state has to be kept by other means than a parameter.
TEST(Toggle, RadioGroupsInitialValuesAndPersistence)
{
    FixtureProcessor processor(switchParameters());
    const char* const script = R"(
        JSObject.addControl({"type": "toggle", "param_identifier": "switch", "component_id": "a", "radio_group": 7,
            "x": 0, "y": 0, "width": 20, "height": 20});
        JSObject.addControl({"type": "toggle", "param_identifier": "other", "component_id": "b", "radio_group": 7,
            "x": 30, "y": 0, "width": 20, "height": 20});
        JSObject.addControl({"type": "toggle", "component_id": "kept", "initial_value": 1,
            "x": 60, "y": 0, "width": 20, "height": 20});)";
    {
        // This editor lives in its own block, so it is destroyed before the second one is built.
        // The processor outlives both and is what carries the state across.
        ControlEditor editor(processor, script);
        auto* a = editor.find<JSToggle>("a");
        auto* b = editor.find<JSToggle>("b");
        // "switch" is on by default, and the toggle shows that as soon as the editor is built,
        // without a tick.
        ASSERT_TRUE(a->getToggleState());
        click(*b);
        EXPECT_TRUE(b->getToggleState());
        EXPECT_FALSE(a->getToggleState());
        // Turning one button on also sends the other's new off state: the parameter of the button
        // that was not clicked drops from 1 to 0. Without that the parameters of a group would
        // disagree with what it shows.
        EXPECT_FLOAT_EQ(processor.parameter("switch")->getValue(), 0.0f);
        EXPECT_FLOAT_EQ(processor.parameter("other")->getValue(), 1.0f);
        click(*b); // in a group a click never turns a button off
        EXPECT_TRUE(b->getToggleState());

        auto* kept = editor.find<JSToggle>("kept");
        EXPECT_TRUE(kept->getToggleState());
        click(*kept);
        EXPECT_FALSE(kept->getToggleState());
        // The toggle is off at this point, so a 3 read as "true" would turn it on and be noticed.
        kept->setPersistedValue(juce::var(3)); // only a boolean is taken
        EXPECT_FALSE(kept->getToggleState());
    }
    // The unbound toggle's state outlives its editor.
    ControlEditor again(processor, script);
    // The script asks for an initial value of 1, so an off state here shows that the persisted
    // value wins over the script's.
    EXPECT_FALSE(again.find<JSToggle>("kept")->getToggleState());
}

// The controls all lie at the same place, which does no harm because each snapshot paints one
// component on its own.
TEST(Toggle, PaintsTheImageOfItsStateAndPress)
{
    FixtureProcessor processor(switchParameters());
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "toggle", "component_id": "all", "x": 0, "y": 0, "width": 20, "height": 20,
            "images": {"file_name_on": "test on.png", "file_name_off": "test off.png",
                       "file_name_on_pressed": "test on pressed.png", "file_name_off_pressed": "test off pressed.png"}});
        JSObject.addControl({"type": "toggle", "component_id": "plain", "x": 0, "y": 0, "width": 20, "height": 20,
            "images": {"file_name_on": "test on.png", "file_name_off": "test off.png"}});
        JSObject.addControl({"type": "toggle", "component_id": "onOnly", "x": 0, "y": 0, "width": 20, "height": 20,
            "images": {"file_name_on": "test on.png"}});
        JSObject.addControl({"type": "toggle", "component_id": "sprite", "x": 0, "y": 0, "width": 20, "height": 20,
            "images": {"file_name_sprite": "Test Sprite@2x.png"}});
        JSObject.addControl({"type": "toggle", "component_id": "default", "x": 0, "y": 0, "width": 60, "height": 20});
    )");
    const auto transparent = juce::Colours::transparentBlack;
    const struct
    {
        const char* id;
        bool on, down;
        // In a control of 20 by 20 a centred image of 10 by 10 covers 5 to 15, and one of 12 by 8
        // covers 4 to 16 across and 6 to 14 down. So (10, 10) is inside either one and (1, 1)
        // outside both. "plain" has no pressed images and keeps those of its on or off state when
        // pressed; "onOnly" draws nothing when off.
        juce::Colour centre, corner;
    } cases[] = {
        // The images sit centred at their own size: a 10-point image leaves the corners empty.
        {"all", true, false, red, transparent},
        {"all", false, false, blue, transparent},
        {"all", true, true, green, transparent},
        {"all", false, true, yellow, transparent},
        {"plain", true, true, red, transparent},
        {"plain", false, true, blue, transparent},
        {"onOnly", false, false, transparent, transparent},
        // A sprite fills the whole control: on the top frame, off the bottom one.
        {"sprite", true, false, red, red},
        {"sprite", false, false, blue, blue},
    };
    for (const auto& c : cases)
    {
        auto* toggle = editor.find<JSToggle>(c.id);
        toggle->setToggleState(c.on, juce::dontSendNotification);
        // The pressed look is set directly, since a real press would also flip the toggle and
        // spoil the combination under test.
        toggle->setState(c.down ? juce::Button::buttonDown : juce::Button::buttonNormal);
        const auto image = shot(*toggle);
        EXPECT_TRUE(near(image.getPixelAt(10, 10), c.centre)) << c.id << " " << c.on << c.down;
        EXPECT_TRUE(near(image.getPixelAt(1, 1), c.corner)) << c.id << " " << c.on << c.down;
    }
    // No image at all: the framework's tick box.
    EXPECT_GT(paintedPixels(shot(*editor.find<JSToggle>("default"))), 20);
}

// The part is the pointer's distance along the button divided by the size of one part, and
// inverting counts from the other end.
TEST(SegmentedButton, AReleaseSelectsThePartUnderThePointer)
{
    const struct
    {
        const char* layout;
        float x, y;
        // Four parts of 256 are 64 wide: 63 is still part 0 and 64 is part 1. At 200 the part is
        // 3, which inverted is 3 - 3 = 0. In a column of 100 each part is 25 high, so y = 49 is
        // part 1, and y = 99 inverted is 0.
        int selected;
    } cases[] = {
        {R"("width": 256, "height": 40)", 63, 5, 0},
        {R"("width": 256, "height": 40)", 64, 5, 1},
        {R"("width": 256, "height": 40)", 255, 39, 3},
        {R"("width": 256, "height": 40, "inverted": true)", 0, 5, 3},
        {R"("width": 256, "height": 40, "inverted": true)", 200, 5, 0},
        {R"("width": 40, "height": 100, "horizontal": false)", 39, 49, 1},
        {R"("width": 40, "height": 100, "horizontal": false, "inverted": true)", 0, 99, 0},
    };
    for (const auto& c : cases)
    {
        FixtureProcessor processor(switchParameters());
        ControlEditor editor(processor, juce::String(R"(
            JSObject.addControl({"type": "segmented_button", "param_identifier": "part", "component_id": "s",
                "segments": 4, "x": 0, "y": 0, )") +
                                            c.layout + "});");
        auto* button = editor.find<JSSegmentedButton>("s");
        ASSERT_NE(button, nullptr);
        // The point is in the button's own coordinates, and press and release share it, so no drag
        // is involved.
        click(*button, c.x, c.y);
        EXPECT_EQ(button->getCurrentState(), c.selected) << c.layout << " at " << c.x << "," << c.y;
        // The click sends the index, in the parameter's units.
        EXPECT_FLOAT_EQ(processor.parameter("part")->currentUIValue(), static_cast<float>(c.selected))
            << c.layout;
    }
}

// The first button has a menu to show and the second has none, which separates "asked for the
// menu" from "selected a part".
TEST(SegmentedButton, FollowsItsParameterAndKeepsItsSelectionOnARightClick)
{
    FixtureProcessor processor(switchParameters());
    processor.parameter("kit")->setValueNotifyingHost(0.5f); // 2 of 0 .. 4
    ControlEditor editor(processor, R"(
        JSObject.addControl({"type": "segmented_button", "param_identifier": "kit", "component_id": "s",
            "x": 0, "y": 0, "width": 250, "height": 20});
        JSObject.addControl({"type": "segmented_button", "param_identifier": "quiet", "component_id": "q",
            "x": 0, "y": 0, "width": 250, "height": 20});)");
    auto* button = editor.find<JSSegmentedButton>("s");
    // The value set before the editor was built is already selected, with no tick in between.
    EXPECT_EQ(button->getCurrentState(), 2);
    // Without "segments" it has the parameter's steps: 5 parts of 50.
    click(*button, 249, 5);
    EXPECT_EQ(button->getCurrentState(), 4);

    const struct
    {
        float value;
        // update takes the parameter's own units, not a normalized value, and rounds to the
        // nearest index: 2.49 stays at 2, while 2.5 and 3.9 go up to 3 and 4.
        int state;
    } updates[] = {{2.49f, 2}, {2.5f, 3}, {0.0f, 0}, {3.9f, 4}};
    for (const auto& u : updates)
    {
        button->update(u.value);
        EXPECT_EQ(button->getCurrentState(), u.state) << u.value;
    }

    // A right click asks for the menu and never selects, with or without a menu to show.
    button->update(1.0f);
    // At 220 the pointer is over part 4 (220 / 50), while part 1 is selected, so a right click
    // that selected would show.
    click(*button, 220, 5, right);
    EXPECT_EQ(editor.menusShown, 1);
    EXPECT_EQ(button->getCurrentState(), 1);
    auto* quiet = editor.find<JSSegmentedButton>("q");
    // "quiet" has two steps, so parts of 125, and 220 lies over part 1. The selection has to stay
    // at 0 and the menu count at 1.
    click(*quiet, 220, 5, right);
    EXPECT_EQ(editor.menusShown, 1);
    EXPECT_EQ(quiet->getCurrentState(), 0);
}

// The three buttons share one parameter and differ in direction, order and number of parts. Each
// is set through update just before its picture is taken, so what the others show does not matter.
TEST(SegmentedButton, DrawsTheSelectedPartFromTheOnImageAndTheRestFromTheOffImage)
{
    FixtureProcessor processor(switchParameters());
    const char* const images =
        R"("images": {"on": "Test Segments On@2x.png", "off": "Test Segments Off@2x.png"})";
    ControlEditor editor(processor, juce::String(R"(
        JSObject.addControl({"type": "segmented_button", "param_identifier": "part", "component_id": "h",
            "x": 0, "y": 0, "image_defines_control_size": true, )") +
                                        images + R"(});
        JSObject.addControl({"type": "segmented_button", "param_identifier": "part", "component_id": "i",
            "x": 0, "y": 0, "width": 200, "height": 20, "inverted": true, )" +
                                        images + R"(});
        JSObject.addControl({"type": "segmented_button", "param_identifier": "part", "component_id": "v",
            "x": 0, "y": 0, "width": 200, "height": 20, "horizontal": false, "segments": 2, )" +
                                        images + "});");
    auto* h = editor.find<JSSegmentedButton>("h");
    // Sized by the off image, in points; four parts of 50.
    EXPECT_EQ(h->getBounds(), juce::Rectangle<int>(0, 0, 200, 20));
    const struct
    {
        const char* id;
        float state;
        // In parts of 50, state 1 starts at 50. Inverted, it is the part at position 3 - 1 = 2 and
        // starts at 100. The vertical button has two parts of 10 high, so its state 1 starts at y
        // = 10.
        juce::Rectangle<int> lit; // where the on image shows
    } cases[] = {
        {"h", 1, {50, 0, 50, 20}},  {"h", 0, {0, 0, 50, 20}},   {"h", 3, {150, 0, 50, 20}},
        {"i", 1, {100, 0, 50, 20}}, {"v", 1, {0, 10, 200, 10}},
    };
    for (const auto& c : cases)
    {
        auto* button = editor.find<JSSegmentedButton>(c.id);
        button->update(c.state);
        const auto image = shot(*button);
        // areaOf gives the box around the red pixels, and a tight tolerance keeps blended edge
        // pixels from widening it.
        EXPECT_EQ(areaOf(image, red, 10), c.lit) << c.id << " " << c.state;
        // Everything else from the off image.
        EXPECT_EQ(paintedPixels(image), 200 * 20) << c.id;
    }
    // A state at or past the number of parts draws nothing.
    h->update(4.0f);
    EXPECT_EQ(paintedPixels(shot(*h)), 0);
}

// Each control is as large as its image in points, or as one frame of the strip, so a snapshot can
// be compared with the image pixel by pixel, first at normal scale and then at double.
TEST(DoubleResolution, EveryImageControlDrawsTheTwinsOnceTheScaleSwitches)
{
    FixtureProcessor processor(switchParameters());
    // The state trigger button gives its id as "identifier" and the others as "component_id", yet
    // the same lookup finds them. The segmented button has a single part, so its on image fills
    // it.
    ControlEditor editor(processor, R"(
        JSObject.addUIStateGroup({"name": "G", "states": ["A"]});
        JSObject.addControl({"type": "toggle", "component_id": "toggle", "initial_value": 1, "x": 0, "y": 0,
            "width": 8, "height": 14, "images": {"file_name_sprite": "Icon Previous Preset.png"}});
        JSObject.addControl({"type": "segmented_button", "param_identifier": "part", "component_id": "segmented",
            "segments": 1, "x": 0, "y": 0, "width": 22, "height": 22,
            "images": {"on": "Icon Close.png", "off": "Icon Close Pressed.png"}});
        JSObject.addControl({"type": "next_button", "param_identifier": "part", "component_id": "step",
            "x": 0, "y": 0, "width": 22, "height": 22, "file_name_image": "Icon Close.png"});
        JSObject.addControl({"type": "state_trigger_button", "identifier": "trigger", "x": 0, "y": 0, "width": 22,
            "height": 22, "file_name_image": "Icon Close.png", "ui_state_trigger": {"group_name": "G", "states": ["A"]}});
        JSObject.addControl({"type": "animated_button", "component_id": "animated", "x": 0, "y": 0, "width": 22,
            "height": 22, "file_names": ["Icon Close.png"], "num_animation_steps": 1});
        JSObject.addControl({"type": "label", "component_id": "label", "x": 0, "y": 0, "width": 22, "height": 22,
            "backgroundImage": "Icon Close.png"});)");
    // The image is looked up at each call and not kept, so the same function gives the normal
    // image before the switch and its twin afterwards. The toggle starts on, which is the upper
    // frame of its strip.
    const auto expected = [&](const juce::String& id)
    {
        auto* image = editor.lookupImage(id == "toggle" ? "Icon Previous Preset.png" : "Icon Close.png");
        return id == "toggle" ? frameOf(*image, 2, 0) : image->getImage();
    };
    const char* const ids[] = {"toggle", "segmented", "step", "trigger", "animated", "label"};
    // Images of unequal size count as differing, so a result of 0 also proves that the snapshot
    // has the size of the image.
    for (const char* id : ids)
        EXPECT_EQ(differingPixels(shot(*editor.findChildWithIDRecursive(id)), expected(id)), 0) << id;

    juce::Image display(juce::Image::ARGB, 20, 20, true);
    juce::Graphics g(display);
    // The scale of the graphics context is what tells the editor about the display; the image it
    // paints into is just a small target and is not looked at.
    g.addTransform(juce::AffineTransform::scale(2.0f));
    editor.paint(g);
    uitest::drainMessages();
    ASSERT_TRUE(editor.isDoubleResolution());
    for (const char* id : ids)
    {
        auto* control = editor.findChildWithIDRecursive(id);
        // The component keeps its bounds in points; the snapshot's scale of 2 gives it the pixel
        // size of the twin.
        const auto twice = shot(*control, 2.0f);
        EXPECT_EQ(twice.getWidth(), control->getWidth() * 2) << id;
        EXPECT_EQ(differingPixels(twice, expected(id)), 0) << id;
    }
}
