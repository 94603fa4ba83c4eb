// The animated button: the frames its timer steps through while on and the ways it stops, where
// its frames come from (names, a strip, numbered names), its size, its step period, and its
// clicks, Alt-click reset and MIDI-learn menu.
#include "ButtonHarness.h"
#include "JSAnimatedButton.h"

#include <vector>

using namespace buttontest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
std::vector<ParameterSpec> parameters()
{
    return {{"run", 0, 1, 2, 0}, {"runs", 0, 1, 2, 1}};
}

const juce::Colour bands[] = {juce::Colour(0xffff0000), juce::Colour(0xff00ff00), juce::Colour(0xff0000ff),
                              juce::Colour(0xffffff00), juce::Colour(0xffff00ff), juce::Colour(0xff00ffff)};

void addAnimationImages(PluginProcessorBase& processor)
{
    processor.imageCache["test_anim@2x_png"] =
        EnhancedImage(solid(64, 480, {bands[0], bands[1], bands[2], bands[3], bands[4], bands[5]}), true);
    processor.imageCache["anim_00000_png"] = EnhancedImage(solid(6, 4, {red}), false);
    processor.imageCache["anim_00001_png"] = EnhancedImage(solid(6, 4, {green}), false);
    processor.imageCache["knob_000_png"] = EnhancedImage(solid(6, 4, {blue}), false);
}

struct Built
{
    std::unique_ptr<FixtureProcessor> processor = std::make_unique<FixtureProcessor>(parameters());
    std::unique_ptr<ControlEditor> editor;
    JSAnimatedButton* button = nullptr;
};

Built build(const juce::String& extra)
{
    Built built;
    // The fixture editor fills the cache first; the animation's images join it.
    {
        uitest::FixtureEditor warm(*built.processor, {"JSObject.setProperties({});"});
    }
    addAnimationImages(*built.processor);
    built.editor =
        std::make_unique<ControlEditor>(*built.processor, R"(JSObject.addControl({"type": "animated_button",
        "param_identifier": "run", "component_id": "a", "x": 2, "y": 3, )" +
                                                              extra + "});");
    built.button = built.editor->find<JSAnimatedButton>("a");
    return built;
}

// One step of the control's own timer, after a period of 1 ms has passed for certain.
void tick(JSAnimatedButton& button)
{
    juce::Thread::sleep(2);
    button.timerCallback();
}
} // namespace

TEST(AnimatedButton, RunsWhileOnAndStopsAsItsBehaviourSays)
{
    // Operations: '1' and '0' are updates from the parameter, 't' one step of the timer; the frames
    // are the current frame after each operation.
    const struct
    {
        const char* name;
        const char* properties;
        const char* operations;
        std::vector<int> frames;
    } cases[] = {
        {"loop from 2",
         R"("images": {"repeat_from_index": 2})",
         "1tttttttttttttt",
         {0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 2}},
        {"no loop", R"("loop": false)", "1ttttttttt", {0, 1, 2, 3, 4, 5, 6, 7, 7, 7}},
        {"backwards, no loop",
         R"("loop": false, "animate_type": "bi_directional")",
         "1ttttt0tttttt",
         {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 0}},
        {"backwards, looping", R"("animate_type": "bi_directional")", "1t0ttt", {0, 1, 1, 0, 7, 6}},
        {"off, one way: holds", "", "1ttt0tt", {0, 1, 2, 3, 3, 3, 3}},
        {"slow stop",
         R"("images": {"stop_animation_behaviour": "slowstop", "slowstop_animation_image_beginning": 6,
            "slowstop_animation_image_end": 2})",
         "1tt0tttttt",
         {0, 1, 2, 6, 5, 4, 3, 2, 2, 2}},
        {"slow stop from below its end",
         R"("images": {"stop_animation_behaviour": "slowstop",
            "slowstop_animation_image_beginning": 1, "slowstop_animation_image_end": 3})",
         "1tttt0tt",
         {0, 1, 2, 3, 4, 1, 3, 3}},
        {"stop at a frame",
         R"("images": {"stop_animation_behaviour": "index", "stop_animation_image_index": 0})",
         "1tttt0tt",
         {0, 1, 2, 3, 4, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        juce::String properties =
            R"("width": 10, "height": 10, "num_animation_steps": 8, "animation_delay_ms": 1)";
        if (c.properties[0] != 0)
            properties << ", " << c.properties;
        auto built = build(properties);
        ASSERT_NE(built.button, nullptr) << c.name;
        std::vector<int> frames;
        for (const char* op = c.operations; *op != 0; ++op)
        {
            if (*op == 't')
                tick(*built.button);
            else
                built.button->update(*op == '1' ? 1.0f : 0.0f);
            frames.push_back(built.button->getCurrentFrame());
        }
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

TEST(AnimatedButton, StepsNoFasterThanItsPeriod)
{
    auto built = build(R"("width": 10, "height": 10, "num_animation_steps": 8, "animation_delay_ms": 1000)");
    EXPECT_EQ(built.button->getTimerInterval(), 1000);
    built.button->update(1.0f);
    built.button->timerCallback();
    built.button->timerCallback();
    built.button->timerCallback();
    EXPECT_EQ(built.button->getCurrentFrame(), 1);

    // 20 ms unless the script says otherwise.
    auto plain = build(R"("width": 10, "height": 10, "num_animation_steps": 8)");
    EXPECT_EQ(plain.button->getTimerInterval(), 20);
}

TEST(AnimatedButton, FramesFromAStripNamesOrNumberedNames)
{
    // A double-resolution strip of 64 by 480 pixels cut at the control's height of 40 points.
    auto strip = build(R"("width": 32, "height": 40, "num_animation_steps": 6, "animation_delay_ms": 1,
        "images": {"file_name_sprite": "Test Anim@2x.png", "sprite_frames": 6})");
    const auto& frames = strip.button->getFrames();
    ASSERT_EQ(frames.size(), 6u);
    for (const auto& frame : frames)
    {
        EXPECT_EQ(frame.getWidth(), 64);
        EXPECT_EQ(frame.getHeight(), 80);
        EXPECT_TRUE(frame.isDoubleResolution());
    }
    EXPECT_EQ(strip.button->getBounds(), juce::Rectangle<int>(2, 3, 32, 40));
    // Drawn at 32 by 40 points, frame by frame.
    strip.button->update(1.0f);
    for (int k = 0; k < 6; ++k)
    {
        const auto image = shot(*strip.button);
        EXPECT_TRUE(near(image.getPixelAt(0, 0), bands[k])) << k;
        EXPECT_TRUE(near(image.getPixelAt(31, 39), bands[k])) << k;
        tick(*strip.button);
    }

    const struct
    {
        const char* properties;
        std::vector<bool> valid;
        juce::Rectangle<int> bounds;
    } cases[] = {
        {R"("file_names": ["test on.png", "no such.png"], "image_defines_control_size": true)",
         {true, false},
         {2, 3, 10, 10}},
        // Five digits unless the script says how many.
        {R"("images": {"file_name_initial": "anim_", "file_extension": "png", "sprite_frames": 3},
            "image_defines_control_size": true)",
         {true, true, false},
         {2, 3, 6, 4}},
        {R"("images": {"file_name_initial": "knob_", "file_extension": "png", "number_of_index_digits": 3,
            "sprite_frames": 1}, "width": 9, "height": 9)",
         {true},
         {2, 3, 9, 9}},
        // No frames at all: nothing to take a size from.
        {R"("images": {"sprite_frames": 4}, "image_defines_control_size": true)", {}, {2, 3, 0, 0}},
    };
    for (const auto& c : cases)
    {
        auto built = build(c.properties);
        std::vector<bool> valid;
        for (const auto& frame : built.button->getFrames())
            valid.push_back(frame.isValid());
        EXPECT_EQ(valid, c.valid) << c.properties;
        EXPECT_EQ(built.button->getBounds(), c.bounds) << c.properties;
    }

    // Nothing to animate: not sane, not placed, no timer.
    auto none = build(R"("width": 10, "height": 10)");
    EXPECT_TRUE(none.button->getBounds().isEmpty());
    EXPECT_FALSE(none.button->isTimerRunning());
}

TEST(AnimatedButton, ClicksOnReleaseResetsOnAltClickAndOffersTheMenu)
{
    auto built = build(R"("width": 10, "height": 10, "num_animation_steps": 8)");
    auto& button = *built.button;
    auto* parameter = built.processor->parameter("run");
    press(button, 5, 5);
    EXPECT_FALSE(button.getToggleState());
    release(button, 5, 5);
    EXPECT_TRUE(button.getToggleState());
    EXPECT_FLOAT_EQ(parameter->getValue(), 1.0f);
    // Alt-click: the parameter's default (off); the button follows on the editor's tick.
    click(button, 5, 5, altLeft);
    EXPECT_FLOAT_EQ(parameter->getValue(), 0.0f);
    EXPECT_TRUE(button.getToggleState());
    built.editor->timerCallback();
    EXPECT_FALSE(button.getToggleState());
    click(button, 5, 5, right);
    EXPECT_EQ(built.editor->menusShown, 1);
    EXPECT_FALSE(button.getToggleState());
}
