// The preset library: its folders, the scan of both banks, favourites, the program-change list
// and the reading of preset files.
#include "HostileFiles.h"
#include "ProductFixture.h"
#include "UserFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace plugintest;

namespace
{
std::vector<std::string> listing(const ProgramLibrary& library)
{
    std::vector<std::string> entries;
    for (const auto& [bankName, bank] : library.getPrograms())
    {
        if (bank.empty())
            entries.push_back(bankName.toStdString() + "/");
        for (const auto& [categoryName, category] : bank)
            for (const auto& [name, program] : category)
                entries.push_back((bankName + "/" + categoryName + "/" + name +
                                   (program.favourite ? " *" : "") + " by " + program.author)
                                      .toStdString());
    }
    return entries;
}

std::string thrown(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "nothing thrown";
}
} // namespace

TEST(PresetLibrary, FoldersComeFromTheXdgVariablesWithTheirDefaults)
{
    TemporaryFolder folder;
    const auto root = folder.root.getFullPathName().toStdString();
    (folder / "system2/ZAVU/PV-TOLLIS/Presets").createDirectory();
    (folder / "system3/ZAVU/PV-TOLLIS/Presets").createDirectory();
    const auto home = root + "/home";
    struct Case
    {
        const char* what;
        const char *dataHome, *dataDirs, *configHome;
        std::string settings, user, factory;
    };
    // Named, so that the values the cases point to outlive the table.
    const std::string s2 = root + "/system1:" + root + "/system2:" + root + "/system3";
    const std::string s1 = root + "/system1";
    const Case cases[] = {
        {"explicit", "/d", s2.c_str(), "/c", "/c/ZAVU/PV-TOLLIS/Settings", "/d/ZAVU/PV-TOLLIS/Presets",
         root + "/system2/ZAVU/PV-TOLLIS/Presets"},
        {"relative values are unset", "rel/data", s2.c_str(), "./conf",
         home + "/.config/ZAVU/PV-TOLLIS/Settings", home + "/.local/share/ZAVU/PV-TOLLIS/Presets",
         root + "/system2/ZAVU/PV-TOLLIS/Presets"},
        {"no factory folder: the per-user one", nullptr, s1.c_str(), nullptr,
         home + "/.config/ZAVU/PV-TOLLIS/Settings", home + "/.local/share/ZAVU/PV-TOLLIS/Presets",
         home + "/.local/share/ZAVU/PV-TOLLIS/Factory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedEnvironment h("HOME", home.c_str());
        ScopedEnvironment d("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironment dirs("XDG_DATA_DIRS", c.dataDirs);
        ScopedEnvironment cfg("XDG_CONFIG_HOME", c.configHome);
        const auto locations = ProgramLibrary::Locations::fromEnvironment();
        EXPECT_EQ(locations.settingsDir.getFullPathName().toStdString(), c.settings);
        EXPECT_EQ(locations.userPresetDir.getFullPathName().toStdString(), c.user);
        EXPECT_EQ(locations.factoryPresetDir.getFullPathName().toStdString(), c.factory);
    }
}

TEST(PresetLibrary, WithoutFoldersBothBanksExistEmpty)
{
    ProductFixture f;
    auto& library = f.freshLibrary();
    library.buildOnce();
    EXPECT_EQ(listing(library), (std::vector<std::string>{"Factory/", "User/"}));
    EXPECT_TRUE(f.locations().settingsDir.isDirectory()) << "made for the user's settings files";
}

TEST(PresetLibrary, TheScanListsWhatItCanReadUnderTheBankOfItsFolder)
{
    ProductFixture f;
    f.writePreset(f.factory("Drums/Bright.patch"), "Kits", {}, "Ann");
    f.writePreset(f.factory("Soft.patch"), "Kits");
    f.writePreset(f.factory("Upper.PATCH"), "Kits"); // the extension is matched as written
    f.write(f.factory("Broken.patch"), "{\"general_program_information\": {");
    f.write(f.factory("Array.patch"), "[1, 2]");
    f.write(f.factory("Nothing.patch"), "{\"dsp_settings\": []}");
    f.write(f.factory("Deep.patch"), juce::String::repeatedString("[", 5000));
    f.write(f.factory("Empty.patch"), "");
    const std::string notUtf8 = "{\"general_program_information\": {\"category\": \"\xff\xfe\"}}";
    f.factory("Binary.patch").replaceWithData(notUtf8.data(), notUtf8.size());
    f.writePreset(f.user("Mine.patch"), "User", {}, "Me");
    f.writePreset(f.user("Deeper/Bright.patch"), "User");
    auto& library = f.freshLibrary();
    library.buildOnce();
    EXPECT_EQ(listing(library),
              (std::vector<std::string>{"Factory/Kits/Bright by Ann", "Factory/Kits/Soft by ",
                                        "User/User/Bright by ", "User/User/Mine by Me"}));
    EXPECT_EQ(library.find("Factory", "Kits", "Bright")->file, f.factory("Drums/Bright.patch"));

    // Files added later are not seen: the library is built once.
    f.writePreset(f.factory("Late.patch"), "Kits");
    library.buildOnce();
    EXPECT_EQ(library.find("Factory", "Kits", "Late"), nullptr);
}

TEST(PresetLibrary, AFolderInsideTheOtherBanksFolderKeepsItsOwnPresets)
{
    ProductFixture f;
    // A per-user install: the factory folder lies beside the user's; here the user folder lies
    // inside the factory folder, and each preset stays in the bank of its own folder.
    ProgramLibrary::Locations nested = f.locations();
    nested.factoryPresetDir = f.folder / "share";
    nested.userPresetDir = f.folder / "share/Presets";
    f.writePreset(f.folder / "share/Factory.patch", "Kits");
    f.writePreset(f.folder / "share/Presets/Own.patch", "User");
    f.writePreset(f.folder / "share/Presets2/Other.patch", "Kits");
    ProgramLibrary library(nested);
    library.buildOnce();
    EXPECT_EQ(listing(library), (std::vector<std::string>{"Factory/Kits/Factory by ",
                                                          "Factory/Kits/Other by ", "User/User/Own by "}));

    // One folder named twice is the user's.
    ProgramLibrary::Locations same = f.locations();
    same.factoryPresetDir = f.folder / "share/Presets";
    same.userPresetDir = f.folder / "share/../share/Presets";
    ProgramLibrary twice(same);
    twice.buildOnce();
    EXPECT_EQ(listing(twice), (std::vector<std::string>{"Factory/", "User/User/Own by "}));
}

TEST(PresetLibrary, FavouritesMarkPresetsByBankAndName)
{
    struct Case
    {
        const char* favourites;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {R"({"User": ["Bright"]})",
         {"Factory/Kits/Bright by ", "User/A/Bright * by ", "User/B/Bright * by "}},
        {R"({"Factory": ["Bright", 7, null], "User": "Bright"})",
         {"Factory/Kits/Bright * by ", "User/A/Bright by ", "User/B/Bright by "}},
        {R"(["Bright"])", {"Factory/Kits/Bright by ", "User/A/Bright by ", "User/B/Bright by "}},
        {R"({"User": ["Bri)", {"Factory/Kits/Bright by ", "User/A/Bright by ", "User/B/Bright by "}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.favourites);
        ProductFixture f;
        f.writePreset(f.factory("Bright.patch"), "Kits");
        f.writePreset(f.user("a/Bright.patch"), "A");
        f.writePreset(f.user("b/Bright.patch"), "B");
        f.write(f.settings("Favourites.json"), c.favourites);
        auto& library = f.freshLibrary();
        library.buildOnce();
        EXPECT_EQ(listing(library), c.expected);
    }
}

TEST(PresetLibrary, TheProgramChangeListMapsNumbersToPresets)
{
    ProductFixture f;
    f.writePreset(f.factory("One.patch"), "Kits");
    f.writePreset(f.factory("Two.patch"), "Grooves");
    f.writePreset(f.factory("x/Two.patch"), "Kits");
    f.write(f.settings("ProgramChange.json"), R"([
        {"bank": "Factory", "name": "One", "midi_note": 5},
        {"bank": "Factory", "name": "Two", "midi_note": 5},
        {"bank": "Factory", "name": "One", "midi_note": 6},
        {"bank": "Factory", "name": "Two", "midi_note": 7},
        {"bank": "Nowhere", "name": "One", "midi_note": 8},
        {"bank": "Factory", "name": "One", "midi_note": 300},
        {"bank": "Factory", "name": "One", "midi_note": 9.5},
        {"bank": "Factory", "name": "One", "midi_note": "10"},
        {"bank": "Factory", "name": "One", "midi_note": 1e300},
        "junk", 7])");
    auto& library = f.freshLibrary();
    library.buildOnce();
    const auto named = [&](int n)
    {
        const auto* p = library.getProgramForProgramChange(n);
        return p == nullptr ? std::string("-") : (p->category + "/" + p->name).toStdString();
    };
    EXPECT_EQ(named(5), "Kits/Two") << "the later element wins";
    EXPECT_EQ(named(6), "Kits/One");
    EXPECT_EQ(named(7), "Kits/Two") << "a name in two categories maps to the last";
    for (const int n : {8, 9, 10, 44, 300, -1})
        EXPECT_EQ(named(n), "-") << n;
    EXPECT_EQ(library.getPrograms().count("Nowhere"), 0u);
}

TEST(PresetLibrary, ReadingAFileReportsWhatWentWrong)
{
    ProductFixture f;
    const auto missing = f.factory("Missing.patch");
    EXPECT_EQ(thrown([&] { ProgramLibrary::readFileFromDisc(missing); }),
              "File " + missing.getFullPathName().toStdString() + " does not exist on disc.");
    f.locations().factoryPresetDir.createDirectory();
    EXPECT_EQ(thrown([&] { ProgramLibrary::readFileFromDisc(f.locations().factoryPresetDir); }),
              "File " + f.locations().factoryPresetDir.getFullPathName().toStdString() +
                  " does not exist on disc.");
    const auto broken = f.factory("Broken.patch");
    f.write(broken, "{\"a\": ");
    EXPECT_EQ(thrown([&] { ProgramLibrary::readFileFromDisc(broken); })
                  .rfind("Patch file " + broken.getFullPathName().toStdString() + " is invalid: ", 0),
              0u);

    // A preset that stands as a regular file but cannot be read: refused with the system's reason
    // in one line, and thrown as unreadable. Root passes over a file's mode, not over the kernel's
    // files that no one may read, nor over a read that fails once the file is open; presets
    // reach them through links, as they reach any file.
    struct Unreadable
    {
        const char* what;
        juce::File file;
        const char* reason;
    };
    std::vector<Unreadable> unreadable;
    const auto locked = f.factory("Locked.patch");
    f.writePreset(locked, "Kits");
    chmod(locked.getFullPathName().toRawUTF8(), 0);
    if (access(locked.getFullPathName().toRawUTF8(), R_OK) != 0) // root reads it all the same
        unreadable.push_back({"a file without read permission", locked, "Permission denied"});
    const auto linked = [&f](const char* name, const char* target)
    {
        const auto link = f.factory(name);
        EXPECT_EQ(symlink(target, link.getFullPathName().toRawUTF8()), 0) << target;
        return link;
    };
    // Write-only for everyone, root too: the open fails, as it does above.
    if (access("/proc/sys/vm/drop_caches", F_OK) == 0)
    {
        EXPECT_NE(access("/proc/sys/vm/drop_caches", R_OK), 0);
        unreadable.push_back({"a file that is write-only to root too",
                              linked("WriteOnly.patch", "/proc/sys/vm/drop_caches"), "Permission denied"});
    }
    // It opens, but every read of it fails.
    unreadable.push_back(
        {"a file whose reads fail", linked("FailingReads.patch", "/proc/self/mem"), "Input/output error"});
    for (const auto& c : unreadable)
    {
        SCOPED_TRACE(c.what);
        const auto path = c.file.getFullPathName().toStdString();
        LogCapture log;
        EXPECT_EQ(thrown([&] { ProgramLibrary::readFileFromDisc(c.file); }),
                  "Could not read file " + path + ".");
        EXPECT_EQ(log.take().joinIntoString("\n").toStdString(),
                  "Tromlek: " + path + " was not read: " + c.reason + ".");
    }
    chmod(locked.getFullPathName().toRawUTF8(), 0600);
}

TEST(PresetLibrary, StartingOnTwoThreadsBuildsTheLibraryOnce)
{
    ProductFixture f;
    for (int i = 0; i < 20; ++i)
        f.writePreset(f.factory(("P" + std::to_string(i) + ".patch").c_str()), "Kits");
    auto& library = f.freshLibrary();
    std::thread a([&] { library.buildOnce(); });
    std::thread b([&] { library.buildOnce(); });
    a.join();
    b.join();
    EXPECT_EQ(library.getPrograms().at("Factory").at("Kits").size(), 20u);
}

// A link to /dev/zero among the presets made the scan read until the process died; one to
// /dev/urandom or a named pipe hung it on the message thread. A name that is not UTF-8 was listed
// cut short, under a name that found no file.
TEST(PresetLibrary, SpecialFilesAndForeignNamesAreLeftOutAtOnceInOneLineEach)
{
    ProductFixture f;
    f.writePreset(f.factory("Good.patch"), "Kits");
    // A link among the presets to a preset among them is listed under its own name.
    f.writePreset(f.factory("Stored/Target.patch"), "Kits");
    ASSERT_EQ(symlink(f.factory("Stored/Target.patch").getFullPathName().toRawUTF8(),
                      f.factory("Linked.patch").getFullPathName().toRawUTF8()),
              0);
    // A folder link back up: each folder is walked once.
    ASSERT_TRUE(f.factory("Sub").createDirectory());
    ASSERT_EQ(symlink("..", f.factory("Sub/Loop").getFullPathName().toRawUTF8()), 0);
    // Links out of the preset folders are not followed: a stray preset elsewhere is no preset
    // of ours, and a link to "/" would have the whole disc walked while the processor is made.
    f.writePreset(f.folder / "elsewhere/Stray.patch", "Kits");
    const std::vector<juce::File> leadingOut = {f.factory("Outside.patch"), f.factory("Disc"),
                                                f.factory("Sub/Elsewhere")};
    ASSERT_EQ(symlink((f.folder / "elsewhere/Stray.patch").getFullPathName().toRawUTF8(),
                      leadingOut[0].getFullPathName().toRawUTF8()),
              0);
    ASSERT_EQ(symlink("/", leadingOut[1].getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(symlink((f.folder / "elsewhere").getFullPathName().toRawUTF8(),
                      leadingOut[2].getFullPathName().toRawUTF8()),
              0);

    std::vector<juce::File> refused;
    for (const auto& hostile : everyHostileKind())
        if (hostile.asJson())
        {
            const auto file =
                f.factory((juce::String(static_cast<int>(hostile.kind)) + ".patch").toRawUTF8());
            ASSERT_TRUE(makeHostile(hostile.kind, file)) << hostile.what;
            refused.push_back(file);
        }
    const auto factoryPath = f.locations().factoryPresetDir.getFullPathName().toStdString();
    for (const auto& foreign : {factoryPath + "/Bad\xffName.patch", factoryPath + "/Bad\xfe"
                                                                                  "Folder"})
    {
        if (foreign.find("Folder") != std::string::npos)
        {
            ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
            f.writePreset(juce::File(juce::String(factoryPath) + "/Inside.tmp"), "Kits");
            ASSERT_EQ(rename((factoryPath + "/Inside.tmp").c_str(), (foreign + "/Inside.patch").c_str()), 0);
        }
        else
        {
            const std::string text = R"({"general_program_information": {"category": "Kits"}})";
            FILE* out = fopen(foreign.c_str(), "w");
            ASSERT_NE(out, nullptr);
            fwrite(text.data(), 1, text.size(), out);
            fclose(out);
        }
    }

    LogCapture log;
    auto& library = f.freshLibrary();
    ASSERT_TRUE(endsWithin(hangBound, [&library] { library.buildOnce(); }));
    EXPECT_EQ(listing(library), (std::vector<std::string>{"Factory/Kits/Good by ", "Factory/Kits/Linked by ",
                                                          "Factory/Kits/Target by ", "User/"}));
    for (const auto& file : refused)
        EXPECT_EQ(log.count(file.getFullPathName() + " was not read: "), 1) << file.getFileName();
    for (const auto& file : leadingOut)
        EXPECT_EQ(
            log.count(file.getFullPathName() + " was not read: a link that leads out of the preset folders."),
            1)
            << file.getFileName();
    EXPECT_EQ(log.count("its name is not UTF-8"), 2);
    // The cycle's other link, whose name is no preset's, may have been meant as a folder.
    const auto cycleOther =
        f.factory((juce::String(static_cast<int>(Hostile::linkCycle)) + ".patch.other").toRawUTF8());
    EXPECT_EQ(log.count(cycleOther.getFullPathName() + " was not read: a link that leads round in a cycle."),
              1);
    EXPECT_EQ(log.take().size(), static_cast<int>(refused.size() + leadingOut.size()) + 3)
        << "one line each, nothing else";

    // Loading one of them fails at once as an unreadable file, or as none, and says so once.
    for (const auto& file : refused)
    {
        std::string message;
        ASSERT_TRUE(endsWithin(hangBound,
                               [&] { message = thrown([&] { ProgramLibrary::readFileFromDisc(file); }); }));
        const auto path = file.getFullPathName().toStdString();
        EXPECT_EQ(message, file.existsAsFile() ? "Could not read file " + path + "."
                                               : "File " + path + " does not exist on disc.");
        EXPECT_EQ(log.take().size(), 1) << path;
    }
}

// Files saved with a byte-order mark and CR LF line ends, as some editors save them, were read as
// no JSON at all, without a word: the presets were missing, the favourites and program changes
// gone.
TEST(PresetLibrary, FilesWithAByteOrderMarkAndCrLfLineEndsAreRead)
{
    ProductFixture f;
    const auto marked = [&f](const juce::File& file, const juce::String& text)
    {
        const auto bytes = markedWithCrLf(text);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    };
    marked(f.factory("Bright.patch"),
           "{\n  \"general_program_information\": {\"category\": \"Kits\", \"author\": "
           "\"Ann\"},\n  \"dsp_settings\": []\n}\n");
    marked(f.settings("Favourites.json"), "{\n  \"Factory\": [\"Bright\"]\n}\n");
    marked(f.settings("ProgramChange.json"),
           "[\n  {\"bank\": \"Factory\", \"name\": \"Bright\", \"midi_note\": 3}\n]\n");
    LogCapture log;
    auto& library = f.freshLibrary();
    library.buildOnce();
    EXPECT_EQ(listing(library), (std::vector<std::string>{"Factory/Kits/Bright * by Ann", "User/"}));
    ASSERT_NE(library.getProgramForProgramChange(3), nullptr);
    EXPECT_EQ(library.getProgramForProgramChange(3)->name, "Bright");
    EXPECT_TRUE(log.take().isEmpty());
}

// A socket, a link to nothing, a link to itself, a link cycle or a folder where the favourites
// or the program-change file belongs, and a file there that is no JSON, were passed over without
// a word; each is said in one line, and counts as no file.
TEST(PresetLibrary, SettingsFilesThatCannotBeReadAreSaidInOneLineEach)
{
    std::vector<std::pair<const char*, std::function<bool(const juce::File&)>>> kinds;
    for (const auto& hostile : everyHostileKind())
        if (hostile.asJson())
            kinds.emplace_back(hostile.what, [kind = hostile.kind](const juce::File& file)
                               { return makeHostile(kind, file); });
    kinds.emplace_back("no JSON",
                       [](const juce::File& file) { return file.replaceWithText("{\"User\": [\"Bri"); });
    for (const auto& [what, make] : kinds)
    {
        SCOPED_TRACE(what);
        ProductFixture f;
        f.writePreset(f.factory("Bright.patch"), "Kits");
        f.locations().settingsDir.createDirectory();
        const auto favourites = f.settings("Favourites.json");
        const auto programChanges = f.settings("ProgramChange.json");
        ASSERT_TRUE(make(favourites));
        ASSERT_TRUE(make(programChanges));
        LogCapture log;
        auto& library = f.freshLibrary();
        ASSERT_TRUE(endsWithin(hangBound, [&library] { library.buildOnce(); }));
        EXPECT_EQ(listing(library), (std::vector<std::string>{"Factory/Kits/Bright by ", "User/"}));
        EXPECT_EQ(library.getProgramForProgramChange(3), nullptr);
        EXPECT_EQ(log.count(favourites.getFullPathName() + " was not read: "), 1);
        EXPECT_EQ(log.count(programChanges.getFullPathName() + " was not read: "), 1);
        EXPECT_EQ(log.take().size(), 2) << "nothing else";
    }
}

// A tree of presets far larger or deeper than any library held up the processor's construction
// (a link to "/" had the whole disc walked). The walk stops at its bounds and says so once.
TEST(PresetLibrary, TheWalkOfAFolderIsBoundedInFilesAndDepth)
{
    ProductFixture f;
    const auto folder = f.locations().factoryPresetDir;
    ASSERT_TRUE(folder.createDirectory());
    const std::string preset = R"({"general_program_information": {"category": "Kits"}})";
    constexpr int presets = 20000;
    for (int i = 0; i < presets; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "/P%05d.patch", i);
        FILE* out = std::fopen((folder.getFullPathName().toStdString() + name).c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fwrite(preset.data(), 1, preset.size(), out);
        std::fclose(out);
    }
    // And in the user's folder, a preset far below the bound on depth, and one within it.
    auto deep = f.locations().userPresetDir;
    for (int level = 0; level < 200; ++level)
    {
        deep = deep.getChildFile("d");
        if (level == UserFile::deepestPresetFolder - 1)
            f.writePreset(deep.getChildFile("Within.patch"), "Deep");
    }
    f.writePreset(deep.getChildFile("Below.patch"), "Deep");

    LogCapture log;
    auto& library = f.freshLibrary();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(endsWithin(hangBound, [&library] { library.buildOnce(); }));
    const auto took = std::chrono::steady_clock::now() - started;
    const auto& factory = library.getPrograms().at("Factory").at("Kits");
    EXPECT_EQ(static_cast<int>(factory.size()), UserFile::mostPresetFiles);
    EXPECT_EQ(factory.begin()->first, "P00000") << "the first ones by name";
    EXPECT_EQ(factory.rbegin()->first, juce::String::formatted("P%05d", UserFile::mostPresetFiles - 1));
    EXPECT_EQ(listing(library).back(), "User/Deep/Within by ");
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 2) << lines.joinIntoString("\n");
    EXPECT_TRUE(lines.joinIntoString("\n").contains(
        juce::String::formatted("P%05d.patch was not read: the preset folders hold more than %d presets",
                                UserFile::mostPresetFiles, UserFile::mostPresetFiles)));
    EXPECT_TRUE(lines.joinIntoString("\n").contains("folders deep in the preset folders"));
    std::printf("[ walk ] %d presets listed of %d in %.2f s\n", UserFile::mostPresetFiles, presets,
                std::chrono::duration<double>(took).count());
}

namespace
{
// A sparse file of that size under a preset's name: its bytes are never all on disc.
void sparsePreset(const juce::File& file, std::int64_t size)
{
    ProductFixture::writePreset(file, "Kits");
    ASSERT_EQ(truncate(file.getFullPathName().toRawUTF8(), size), 0);
}
} // namespace

// The bank's budget of bytes counted a file's size before the size bound refused it: a 300 MiB
// file sorted first among the user's presets hid every one after it, an 8 GiB sparse one among
// the factory presets hid those and their favourite. A file refused before it is read costs the
// budget nothing; what is read counts, whatever becomes of it.
TEST(PresetLibrary, OnlyWhatIsReadCountsAgainstTheBanksBudget)
{
    ProductFixture f;
    sparsePreset(f.user("A-big.patch"), std::int64_t{300} << 20);
    f.writePreset(f.user("Mine.patch"), "User");
    sparsePreset(f.factory("A-big.patch"), std::int64_t{8} << 30);
    for (const char* name : {"B.patch", "C.patch", "D.patch", "E.patch"})
        f.writePreset(f.factory(name), "Kits");
    f.write(f.settings("Favourites.json"), R"({"Factory": ["C"]})");
    LogCapture log;
    auto& library = f.freshLibrary();
    library.buildOnce();
    EXPECT_EQ(listing(library),
              (std::vector<std::string>{"Factory/Kits/B by ", "Factory/Kits/C * by ", "Factory/Kits/D by ",
                                        "Factory/Kits/E by ", "User/User/Mine by "}));
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 2) << lines.joinIntoString("\n");
    for (const auto& big : {f.user("A-big.patch"), f.factory("A-big.patch")})
        EXPECT_TRUE(lines.contains("Tromlek: " + big.getFullPathName() + " was not read: larger than " +
                                   juce::String(UserFile::largestFile) + " bytes."))
            << lines.joinIntoString("\n");

    // Files that are read do count, presets or not: files of zeros at the size bound (read, then
    // refused) use the budget up, and the preset after them is left out with the budget's line.
    ProductFixture g;
    const int zeros = static_cast<int>(UserFile::mostPresetBytes / UserFile::largestFile) + 1;
    for (int i = 0; i < zeros; ++i)
    {
        const auto file = g.user(juce::String::formatted("Z%03d.patch", i).toRawUTF8());
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.create().wasOk());
        ASSERT_EQ(truncate(file.getFullPathName().toRawUTF8(), UserFile::largestFile), 0);
    }
    g.writePreset(g.user("Zz.patch"), "User");
    auto& spent = g.freshLibrary();
    spent.buildOnce();
    EXPECT_EQ(listing(spent), (std::vector<std::string>{"Factory/", "User/"}));
    EXPECT_EQ(log.count(" bytes, so it and those after it are left out."), 1);
}

// A favourites or program-change file of another shape counted as empty, or lost its misshapen
// entries, without a word. Each is said in one line; what is of the shape is still used.
TEST(PresetLibrary, PreferenceFilesOfAnotherShapeAreSaidInOneLine)
{
    struct Case
    {
        const char* fileName;
        const char* text;
        const char* line; // after "Tromlek: PATH was not read: "
        bool favourite;   // Factory/Kits/Bright is marked
        bool mapped;      // program 3 loads Bright
    };
    const Case cases[] = {
        {"Favourites.json", R"(["Bright"])",
         "it is not an object of banks, each with a list of preset names; no preset is marked as a "
         "favourite.",
         false, false},
        {"Favourites.json", R"({"Factory": ["Bright", 7, null], "User": "Bright"})",
         "\"User\" is not a list of preset names and 2 entries of its lists are not preset names; those "
         "are passed over.",
         true, false},
        {"ProgramChange.json", R"({"bank": "Factory", "name": "Bright", "midi_note": 3})",
         "it is not a list of program changes; no program change loads a preset.", false, false},
        {"ProgramChange.json",
         R"([{"bank": "Factory", "name": "Bright", "midi_note": 3}, {"bank": "Factory", "name": "Bright",
             "midi_note": "4"}, {"bank": 1, "name": "Bright", "midi_note": 5}, "junk"])",
         "3 of its 4 entries are not an object of a \"bank\" and a \"name\" text and a \"midi_note\" "
         "from 0 to 127; those are passed over.",
         false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ProductFixture f;
        f.writePreset(f.factory("Bright.patch"), "Kits");
        const auto file = f.settings(c.fileName);
        f.write(file, c.text);
        LogCapture log;
        auto& library = f.freshLibrary();
        library.buildOnce();
        EXPECT_EQ(library.find("Factory", "Kits", "Bright")->favourite, c.favourite);
        EXPECT_EQ(library.getProgramForProgramChange(3) != nullptr, c.mapped);
        for (const int other : {4, 5})
            EXPECT_EQ(library.getProgramForProgramChange(other), nullptr);
        EXPECT_EQ(log.take().joinIntoString("\n"),
                  "Tromlek: " + file.getFullPathName() + " was not read: " + c.line);
    }
}

// A bank folder that is a link cycle, and a link cycle among the folders of a bank, were passed
// over without a word.
TEST(PresetLibrary, ALinkCycleAmongThePresetFoldersIsSaidInOneLine)
{
    ProductFixture f;
    const auto user = f.locations().userPresetDir;
    ASSERT_TRUE(user.getParentDirectory().createDirectory());
    const auto userOther = user.getSiblingFile("Presets.other");
    ASSERT_EQ(symlink(userOther.getFullPathName().toRawUTF8(), user.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(symlink(user.getFullPathName().toRawUTF8(), userOther.getFullPathName().toRawUTF8()), 0);
    f.writePreset(f.factory("Bright.patch"), "Kits");
    ASSERT_TRUE(makeHostile(Hostile::selfLink, f.factory("Drums")));
    LogCapture log;
    auto& library = f.freshLibrary();
    library.buildOnce();
    EXPECT_EQ(listing(library), (std::vector<std::string>{"Factory/Kits/Bright by ", "User/"}));
    EXPECT_EQ(log.take().joinIntoString("\n"),
              "Tromlek: " + f.factory("Drums").getFullPathName() +
                  " was not read: a link that leads round in a cycle.\nTromlek: " + user.getFullPathName() +
                  " was not read: a link that leads round in a cycle; the bank User is empty.");
}
