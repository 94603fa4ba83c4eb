#pragma once

#include "Program.h"
#include "SavedFile.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The preset library: every preset of the factory and the user folder by bank, category and name,
// with favourites and the MIDI program-change list. One library serves every plug-in instance of
// the process (shared()); it is built once, by the first preset manager, whichever thread that
// runs on. Entries are never removed, so pointers to them stay valid for the library's life.
//
// Folders, built from the XDG variables (relative values count as unset):
//   user presets     $XDG_DATA_HOME/ZAVU/PV-TOLLIS/Presets (default ~/.local/share)
//   factory presets  the first $XDG_DATA_DIRS entry (default /usr/local/share:/usr/share) that
//                    holds ZAVU/PV-TOLLIS/Presets, else $XDG_DATA_HOME/ZAVU/PV-TOLLIS/Factory (a
//                    per-user install)
//   settings         $XDG_CONFIG_HOME/ZAVU/PV-TOLLIS/Settings (default ~/.config), holding
//                    "Favourites.json" and "ProgramChange.json", which are read, never written
class ProgramLibrary
{
public:
    using Category = std::map<juce::String, Program>;
    using Bank = std::map<juce::String, Category>;
    using Programs = std::map<juce::String, Bank>;

    static constexpr const char* factoryBankName = "Factory";
    static constexpr const char* userBankName = "User";
    static constexpr const char* programFileExtension = ".patch";
    static constexpr const char* favouritesFileName = "Favourites.json";
    static constexpr const char* programChangeListFileName = "ProgramChange.json";

    struct Locations
    {
        juce::File settingsDir;
        juce::File userPresetDir;
        juce::File factoryPresetDir;

        // The folders of this user and system, from the environment as it is now.
        static Locations fromEnvironment();
    };

    enum class Owner
    {
        factory,
        user
    };

    explicit ProgramLibrary(Locations locations);
    ProgramLibrary(const ProgramLibrary&) = delete;
    ProgramLibrary& operator=(const ProgramLibrary&) = delete;

    // The process's library, with the folders the environment names when it is first asked for.
    static ProgramLibrary& shared();

    // Scans both folders, marks the favourites and reads the program-change list; runs once for
    // the library's life, however many threads ask at the same time (the others wait for it).
    void buildOnce();

    const Locations& getLocations() const noexcept { return locations; }
    // For walking on the message thread.
    const Programs& getPrograms() const noexcept { return programs; }
    Program* find(const juce::String& bank, const juce::String& category, const juce::String& name);
    // The preset a program number is mapped to, or null.
    Program* getProgramForProgramChange(int number);
    // The entry of the user bank that lists the file, or null.
    Program* findUserProgramForFile(const juce::File& file);
    // A copy of the entry, taken under the lock that a save overwriting it takes: for a thread
    // other than the message thread, where saves run.
    Program copyOf(const Program& program) const;
    // Creates or overwrites a user preset's entry.
    Program& addUserProgram(const juce::String& category, const juce::String& name,
                            const juce::String& author, const juce::File& file);

    // Whether the library holds the preset file as it is on disc now: a file it listed, loaded or
    // saved, unchanged since: the same bytes, and a file where there was a file, or the same link
    // to the same file where it was reached through a link. Only such a file may be written over; anything
    // else under a preset's name (a note, another program's file, a preset put in its place and
    // not loaded since, a link put where the preset was, even to another preset the library
    // holds) is the user's.
    enum class Holding
    {
        notHeld, // never listed, loaded or saved: refused at the scan, or put there since
        unchanged,
        changed // what stands there now is not what the library read or wrote
    };
    // `held`, when given and the file is held unchanged, receives the identity of the regular file
    // the name leads to, which a save must find there when it replaces it.
    Holding holding(const juce::File& file, SavedFile::Identity* held = nullptr) const;
    // Notes what the library read from, or wrote to, a preset file, and what stands under its name.
    void rememberContents(const juce::File& file, std::uint64_t digest);

    // The preset file of that name lying directly in the folder, for any name that is a legal
    // file name (one that begins with "~" too); none for a name that would lie elsewhere.
    static juce::File programFile(const juce::File& folder, const juce::String& name);

    // Reading preset and settings files (bounded, regular files only: see UserFile); these throw
    // std::runtime_error with the message a user sees: "File F does not exist on disc.", "Could
    // not read file F.", "Patch file F is invalid: WHY".
    // Each failure is also said in one line through the log ("Tromlek: F was not read: WHY.").
    // `digest`, when given, receives UserFile::digest of the bytes read.
    static juce::var readFileFromDisc(const juce::File& file, std::uint64_t* digest = nullptr);
    // The same for a preset, whose document must be an object with a
    // "general_program_information" object; throws "Patch file F is invalid: it holds no
    // preset." otherwise.
    static juce::var readPresetFromDisc(const juce::File& file, std::uint64_t* digest = nullptr);
    static bool isPresetDocument(const juce::var& document);
    // A preset's entry from its file (the bank is the caller's). A document without a
    // "general_program_information" object is no preset and throws like an invalid file.
    static Program getProgramInfoFromFile(const juce::File& file, const juce::String& bank);
    // The same from the file's parsed document.
    static Program readProgramInfo(const juce::var& document, const juce::File& file,
                                   const juce::String& bank);
    // Adds every "*.patch" below the folder to the owner's bank; unreadable files are left out,
    // and so is anything a link leads to outside the two preset folders. The walk is bounded by
    // UserFile's preset-folder bounds (a file refused before it is read costs none of them); each
    // file left out, a link that leads round in a cycle, a bank folder that is there but is no
    // folder, and a bound reached, is said in one line.
    void scanPresetFolder(Owner owner, const juce::File& folder);

    // Whether the favourites file (read anew) lists the preset under its bank.
    bool isInFavouritesFile(const juce::String& bank, const juce::String& category,
                            const juce::String& name) const;
    // The same over a parsed favourites document: an object of bank names, each an array of
    // preset names.
    static bool isInFavourites(const juce::var& favourites, const juce::String& bank,
                               const juce::String& name);
    // What in a parsed favourites document is not of that shape ("" when all of it is), and
    // what then becomes of it, for the file's one line.
    struct Misshapen
    {
        juce::String why;
        juce::String consequence;
    };
    static Misshapen checkFavourites(const juce::var& favourites);

    struct ProgramChangeEntry
    {
        juce::String bank;
        juce::String name;
        int number = 0;
    };
    // The entries of a parsed program-change document, an array of {"bank": text, "name": text,
    // "midi_note": 0 to 127}; elements of another shape are left out.
    static std::vector<ProgramChangeEntry> readProgramChangeList(const juce::var& document);
    // What in a parsed program-change document is not of that shape, as checkFavourites.
    static Misshapen checkProgramChangeList(const juce::var& document);
    // Rebuilds the program-change list from its file.
    void loadProgramChangeList();

private:
    // A settings file's document; none when it is missing, or refused (which its line says).
    // `checked`, when given, also says in one line what in the document is not of its shape.
    std::optional<juce::var> readSettingsFile(const char* fileName,
                                              Misshapen (*checked)(const juce::var&) = nullptr) const;

    const Locations locations;
    std::once_flag built;
    // Guards the tables against a preset saved by one instance while another starts.
    mutable std::recursive_mutex tablesLock;
    Programs programs;
    std::map<int, Program*> programChangeList;
    // UserFile::digest of what each preset file held when the library last read or wrote it, by
    // the file's path with links resolved (a link and the preset it leads to are one file).
    std::map<juce::String, std::uint64_t> presetContents;
    // What stood under each preset's name, by the name as listed, when the library last read or
    // wrote it: the name itself (a link or the file) and the file it leads to.
    struct Standing
    {
        bool link = false;
        SavedFile::Identity entry;
        SavedFile::Identity file;
    };
    static std::optional<Standing> standingOf(const juce::File& file);
    std::map<juce::String, Standing> presetStandings;
};
