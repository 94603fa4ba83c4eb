// The stand-alone program's settings: where they live, what they keep across runs, what they
// take over from where JUCE's own stand-alone application kept them, and files they must leave
// alone.
#include "StandaloneSettings.h"
#include "ContentLocation.h"
#include "FullDisc.h"
#include "HostileFiles.h"
#include "PluginTestSupport.h"
#include "SettingsFile.h"
#include "Updater.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace plugintest;

namespace
{
// A home and a per-user settings folder of the test's own.
struct Homes
{
    TemporaryFolder folder;
    ScopedEnvironment home{"HOME", (folder / "home").getFullPathName().toRawUTF8()};
    ScopedEnvironment config{"XDG_CONFIG_HOME", (folder / "config").getFullPathName().toRawUTF8()};
};

// The audio device set-up as JUCE's stand-alone window stores it: XML, with a child of its own.
std::unique_ptr<juce::XmlElement> deviceSetup()
{
    return juce::parseXML("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                          "audioDeviceRate=\"48000.0\"><MIDIINPUT name=\"Keys &amp; Pads\"/></DEVICESETUP>");
}

// JUCE's stand-alone application kept its settings in a properties file of these options.
juce::PropertiesFile::Options jucesOwnOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "PV-TOLLIS";
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return options;
}
} // namespace

TEST(StandaloneSettings, LiveBesideTheContentLocationAndTakeOverWhatJuceKeptElsewhere)
{
    Homes homes;
    const auto file = StandaloneSettings::getDefaultFile();
    EXPECT_EQ(file, homes.folder / "config/ZAVU/PV-TOLLIS/Standalone.settings");
    EXPECT_EQ(file.getParentDirectory(), ContentLocation::getSettingsFile(true).getParentDirectory());
    EXPECT_NE(file, ContentLocation::getSettingsFile(true));
    const auto former = StandaloneSettings::getFormerFile();
    EXPECT_EQ(former, jucesOwnOptions().getDefaultFile()) << "where JUCE's stand-alone kept them";

    // What JUCE's application left there is taken over, and the file goes once the new one is
    // written.
    {
        juce::PropertiesFile theirs(jucesOwnOptions());
        theirs.setValue("audioSetup", deviceSetup().get());
        theirs.setValue("windowX", 40);
        theirs.setValue("filterState", "eyJrIjoxfQ==");
        ASSERT_TRUE(theirs.saveIfNeeded());
    }
    ASSERT_TRUE(former.existsAsFile());
    {
        LogCapture log;
        StandaloneSettings settings(file, former);
        EXPECT_EQ(settings.getIntValue("windowX"), 40);
        EXPECT_EQ(settings.getValue("filterState"), "eyJrIjoxfQ==");
        const auto setup = settings.getXmlValue("audioSetup");
        ASSERT_NE(setup, nullptr);
        EXPECT_TRUE(setup->isEquivalentTo(deviceSetup().get(), false));
        EXPECT_TRUE(settings.saveIfNeeded());
        EXPECT_TRUE(file.existsAsFile());
        EXPECT_FALSE(former.exists());
        EXPECT_EQ(log.count(former.getFullPathName()), 1);
    }

    // The next run reads them from the new place; a change is written when the program ends. A
    // file JUCE's application left again is neither read nor removed any more.
    ASSERT_TRUE(former.replaceWithText("<PROPERTIES><VALUE name=\"windowX\" val=\"1\"/></PROPERTIES>"));
    {
        StandaloneSettings settings(file, former);
        EXPECT_EQ(settings.getIntValue("windowX"), 40);
        const auto setup = settings.getXmlValue("audioSetup");
        ASSERT_NE(setup, nullptr);
        EXPECT_TRUE(setup->isEquivalentTo(deviceSetup().get(), false));
        settings.setValue("windowX", 7);
    }
    EXPECT_TRUE(former.existsAsFile());
    StandaloneSettings again(file);
    EXPECT_EQ(again.getIntValue("windowX"), 7);

    // Still a properties file as JUCE reads them.
    juce::PropertiesFile asJuceReadsIt(file, jucesOwnOptions());
    EXPECT_EQ(asJuceReadsIt.getIntValue("windowX"), 7);
    const auto setup = asJuceReadsIt.getXmlValue("audioSetup");
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->isEquivalentTo(deviceSetup().get(), false));
}

TEST(StandaloneSettings, AFileThatMustNotBeReadIsNeitherTakenNorWrittenOver)
{
    Homes homes;
    const auto file = StandaloneSettings::getDefaultFile();
    const auto former = StandaloneSettings::getFormerFile();
    for (const auto& hostile : everyHostileKind())
    {
        if (!hostile.asXml())
            continue;
        SCOPED_TRACE(hostile.what);
        for (const bool atTheFormerPlace : {false, true})
        {
            SCOPED_TRACE(atTheFormerPlace ? "where JUCE kept them" : "at their own place");
            const auto& target = atTheFormerPlace ? former : file;
            ASSERT_TRUE(makeHostile(hostile.kind, target));
            const auto before = standing(target);
            LogCapture log;
            {
                StandaloneSettings settings(file, former);
                EXPECT_EQ(settings.getAllProperties().size(), 0);
                EXPECT_EQ(log.count(target.getFullPathName() + " was not read: "), 1)
                    << log.take().joinIntoString("\n");
                settings.setValue("windowX", 3);
                EXPECT_EQ(settings.saveIfNeeded(), atTheFormerPlace) << "a new file beside it is fine";
            }
            EXPECT_EQ(standing(target), before);
            std::error_code error;
            std::filesystem::remove(target.getFullPathName().toStdString(), error);
            std::filesystem::remove(file.getFullPathName().toStdString(), error);
        }
    }
}

// Every settings file the product saves, on a full disc: the content location, the update
// check's choice and the stand-alone program's own. A save that fails leaves the file byte for
// byte and says why in one line; once there is room again the same save works.
TEST(SettingsFiles, EverySaveOnAFullDiscLeavesTheFileAsItWasAndWorksWithRoomAgain)
{
    const auto longText = juce::String::repeatedString("x", 2000);
    struct Case
    {
        const char* what;
        std::function<juce::File()> file;
        std::function<bool()> save;
    };
    std::unique_ptr<StandaloneSettings> standalone;
    const Case cases[] = {
        {"the content location", [] { return ContentLocation::getSettingsFile(true); },
         [&] { return ContentLocation::updateContentPath(true, "/" + longText + ".blob"); }},
        {"the update check's choice", [] { return Updater::getSettingsFile(); },
         [] { return Updater::rememberNotNow(3301); }},
        {"the stand-alone program's", [] { return StandaloneSettings::getDefaultFile(); },
         [&]
         {
             standalone->setValue("filterState", longText);
             return standalone->saveIfNeeded();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Homes homes;
        FullDisc disc(homes.folder / "config");
        if (!disc.isMounted())
            GTEST_SKIP() << disc.whyNot();
        const auto file = c.file();
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"kept\" val=\"" +
            std::string(3000, 'k') + "\"/>\n</PROPERTIES>\n";
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
        standalone = std::make_unique<StandaloneSettings>(StandaloneSettings::getDefaultFile());

        ASSERT_TRUE(disc.fill());
        {
            LogCapture log;
            EXPECT_FALSE(c.save());
            EXPECT_TRUE(bytesOf(file) == text) << "byte for byte";
            EXPECT_EQ(log.take().joinIntoString("\n"),
                      "Tromlek: " + file.getFullPathName() +
                          " was not saved: No space left on device; it is left as it was.");
        }
        disc.makeRoom();
        {
            LogCapture log;
            EXPECT_TRUE(c.save());
            EXPECT_TRUE(log.take().isEmpty());
        }
        const auto read = SettingsFile::read(file);
        EXPECT_EQ(read.state, SettingsFile::State::read);
        EXPECT_EQ(read.values["kept"], juce::String(std::string(3000, 'k')));
        EXPECT_GT(read.values.size(), 1);
        standalone.reset();
    }
}
