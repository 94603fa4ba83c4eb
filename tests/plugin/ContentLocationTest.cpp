#include "FakeEngine.h"

#include "ContentLocation.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Points the XDG folders at a fresh temporary tree for one test and puts them back afterwards.
class ContentLocationTest : public testing::Test
{
protected:
    juce::File root, userConfig, systemConfig, readable, unreadable;
    juce::String savedHome, savedDirs;
    bool hadHome = false, hadDirs = false;

    void SetUp() override
    {
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("tromlek-content", "");
        userConfig = root.getChildFile("user");
        systemConfig = root.getChildFile("system");
        ASSERT_TRUE(userConfig.createDirectory());
        ASSERT_TRUE(systemConfig.createDirectory());
        readable = root.getChildFile("Kit.blob");
        ASSERT_TRUE(readable.replaceWithText("content"));
        unreadable = root.getChildFile("missing.blob");
        hadHome = std::getenv("XDG_CONFIG_HOME") != nullptr;
        hadDirs = std::getenv("XDG_CONFIG_DIRS") != nullptr;
        savedHome = hadHome ? std::getenv("XDG_CONFIG_HOME") : "";
        savedDirs = hadDirs ? std::getenv("XDG_CONFIG_DIRS") : "";
        setenv("XDG_CONFIG_HOME", userConfig.getFullPathName().toRawUTF8(), 1);
        const auto dirs =
            systemConfig.getFullPathName() + ":" + root.getChildFile("second").getFullPathName();
        setenv("XDG_CONFIG_DIRS", dirs.toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (hadHome)
            setenv("XDG_CONFIG_HOME", savedHome.toRawUTF8(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (hadDirs)
            setenv("XDG_CONFIG_DIRS", savedDirs.toRawUTF8(), 1);
        else
            unsetenv("XDG_CONFIG_DIRS");
        root.deleteRecursively();
    }

    juce::File settings(const juce::File& base) const
    {
        return base.getChildFile("ZAVU/PV-TOLLIS/PV-TOLLIS.settings");
    }
};
} // namespace

TEST_F(ContentLocationTest, SettingsFilesLiveInTheXdgFoldersAsXml)
{
    EXPECT_EQ(ContentLocation::getSettingsFile(true), settings(userConfig));
    EXPECT_EQ(ContentLocation::getSettingsFile(false), settings(systemConfig));
    EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(true), "") << "no file yet";

    ContentLocation::updateContentPath(true, readable.getFullPathName());
    const auto xml = juce::parseXML(settings(userConfig));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("PROPERTIES"));
    const auto* value = xml->getChildByName("VALUE");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getStringAttribute("name"), "content");
    EXPECT_EQ(value->getStringAttribute("val"), readable.getFullPathName());
    EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(true), readable.getFullPathName());
    EXPECT_FALSE(settings(systemConfig).exists());

    // Unset or relative XDG folders fall back to the defaults.
    unsetenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_DIRS", "relative/dir", 1);
    EXPECT_EQ(
        ContentLocation::getSettingsFile(true),
        settings(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config")));
    EXPECT_EQ(ContentLocation::getSettingsFile(false), settings(juce::File("/etc/xdg")));
}

TEST_F(ContentLocationTest, ValidPaths)
{
    EXPECT_TRUE(ContentLocation::isValidContentPath(readable.getFullPathName()));
    EXPECT_FALSE(ContentLocation::isValidContentPath(unreadable.getFullPathName()));
    EXPECT_FALSE(ContentLocation::isValidContentPath(""));
    EXPECT_FALSE(ContentLocation::isValidContentPath(root.getFullPathName())) << "a folder";
}

TEST_F(ContentLocationTest, TheSearchGoesUserFileAllUsersFileThenTheUser)
{
    FakeDialogs dialogs;
    ContentLocation location(dialogs);

    // A valid per-user path: no dialog.
    ContentLocation::updateContentPath(true, readable.getFullPathName());
    EXPECT_EQ(location.getContentPath(), readable.getFullPathName());
    EXPECT_EQ(dialogs.choosers + dialogs.notices, 0);

    // An invalid per-user path and a valid all-users one: the latter, nothing written.
    ContentLocation::updateContentPath(true, unreadable.getFullPathName());
    ContentLocation::updateContentPath(false, readable.getFullPathName());
    const auto userBefore = settings(userConfig).loadFileAsString();
    EXPECT_EQ(location.getContentPath(), readable.getFullPathName());
    EXPECT_EQ(settings(userConfig).loadFileAsString(), userBefore);
    EXPECT_EQ(dialogs.choosers, 0);

    // Both invalid: the user picks an unreadable file, then a readable one.
    ContentLocation::updateContentPath(false, unreadable.getFullPathName());
    const auto systemBefore = settings(systemConfig).loadFileAsString();
    dialogs.answers = {unreadable.getFullPathName(), readable.getFullPathName()};
    EXPECT_EQ(location.getContentPath(), readable.getFullPathName());
    EXPECT_EQ(dialogs.notices, 2);
    EXPECT_EQ(dialogs.choosers, 2);
    EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(true), readable.getFullPathName());
    EXPECT_EQ(settings(systemConfig).loadFileAsString(), systemBefore) << "only the user's file";
}

TEST_F(ContentLocationTest, CancellingWritesNothing)
{
    FakeDialogs dialogs;
    ContentLocation location(dialogs);
    EXPECT_EQ(location.getContentPath(), "");
    EXPECT_EQ(dialogs.choosers, 1);
    location.associateBlobFile();
    EXPECT_EQ(dialogs.choosers, 2);
    EXPECT_EQ(dialogs.notices, 2) << "the two notices before the file dialogs, no relaunch notice";
    EXPECT_FALSE(settings(userConfig).exists());
    EXPECT_FALSE(settings(systemConfig).exists());
}

TEST_F(ContentLocationTest, PickingAgainWritesBothFiles)
{
    FakeDialogs dialogs;
    ContentLocation location(dialogs);
    dialogs.answers = {unreadable.getFullPathName(), readable.getFullPathName()};
    location.associateBlobFile();
    EXPECT_EQ(dialogs.choosers, 2);
    EXPECT_EQ(dialogs.notices, 3) << "two notices and the relaunch notice";
    EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(true), readable.getFullPathName());
    EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(false), readable.getFullPathName());
}

TEST_F(ContentLocationTest, TheRelaunchNoticeFollowsOnlyAWrittenChoice)
{
    FakeDialogs dialogs;
    ContentLocation location(dialogs);
    // The user's settings folder cannot be made: a file stands where it belongs.
    ASSERT_TRUE(userConfig.deleteRecursively());
    ASSERT_TRUE(userConfig.replaceWithText("in the way"));
    dialogs.answers = {readable.getFullPathName()};
    location.associateBlobFile();
    EXPECT_EQ(dialogs.notices, 1) << "the notice before the file dialog, no relaunch notice";
    EXPECT_FALSE(ContentLocation::updateContentPath(true, readable.getFullPathName()));
}

TEST_F(ContentLocationTest, AProcessorWithoutContentSaysSoOnce)
{
    FakeDialogs dialogs;
    auto fake = std::make_unique<FakeEngine>();
    auto* engine = fake.get();
    TestProcessor processor(std::move(fake), dialogs, nullptr);
    EXPECT_EQ(dialogs.warnings, 1);
    EXPECT_TRUE(dialogs.lastWarning.startsWith("Content could not be loaded from\n\n"));
    EXPECT_TRUE(dialogs.lastWarning.endsWith("...\n\nPlease re-install!"));
    EXPECT_TRUE(engine->only({"open"}).empty()) << "no path, nothing to open";
    EXPECT_FALSE(processor.hasInstrument());

    // With a stored path the processor opens it and loads the first instrument.
    ContentLocation::updateContentPath(true, readable.getFullPathName());
    FakeDialogs quiet;
    auto fake2 = std::make_unique<FakeEngine>();
    auto* engine2 = fake2.get();
    TestProcessor found(std::move(fake2), quiet, nullptr);
    EXPECT_EQ(quiet.warnings + quiet.choosers, 0);
    EXPECT_EQ(engine2->only({"open"}).size(), 1u);
    EXPECT_TRUE(found.hasInstrument());
}
