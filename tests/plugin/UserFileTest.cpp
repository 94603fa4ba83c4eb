// Reading files from the user's and the system's folders: only regular files, bounded in size,
// and documents checked for depth before JUCE's recursive parsers see them.
#include "UserFile.h"
#include "FullDisc.h"
#include "HostileFiles.h"
#include "PluginTestSupport.h"
#include "SavedFile.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

using namespace plugintest;
using namespace std::chrono_literals;

namespace
{
int depthOf(const juce::XmlElement& element)
{
    int deepest = 0;
    for (const auto* child : element.getChildIterator())
        deepest = std::max(deepest, depthOf(*child));
    return 1 + deepest;
}
} // namespace

TEST(UserFile, WhatMustNotBeReadIsRefusedAtOnceInOneLine)
{
    for (const auto& [kind, what] : everyHostileKind())
    {
        SCOPED_TRACE(what);
        TemporaryFolder folder;
        const auto file = folder / "settings/PV-TOLLIS.settings";
        ASSERT_TRUE(makeHostile(kind, file));
        // Each is read as the document it would have to be: XML and JSON with their depth checks,
        // anything else as text, which only a file's kind, size and encoding can refuse.
        const auto format =
            kind == Hostile::deepJson ? UserFile::Format::json
            : kind == Hostile::deepXml || kind == Hostile::entityXml || kind == Hostile::doctypeXml
                ? UserFile::Format::xml
                : UserFile::Format::text;
        LogCapture log;
        auto read = std::make_shared<bool>(true);
        ASSERT_TRUE(endsWithin(hangBound,
                               [=]
                               {
                                   juce::MemoryBlock bytes;
                                   *read = UserFile::read(file, format, bytes) || bytes.getSize() != 0;
                               }));
        EXPECT_FALSE(*read);
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
        EXPECT_TRUE(lines[0].startsWith("Tromlek: " + file.getFullPathName() + " was not read: "))
            << lines[0];
    }
}

TEST(UserFile, RegularFilesAreReadWholeThroughLinksAndMissingOnesQuietly)
{
    TemporaryFolder folder;
    const auto file = folder / "a/Favourites.json";
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithText(R"({"User": ["Bright"]})"));
    const auto link = folder / "Linked.json";
    ASSERT_EQ(symlink(file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto atBound = folder / "large.txt";
    ASSERT_TRUE(atBound.replaceWithText(juce::String::repeatedString("a", UserFile::largestFile)));

    LogCapture log;
    for (const auto& readable : {file, link})
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(UserFile::read(readable, UserFile::Format::json, bytes));
        EXPECT_EQ(bytes.toString(), R"({"User": ["Bright"]})");
        EXPECT_TRUE(UserFile::isReadableRegularFile(readable));
    }
    juce::MemoryBlock bytes;
    EXPECT_TRUE(UserFile::read(atBound, UserFile::Format::text, bytes));
    EXPECT_EQ(static_cast<std::int64_t>(bytes.getSize()), UserFile::largestFile);
    EXPECT_FALSE(UserFile::read(atBound, UserFile::Format::text, bytes, 1000)) << "a bound of the caller's";
    EXPECT_EQ(log.take().size(), 1);

    EXPECT_FALSE(UserFile::read(folder / "missing.json", UserFile::Format::json, bytes));
    EXPECT_FALSE(UserFile::read(folder / "missing/below.json", UserFile::Format::json, bytes));
    EXPECT_TRUE(log.take().isEmpty()) << "a missing file is no refusal";

    const auto dangling = folder / "Dangling.settings";
    ASSERT_EQ(
        symlink((folder / "gone").getFullPathName().toRawUTF8(), dangling.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE(UserFile::read(dangling, UserFile::Format::xml, bytes));
    EXPECT_EQ(log.count(dangling.getFullPathName() + " was not read: a link to nothing"), 1);

    EXPECT_FALSE(UserFile::isReadableRegularFile(folder.root));
    EXPECT_FALSE(UserFile::isReadableRegularFile(folder / "missing.json"));
    const auto pipe = folder / "pipe";
    ASSERT_TRUE(makeHostile(Hostile::namedPipe, pipe));
    EXPECT_FALSE(UserFile::isReadableRegularFile(pipe));
}

TEST(UserFile, XmlIsCountedAsJucesReaderNestsIt)
{
    const auto nested = [](int depth, const char* open = "<a>", const char* close = "</a>")
    { return juce::String::repeatedString(open, depth) + juce::String::repeatedString(close, depth); };
    struct Case
    {
        const char* what;
        juce::String text;
        bool accepted;
    };
    const Case cases[] = {
        {"a properties file as JUCE writes it",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"content\" "
         "val=\"/home/a &amp; b/&lt;Kit&gt;.blob\"/>\n  <VALUE name='x' val='it&apos;s'/>\n</PROPERTIES>\n",
         true},
        {"at the bound", nested(32), true},
        {"one deeper", nested(33), false},
        {"many siblings",
         "<R>" + juce::String::repeatedString("<VALUE name=\"a\" val=\"b\"/>", 5000) + "</R>", true},
        {"closing tags first do not make room", juce::String::repeatedString("</a>", 10) + nested(33), false},
        {"a \"/>\" inside a value closes nothing", nested(33, "<a x=\"/>\">"), false},
        {"a quote that opens no value", "<R><a \">" + nested(40, "<b>", "</b>") + "\"></R>", false},
        {"an entity running past its quote", "<R><a x=\"&y\">" + nested(40) + ";\"/></R>", false},
        {"an entity that is markup", "<R>&" + juce::String::repeatedString("<a>", 40) + ";</R>", false},
        {"named and character references", "<R a=\"&quot;\">&amp;&lt;&#60;&#x3C;</R>", true},
        {"a named reference in capitals", "<R>&QUOT;</R>", false},
        {"a DOCTYPE", "<!DOCTYPE R><R/>", false},
        {"markup in comments, CDATA and instructions",
         "<?xml version=\"1.0\"?><?p " + juce::String::repeatedString("<a>", 40) + "?><!--" + nested(40) +
             "--><R><![CDATA[" + nested(40) + "]]><!--" + nested(40) + "--></R>",
         true},
        // JUCE's reader loops for ever on this one.
        {"an instruction inside an element", "<R><?p?>text</R>", false},
        {"an unterminated comment", "<R><!-- <a>", false},
        {"an unterminated tag", "<R><a x=\"1\"", false},
        {"a comment inside a tag", "<R <!-- x -->/>", false},
        {"a tag without a name", "<R>< a/></R>", false},
    };
    for (const auto& c : cases)
    {
        const char* utf8 = c.text.toRawUTF8();
        EXPECT_EQ(UserFile::xmlNestingWithin(utf8, std::strlen(utf8), 32), c.accepted) << c.what;
        // What is accepted, JUCE's reader nests no deeper than counted.
        if (const auto xml = c.accepted ? juce::parseXML(c.text) : nullptr)
        {
            EXPECT_LE(depthOf(*xml), 32) << c.what;
        }
    }
}

TEST(UserFile, JsonBracketsAreCountedOutsideStrings)
{
    const auto nested = [](int depth)
    { return juce::String::repeatedString("[", depth) + juce::String::repeatedString("]", depth); };
    const std::pair<juce::String, bool> cases[] = {
        {nested(32), true},
        {nested(33), false},
        {"{\"a\": \"" + juce::String::repeatedString("[", 100) + "\"}", true},
        {"{'a': '\\'" + juce::String::repeatedString("{", 100) + "'}", true},
        {"{\"a\": \"\\\"\", \"b\": " + nested(33) + "}", false},
        {juce::String::repeatedString("]", 10) + nested(33), false},
    };
    for (const auto& [text, accepted] : cases)
    {
        const char* utf8 = text.toRawUTF8();
        EXPECT_EQ(UserFile::jsonNestingWithin(utf8, std::strlen(utf8), 32), accepted)
            << text.substring(0, 60);
    }
}

TEST(SettingsFile, KeysAreReadAsJuceWritesThemAndKeptWhenOneIsChanged)
{
    struct Case
    {
        const char* what;
        const char* text;
        const char* keys; // name=value, in order, or "none" when it is no properties document to read
    };
    const Case cases[] = {
        {"as JUCE writes it",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"content\" "
         "val=\"/a &amp; b.blob\"/>\n  <VALUE name=\"version\" val=\"3300\"/>\n</PROPERTIES>\n",
         "content=/a & b.blob version=3300"},
        {"another root", "<OTHER><VALUE name=\"content\" val=\"/x\"/></OTHER>", "none"},
        {"entries without a name", "<PROPERTIES><VALUE val=\"/x\"/><VALUE name=\"\" val=\"y\"/></PROPERTIES>",
         ""},
        // JUCE's single-line writing of this child would hand strlen a null text.
        {"a value held as XML",
         "<PROPERTIES><VALUE name=\"x\"><C>t<D><E/></D></C></VALUE><VALUE name=\"content\" "
         "val=\"/x\"/></PROPERTIES>",
         "content=/x"},
        {"unterminated", "<PROPERTIES><VALUE name=\"content\" val=\"/x\">", "none"},
    };
    for (const auto& c : cases)
    {
        juce::StringPairArray values(false);
        const bool parsed = SettingsFile::parse(c.text, std::strlen(c.text), values);
        juce::StringArray keys;
        for (int i = 0; i < values.size(); ++i)
            keys.add(values.getAllKeys()[i] + "=" + values.getAllValues()[i]);
        EXPECT_EQ(parsed ? keys.joinIntoString(" ") : juce::String("none"), c.keys) << c.what;
    }

    // Changing one key keeps the others, in JUCE's own form.
    TemporaryFolder folder;
    const auto file = folder / "ZAVU/PV-TOLLIS.settings";
    juce::StringPairArray first(false), second(false);
    first.set("showUpdatePopup", "false");
    first.set("version", "3300");
    second.set("version", "3301");
    ASSERT_TRUE(SettingsFile::update(file, first));
    ASSERT_TRUE(SettingsFile::update(file, second));
    const auto contents = SettingsFile::read(file);
    EXPECT_EQ(contents.state, SettingsFile::State::read);
    EXPECT_EQ(contents.values["showUpdatePopup"], "false");
    EXPECT_EQ(contents.values["version"], "3301");
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("PROPERTIES"));
    EXPECT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(SettingsFile::read(folder / "missing.settings").state, SettingsFile::State::missing);
}

// A settings file saved with a byte-order mark (CR LF line ends too), as some editors save it,
// read as no properties at all, and the next save wrote it back holding only the changed key; a
// file cut short, or another XML document, went the same way. Marked files are read; the others
// are refused in one line and never written over.
TEST(SettingsFile, AMarkedFileIsReadAndOneThatIsNoneIsNeverWrittenOver)
{
    const juce::String juceWrites = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                    "  <VALUE name=\"content\" val=\"/a.blob\"/>\n"
                                    "  <VALUE name=\"version\" val=\"3300\"/>\n</PROPERTIES>\n";
    TemporaryFolder folder;
    const auto file = folder / "ZAVU/PV-TOLLIS.settings";
    file.getParentDirectory().createDirectory();
    juce::StringPairArray change(false);
    change.set("showUpdatePopup", "false");

    for (const auto& text :
         {markedWithCrLf(juceWrites), std::string("\xef\xbb\xbf") + juceWrites.toStdString()})
    {
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
        LogCapture log;
        const auto read = SettingsFile::read(file);
        EXPECT_EQ(read.state, SettingsFile::State::read);
        EXPECT_EQ(read.values["content"], "/a.blob");
        EXPECT_EQ(read.values["version"], "3300");
        ASSERT_TRUE(SettingsFile::update(file, change));
        const auto after = SettingsFile::read(file);
        EXPECT_EQ(after.values.size(), 3) << "every key kept";
        EXPECT_EQ(after.values["content"], "/a.blob");
        EXPECT_EQ(after.values["version"], "3300");
        EXPECT_EQ(after.values["showUpdatePopup"], "false");
        EXPECT_TRUE(log.take().isEmpty());
    }

    const struct
    {
        const char* what;
        std::string text;
    } refused[] = {
        {"cut short", juceWrites.substring(0, juceWrites.indexOf("</PROPERTIES>")).toStdString()},
        {"cut short, marked", markedWithCrLf(juceWrites.substring(0, juceWrites.lastIndexOf("<VALUE")))},
        {"another document", "<OTHER><VALUE name=\"content\" val=\"/a.blob\"/></OTHER>"},
        {"no XML", "content=/a.blob\n"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(file.replaceWithData(c.text.data(), c.text.size()));
        LogCapture log;
        EXPECT_EQ(SettingsFile::read(file).state, SettingsFile::State::refused);
        EXPECT_EQ(
            log.count(file.getFullPathName() + " was not read: it is no settings file, or one cut short."),
            1);
        EXPECT_FALSE(SettingsFile::update(file, change));
        EXPECT_EQ(bytesOf(file), c.text) << "left as it was";
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[1],
                  "Tromlek: " + file.getFullPathName() +
                      " was not read: it is no settings file, or one cut short; it is left as it is "
                      "and nothing was saved in it.");
    }

    // An empty file, or one of blanks, holds no keys yet: it is written.
    for (const char* blank : {"", " \r\n"})
    {
        ASSERT_TRUE(file.replaceWithText(blank));
        EXPECT_EQ(SettingsFile::read(file).state, SettingsFile::State::read);
        EXPECT_TRUE(SettingsFile::update(file, change));
        EXPECT_EQ(SettingsFile::read(file).values["showUpdatePopup"], "false");
    }
}

// Saving a settings file went through JUCE's writeTo, which moves a new file over the name: a
// link (a user's dotfile link) became a plain file, a mode of 0600 became 0644, a hard link was
// parted from its other name, LF line ends became CR LF, and a value held as XML was dropped. The
// file is written through its link, keeps its mode, line ends, byte-order mark and everything it
// holds that is not the changed key; a file of two names stays one file.
TEST(SettingsFile, AFileIsSavedThroughItsLinkAndKeepsWhatItHolds)
{
    const juce::String held = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                              "  <VALUE name=\"content\" val=\"/old.blob\"/>\n"
                              "  <VALUE name=\"layout\">\n    <LAYOUT width=\"3\"/>\n  </VALUE>\n"
                              "  <OTHER note=\"theirs\"/>\n</PROPERTIES>\n";
    struct Case
    {
        const char* what;
        std::string bytes; // what the file (or the file the name leads to) holds first
        bool link;         // the name is a link to a file in another folder
        bool hardLink;     // the file has a second name
        mode_t mode;
        bool crLf, marked; // what the saved file must have
    };
    const Case cases[] = {
        {"a dotfile link", held.toStdString(), true, false, 0600, false, false},
        {"a file of two names", held.toStdString(), false, true, 0640, false, false},
        {"CR LF and a byte-order mark", markedWithCrLf(held), false, false, 0644, true, true},
        {"a new file", "", false, false, 0, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        const auto name = folder / "config/ZAVU/PV-TOLLIS/PV-TOLLIS.settings";
        const auto file = c.link ? folder / "dotfiles/PV-TOLLIS.settings" : name;
        const auto other = folder / "config/ZAVU/PV-TOLLIS/other.settings";
        name.getParentDirectory().createDirectory();
        file.getParentDirectory().createDirectory();
        if (!c.bytes.empty())
        {
            ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
            ASSERT_EQ(chmod(file.getFullPathName().toRawUTF8(), c.mode), 0);
        }
        if (c.link)
        {
            ASSERT_EQ(symlink(file.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()), 0);
        }
        if (c.hardLink)
        {
            ASSERT_EQ(::link(file.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
        }

        juce::StringPairArray change(false);
        change.set("content", "/new.blob");
        change.set("version", "3301");
        LogCapture log;
        ASSERT_TRUE(SettingsFile::update(name, change));
        EXPECT_TRUE(log.take().isEmpty());

        EXPECT_EQ(name.isSymbolicLink(), c.link);
        if (c.link)
        {
            EXPECT_EQ(name.getLinkedTarget(), file);
        }
        struct stat status = {};
        ASSERT_EQ(stat(file.getFullPathName().toRawUTF8(), &status), 0);
        if (!c.bytes.empty())
        {
            EXPECT_EQ(status.st_mode & 07777, c.mode);
        }
        if (c.hardLink)
        {
            struct stat second = {};
            ASSERT_EQ(stat(other.getFullPathName().toRawUTF8(), &second), 0);
            EXPECT_EQ(second.st_ino, status.st_ino) << "still one file";
            EXPECT_EQ(status.st_nlink, 2u);
        }
        const auto bytes = bytesOf(file);
        EXPECT_EQ(bytes.rfind("\xef\xbb\xbf", 0) == 0, c.marked);
        long lines = 0, crLfs = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n')
            {
                ++lines;
                crLfs += i > 0 && bytes[i - 1] == '\r' ? 1 : 0;
            }
        EXPECT_GT(lines, 3);
        EXPECT_EQ(crLfs, c.crLf ? lines : 0) << bytes;

        const auto read = SettingsFile::read(name);
        EXPECT_EQ(read.state, SettingsFile::State::read);
        EXPECT_EQ(read.values["content"], "/new.blob");
        EXPECT_EQ(read.values["version"], "3301");
        const auto body = c.marked ? bytes.substr(3) : bytes;
        const auto xml = juce::parseXML(juce::String::fromUTF8(body.data(), static_cast<int>(body.size())));
        ASSERT_NE(xml, nullptr);
        if (!c.bytes.empty())
        {
            auto* layout = xml->getChildByAttribute("name", "layout");
            ASSERT_NE(layout, nullptr) << "a value held as XML is kept";
            ASSERT_NE(layout->getChildByName("LAYOUT"), nullptr);
            EXPECT_EQ(layout->getChildByName("LAYOUT")->getIntAttribute("width"), 3);
            ASSERT_NE(xml->getChildByName("OTHER"), nullptr);
            EXPECT_EQ(xml->getChildByName("OTHER")->getStringAttribute("note"), "theirs");
            EXPECT_EQ(xml->getNumChildElements(), 4);
        }
        EXPECT_EQ(folder.root.findChildFiles(juce::File::findFiles, true, ".saving-*").size(), 0);
    }
}

// On a full disc a save fell back to writing the file where it stood, which overwrote its old
// blocks, failed where the file had to grow and never cut it to length: a 3,151-byte settings
// file updated with a longer value ended as 4,096 bytes of a document cut short, refused ever
// after. A save that fails leaves the file byte for byte, says why in one line, leaves nothing
// beside it, and works once there is room again; a file of two names, written where it stands,
// too.
TEST(SettingsFile, ASaveOnAFullDiscLeavesTheFileAsItWasAndWorksWithRoomAgain)
{
    struct Case
    {
        const char* what;
        std::size_t size;  // of the file before the save
        std::size_t grows; // by how much the saved value is longer
        bool hardLink;     // the file has a second name, so it is written where it stands
        bool link;         // the name is a link into the full disc from elsewhere
    };
    const Case cases[] = {
        {"a file of 3,151 bytes, growing past its last block", 3151, 1500, false, false},
        {"the same, growing within it", 3151, 500, false, false},
        {"a file of two names, growing past its last block", 3900, 700, true, false},
        {"a file of two names, growing within it", 3151, 500, true, false},
        {"a dotfile link into the full disc", 3151, 1500, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        FullDisc disc(folder / "disc");
        if (!disc.isMounted())
            GTEST_SKIP() << disc.whyNot();
        const auto file = folder / "disc/ZAVU/PV-TOLLIS.settings";
        const auto name = c.link ? folder / "home/.PV-TOLLIS.settings" : file;
        const juce::String head =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
            "  <VALUE name=\"version\" val=\"3300\"/>\n  <VALUE name=\"content\" val=\"";
        const juce::String tail = "\"/>\n</PROPERTIES>\n";
        const auto padding = static_cast<int>(c.size) - head.length() - tail.length();
        const auto oldValue = juce::String::repeatedString("a", padding);
        const auto text = (head + oldValue + tail).toStdString();
        ASSERT_EQ(text.size(), c.size);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
        ASSERT_EQ(chmod(file.getFullPathName().toRawUTF8(), 0600), 0);
        if (c.hardLink)
        {
            ASSERT_EQ(::link(file.getFullPathName().toRawUTF8(),
                             (folder / "disc/ZAVU/other.settings").getFullPathName().toRawUTF8()),
                      0);
        }
        if (c.link)
        {
            name.getParentDirectory().createDirectory();
            ASSERT_EQ(symlink(file.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()), 0);
        }
        struct stat before = {};
        ASSERT_EQ(stat(file.getFullPathName().toRawUTF8(), &before), 0);

        juce::StringPairArray change(false);
        change.set("content", juce::String::repeatedString("b", padding + static_cast<int>(c.grows)));
        ASSERT_TRUE(disc.fill());
        {
            LogCapture log;
            // Where it stands, a file grows within its last block without needing room.
            const bool roomEnough = c.hardLink && c.size + c.grows < 4096;
            EXPECT_EQ(SettingsFile::update(name, change), roomEnough);
            if (roomEnough)
            {
                EXPECT_EQ(SettingsFile::read(name).values["content"], change["content"]);
                EXPECT_TRUE(log.take().isEmpty());
                continue;
            }
            EXPECT_TRUE(bytesOf(file) == text) << "byte for byte";
            EXPECT_EQ(log.take().joinIntoString("\n"),
                      "Tromlek: " + name.getFullPathName() +
                          " was not saved: No space left on device; it is left as it was.");
            const auto read = SettingsFile::read(name);
            EXPECT_EQ(read.state, SettingsFile::State::read);
            EXPECT_EQ(read.values["content"], oldValue);
            // A whole new file of the stand-alone program's kind neither.
            juce::StringPairArray values(false);
            values.set("windowX", juce::String::repeatedString("9", 5000));
            EXPECT_FALSE(SettingsFile::write(name, values));
            EXPECT_TRUE(bytesOf(file) == text);
            EXPECT_EQ(log.take().size(), 1);
        }
        EXPECT_EQ((folder / "disc").findChildFiles(juce::File::findFiles, true, ".saving-*").size(), 0);

        disc.makeRoom();
        {
            LogCapture log;
            ASSERT_TRUE(SettingsFile::update(name, change));
            EXPECT_TRUE(log.take().isEmpty());
        }
        const auto read = SettingsFile::read(name);
        EXPECT_EQ(read.values["content"], change["content"]);
        EXPECT_EQ(read.values["version"], "3300");
        struct stat after = {};
        ASSERT_EQ(stat(file.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_EQ(name.isSymbolicLink(), c.link);
        if (c.hardLink)
        {
            EXPECT_EQ(after.st_ino, before.st_ino) << "still one file of two names";
            EXPECT_TRUE(bytesOf(folder / "disc/ZAVU/other.settings") == bytesOf(file));
        }
    }
}

// What is saved over is the file that was read: a file put under the name since (or where there
// was none) is never replaced, and says so.
TEST(SavedFile, OnlyTheFileThatWasReadIsReplaced)
{
    TemporaryFolder folder;
    const auto path = (folder / "file").getFullPathName().toStdString();
    const std::string first = "first", theirs = "theirs", ours = "ours";
    const auto put = [&](const std::string& bytes)
    {
        const auto beside = path + ".new";
        ASSERT_TRUE(juce::File(beside).replaceWithData(bytes.data(), bytes.size()));
        ASSERT_EQ(std::rename(beside.c_str(), path.c_str()), 0);
    };
    // Nothing was there when it was looked at: a file put there meanwhile stays.
    put(theirs);
    auto outcome =
        SavedFile::save({path, std::nullopt, SavedFile::OtherNames::shared}, ours.data(), ours.size());
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.why, "another file was put under its name while it was saved");
    EXPECT_EQ(bytesOf(juce::File(path)), theirs);

    // The file read was replaced by another: it stays.
    const auto read = SavedFile::identityOf(path);
    ASSERT_TRUE(read.has_value());
    put(first);
    outcome = SavedFile::save({path, read, SavedFile::OtherNames::shared}, ours.data(), ours.size());
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.why, "it was replaced since it was read");
    EXPECT_EQ(bytesOf(juce::File(path)), first);

    // The file read, still there: replaced, and the outcome names the new file.
    outcome = SavedFile::save({path, SavedFile::identityOf(path), SavedFile::OtherNames::shared}, ours.data(),
                              ours.size());
    EXPECT_TRUE(outcome.saved) << outcome.why;
    EXPECT_EQ(bytesOf(juce::File(path)), ours);
    EXPECT_EQ(SavedFile::identityOf(path), outcome.written);
    EXPECT_EQ(folder.root.findChildFiles(juce::File::findFiles, false, ".saving-*").size(), 0);
}

// A save rewrote the whole document as JUCE writes one, and what JUCE's reader drops went with
// it: the user's comments, and the file's own layout. Only the values set are written anew; every
// other byte stays. A DOCTYPE (which may define entities) is never read, so never written over.
TEST(SettingsFile, ASaveKeepsTheFilesOwnTextAroundTheValuesItSets)
{
    struct Case
    {
        const char* what;
        const char* before;
        const char* after; // null: refused, and left as it was
    };
    const Case cases[] = {
        {"comments in and around it",
         "<?xml version=\"1.0\"?>\n<!-- mine -->\n<PROPERTIES>\n  <!-- the kit -->\n"
         "  <VALUE name=\"content\" val=\"/old.blob\"/>\n  <VALUE name=\"other\"   val='kept'/>\n"
         "</PROPERTIES>\n<!-- end -->\n",
         "<?xml version=\"1.0\"?>\n<!-- mine -->\n<PROPERTIES>\n  <!-- the kit -->\n"
         "  <VALUE name=\"content\" val=\"/new &amp; &lt;b&gt;.blob\"/>\n  <VALUE name=\"other\"   "
         "val='kept'/>\n"
         "  <VALUE name=\"version\" val=\"3301\"/>\n</PROPERTIES>\n<!-- end -->\n"},
        {"on one line, the value held as XML",
         "<PROPERTIES><VALUE name=\"content\"><OLD/></VALUE><VALUE name=\"x\" val=\"1\"/></PROPERTIES>",
         "<PROPERTIES><VALUE name=\"content\" val=\"/new &amp; &lt;b&gt;.blob\"/><VALUE name=\"x\" "
         "val=\"1\"/><VALUE name=\"version\" val=\"3301\"/></PROPERTIES>"},
        {"CR LF, an empty document",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- none yet -->\r\n<PROPERTIES/>\r\n",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- none yet -->\r\n<PROPERTIES>\r\n"
         "  <VALUE name=\"content\" val=\"/new &amp; &lt;b&gt;.blob\"/>\r\n  <VALUE name=\"version\" "
         "val=\"3301\"/>\r\n</PROPERTIES>\r\n"},
        {"a DOCTYPE",
         "<!DOCTYPE PROPERTIES>\n<PROPERTIES>\n  <VALUE name=\"content\" "
         "val=\"/old.blob\"/>\n</PROPERTIES>\n",
         nullptr},
    };
    TemporaryFolder folder;
    const auto file = folder / "PV-TOLLIS.settings";
    juce::StringPairArray change(false);
    change.set("content", "/new & <b>.blob");
    change.set("version", "3301");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(file.replaceWithData(c.before, std::strlen(c.before)));
        LogCapture log;
        EXPECT_EQ(SettingsFile::update(file, change), c.after != nullptr);
        EXPECT_EQ(bytesOf(file), c.after != nullptr ? c.after : c.before);
        EXPECT_EQ(log.take().size(), c.after != nullptr ? 0 : 1);
    }
}

// Where no file may be made beside it (here a read-only folder, with the user's file writable in
// it), a settings file is written where it stands; on a full disc it then keeps its old bytes
// too, and with room again the save works.
TEST(SettingsFile, AFileInAFolderThatTakesNoNewFileIsWrittenWhereItStandsAndNeverCutShort)
{
    TemporaryFolder folder;
    FullDisc folderDisc(folder / "config");
    FullDisc fileDisc(folder / "data");
    if (!folderDisc.isMounted() || !fileDisc.isMounted())
        GTEST_SKIP() << folderDisc.whyNot() << fileDisc.whyNot();
    const auto name = folder / "config/PV-TOLLIS.settings";
    const auto file = folder / "data/PV-TOLLIS.settings";
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"content\" val=\"" +
        std::string(3100, 'a') + "\"/>\n</PROPERTIES>\n";
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
    ASSERT_TRUE(name.replaceWithText(""));
    BoundFile bound(file, name);
    ASSERT_TRUE(bound.isBound());
    ASSERT_TRUE(folderDisc.makeReadOnly());
    struct stat before = {};
    ASSERT_EQ(stat(name.getFullPathName().toRawUTF8(), &before), 0);

    juce::StringPairArray change(false);
    change.set("content", juce::String::repeatedString("b", 4000));
    ASSERT_TRUE(fileDisc.fill());
    {
        LogCapture log;
        EXPECT_FALSE(SettingsFile::update(name, change));
        EXPECT_TRUE(bytesOf(name) == text) << "byte for byte, never cut short";
        EXPECT_EQ(log.take().joinIntoString("\n"),
                  "Tromlek: " + name.getFullPathName() +
                      " was not saved: No space left on device; it is left as it was.");
    }
    fileDisc.makeRoom();
    EXPECT_TRUE(SettingsFile::update(name, change));
    EXPECT_EQ(SettingsFile::read(name).values["content"], change["content"]);
    struct stat after = {};
    ASSERT_EQ(stat(name.getFullPathName().toRawUTF8(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written where it stands";
}

namespace
{
// Swaps two names in one step, as another program may at any moment of a save.
bool exchange(const std::string& a, const std::string& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// A race hook for the life of the object.
struct RaceHook
{
    explicit RaceHook(std::function<void(SavedFile::Moment, const std::string&)> hook)
    {
        SavedFile::setRaceHook(std::move(hook));
    }
    ~RaceHook() { SavedFile::setRaceHook(nullptr); }
    RaceHook(const RaceHook&) = delete;
    RaceHook& operator=(const RaceHook&) = delete;
};

std::string settingsText(const char* content, const char* own)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE "
                       "name=\"content\" val=\"") +
           content + "\"/>\n  <VALUE name=\"own\" val=\"" + own + "\"/>\n</PROPERTIES>\n";
}
} // namespace

// A settings file was looked at, then its name opened again to read it: another file swapped in
// between (and back before the move) had its values written over the file looked at. What is
// read is the file looked at, through the descriptor whose identity was checked, or the save
// says why it did not happen; no file ever takes another's values.
TEST(SettingsFile, AFileSwappedBetweenTheLookAndTheReadNeverGetsAnothersValues)
{
    struct Case
    {
        const char* what;
        int swapsAtLook;     // how many of the looks swap the names (each swap once)
        bool swapBackAtMove; // the names are swapped again once the new file is written
        bool saved;
        const char* nameOwn; // the "own" value the file under the name holds after the save
    };
    const Case cases[] = {
        {"swapped at the look and back before the move", 1, true, false, "mine"},
        {"swapped at the look, and left so", 1, false, true, "theirs"},
        {"swapped at every look", 3, false, false, "theirs"},
        {"swapped at two looks, then left", 2, false, true, "mine"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        const auto name = folder / "PV-TOLLIS.settings";
        const auto other = folder / "other.settings";
        const auto mine = settingsText("/mine.blob", "mine"), theirs = settingsText("/theirs.blob", "theirs");
        ASSERT_TRUE(name.replaceWithData(mine.data(), mine.size()));
        ASSERT_TRUE(other.replaceWithData(theirs.data(), theirs.size()));
        const auto namePath = name.getFullPathName().toStdString(),
                   otherPath = other.getFullPathName().toStdString();
        int looks = 0;
        bool swappedBack = false;
        RaceHook hook(
            [&](SavedFile::Moment moment, const std::string&)
            {
                if (moment == SavedFile::Moment::lookedAt && looks++ < c.swapsAtLook)
                {
                    EXPECT_TRUE(exchange(namePath, otherPath));
                }
                if (moment == SavedFile::Moment::written && c.swapBackAtMove && !swappedBack)
                    swappedBack = exchange(namePath, otherPath);
            });
        juce::StringPairArray change(false);
        change.set("content", "/new.blob");
        LogCapture log;
        EXPECT_EQ(SettingsFile::update(name, change), c.saved);
        const auto lines = log.take();
        const auto underName = SettingsFile::read(name), underOther = SettingsFile::read(other);
        EXPECT_EQ(underName.values["own"], c.nameOwn);
        const auto& written = c.saved ? underName : underOther;
        if (c.saved)
        {
            EXPECT_TRUE(lines.isEmpty()) << lines.joinIntoString("\n");
            EXPECT_EQ(written.values["content"], "/new.blob");
            EXPECT_EQ(bytesOf(other), std::string(c.nameOwn) == "mine" ? theirs : mine)
                << "the other is untouched";
        }
        else
        {
            EXPECT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
            EXPECT_TRUE(lines[0].startsWith("Tromlek: " + name.getFullPathName() + " was not saved: "))
                << lines[0];
            // Neither file changed.
            EXPECT_EQ(bytesOf(name), std::string(c.nameOwn) == "mine" ? mine : theirs);
            EXPECT_EQ(bytesOf(other), std::string(c.nameOwn) == "mine" ? theirs : mine);
        }
        EXPECT_EQ(folder.root.findChildFiles(juce::File::findFiles, false, ".saving-*").size(), 0);
    }
}

// The old file, swapped out under the temporary name, was not the one read, and could not be
// given its name back (the new file was taken away from the name meanwhile): the save went on
// to remove whatever the temporary name held, the other program's file. Only the file the save
// wrote is ever removed, and the line says where the other file is.
TEST(SavedFile, AFileThatCannotBeSwappedBackIsKeptNotRemoved)
{
    TemporaryFolder folder;
    const auto path = (folder / "file").getFullPathName().toStdString();
    const auto aside = (folder / "aside").getFullPathName().toStdString();
    const std::string first = "first", theirs = "theirs", ours = "ours";
    ASSERT_TRUE(juce::File(path).replaceWithData(first.data(), first.size()));
    const auto read = SavedFile::identityOf(path);
    std::string temporary;
    RaceHook hook(
        [&](SavedFile::Moment moment, const std::string& at)
        {
            if (moment == SavedFile::Moment::written)
            {
                // Theirs takes the name after the look, before the move.
                const auto beside = path + ".theirs";
                EXPECT_TRUE(juce::File(beside).replaceWithData(theirs.data(), theirs.size()));
                EXPECT_EQ(std::rename(beside.c_str(), path.c_str()), 0);
            }
            if (moment == SavedFile::Moment::exchanged)
            {
                // And ours is taken away from the name as soon as it gets there.
                temporary = at;
                EXPECT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
            }
        });
    const auto outcome =
        SavedFile::save({path, read, SavedFile::OtherNames::shared}, ours.data(), ours.size());
    EXPECT_FALSE(outcome.saved);
    EXPECT_TRUE(
        outcome.why.startsWith("another file was put under its name while it was saved, and it could not "
                               "be given its name back from .saving-"))
        << outcome.why;
    ASSERT_FALSE(temporary.empty());
    EXPECT_EQ(bytesOf(juce::File(temporary)), theirs) << "their file is kept";
    EXPECT_EQ(bytesOf(juce::File(aside)), ours);
}

// Temporary files that a save killed on the way left (13 of 30 kills mid-save left one, for ever):
// the next save into the folder removes those of ours that no save holds and that are a while
// old, and leaves everything else under the prefix.
TEST(SavedFile, TemporaryFilesLeftByAKilledSaveGoAtTheNextSave)
{
    TemporaryFolder folder;
    const auto path = (folder / "file").getFullPathName().toStdString();
    const std::string bytes = "saved";
    ASSERT_TRUE(juce::File(path).replaceWithData(bytes.data(), bytes.size()));

    // A save killed just before its move.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        SavedFile::setRaceHook(
            [](SavedFile::Moment moment, const std::string&)
            {
                if (moment == SavedFile::Moment::written)
                    ::raise(SIGKILL);
            });
        SavedFile::save({path, SavedFile::identityOf(path), SavedFile::OtherNames::shared}, "lost", 4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const auto left = folder.root.findChildFiles(juce::File::findFiles, false, ".saving-*");
    ASSERT_EQ(left.size(), 1);

    const auto old = [](const juce::File& file)
    {
        const struct timespec times[2] = {{std::time(nullptr) - SavedFile::staleTemporarySeconds - 5, 0},
                                          {std::time(nullptr) - SavedFile::staleTemporarySeconds - 5, 0}};
        return ::utimensat(AT_FDCWD, file.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };
    struct Kept
    {
        const char* what;
        const char* name;
        std::function<bool(const juce::File&)> make;
    };
    int held = -1;
    const Kept kept[] = {
        {"one a save writes now (locked)", ".saving-held",
         [&](const juce::File& file)
         {
             held = ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             return held >= 0 && ::flock(held, LOCK_EX) == 0 && old(file);
         }},
        {"one just made", ".saving-fresh", [](const juce::File& file) { return file.replaceWithText("x"); }},
        {"a folder", ".saving-folder",
         [&](const juce::File& file) { return file.createDirectory().wasOk() && old(file); }},
        {"a link", ".saving-link",
         [&](const juce::File& file)
         { return ::symlink(path.c_str(), file.getFullPathName().toRawUTF8()) == 0 && old(file); }},
        {"another name", "saving-other",
         [&](const juce::File& file) { return file.replaceWithText("x") && old(file); }},
    };
    for (const auto& k : kept)
    {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(k.make(folder / k.name));
    }
    ASSERT_TRUE(old(left[0]));

    LogCapture log;
    const auto outcome =
        SavedFile::save({path, SavedFile::identityOf(path), SavedFile::OtherNames::shared}, "again", 5);
    EXPECT_TRUE(outcome.saved) << outcome.why;
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_FALSE(left[0].exists()) << "the killed save's file is gone";
    for (const auto& k : kept)
    {
        SCOPED_TRACE(k.what);
        EXPECT_TRUE((folder / k.name).exists() || (folder / k.name).isSymbolicLink());
    }
    EXPECT_EQ(bytesOf(juce::File(path)), "again");
    if (held >= 0)
        ::close(held);
}
