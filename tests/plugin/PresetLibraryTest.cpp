// The preset library: its folders, the scan of both banks, favourites, the program-change list
// and the reading of preset files.
#include "HostileFiles.h"
#include "ProductFixture.h"

#include <gtest/gtest.h>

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
    const std::string s2 = root + "/system1:" + root + "/system2:" + root + "/system3";
    const Case cases[] = {
        {"explicit", "/d", s2.c_str(), "/c", "/c/ZAVU/PV-TOLLIS/Settings", "/d/ZAVU/PV-TOLLIS/Presets",
         root + "/system2/ZAVU/PV-TOLLIS/Presets"},
        {"relative values are unset", "rel/data", s2.c_str(), "./conf",
         home + "/.config/ZAVU/PV-TOLLIS/Settings", home + "/.local/share/ZAVU/PV-TOLLIS/Presets",
         root + "/system2/ZAVU/PV-TOLLIS/Presets"},
        {"no factory folder: the per-user one", nullptr, (root + "/system1").c_str(), nullptr,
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
    if (getuid() != 0) // root reads any file
    {
        const auto locked = f.factory("Locked.patch");
        f.writePreset(locked, "Kits");
        locked.setReadOnly(true);
        chmod(locked.getFullPathName().toRawUTF8(), 0);
        EXPECT_EQ(thrown([&] { ProgramLibrary::readFileFromDisc(locked); }),
                  "Could not read file " + locked.getFullPathName().toStdString() + ".");
        chmod(locked.getFullPathName().toRawUTF8(), 0600);
    }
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
    f.writePreset(f.folder / "elsewhere/Target.patch", "Kits");
    ASSERT_EQ(symlink((f.folder / "elsewhere/Target.patch").getFullPathName().toRawUTF8(),
                      f.factory("Linked.patch").getFullPathName().toRawUTF8()),
              0);
    // A folder link back up: each folder is walked once.
    ASSERT_TRUE(f.factory("Sub").createDirectory());
    ASSERT_EQ(symlink("..", f.factory("Sub/Loop").getFullPathName().toRawUTF8()), 0);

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
    ASSERT_TRUE(endsWithin(std::chrono::seconds(10), [&library] { library.buildOnce(); }));
    EXPECT_EQ(listing(library),
              (std::vector<std::string>{"Factory/Kits/Good by ", "Factory/Kits/Linked by ", "User/"}));
    for (const auto& file : refused)
        EXPECT_EQ(log.count(file.getFullPathName() + " was not read: "), 1) << file.getFileName();
    EXPECT_EQ(log.count("its name is not UTF-8"), 2);
    EXPECT_EQ(log.take().size(), static_cast<int>(refused.size()) + 2) << "one line each, nothing else";

    // Loading one of them fails at once as an unreadable file.
    for (const auto& file : refused)
    {
        std::string message;
        ASSERT_TRUE(endsWithin(std::chrono::seconds(5),
                               [&] { message = thrown([&] { ProgramLibrary::readFileFromDisc(file); }); }));
        EXPECT_EQ(message, "Could not read file " + file.getFullPathName().toStdString() + ".");
    }
}
