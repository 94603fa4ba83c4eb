// The editor base: resource lookups, the build (size, scrolling, parents, persistence), the tick
// that carries parameter changes to controls, the value-update callback, and controls painting
// their frames at normal and double resolution.
#include "ProgramManagerBase.h"
#include "UIFixtures.h"

#include <gtest/gtest.h>

using uitest::FixtureEditor;
using uitest::FixtureKnob;
using uitest::FixtureProcessor;

namespace
{
// "first" and "second" share one parameter and one strip, so a tick must update both and a repaint
// at another scale must switch both. "hidden" binds a parameter of its own, which the tests below
// expect to change without the host being told, and it names no images.
const char* const knobScript = R"(
    JSObject.setProperties({"width": 400, "height": 300});
    JSObject.addControl({"type": "fixture_knob", "param_identifier": "reverb", "component_id": "first",
        "x": 10, "y": 10, "width": 56, "height": 72,
        "images": {"file_name_sprite": "Rotary Knob Linear Cyan.png", "sprite_frames": 128}});
    JSObject.addControl({"type": "fixture_knob", "param_identifier": "reverb", "component_id": "second",
        "x": 100, "y": 10, "width": 56, "height": 72,
        "images": {"file_name_sprite": "Rotary Knob Linear Cyan.png", "sprite_frames": 128}});
    JSObject.addControl({"type": "fixture_text", "param_identifier": "reverb", "component_id": "text",
        "x": 10, "y": 100, "width": 100, "height": 20});
    JSObject.addControl({"type": "fixture_knob", "param_identifier": "phraseinque", "component_id": "hidden",
        "x": 200, "y": 10, "width": 56, "height": 72});
)";

// Null for an ID that isn't there as well as for a control of another type. Most callers use the
// result unchecked, so a renamed ID in a script ends the test program instead of failing one
// expectation.
template <typename Control> Control* find(PluginEditorBase& editor, const juce::String& id)
{
    return dynamic_cast<Control*>(editor.findChildWithIDRecursive(id));
}

// The pixels of one frame of a strip.
juce::Image frameOf(const EnhancedImage& strip, int frames, int frame)
{
    // Frames are stacked downwards, all of one height. The double-resolution strip of 18432 pixels
    // with 128 frames gives 144 a frame, so frame 64 starts at row 9216.
    const int h = strip.getHeight() / frames;
    return strip.getImage().getClippedImage({0, frame * h, strip.getWidth(), h});
}

// How many pixels of two images of one size differ by more than a little (rounding in scaling).
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    // Only the first image sets the range: a larger second one would have its extra pixels
    // ignored. Callers therefore assert the size where it isn't given by the way both images were
    // made.
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            // The differences of all four channels are added before they are judged. Six in each
            // channel makes 24 and still counts as equal; one more in any channel makes the pixel
            // different.
            const int d = std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
                          std::abs(p.getBlue() - q.getBlue()) + std::abs(p.getAlpha() - q.getAlpha());
            count += d > 24 ? 1 : 0;
        }
    return count;
}

// Calls the editor's own paint and nothing else, so its child controls are not drawn here. What
// matters is the side effect: the editor sees the scale of the graphics context and changes its
// resolution when that differs.
void paintAtScale(PluginEditorBase& editor, float scale)
{
    juce::Image image(juce::Image::ARGB, juce::roundToInt(editor.getWidth() * scale),
                      juce::roundToInt(editor.getHeight() * scale), true);
    juce::Graphics g(image);
    // Must come before the paint call, since the editor can learn the scale only from the context
    // it is handed.
    g.addTransform(juce::AffineTransform::scale(scale));
    editor.paint(g);
}
} // namespace

TEST(EditorLookup, FontsAndImagesAreFoundByAnyFormOfTheirName)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {"JSObject.setProperties({});"});
    auto* font = editor.lookupFont("Poppins-Regular.ttf");
    ASSERT_NE(font, nullptr);
    // Comparing pointers shows that every accepted spelling leads to one and the same font object,
    // not to an equal copy.
    EXPECT_EQ(editor.lookupFont("POPPINS-REGULAR.TTF"), font);
    EXPECT_EQ(editor.lookupFont("poppinsregular_ttf"), font);
    // Case is ignored, and a normalised name drops the hyphen and turns the dot into an
    // underscore. A space in place of the hyphen fits neither form, so nothing is found.
    EXPECT_EQ(editor.lookupFont("Poppins Regular.ttf"), nullptr);
    EXPECT_NE(editor.lookupFont("HKNova-BoldR.otf"), nullptr);
    EXPECT_EQ(editor.lookupFont("No Such Font.ttf"), nullptr);

    auto* normal = editor.lookupImage("Rotary Knob Linear Cyan.png");
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->getWidth(), 56);
    EXPECT_FALSE(normal->isDoubleResolution());
    EXPECT_EQ(editor.lookupImage("rotary_knob_linear_cyan_png"), normal);
    EXPECT_EQ(editor.lookupImage("No Such Image.png"), nullptr);

    // After a paint at twice the pixel scale, twins are preferred where there are any.
    paintAtScale(editor, 2.0f);
    ASSERT_TRUE(editor.isDoubleResolution());
    auto* twin = editor.lookupImage("Rotary Knob Linear Cyan.png");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->getWidth(), 112);
    // 128 frames of 144 pixels, twice the 72 of the knob's height in the script above.
    EXPECT_EQ(twin->getHeight(), 18432);
    EXPECT_TRUE(twin->isDoubleResolution());
    EXPECT_EQ(twin->getLogicalWidth(), 56);
    // A normalised name has no extension to put the twin's mark before: always the normal image.
    EXPECT_EQ(editor.lookupImage("rotary_knob_linear_cyan_png"), normal);
    // A twin named with its extension is that twin on both kinds of display.
    auto* close = editor.lookupImage("Icon Close@2x.png");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->getWidth(), 44);
    paintAtScale(editor, 1.0f);
    EXPECT_FALSE(editor.isDoubleResolution());
    EXPECT_EQ(editor.lookupImage("Icon Close@2x.png"), close);
    // Each change of scale posts a call to the message queue. Running them here, while the editor
    // still exists, keeps them out of the next test.
    uitest::drainMessages();
}

TEST(EditorLookup, ImagesAreDecodedOncePerProcessorAndFallbackImagesStay)
{
    FixtureProcessor processor;
    // Summed over both editors: a total of 1 means that one of them decoded the images and the
    // other found them in the processor's cache.
    int decoded = 0;
    {
        // Nothing bound and not suppressed: the fallback editor's images join the cache.
        FixtureEditor editor(processor, {"JSObject.setProperties({});"}, nullptr, false);
        decoded += editor.imagesDecoded;
        EXPECT_EQ(editor.defaultUIGenerated, 1);
        ASSERT_NE(editor.lookupImage("Smooth Knob Medium.png"), nullptr);
        paintAtScale(editor, 2.0f);
        // No twin: the normal image on a double-resolution display.
        EXPECT_EQ(editor.lookupImage("Smooth Knob Medium.png")->getHeight(), 5120);
        uitest::drainMessages();
    }
    FixtureEditor again(processor, {knobScript});
    decoded += again.imagesDecoded;
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(again.defaultUIGenerated, 0);
    // This editor generated no fallback, yet it finds the image: what the first editor put into
    // the cache outlives that editor.
    EXPECT_NE(again.lookupImage("Vertical Slider.png"), nullptr);
    // An exact count, so it has to be adjusted whenever the set of cached images grows or shrinks.
    EXPECT_EQ(processor.imageCache.size(), 113u);
}

TEST(EditorBuild, ScrollsOnlyWhenTheDisplayIsTooLow)
{
    FixtureProcessor processor;
    // "Height" is written with a capital on purpose to no effect: the height of 632 is expected
    // all the same.
    const char* const script = R"(JSObject.setProperties({"width": 1096, "Height": 632});)";
    FixtureEditor tall(processor, {script}, nullptr, true, 1200);
    EXPECT_EQ(tall.getHeight(), 632);
    EXPECT_EQ(tall.getMainControlContainer(), &tall);
    FixtureEditor low(processor, {script}, nullptr, true, 700);
    EXPECT_EQ(low.getWidth(), 1096);
    // 700 minus a default margin of 128 leaves 572, less than the 632 asked for. The editor
    // shrinks to that height, while the content in its own component keeps the full size.
    EXPECT_EQ(low.getHeight(), 572);
    auto* content = low.getMainControlContainer();
    ASSERT_NE(content, &low);
    EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(0, 0, 1096, 632));
    // A margin of the script's own.
    FixtureEditor margin(processor,
                         {R"(JSObject.setProperties({"width": 500, "height": 632, "host_margin_y": 0});)"},
                         nullptr, true, 700);
    // With a margin of 0 the whole 700 are available, so 632 fits and nothing is cut.
    EXPECT_EQ(margin.getHeight(), 632);
}

TEST(EditorBuild, ParentsArePathsOfComponentIDs)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {R"(
        JSObject.addControl({"type": "fixture_box", "component_id": "outer", "x": 0, "y": 0, "width": 300, "height": 300});
        JSObject.addControl({"type": "fixture_box", "component_id": "inner", "parent_component_id": "outer",
            "x": 10, "y": 10, "width": 100, "height": 100});
        JSObject.addControl({"type": "fixture_box", "component_id": "leaf", "parent_component_id": "outer/inner",
            "x": 1, "y": 1, "width": 5, "height": 5});
        JSObject.addControl({"type": "fixture_box", "component_id": "stray", "parent_component_id": "outer/nothing",
            "x": 1, "y": 1, "width": 5, "height": 5});
        JSObject.addControl({"type": "fixture_box", "component_id": "outer", "x": 0, "y": 0, "width": 1, "height": 1});
    )"});
    auto* outer = editor.findChildWithIDRecursive("outer");
    auto* leaf = editor.findChildWithIDRecursive("outer/inner/leaf");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(outer->getWidth(), 300); // the first of two with one ID
    EXPECT_EQ(leaf->getParentComponent(), editor.findChildWithIDRecursive("outer/inner"));
    // When any part of the parent path isn't found, the control isn't dropped and doesn't land in
    // "outer", the part that was found: it becomes a child of the editor.
    EXPECT_EQ(editor.findChildWithIDRecursive("stray")->getParentComponent(), &editor);
    EXPECT_EQ(editor.findChildWithIDRecursive(""), nullptr);
    // An empty part in the middle of a path matches nothing; it isn't skipped.
    EXPECT_EQ(editor.findChildWithIDRecursive("outer//inner"), nullptr);
}

TEST(EditorBuild, UnboundControlsKeepTheirValuesForTheProcessorsLife)
{
    const char* const script = R"(
        JSObject.addControl({"type": "fixture_toggle", "component_id": "keeper", "x": 0, "y": 0, "width": 20, "height": 20});
        JSObject.addControl({"type": "fixture_toggle", "component_id": "  ", "x": 0, "y": 0, "width": 20, "height": 20});
    )";
    // Held by pointer so that the processor can be replaced further down, which ends its life and
    // that of the values it keeps.
    auto processor = std::make_unique<FixtureProcessor>();
    {
        FixtureEditor editor(*processor, {script});
        // No listener hears of this change, so the value can't reach the processor through a
        // notification; it has to be read from the control itself.
        find<juce::ToggleButton>(editor, "keeper")->setToggleState(true, juce::dontSendNotification);
    }
    EXPECT_EQ(processor->controlValues.size(), 1u); // a blank ID keeps nothing
    {
        FixtureEditor editor(*processor, {script});
        EXPECT_TRUE(find<juce::ToggleButton>(editor, "keeper")->getToggleState());
    }
    // The editors that referred to the old processor are closed by now, as their scopes have
    // ended. The values must be gone with it, which would fail if they were kept anywhere global.
    processor = std::make_unique<FixtureProcessor>();
    FixtureEditor editor(*processor, {script});
    EXPECT_FALSE(find<juce::ToggleButton>(editor, "keeper")->getToggleState());
}

TEST(EditorTick, ChangedParametersReachEveryControlBoundToThem)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {knobScript});
    editor.timerCallback(); // the first tick takes what the build changed
    auto* reverb = processor.parameter("reverb");
    // Takes the normalised value: 0.75 of a range from 0 to 100 is the 75 expected at the knobs.
    // Until the next tick they stay at 0.
    reverb->setValueNotifyingHost(0.75f);
    auto* first = find<FixtureKnob>(editor, "first");
    auto* second = find<FixtureKnob>(editor, "second");
    auto* text = find<juce::Label>(editor, "text");
    EXPECT_DOUBLE_EQ(first->getValue(), 0.0);
    editor.timerCallback();
    EXPECT_DOUBLE_EQ(first->getValue(), 75.0);
    EXPECT_DOUBLE_EQ(second->getValue(), 75.0);
    EXPECT_EQ(text->getText(), reverb->getText());
    // Nothing changed: nothing is updated.
    first->setValue(10.0, juce::dontSendNotification);
    editor.timerCallback();
    // The knob was moved silently, so the parameter is still at 75. A tick that wrote all values
    // instead of the changed ones would put the knob back to 75.
    EXPECT_DOUBLE_EQ(first->getValue(), 10.0);
}

TEST(EditorTick, ControlsSetParametersThroughTheHostOnlyWhenAutomatable)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {knobScript});
    struct HostView final : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;
    processor.addListener(&host);
    // The synchronous notification runs the whole path before the call returns, so the parameter
    // can be checked without a tick: 25 of 100 is 0.25.
    find<FixtureKnob>(editor, "first")->setValue(25.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor.parameter("reverb")->getValue(), 0.25f);
    EXPECT_EQ(host.changes, 1);
    // The info label follows the change, hidden as it is.
    EXPECT_TRUE(editor.getParamInfoLabel()->getText().startsWith("Reverb\n"));
    EXPECT_FALSE(editor.getParamInfoLabel()->isVisible());
    auto* hidden = find<FixtureKnob>(editor, "hidden");
    hidden->setValue(5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor.parameter("phraseinque")->currentUIValue(), 5.0f);
    // Still the one change from "reverb": the second parameter took its 5 without the host hearing
    // of it.
    EXPECT_EQ(host.changes, 1);
    // The listener is declared after the processor and so is destroyed first; left registered, it
    // would leave the processor with a dangling pointer.
    processor.removeListener(&host);
}

// A program change the audio thread applied reaches the listeners (the preset browser) with the
// editor's next tick.
TEST(EditorTick, AnAppliedProgramChangeIsTakenWithinOneTick)
{
    // This only makes up an unused name, so the folder has to be created in the next step.
    const auto folder = juce::File::createTempFile("tromlek-editor-programs");
    ASSERT_TRUE(folder.createDirectory());
    const ProgramLibrary::Locations locations{folder.getChildFile("settings"), folder.getChildFile("user"),
                                              folder.getChildFile("factory")};
    ASSERT_TRUE(locations.factoryPresetDir.createDirectory());
    ASSERT_TRUE(locations.factoryPresetDir.getChildFile("Four.patch")
                    .replaceWithText(R"({"general_program_information": {"category": "Kits"}})"));
    ASSERT_TRUE(locations.settingsDir.createDirectory());
    // Maps program change 4 to the patch by its bank and its file name without extension. Both
    // files are written before the library and the manager are set up, so that they can be found.
    ASSERT_TRUE(locations.settingsDir.getChildFile(ProgramLibrary::programChangeListFileName)
                    .replaceWithText(R"([{"bank": "Factory", "name": "Four", "midi_note": 4}])"));
    {
        ProgramLibrary library(locations);
        FixtureProcessor processor;
        ProgramManagerBase manager(processor, library);
        manager.initialize();
        manager.prepareProgramChanges();
        struct Heard final : IProgramListener
        {
            std::vector<int> changes;
            void programRestored() override {}
            void programChangeTriggered(int n) override { changes.push_back(n); }
        } heard;
        manager.addProgramListener(&heard);
        // The editor gets the manager as well, since it is the editor's tick that passes the
        // applied change on to the listeners.
        FixtureEditor editor(processor, {knobScript}, &manager);
        // Called directly here in place of the audio thread. True means that number 4 was in the
        // list.
        ASSERT_TRUE(manager.applyProgramChange(4));
        editor.timerCallback();
        EXPECT_EQ(heard.changes, std::vector<int>{4});
        ASSERT_NE(manager.getCurrentProgram(), nullptr);
        EXPECT_EQ(manager.getCurrentProgram()->name, "Four");
        // Needed before the scope ends, because the listener is destroyed ahead of the manager.
        manager.removeProgramListener(&heard);
    }
    folder.deleteRecursively();
}

TEST(EditorPaint, AKnobDrawsTheFrameOfItsValueAtBothResolutions)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {knobScript});
    auto* knob = find<FixtureKnob>(editor, "first");
    const auto* strip = editor.lookupImage("Rotary Knob Linear Cyan.png");
    knob->setValue(0.0, juce::dontSendNotification);
    const auto atMinimum = knob->createComponentSnapshot(knob->getLocalBounds());
    knob->setValue(100.0, juce::dontSendNotification);
    const auto atMaximum = knob->createComponentSnapshot(knob->getLocalBounds());
    ASSERT_EQ(atMinimum.getWidth(), 56);
    ASSERT_EQ(atMinimum.getHeight(), 72);
    EXPECT_EQ(differingPixels(atMinimum, frameOf(*strip, 128, 0)), 0);
    // 128 frames cover the range from 0 to 127, so the maximum selects the last frame, not one
    // past the end.
    EXPECT_EQ(differingPixels(atMaximum, frameOf(*strip, 128, 127)), 0);
    // The lit arc ends at the pointer: far more than a few pixels change across the range.
    EXPECT_GT(differingPixels(atMinimum, atMaximum), 150);

    // Painted at twice the scale, the editor switches its controls to the twins.
    const int lookups = knob->lookups;
    paintAtScale(editor, 2.0f);
    EXPECT_EQ(knob->lookups, lookups); // posted, not yet run
    uitest::drainMessages();
    EXPECT_EQ(knob->lookups, lookups + 1);
    ASSERT_TRUE(knob->sprite->isDoubleResolution());
    knob->setValue(50.0, juce::dontSendNotification);
    const auto twice = knob->createComponentSnapshot(knob->getLocalBounds(), true, 2.0f);
    ASSERT_EQ(twice.getWidth(), 112);
    const auto* twinStrip = editor.lookupImage("Rotary Knob Linear Cyan.png");
    // Half of 127 is 63.5, which rounds up to frame 64. The snapshot is taken at scale 2, so its
    // 112 by 144 pixels match a frame of the twin without scaling.
    EXPECT_EQ(differingPixels(twice, frameOf(*twinStrip, 128, 64)), 0);
    // And back, once per switch.
    paintAtScale(editor, 1.0f);
    paintAtScale(editor, 1.0f);
    uitest::drainMessages();
    // One switch to the twins and one back make two lookups. The second paint at normal scale
    // changes nothing and must not post another.
    EXPECT_EQ(knob->lookups, lookups + 2);
    EXPECT_FALSE(knob->sprite->isDoubleResolution());
}

TEST(EditorPaint, APostedSwitchReachesAClosedEditorNoMore)
{
    FixtureProcessor processor;
    {
        FixtureEditor editor(processor, {knobScript});
        // The switch is posted but not run, and the editor closes with the message still waiting
        // in the queue.
        paintAtScale(editor, 2.0f);
    }
    uitest::drainMessages(); // would touch the deleted knob if the call were not guarded
    // There is no value to check: getting this far without a crash is the result.
    SUCCEED();
}

TEST(ImageControl, TheBackgroundTakesItsImagesSizeAndTheScriptsPlace)
{
    FixtureProcessor processor;
    FixtureEditor editor(processor, {});
    // The next line takes the first entry, so an empty list has to stop the test here.
    ASSERT_FALSE(editor.getUnboundControls().empty());
    auto* background = dynamic_cast<juce::ImageComponent*>(editor.getUnboundControls()[0].control);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->getBounds(), juce::Rectangle<int>(0, 0, 1096, 632));
    EXPECT_EQ(background->getImage().getWidth(), 1096);
    EXPECT_TRUE(background->isVisible());
    // Drawn as it is: the editor's top-left corner shows the background's.
    const auto shot = editor.createComponentSnapshot({0, 0, 4, 4});
    EXPECT_EQ(shot.getPixelAt(1, 1),
              editor.lookupImage("Tollis Background.png")->getImage().getPixelAt(1, 1));

    FixtureEditor others(processor, {R"(
        JSObject.addControl({"type": "image", "component_id": "sized", "x": 5, "y": 6, "width": 30, "height": 20,
            "file_name": "Icon Close.png", "intercepts_mouse_clicks": false});
        JSObject.addControl({"type": "image", "component_id": "nameless", "x": 5, "y": 6, "width": 30, "height": 20});
        JSObject.addControl({"type": "image", "component_id": "missing", "x": 5, "y": 6,
            "image_defines_control_size": true, "file_name": "No Such.png"});
    )"});
    auto* sized = others.findChildWithIDRecursive("sized");
    // The entry gives a size and doesn't ask for the image's, so the script's 30 by 20 stand
    // whatever the icon measures.
    EXPECT_EQ(sized->getBounds(), juce::Rectangle<int>(5, 6, 30, 20));
    // Both start as true, so a false afterwards can only come from the control.
    bool self = true, children = true;
    sized->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    // Without a file name the entry isn't applied at all: even its position and size are left out.
    EXPECT_TRUE(others.findChildWithIDRecursive("nameless")->getBounds().isEmpty());
    // Here the entry is valid and only the image isn't found. The position is set, but the size
    // was to come from the image and stays 0 by 0.
    EXPECT_EQ(others.findChildWithIDRecursive("missing")->getBounds(), juce::Rectangle<int>(5, 6, 0, 0));
}
