#include "FakeEngine.h"

#include "ContentLocation.h"
#include "HostileFiles.h"
#include "PluginTestSupport.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace plugintest;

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
        // A name of its own: the tests run side by side, each in its own process.
        root = plugintest::newTemporaryFolder("tromlek-content-");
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
        std::error_code error; // sockets too, which JUCE's deleteRecursively leaves
        std::filesystem::remove_all(root.getFullPathName().toStdString(), error);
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
    const auto ask = [&location]
    {
        juce::String answer = "(none)";
        location.askForContentPath([&answer](const juce::String& picked) { answer = picked; });
        return answer;
    };

    // Nothing stored: nothing found, and the warning would name the per-user settings file.
    auto found = ContentLocation::findStoredContent();
    EXPECT_EQ(found.path, "");
    EXPECT_EQ(found.searched, settings(userConfig).getFullPathName());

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

    // Both invalid: the first stored path is what was searched. The user picks an unreadable
    // file, then a readable one.
    ContentLocation::updateContentPath(false, unreadable.getFullPathName());
    found = ContentLocation::findStoredContent();
    EXPECT_EQ(found.path, "");
    EXPECT_EQ(found.searched, unreadable.getFullPathName());
    EXPECT_EQ(dialogs.choosers + dialogs.notices, 0);
    const auto systemBefore = settings(systemConfig).loadFileAsString();
    dialogs.answers = {unreadable.getFullPathName(), readable.getFullPathName()};
    EXPECT_EQ(ask(), readable.getFullPathName());
    EXPECT_EQ(dialogs.notices, 2);
    EXPECT_EQ(dialogs.choosers, 2);
    EXPECT_TRUE(dialogs.lastNotice.startsWith("Please locate "));
    EXPECT_TRUE(dialogs.lastNotice.endsWith(".blob in the upcoming file dialog!"));
    EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(true), readable.getFullPathName());
    EXPECT_EQ(settings(systemConfig).loadFileAsString(), systemBefore) << "only the user's file";

    // Without a display nothing is asked.
    FakeDialogs headless;
    headless.display = false;
    ContentLocation blind(headless);
    juce::String answer = "(none)";
    blind.askForContentPath([&answer](const juce::String& picked) { answer = picked; });
    EXPECT_EQ(answer, "");
    EXPECT_EQ(headless.notices + headless.choosers, 0);
}

TEST_F(ContentLocationTest, CancellingWritesNothing)
{
    FakeDialogs dialogs;
    ContentLocation location(dialogs);
    juce::String answer = "(none)";
    location.askForContentPath([&answer](const juce::String& picked) { answer = picked; });
    EXPECT_EQ(answer, "");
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
    EXPECT_EQ(dialogs.lastNotice, "Reassociated plug-in content.\nPlease relaunch your plug-in host!");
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
    EXPECT_EQ(dialogs.choosers, 1);
    EXPECT_EQ(dialogs.notices, 1) << "the notice before the file dialog, no relaunch notice";
    EXPECT_FALSE(ContentLocation::updateContentPath(true, readable.getFullPathName()));
}

namespace
{
std::unique_ptr<TestProcessor> processorWith(FakeDialogs& dialogs,
                                             const std::function<void(FakeEngine&)>& setUp = {})
{
    auto fake = std::make_unique<FakeEngine>();
    if (setUp)
        setUp(*fake);
    return std::make_unique<TestProcessor>(std::move(fake), dialogs, nullptr);
}
} // namespace

// Construction only looks the path up; the dialogs come afterwards, on the message thread, each
// once, and the instance renders silence meanwhile.
TEST_F(ContentLocationTest, AProcessorWithoutContentAsksAfterConstructionAndSaysSoOnce)
{
    FakeDialogs dialogs;
    auto processor = processorWith(dialogs);
    EXPECT_EQ(dialogs.warnings + dialogs.notices + dialogs.choosers, 0) << "nothing during construction";
    EXPECT_TRUE(processor->fake().only({"open"}).empty()) << "no path, nothing to open";
    EXPECT_FALSE(processor->hasInstrument());
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.applyGain(0.0f);
    buffer.setSample(0, 3, 1.0f);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);

    // Cancelled: one notice, one file dialog, then the warning naming what was searched.
    dialogs.runPending();
    EXPECT_EQ(dialogs.notices, 1);
    EXPECT_EQ(dialogs.choosers, 1);
    EXPECT_EQ(dialogs.warnings, 1);
    EXPECT_EQ(dialogs.lastWarning, "Content could not be loaded from\n\n" +
                                       settings(userConfig).getFullPathName() + "...\n\nPlease re-install!");
    dialogs.runPending();
    EXPECT_EQ(dialogs.notices + dialogs.choosers + dialogs.warnings, 3) << "nothing a second time";

    // A picked file is stored and announced for the next instance; no warning.
    FakeDialogs picking;
    picking.answers = {readable.getFullPathName()};
    auto second = processorWith(picking);
    picking.runPending();
    EXPECT_EQ(picking.choosers, 1);
    EXPECT_EQ(picking.warnings, 0);
    EXPECT_EQ(picking.notices, 2);
    EXPECT_TRUE(picking.lastNotice.contains(readable.getFullPathName()));
    EXPECT_FALSE(second->hasInstrument()) << "this instance stays without content";
    EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(true), readable.getFullPathName());

    // The next instance opens it and loads the first instrument, without a dialog.
    FakeDialogs quiet;
    auto found = processorWith(quiet);
    quiet.runPending();
    EXPECT_EQ(quiet.warnings + quiet.notices + quiet.choosers, 0);
    EXPECT_EQ(found->fake().only({"open"}).size(), 1u);
    EXPECT_TRUE(found->hasInstrument());
}

TEST_F(ContentLocationTest, ContentThatDoesNotLoadIsReportedOnceWithItsPathAndNoFileDialog)
{
    ContentLocation::updateContentPath(true, readable.getFullPathName());
    const std::function<void(FakeEngine&)> failures[] = {
        [](FakeEngine& e) { e.contentOpens = false; },
        [](FakeEngine& e) { e.names.clear(); },
        [](FakeEngine& e) { e.instrumentLoads = false; },
    };
    for (const auto& failure : failures)
    {
        FakeDialogs dialogs;
        auto processor = processorWith(dialogs, failure);
        EXPECT_EQ(dialogs.warnings, 0);
        dialogs.runPending();
        EXPECT_EQ(dialogs.warnings, 1);
        EXPECT_EQ(dialogs.notices + dialogs.choosers, 0);
        EXPECT_TRUE(dialogs.lastWarning.contains("\n\n" + readable.getFullPathName() + "...\n\n"));
        EXPECT_FALSE(processor->hasInstrument());
    }

    // Headless, the warning comes alone, once.
    ContentLocation::updateContentPath(true, unreadable.getFullPathName());
    FakeDialogs headless;
    headless.display = false;
    auto processor = processorWith(headless);
    headless.runPending();
    EXPECT_EQ(headless.warnings, 1);
    EXPECT_EQ(headless.notices + headless.choosers, 0);
}

TEST_F(ContentLocationTest, AnInstanceGoneBeforeItsDialogsShowsNone)
{
    FakeDialogs dialogs;
    processorWith(dialogs).reset();
    dialogs.runPending();
    EXPECT_EQ(dialogs.warnings + dialogs.notices + dialogs.choosers, 0);
}

// A settings file nested deep enough to run JUCE's XML reader off the stack took the host down
// while the processor was constructed; a pipe or device under its name hung or exhausted it.
TEST_F(ContentLocationTest, SettingsFilesThatMustNotBeReadLeaveTheSearchGoingAndStayAsTheyAre)
{
    ContentLocation::updateContentPath(false, readable.getFullPathName());
    for (const auto& hostile : everyHostileKind())
    {
        if (!hostile.asXml())
            continue;
        const auto kind = hostile.kind;
        SCOPED_TRACE(hostile.what);
        const auto file = settings(userConfig);
        ASSERT_TRUE(makeHostile(kind, file));
        const auto before = standing(file);
        LogCapture log;

        // The processor is made as a host makes it: it finds the all-users path and plays.
        FakeDialogs dialogs;
        const auto processor = processorWith(dialogs);
        EXPECT_TRUE(processor->hasInstrument());
        EXPECT_EQ(processor->fake().only({"open"}).size(), 1u);
        dialogs.runPending();
        EXPECT_EQ(dialogs.warnings + dialogs.notices + dialogs.choosers, 0);
        EXPECT_EQ(log.count(file.getFullPathName() + " was not read: "), 1)
            << log.take().joinIntoString("\n");

        // A pick is not written over it.
        log.take();
        EXPECT_FALSE(ContentLocation::updateContentPath(true, unreadable.getFullPathName()));
        EXPECT_EQ(log.take().size(), 1);
        EXPECT_EQ(standing(file), before);
        EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(true), "");
        file.deleteFile();
    }
}

// A settings file saved with a byte-order mark and CR LF line ends read as holding no path, and
// choosing the content again wrote it back with nothing but "content", losing whatever else it
// held; one cut short was replaced the same way. The marked file is read and keeps every key;
// the cut one is left as it is, with one line, and the choice goes to the all-users file only.
TEST_F(ContentLocationTest, AMarkedSettingsFileIsReadAndOneCutShortIsLeftAsItIs)
{
    const auto file = settings(userConfig);
    file.getParentDirectory().createDirectory();
    const auto text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"content\" val=\"" +
        readable.getFullPathName() + "\"/>\n  <VALUE name=\"theirs\" val=\"kept\"/>\n</PROPERTIES>\n";
    const auto marked = markedWithCrLf(text);
    ASSERT_TRUE(file.replaceWithData(marked.data(), marked.size()));
    {
        LogCapture log;
        FakeDialogs dialogs;
        const auto processor = processorWith(dialogs);
        EXPECT_TRUE(processor->hasInstrument());
        dialogs.runPending();
        EXPECT_EQ(dialogs.warnings + dialogs.notices + dialogs.choosers, 0);
        EXPECT_EQ(ContentLocation::findStoredContent().path, readable.getFullPathName());

        const auto other = root.getChildFile("Other.blob");
        ASSERT_TRUE(other.replaceWithText("content"));
        ContentLocation location(dialogs);
        dialogs.answers = {other.getFullPathName()};
        location.associateBlobFile();
        EXPECT_EQ(dialogs.lastNotice, "Reassociated plug-in content.\nPlease relaunch your plug-in host!");
        const auto stored = SettingsFile::read(file);
        EXPECT_EQ(stored.values["content"], other.getFullPathName());
        EXPECT_EQ(stored.values["theirs"], "kept");
        EXPECT_TRUE(log.take().isEmpty());
    }

    const auto cut = marked.substr(0, marked.find("</PROPERTIES>"));
    ASSERT_TRUE(file.replaceWithData(cut.data(), cut.size()));
    LogCapture log;
    FakeDialogs dialogs;
    ContentLocation location(dialogs);
    dialogs.answers = {readable.getFullPathName()};
    location.associateBlobFile();
    EXPECT_EQ(dialogs.notices, 1) << "the notice before the file dialog, no relaunch notice";
    EXPECT_EQ(bytesOf(file), cut);
    EXPECT_EQ(ContentLocation::getContentPathFromSettingsFile(false), readable.getFullPathName());
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
    EXPECT_TRUE(lines[0].startsWith("Tromlek: " + file.getFullPathName() + " was not read: ")) << lines[0];
    EXPECT_TRUE(lines[0].endsWith("; it is left as it is and nothing was saved in it.")) << lines[0];

    // A file picked at start-up is not announced as remembered: it was not.
    ContentLocation::updateContentPath(false, unreadable.getFullPathName());
    FakeDialogs picking;
    picking.answers = {readable.getFullPathName()};
    const auto processor = processorWith(picking);
    picking.runPending();
    EXPECT_EQ(picking.choosers, 1);
    EXPECT_EQ(picking.notices, 1) << "the notice before the file dialog only";
    EXPECT_EQ(picking.lastWarning, "The content file\n\n" + readable.getFullPathName() +
                                       "\n\ncould not be remembered in\n\n" + file.getFullPathName());
    EXPECT_EQ(bytesOf(file), cut);
}

// A stored content path that named a pipe or a device, or was relative (found from whatever folder
// the host runs in), was passed over, or taken, without a word. Each is passed over in one line,
// and the search goes on; a path to nothing is no refusal (the warning names it).
TEST_F(ContentLocationTest, AStoredPathThatNamesNoContentFileIsSaidInOneLine)
{
    const auto pipe = root.getChildFile("Pipe.blob");
    ASSERT_TRUE(makeHostile(Hostile::namedPipe, pipe));
    ContentLocation::updateContentPath(false, readable.getFullPathName());
    // The host's folder holds a file of the relative name.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(root.setAsCurrentWorkingDirectory());
    const struct
    {
        const char* what;
        juce::String stored;
        juce::String why; // "" for no line
    } cases[] = {
        {"a named pipe", pipe.getFullPathName(), "not a regular file"},
        {"a device", "/dev/zero", "not a regular file"},
        {"a relative path", readable.getFileName(), "not an absolute path"},
        {"a path from the home folder", "~/" + readable.getFileName(), "not an absolute path"},
        {"a path to nothing", unreadable.getFullPathName(), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ContentLocation::updateContentPath(true, c.stored);
        LogCapture log;
        ASSERT_TRUE(endsWithin(
            hangBound,
            [&] { EXPECT_EQ(ContentLocation::findStoredContent().path, readable.getFullPathName()); }));
        EXPECT_FALSE(ContentLocation::isValidContentPath(c.stored));
        const auto expected =
            c.why.isEmpty() ? juce::String()
                            : "Tromlek: " + c.stored + " was not read: " + c.why + "; the content path in " +
                                  settings(userConfig).getFullPathName() + " is passed over.";
        EXPECT_EQ(log.take().joinIntoString("\n"), expected);
    }
    workingFolder.setAsCurrentWorkingDirectory();
}
