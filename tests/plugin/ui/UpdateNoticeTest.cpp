// The update notice's controls: the bell's three states and the frames they show, and the notice
// the update check fills and pops up (its answers over a socket are the product tests' part).
#include "ButtonHarness.h"
#include "UpdateButton.h"
#include "UpdateOverlay.h"

using namespace buttontest;
using uitest::FixtureProcessor;

namespace
{
// Which frame of a strip a control shows, by comparing it with each (-1 for none).
int frameShown(juce::Component& control, const EnhancedImage& strip, int frames)
{
    const auto image = shot(control);
    for (int frame = 0; frame < frames; ++frame)
    {
        // The strip's frame is scaled to the size of the shot, so strips of another pixel size can
        // be compared. A single differing pixel rules a frame out, and of identical frames the
        // lowest number is returned.
        const auto expected = frameOf(strip, frames, frame).rescaled(image.getWidth(), image.getHeight());
        if (differingPixels(image, expected) == 0)
            return frame;
    }
    return -1;
}

// Two bells with the same trigger but different pictures: one cuts 3 frames from a strip, the
// other names a separate image for each look. The tests can so check both ways of drawing against
// one state.
constexpr const char* bellScript = R"(
    JSObject.addUIStateGroup({"name": "UpdateOverlay", "states": ["Hidden", "Visible"]});
    JSObject.addControl({"type": "update_button", "identifier": "check_update_button", "x": 977, "y": 9,
        "width": 22, "height": 22, "images": {"file_name_sprite": "Icon Notification.png", "sprite_frames": 3},
        "text": "", "ui_state_trigger": {"group_name": "UpdateOverlay", "states": ["Visible"]}});
    JSObject.addControl({"type": "update_button", "identifier": "imaged", "x": 0, "y": 0, "width": 12,
        "height": 12, "images": {"file_name_active": "test on.png", "file_name_active_pressed": "test on pressed.png",
        "file_name_disable": "test off.png"},
        "ui_state_trigger": {"group_name": "UpdateOverlay", "states": ["Visible"]}});
)";
} // namespace

TEST(UpdateBell, EachStateShowsItsFrameAndOnlyAKnownUpdateEnablesIt)
{
    FixtureProcessor processor;
    ControlEditor editor(processor, bellScript);
    auto* bell = editor.find<JSCheckUpdateButton>("check_update_button");
    auto* imaged = editor.find<JSCheckUpdateButton>("imaged");
    ASSERT_NE(bell, nullptr);
    ASSERT_NE(imaged, nullptr);
    EXPECT_EQ(bell->getBounds(), juce::Rectangle<int>(977, 9, 22, 22));
    const auto& strip = *editor.lookupImage("Icon Notification.png");

    // Frame numbers do not follow the order of the rows: a waiting update shows frame 2 and an
    // open notice frame 1. The value 7 matches no named state; it is kept as given, yet the bell
    // looks and behaves as if nothing were known.
    const struct
    {
        int state;
        bool enabled;
        int frame;
        const char* image; // drawn at (0, 0) at its size by the bell without a strip
    } cases[] = {
        {JSCheckUpdateButton::nothingKnown, false, 0, "test off.png"},
        {JSCheckUpdateButton::updateWaiting, true, 2, "test on pressed.png"},
        {JSCheckUpdateButton::noticeOpen, true, 1, "test on.png"},
        {7, false, 0, "test off.png"},
        {JSCheckUpdateButton::nothingKnown, false, 0, "test off.png"},
    };
    // A new bell knows nothing.
    EXPECT_EQ(bell->getUpdateButtonState(), JSCheckUpdateButton::nothingKnown);
    // The rows run in order on the same two bells, so each starts from the state the previous one
    // left. Row 7 thereby also checks that an enabled bell is disabled again.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.state);
        bell->setUpdateButtonState(c.state);
        imaged->setUpdateButtonState(c.state);
        EXPECT_EQ(bell->getUpdateButtonState(), c.state);
        EXPECT_EQ(bell->isEnabled(), c.enabled);
        EXPECT_EQ(frameShown(*bell, strip, 3), c.frame);
        const auto picture = shot(*imaged);
        const auto& expected = editor.lookupImage(c.image)->getImage();
        // Only the area the image covers is compared, as the control may be larger than the
        // picture it draws.
        EXPECT_EQ(differingPixels(picture.getClippedImage(expected.getBounds()), expected), 0);
    }
}

TEST(UpdateBell, AClickOpensTheNoticeOnlyWhileEnabled)
{
    FixtureProcessor processor;
    ControlEditor editor(processor, bellScript);
    auto* bell = editor.find<JSCheckUpdateButton>("check_update_button");
    ASSERT_NE(bell, nullptr);
    // A disabled button takes no click.
    bell->triggerClick();
    // triggerClick only posts a message, so the click has no effect until the queue is drained.
    // Without this the check below would pass even if a disabled bell reacted.
    uitest::drainMessages();
    // Asked with count because the [] used further down would itself insert an entry for the
    // group.
    EXPECT_EQ(processor.uiStates.count("UpdateOverlay"), 0u);
    bell->setUpdateButtonState(JSCheckUpdateButton::updateWaiting);
    bell->triggerClick();
    uitest::drainMessages();
    // The script spells the state "Visible"; the processor holds it in upper case.
    EXPECT_EQ(processor.uiStates["UpdateOverlay"], "VISIBLE");
}

TEST(UpdateNotice, AnAnnouncedUpdateReachesTheBellThroughTheNotice)
{
    FixtureProcessor processor;
    ControlEditor editor(processor, juce::String(bellScript) + R"(
        JSObject.addControl({"type": "update_overlay",
            "ui_state_group": {"name": "UpdateOverlay", "visible_in_states": ["Visible"]}});)");
    // A second editor on the same processor, with a notice but no bell, to show what the notice
    // does when it has no button to work with.
    ControlEditor bellless(processor, R"(
        JSObject.addUIStateGroup({"name": "UpdateOverlay", "states": ["Hidden", "Visible"]});
        JSObject.addControl({"type": "update_overlay",
            "ui_state_group": {"name": "UpdateOverlay", "visible_in_states": ["Visible"]}});)");
    // The notice has no identifier in the script to find it by, so it is picked out by type among
    // the controls without a parameter. The first match is returned, or null if there is none.
    const auto noticeOf = [](PluginEditorBase& in) -> JSUpdateOverlay*
    {
        for (const auto& record : in.getUnboundControls())
            if (auto* notice = dynamic_cast<JSUpdateOverlay*>(record.control))
                return notice;
        return nullptr;
    };
    auto* notice = noticeOf(editor);
    auto* alone = noticeOf(bellless);
    auto* bell = editor.find<JSCheckUpdateButton>("check_update_button");
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(notice->getUpdateButton(), bell);
    EXPECT_EQ(notice->getScriptGroupName(), "UpdateOverlay");
    // The script gives the notice no position, so these bounds are worked out in code. The top is
    // 7 below the bell's lower edge (9 + 22 = 31), and the right edge, 698 + 322 = 1020, lies 21
    // beyond the bell's at 999.
    EXPECT_EQ(notice->getBounds(), juce::Rectangle<int>(698, 38, 322, 306));
    EXPECT_FALSE(notice->isVisible());

    // Declined before: the bell lights, the notice stays closed.
    UpdateStatus declined;
    declined.updateAvailable = true;
    declined.downloadUrl = "https://zavu.example/get/PV-TOLLIS";
    declined.latestServerVersion = 3300;
    Updater::announce(declined);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(bell->getUpdateButtonState(), JSCheckUpdateButton::updateWaiting);
    EXPECT_EQ(notice->getDownloadLink().getURL().toString(true), "https://zavu.example/get/PV-TOLLIS");
    // Not declined: it pops up.
    auto fresh = declined;
    fresh.shouldDisplayPopup = true;
    Updater::announce(fresh);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(bell->getUpdateButtonState(), JSCheckUpdateButton::noticeOpen);
    // A notice without a bell takes the answer but shows nothing and stays where it was.
    EXPECT_TRUE(alone->getUpdateAvailable());
    EXPECT_FALSE(alone->isVisible());
    EXPECT_TRUE(alone->getBounds().isEmpty());
    // Ends with a default status, so the last one announced is not this test's made-up update.
    Updater::announce({});
}
