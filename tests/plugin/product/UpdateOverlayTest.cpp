// The update notice in the product's editor, against a web service of the test's own on
// 127.0.0.1 (named in the home folder's override file): the bell and the notice after each kind
// of answer, "NOT NOW" kept for its version across editors, "DOWNLOAD NOW" and the keys, the
// notice's look, and an editor that stays responsive and closes at once while the service stalls.
#include "UpdateOverlay.h"
#include "HostileFiles.h"
#include "LoopbackServer.h"
#include "ProductTestSupport.h"
#include "UpdateButton.h"

#include <mutex>

using namespace buttontest;
using namespace producttest;
using plugintest::LoopbackServer;

namespace
{
constexpr const char* update3300 =
    R"({"is_newest":"false","version":3300,"download_url":"https://zavu.example/get/PV-TOLLIS"})";
constexpr const char* update3301 =
    R"({"is_newest":"false","version":3301,"download_url":"https://zavu.example/get/PV-TOLLIS-3301"})";

// Which frame of a strip a control shows, by comparing it with each (-1 for none).
int frameShown(juce::Component& control, const EnhancedImage& strip, int frames)
{
    const auto image = shot(control);
    for (int frame = 0; frame < frames; ++frame)
    {
        const auto expected = frameOf(strip, frames, frame).rescaled(image.getWidth(), image.getHeight());
        if (differingPixels(image, expected) == 0)
            return frame;
    }
    return -1;
}

// The product's processor with a web service of its own: the home folder's override file names
// the service, and the update settings file lies in the fixture's folder.
struct UpdateFixture : ProductEditorFixture
{
    plugintest::ScopedEnvironment config{"XDG_CONFIG_HOME",
                                         (folder / "config").getFullPathName().toRawUTF8()};
    std::mutex replyLock;
    std::string reply = LoopbackServer::response(200, update3300);
    LoopbackServer server{[this](const std::string&)
                          {
                              const std::lock_guard<std::mutex> lock(replyLock);
                              return reply;
                          }};

    explicit UpdateFixture(bool withWebBase = true)
    {
        if (withWebBase)
            (folder / "home/PV-TOLLIS.settings").replaceWithText(server.base());
        start();
    }

    void answer(const std::string& response)
    {
        const std::lock_guard<std::mutex> lock(replyLock);
        reply = response;
    }

    juce::File settingsFile() const { return folder / "config/ZAVU/PV-TOLLIS.settings"; }

    // "showUpdatePopup" and "version" of the update settings file ("" for a missing key).
    std::pair<juce::String, juce::String> stored() const
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        const juce::PropertiesFile file(settingsFile(), options);
        return {file.getValue("showUpdatePopup"), file.getValue("version")};
    }
};

// An editor whose update check has ended and been answered.
struct CheckedEditor
{
    std::unique_ptr<TromlekEditor> editor;
    JSUpdateOverlay* notice = nullptr;
    JSCheckUpdateButton* bell = nullptr;

    explicit CheckedEditor(UpdateFixture& fixture) : editor(fixture.makeEditor())
    {
        bell = find<JSCheckUpdateButton>(*editor, "check_update_button");
        for (const auto& record : editor->getUnboundControls())
            if (auto* found = dynamic_cast<JSUpdateOverlay*>(record.control))
                notice = found;
        if (notice != nullptr)
        {
            EXPECT_TRUE(plugintest::runMessagesUntil([this] { return notice->hasCheckFinished(); }));
        }
        plugintest::drainMessages();
    }

    int bellFrame() const { return frameShown(*bell, *editor->lookupImage("Icon Notification.png"), 3); }
};
} // namespace

TEST(UpdateNotice, WithoutAnUpdateTheBellStaysDisabledAndTheNoticeHidden)
{
    const struct
    {
        const char* what;
        bool webBase;
        std::string reply;
        bool asked;
    } cases[] = {
        {"no web base", false, LoopbackServer::response(200, update3300), false},
        {"current", true, LoopbackServer::response(200, R"({"is_newest":"true","version":3232})"), true},
        {"not found", true, LoopbackServer::response(404, update3300, {}, "Not Found"), true},
        {"no answer", true, LoopbackServer::response(200, "[1, 2]"), true},
        {"plain http download", true,
         LoopbackServer::response(
             200, R"({"is_newest":"false","version":3300,"download_url":"http://x.example/"})"),
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        UpdateFixture fixture(c.webBase);
        fixture.answer(c.reply);
        CheckedEditor opened(fixture);
        ASSERT_NE(opened.notice, nullptr);
        ASSERT_NE(opened.bell, nullptr);
        EXPECT_EQ(fixture.server.heads().size(), c.asked ? 1u : 0u);
        EXPECT_FALSE(opened.notice->isVisible());
        EXPECT_FALSE(opened.notice->getUpdateAvailable());
        EXPECT_FALSE(opened.bell->isEnabled());
        EXPECT_EQ(opened.bell->getUpdateButtonState(), JSCheckUpdateButton::nothingKnown);
        EXPECT_EQ(opened.bellFrame(), 0);
        EXPECT_FALSE(fixture.settingsFile().exists());
    }
}

TEST(UpdateNotice, AnUpdatePopsUpUntilTheUserSaysNotNowToItsVersion)
{
    UpdateFixture fixture;
    {
        CheckedEditor opened(fixture);
        ASSERT_NE(opened.notice, nullptr);
        const auto heads = fixture.server.heads();
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_TRUE(juce::String(heads[0]).startsWith(
            "GET /api/delivery/product_update?version=3232&os=linux&sku=PV-TOLLIS HTTP/1.1\r\n"));
        // Under the bell at x 977 of the product's script.
        EXPECT_EQ(opened.notice->getBounds(), juce::Rectangle<int>(698, 38, 322, 306));
        EXPECT_TRUE(opened.notice->isVisible());
        EXPECT_TRUE(opened.notice->getUpdateAvailable());
        EXPECT_TRUE(opened.notice->getShouldDisplayPopup());
        EXPECT_EQ(opened.notice->getLatestServerVersion(), 3300);
        EXPECT_EQ(opened.notice->getDownloadURL(), "https://zavu.example/get/PV-TOLLIS");
        EXPECT_EQ(opened.bell->getUpdateButtonState(), JSCheckUpdateButton::noticeOpen);
        EXPECT_EQ(opened.bellFrame(), 1);

        click(opened.notice->getLaterButton(), 10, 10);
        plugintest::drainMessages();
        EXPECT_FALSE(opened.notice->isVisible());
        EXPECT_EQ(opened.bell->getUpdateButtonState(), JSCheckUpdateButton::updateWaiting);
        EXPECT_TRUE(opened.bell->isEnabled());
        EXPECT_EQ(opened.bellFrame(), 2);
        EXPECT_EQ(fixture.stored(), std::make_pair(juce::String("false"), juce::String("3300")));
        EXPECT_EQ(fixture.processor->uiStates["UpdateOverlay"], "HIDDEN");
    }
    {
        // The next editor: the same version stays quiet, and the bell still opens the notice.
        CheckedEditor opened(fixture);
        EXPECT_EQ(fixture.server.heads().size(), 2u);
        EXPECT_FALSE(opened.notice->isVisible());
        EXPECT_TRUE(opened.notice->getUpdateAvailable());
        EXPECT_FALSE(opened.notice->getShouldDisplayPopup());
        EXPECT_EQ(opened.bellFrame(), 2);
        click(*opened.bell);
        plugintest::drainMessages();
        EXPECT_TRUE(opened.notice->isVisible());
        EXPECT_EQ(opened.bellFrame(), 1);
        // Escape closes it again and keeps nothing new.
        EXPECT_TRUE(opened.notice->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        EXPECT_FALSE(opened.notice->isVisible());
        EXPECT_EQ(opened.bellFrame(), 2);
    }
    {
        // A newer version is announced: the notice pops up again.
        fixture.answer(LoopbackServer::response(200, update3301));
        CheckedEditor opened(fixture);
        EXPECT_TRUE(opened.notice->isVisible());
        EXPECT_EQ(opened.notice->getLatestServerVersion(), 3301);
        EXPECT_EQ(opened.bellFrame(), 1);
    }
}

TEST(UpdateNotice, DownloadNowAndTheKeysCloseItWithoutKeepingNotNow)
{
    UpdateFixture fixture;
    RecordedLinks links;
    CheckedEditor opened(fixture);
    auto& notice = *opened.notice;
    ASSERT_TRUE(notice.isVisible());

    // Return and Escape close it as "DOWNLOAD NOW" does; other keys, or keys while hidden, are
    // not the notice's.
    EXPECT_FALSE(notice.keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(notice.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(notice.isVisible());
    EXPECT_FALSE(notice.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(fixture.processor->uiStates["UpdateOverlay"], "HIDDEN");

    fixture.processor->uiStates.erase("UpdateOverlay");
    click(*opened.bell);
    plugintest::drainMessages();
    ASSERT_TRUE(notice.isVisible());
    EXPECT_EQ(fixture.processor->uiStates["UpdateOverlay"], "VISIBLE");
    auto& download = notice.getDownloadButton();
    click(download, 10, 10);
    EXPECT_FALSE(notice.isVisible());
    EXPECT_EQ(fixture.processor->uiStates["UpdateOverlay"], "HIDDEN");
    // The button's link opens the download address on a release over it, not beside it.
    notice.getDownloadLink().mouseUp(mouseAt(download, 10, 10));
    notice.getDownloadLink().mouseUp(mouseAt(download, 10, 100));
    EXPECT_EQ(links.opened, juce::StringArray({"https://zavu.example/get/PV-TOLLIS"}));
    EXPECT_FALSE(fixture.settingsFile().exists());
}

TEST(UpdateNotice, NothingIsOpenedBeforeAnUpdateIsKnown)
{
    UpdateFixture fixture(false);
    RecordedLinks links;
    // A notice left open in an earlier editor opens again, with no update known.
    fixture.processor->uiStates["UpdateOverlay"] = "VISIBLE";
    CheckedEditor opened(fixture);
    ASSERT_TRUE(opened.notice->isVisible());
    opened.notice->getDownloadLink().mouseUp(mouseAt(opened.notice->getDownloadButton(), 10, 10));
    EXPECT_TRUE(links.opened.isEmpty());
}

TEST(UpdateNotice, EveryOpenNoticeTakesTheLatestAnswer)
{
    UpdateFixture fixture;
    CheckedEditor first(fixture);
    ASSERT_TRUE(first.notice->isVisible());
    click(first.notice->getLaterButton(), 10, 10);
    plugintest::drainMessages();
    ASSERT_FALSE(first.notice->isVisible());
    // Another plug-in's editor asks again and is told the version was declined: the first notice
    // stays closed too.
    auto other = fixture.makeProductProcessor();
    auto otherEditor = fixture.makeEditor(*other);
    auto* otherNotice = unboundWith<JSUpdateOverlay>(*otherEditor, "type", "update_overlay");
    ASSERT_NE(otherNotice, nullptr);
    ASSERT_TRUE(plugintest::runMessagesUntil([&] { return otherNotice->hasCheckFinished(); }));
    plugintest::drainMessages();
    EXPECT_EQ(fixture.server.heads().size(), 2u);
    EXPECT_FALSE(otherNotice->isVisible());
    EXPECT_FALSE(first.notice->isVisible());
    EXPECT_EQ(first.bell->getUpdateButtonState(), JSCheckUpdateButton::updateWaiting);
    otherEditor.reset();
}

TEST(UpdateNotice, TheBubbleAndItsButtons)
{
    UpdateFixture fixture;
    CheckedEditor opened(fixture);
    auto& notice = *opened.notice;
    const auto picture = shot(notice);
    const juce::Colour panel{0xff31313a}, light{0xffb4b4b7};
    const int w = notice.getWidth();
    // The panel from (3, 13), with its pointer up towards the bell; the shadow around it.
    EXPECT_TRUE(near(picture.getPixelAt(10, 186), panel));
    EXPECT_TRUE(near(picture.getPixelAt(w - 33, 8), panel));
    EXPECT_FALSE(near(picture.getPixelAt(w - 100, 6), panel));
    EXPECT_GT(picture.getPixelAt(1, 150).getAlpha(), 0);
    EXPECT_GT(picture.getPixelAt(w - 100, 10).getAlpha(), 0);
    // "DOWNLOAD NOW" filled in the light colour, its text dark; "NOT NOW" outlined in it.
    EXPECT_TRUE(near(picture.getPixelAt(48 + 30, 192 + 16), light));
    EXPECT_TRUE(near(picture.getPixelAt(48 + 108, 240 + 1), light));
    EXPECT_TRUE(near(picture.getPixelAt(48 + 30, 240 + 17), panel));
    // The title in the light colour within its bounds.
    const auto titleText = areaOf(picture.getClippedImage({3, 20, 316, 40}), light, 40);
    EXPECT_FALSE(titleText.isEmpty());
    EXPECT_EQ(notice.getTitle().getText(), "Update Available");
    EXPECT_EQ(notice.getMessage().getText(),
              "There's a new version of PV-TOLLIS available\nfor you to download.");
    EXPECT_EQ(notice.getDownloadButton().getButtonText(), "DOWNLOAD NOW");
    EXPECT_EQ(notice.getLaterButton().getButtonText(), "NOT NOW");
}

TEST(UpdateNotice, AStalledServiceNeitherBlocksNorHoldsTheEditor)
{
    UpdateFixture fixture;
    fixture.answer({});
    auto editor = fixture.makeEditor();
    ASSERT_TRUE(plugintest::runMessagesUntil([&] { return !fixture.server.heads().empty(); }));
    // The message loop runs on while the request waits.
    bool delivered = false;
    juce::MessageManager::callAsync([&] { delivered = true; });
    EXPECT_TRUE(plugintest::runMessagesUntil([&] { return delivered; }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 3000.0);
    plugintest::drainMessages();
}

// An override file that names no address (here one of blanks) is said once, however many times
// the editors read it while it stays as it is: each editor's about box and update check read it
// through the one reader. The links keep the maker's address, and no update is offered.
TEST(UpdateNotice, AWebBaseFileThatNamesNoAddressIsSaidOnceAndLeavesTheMakersLinks)
{
    UpdateFixture fixture(false);
    const auto file = fixture.folder / "home/PV-TOLLIS.settings";
    ASSERT_TRUE(file.replaceWithText(" \n\t \n"));
    plugintest::LogCapture log;
    for (int editors = 0; editors < 2; ++editors)
    {
        CheckedEditor checked(fixture);
        ASSERT_NE(checked.notice, nullptr);
        EXPECT_EQ(checked.editor->getLink(TromlekEditor::Link::productSite).getURL().toString(false),
                  "https://zavu.example/PV-TOLLIS");
        EXPECT_FALSE(checked.notice->getUpdateAvailable());
    }
    EXPECT_EQ(log.count(file.getFullPathName() + " was not read: it names no web address."), 1)
        << log.take().joinIntoString("\n");

    // Changed, it is read again: once more a line when it names nothing still.
    ASSERT_TRUE(file.replaceWithText("\n"));
    CheckedEditor again(fixture);
    EXPECT_EQ(log.count(file.getFullPathName() + " was not read: "), 2);
}
