// The image jukebox and the meter: the image a value selects, lists from names and from a strip
// cut at the display's resolution, hiding at -1; the meter's ramps, speed limits, hold, decibel
// scale, peak marker and its tick reading an engine meter value.
#include "ControlTests.h"
#include "FakeEngine.h"
#include "JSImageJukebox.h"
#include "platform/multi/IBlobAccess.h"

#include <gtest/gtest.h>

using namespace controltest;
using uitest::FixtureProcessor;
using uitest::ParameterSpec;

namespace
{
std::vector<ParameterSpec> jukeboxParameters()
{
    return {{"steps", 0, 2, 3}, {"level", 0, 1}, {"flipped", 0, 2, 3}};
}

const char* const threeIcons =
    R"("file_names": ["Icon Close.png", "Icon Info.png", "Icon Exclamation Mark.png"])";

juce::String jukebox(const juce::String& type, const juce::String& key, const juce::String& id,
                     const juce::String& extra)
{
    return addControl(R"({"type": ")" + type + R"(", "param_identifier": ")" + key +
                      R"(", "component_id": ")" + id + R"(", "x": 4, "y": 5, "width": 40, "height": 40, )" +
                      extra + "}");
}

template <typename Control = JSImageJukebox> Control* byId(PluginEditorBase& editor, const juce::String& id)
{
    return dynamic_cast<Control*>(editor.findChildWithIDRecursive(id));
}

// Which image of its list the jukebox shows (-1 for none or hidden).
int shown(JSImageJukebox& box)
{
    if (!box.isVisible())
        return -1;
    const auto& list = box.getImageList();
    for (size_t i = 0; i < list.size(); ++i)
        if (box.getImage() == list[i].getImage())
            return static_cast<int>(i);
    return -1;
}

class NoBlob final : public VombrixEngine::IBlobAccess
{
public:
    bool readBlob(void*, uint64_t, uint32_t) override { return false; }
};
} // namespace

TEST(ImageJukebox, ShowsTheImageItsValueSelects)
{
    FixtureProcessor processor(jukeboxParameters());
    processor.parameter("flipped")->inverted = true;
    ControlsEditor editor(processor, {jukebox("image_jukebox", "steps", "steps", threeIcons) +
                                      jukebox("image_jukebox", "flipped", "flipped", threeIcons) +
                                      jukebox("image_jukebox", "steps", "hidden",
                                              juce::String(threeIcons) + R"(, "active_image": -1)")});
    auto* box = byId(editor, "steps");
    ASSERT_EQ(box->getImageList().size(), 3u);
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(4, 5, 40, 40));
    const struct
    {
        const char* id;
        float value;
        int image;
    } cases[] = {
        {"steps", 0, 0},    {"steps", 1, 1},   {"steps", 2, 2},
        {"steps", 0.5f, 1}, // 0.25 * 2 + 0.5 truncates to 1
        {"steps", 0.4f, 0}, {"flipped", 0, 2}, {"flipped", 2, 0},
    };
    for (const auto& c : cases)
    {
        auto* b = byId(editor, c.id);
        b->update(c.value);
        EXPECT_EQ(b->getActiveIndex(), c.image) << c.id << " " << c.value;
        EXPECT_EQ(shown(*b), c.image) << c.id << " " << c.value;
    }
    // Hidden from the start, shown at the first change.
    auto* hidden = byId(editor, "hidden");
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(hidden->getActiveIndex(), -1);
    processor.parameter("steps")->setValueNotifyingHost(1.0f);
    editor.timerCallback();
    EXPECT_EQ(shown(*hidden), 2);
    // Indexes outside the list set nothing; -1 hides.
    hidden->setActiveImage(7);
    EXPECT_EQ(shown(*hidden), 2);
    hidden->setActiveImage(-1);
    EXPECT_FALSE(hidden->isVisible());
}

TEST(ImageJukebox, ChecksItsEntryAndSizesFromItsFirstImageWhenAsked)
{
    FixtureProcessor processor(jukeboxParameters());
    ControlsEditor editor(
        processor,
        {addControl(
             R"({"type": "image_jukebox", "param_identifier": "steps", "component_id": "own", "x": 1, "y": 2,
              "image_defines_control_size": true, "file_names": ["Icon Info.png", "Icon Close.png"]})") +
         addControl(
             R"({"type": "image_jukebox", "param_identifier": "steps", "component_id": "empty", "x": 1, "y": 2,
              "width": 10, "height": 10, "file_names": []})") +
         addControl(
             R"({"type": "image_jukebox", "param_identifier": "steps", "component_id": "unsized", "x": 1,
              "y": 2, "file_names": ["Icon Info.png"]})") +
         addControl(
             R"({"type": "image_jukebox", "param_identifier": "steps", "component_id": "missing", "x": 1,
              "y": 2, "image_defines_control_size": true, "width": 12, "height": 14,
              "file_names": ["No Such.png"]})")});
    EXPECT_EQ(byId(editor, "own")->getBounds(),
              juce::Rectangle<int>(1, 2, 22, 44)); // the strip of the info icon
    EXPECT_TRUE(editor.isRetinaEnabled(byId(editor, "own")));
    EXPECT_TRUE(byId(editor, "empty")->getBounds().isEmpty()); // an empty list is no entry
    EXPECT_TRUE(byId(editor, "unsized")->getBounds().isEmpty());
    // Nothing found: the script's size stands, and updates show nothing.
    auto* missing = byId(editor, "missing");
    EXPECT_EQ(missing->getBounds(), juce::Rectangle<int>(1, 2, 12, 14));
    missing->update(1.0f);
    EXPECT_EQ(missing->getActiveIndex(), -1);
}

TEST(ImageJukebox, CutsAStripIntoFramesAsHighAsItselfAtTheDisplaysResolution)
{
    FixtureProcessor processor(jukeboxParameters());
    ControlsEditor editor(processor, {jukebox("image_jukebox", "steps", "strip",
                                              R"("images": {"file_name_sprite": "Rotary Knob Stepped.png",
                                                  "sprite_frames": 3}, "height": 40, "width": 42)")});
    auto* box = byId(editor, "strip");
    ASSERT_EQ(box->getImageList().size(), 3u);
    const auto* strip = editor.lookupImage("Rotary Knob Stepped.png");
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(box->getImageList()[static_cast<size_t>(k)].getHeight(), 40);
        EXPECT_FALSE(box->getImageList()[static_cast<size_t>(k)].isDoubleResolution());
        EXPECT_EQ(
            differingPixels(box->getImageList()[static_cast<size_t>(k)].getImage(), frameOf(*strip, 3, k)),
            0);
    }
    box->update(2.0f);
    // On a double-resolution display the frames are cut from the twin, 80 pixels high; the
    // image on show stays until the index changes.
    paintEditorAt(editor, 2.0f);
    ASSERT_EQ(box->getImageList().size(), 3u);
    EXPECT_EQ(box->getImageList()[0].getHeight(), 80);
    EXPECT_EQ(box->getImage().getHeight(), 40);
    box->update(0.0f);
    EXPECT_EQ(box->getImage().getHeight(), 80);
    paintEditorAt(editor, 1.0f);
}

TEST(Meter, RampsWithinItsSpeedLimitsAndHoldsBeforeItFalls)
{
    FixtureProcessor processor(jukeboxParameters());
    const juce::String eleven =
        R"("images": {"file_name_sprite": "Drum Kit Tune Selector.png", "sprite_frames": 11},
        "width": 40, "height": 192)";
    ControlsEditor editor(
        processor, {jukebox("meter", "level", "ramp", eleven + R"(, "ramp_up_factor": 0.5)") +
                    jukebox("meter", "level", "limited", eleven + R"(, "max_ramp_up_speed": 0.1)") +
                    jukebox("meter", "level", "held", eleven + R"(, "hold": 100, "ramp_down_factor": 0.5)") +
                    jukebox("meter", "level", "db", eleven + R"(, "convertDb": true, "channel": "Right")")});
    const auto levels = [&editor](const char* id, std::initializer_list<float> inputs)
    {
        auto* meter = byId<JSMeter>(editor, id);
        std::vector<float> result;
        for (const float input : inputs)
        {
            meter->update(input);
            result.push_back(meter->getLevel());
        }
        return result;
    };
    // The first update takes the level as it is; then half the remaining distance per update.
    EXPECT_EQ(levels("ramp", {0, 1, 1, 1}), (std::vector<float>{0, 0.5f, 0.75f, 0.875f}));
    EXPECT_EQ(byId<JSMeter>(editor, "ramp")->getActiveIndex(), 9); // 0.875 * 10 + 0.5
    const auto limited = levels("limited", {0, 1, 1, 0.15f});
    EXPECT_FLOAT_EQ(limited[1], 0.1f);
    EXPECT_FLOAT_EQ(limited[2], 0.2f);
    EXPECT_FLOAT_EQ(limited[3], 0.15f); // falling is not limited
    // Five falling updates of 20 ms each keep 100 ms of hold; the sixth falls half way.
    EXPECT_EQ(levels("held", {1, 0, 0, 0, 0, 0, 0, 0}), (std::vector<float>{1, 1, 1, 1, 1, 1, 0.5f, 0.25f}));

    auto* db = byId<JSMeter>(editor, "db");
    EXPECT_EQ(db->getChannel(), 1);
    EXPECT_EQ(db->getActiveIndex(), 0); // image 0 on show from the start
    db->update(1.0f);
    EXPECT_NEAR(db->getLevel(), 1.0f, 1e-3f); // (ln 1.001 + 6) / 6
    EXPECT_EQ(db->getActiveIndex(), 10);
    db->update(0.0f); // silence: below 0, which changes no image
    EXPECT_LT(db->getLevel(), 0.0f);
    EXPECT_NEAR(db->getLevel(), (std::log(0.001f) + 6.0f) / 6.0f, 1e-5f);
    EXPECT_EQ(db->getActiveIndex(), 10);
}

TEST(Meter, MarksItsPeakOnceItFallsForThePeakHoldTime)
{
    FixtureProcessor processor(jukeboxParameters());
    ControlsEditor editor(
        processor, {jukebox("image_jukebox", "steps", "peak", threeIcons) +
                    jukebox("meter", "level", "meter",
                            juce::String(threeIcons) + R"(, "peak_view_id": "peak", "peak_hold": 40)")});
    auto* meter = byId<JSMeter>(editor, "meter");
    auto* peak = byId(editor, "peak");
    ASSERT_EQ(meter->getPeakView(), peak);
    const struct
    {
        float input;
        int level, peak;
    } steps[] = {
        {0, 0, -1},    // a new peak at 0: the marker hides
        {1, 2, -1},    // rising: a new peak, still hidden
        {0.5f, 1, 2},  // falling: the peak is marked
        {0.5f, 1, 2},  // below the peak: still marked (20 of 40 ms)
        {0.5f, 1, -1}, // 40 ms: gone
        {0.5f, 1, -1},
    };
    for (const auto& s : steps)
    {
        meter->update(s.input);
        EXPECT_EQ(meter->getActiveIndex(), s.level) << s.input;
        EXPECT_EQ(shown(*peak), s.peak) << s.input;
    }
}

TEST(Meter, ItsTickReadsTheEngineMeterValueOfItsChannel)
{
    FakeDialogs dialogs;
    NoBlob blob;
    auto fake = std::make_unique<FakeEngine>();
    auto& meterValue = fake->addParameter(0);
    meterValue.key = "meter";
    meterValue.name = "Meter";
    auto& other = fake->addParameter(1);
    other.key = "other";
    other.name = "Other";
    TestProcessor processor(std::move(fake), dialogs, &blob);
    processor.initializeAllParameters();
    const juce::String strip =
        R"("images": {"file_name_sprite": "Drum Kit Tune Selector.png", "sprite_frames": 11},
        "width": 40, "height": 192, "auto_update": false)";
    ControlsEditor editor(processor, {jukebox("meter", "meter", "left", strip) +
                                      jukebox("meter", "meter", "right", strip + R"(, "channel": "right")") +
                                      jukebox("meter", "other", "still", strip)});
    auto* left = byId<JSMeter>(editor, "left");
    auto* right = byId<JSMeter>(editor, "right");
    EXPECT_TRUE(editor.isTicked(left)); // "auto_update" present, whatever its value
    meterValue.value = 0.7f;
    editor.timerCallback();
    EXPECT_FLOAT_EQ(left->getLevel(), 0.7f);
    EXPECT_EQ(left->getActiveIndex(), 7);
    // An element the parameter does not have reads -4711: the level drops below 0, the image stays.
    EXPECT_LT(right->getLevel(), 0.0f);
    EXPECT_EQ(right->getActiveIndex(), 0);
    // The tick reads nothing but the engine's value: the other meter's parameter is 0.
    EXPECT_FLOAT_EQ(byId<JSMeter>(editor, "still")->getLevel(), 0.0f);
}
