#include "ProgramLibrary.h"

#include "SessionState.h"
#include "UserFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace
{
constexpr const char* productFolder = "ZAVU/PV-TOLLIS";

juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

// XDG ignores relative values; JUCE's File asserts on them.
juce::File absoluteOr(const juce::String& path, const juce::File& fallback)
{
    return juce::File::isAbsolutePath(path) ? juce::File(path) : fallback;
}

// The path with links and dot segments resolved, so that two names of one folder compare equal.
juce::String canonicalPath(const juce::File& file)
{
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(file.getFullPathName().toStdString(), error);
    return error ? file.getFullPathName() : juce::String(path.string());
}

// Whether the file lies in the folder or below; the separator keeps "Presets2" out of "Presets".
bool liesIn(const juce::String& canonicalFile, const juce::String& canonicalFolder)
{
    const auto folder = canonicalFolder.endsWithChar('/') ? canonicalFolder : canonicalFolder + "/";
    return canonicalFile.startsWith(folder);
}

std::runtime_error failure(const juce::String& text)
{
    return std::runtime_error(text.toStdString());
}

// Says why the file was not read, in its one line, and throws the text the user is shown.
[[noreturn]] void refuse(const juce::File& file, const juce::String& reason, const juce::String& text)
{
    UserFile::reportRefusal(file, reason);
    throw failure(text);
}

bool hasProgramExtension(const std::string& name)
{
    const std::string extension = ProgramLibrary::programFileExtension;
    return name.size() >= extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

juce::File fileOf(const std::filesystem::path& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

// The walk of one bank's folder for its preset files: links are followed while they lead to
// somewhere in the preset folders (each folder once, so that a link to a folder above ends no
// walk in a cycle), never out of them, where a link to "/" would have the whole disc walked and a
// stray preset anywhere listed. The walk is bounded (UserFile's preset-folder bounds), as it runs
// while a processor is constructed; it stops at a bound with one line.
class PresetWalk
{
public:
    explicit PresetWalk(std::vector<juce::String> canonicalRoots) : roots(std::move(canonicalRoots)) {}

    juce::Array<juce::File> walk(const juce::File& folder)
    {
        visit(folder.getFullPathName().toStdString(), 0);
        return files;
    }

private:
    bool insideRoots(const juce::String& canonical) const
    {
        return std::any_of(roots.begin(), roots.end(),
                           [&canonical](const juce::String& root)
                           { return canonical == root || liesIn(canonical, root); });
    }

    void stop(const std::filesystem::path& path, const juce::String& reason)
    {
        stopped = true;
        UserFile::reportRefusal(fileOf(path), reason + ", so it and what follows it are left out");
    }

    void visit(const std::filesystem::path& folder, int depth)
    {
        struct stat status = {};
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            !seen.emplace(status.st_dev, status.st_ino).second)
            return;
        // Looked at in name order, so that a walk cut short at a bound leaves out the same files
        // each time.
        std::vector<std::filesystem::path> entries;
        std::error_code error;
        std::filesystem::directory_iterator listing(
            folder, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error))
        {
            if (++names > UserFile::mostPresetFolderEntries)
            {
                stop(listing->path(), "the preset folders hold more than " +
                                          juce::String(UserFile::mostPresetFolderEntries) + " names");
                return;
            }
            entries.push_back(listing->path());
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& path : entries)
        {
            if (stopped)
                return;
            look(path, depth);
        }
    }

    void look(const std::filesystem::path& path, int depth)
    {
        const auto name = path.filename().string();
        const bool named = hasProgramExtension(name);
        struct stat link = {}, status = {};
        if (::lstat(path.c_str(), &link) != 0)
            return;
        const bool followed = ::stat(path.c_str(), &status) == 0;
        const bool cycle = !followed && errno == ELOOP;
        const bool isFolder = followed && S_ISDIR(status.st_mode);
        if (cycle && !named)
        {
            // It may have been meant as a folder of presets; a preset's name is said when read.
            UserFile::reportRefusal(fileOf(path), "a link that leads round in a cycle");
            return;
        }
        if (!isFolder && !named)
            return; // not ours
        // Names come as the folder holds them: one that is not UTF-8 has no juce::File that names
        // it (JUCE would read its bytes as other characters and could never open it again).
        if (!UserFile::isUtf8(name.data(), name.size()))
        {
            juce::Logger::writeToLog("Tromlek: a preset " + juce::String(isFolder ? "folder" : "file") +
                                     " in " + juce::String::fromUTF8(path.parent_path().c_str()) +
                                     " was left out: its name is not UTF-8.");
            return;
        }
        if (S_ISLNK(link.st_mode) && followed)
        {
            std::error_code error;
            const auto target = std::filesystem::canonical(path, error);
            if (error || !insideRoots(juce::String::fromUTF8(target.c_str())))
            {
                UserFile::reportRefusal(fileOf(path), "a link that leads out of the preset folders");
                return;
            }
        }
        if (named && (!followed || !S_ISDIR(status.st_mode)))
        {
            if (static_cast<int>(files.size()) == UserFile::mostPresetFiles)
            {
                stop(path, "the preset folders hold more than " + juce::String(UserFile::mostPresetFiles) +
                               " presets");
                return;
            }
            // Kept whatever it is: reading refuses what is not a regular file, with a line.
            files.add(fileOf(path));
            return;
        }
        if (named)
        {
            // A folder under a preset's name is no preset, and its contents are no presets either.
            UserFile::reportRefusal(fileOf(path), "a folder");
            return;
        }
        if (depth == UserFile::deepestPresetFolder)
        {
            if (!reportedDepth)
                UserFile::reportRefusal(fileOf(path),
                                        "it lies more than " + juce::String(UserFile::deepestPresetFolder) +
                                            " folders deep in the preset folders, as may others");
            reportedDepth = true;
            return;
        }
        visit(path, depth + 1);
    }

    const std::vector<juce::String> roots;
    std::set<std::pair<dev_t, ino_t>> seen;
    juce::Array<juce::File> files;
    int names = 0;
    bool stopped = false;
    bool reportedDepth = false;
};
} // namespace

ProgramLibrary::Locations ProgramLibrary::Locations::fromEnvironment()
{
    const auto home =
        absoluteOr(environment("HOME"), juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    const auto dataHome = absoluteOr(environment("XDG_DATA_HOME"), home.getChildFile(".local/share"));
    const auto configHome = absoluteOr(environment("XDG_CONFIG_HOME"), home.getChildFile(".config"));

    juce::StringArray dataDirs;
    for (const auto& entry : juce::StringArray::fromTokens(environment("XDG_DATA_DIRS"), ":", ""))
        if (juce::File::isAbsolutePath(entry))
            dataDirs.add(entry);
    if (dataDirs.isEmpty())
        dataDirs = {"/usr/local/share", "/usr/share"};

    Locations locations;
    locations.settingsDir = configHome.getChildFile(productFolder).getChildFile("Settings");
    locations.userPresetDir = dataHome.getChildFile(productFolder).getChildFile("Presets");
    locations.factoryPresetDir = dataHome.getChildFile(productFolder).getChildFile("Factory");
    for (const auto& dir : dataDirs)
    {
        const auto presets = juce::File(dir).getChildFile(productFolder).getChildFile("Presets");
        if (presets.isDirectory())
        {
            locations.factoryPresetDir = presets;
            break;
        }
    }
    return locations;
}

ProgramLibrary::ProgramLibrary(Locations locations) : locations(std::move(locations)) {}

ProgramLibrary& ProgramLibrary::shared()
{
    static ProgramLibrary library(Locations::fromEnvironment());
    return library;
}

void ProgramLibrary::buildOnce()
{
    std::call_once(built,
                   [this]
                   {
                       const std::lock_guard<std::recursive_mutex> lock(tablesLock);
                       // The settings folder is where a user puts the favourites and program-change
                       // files; a folder that cannot be made just leaves both files missing.
                       locations.settingsDir.createDirectory();
                       // A factory folder that is the user's own folder holds the user's presets.
                       if (canonicalPath(locations.factoryPresetDir) !=
                           canonicalPath(locations.userPresetDir))
                           scanPresetFolder(Owner::factory, locations.factoryPresetDir);
                       else
                           programs[factoryBankName];
                       scanPresetFolder(Owner::user, locations.userPresetDir);

                       const auto favourites =
                           readSettingsFile(favouritesFileName, &checkFavourites).value_or(juce::var());
                       for (auto& [bankName, bank] : programs)
                           for (auto& [categoryName, category] : bank)
                               for (auto& [name, program] : category)
                                   program.favourite = isInFavourites(favourites, bankName, name);
                       loadProgramChangeList();
                   });
}

Program* ProgramLibrary::find(const juce::String& bank, const juce::String& category,
                              const juce::String& name)
{
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    const auto b = programs.find(bank);
    if (b == programs.end())
        return nullptr;
    const auto c = b->second.find(category);
    if (c == b->second.end())
        return nullptr;
    const auto p = c->second.find(name);
    return p != c->second.end() ? &p->second : nullptr;
}

Program* ProgramLibrary::getProgramForProgramChange(int number)
{
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    const auto found = programChangeList.find(number);
    return found != programChangeList.end() ? found->second : nullptr;
}

Program* ProgramLibrary::findUserProgramForFile(const juce::File& file)
{
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    const auto bank = programs.find(userBankName);
    if (bank == programs.end())
        return nullptr;
    for (auto& [categoryName, category] : bank->second)
        for (auto& [name, program] : category)
            if (program.file == file)
                return &program;
    return nullptr;
}

Program ProgramLibrary::copyOf(const Program& program) const
{
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    return program;
}

Program& ProgramLibrary::addUserProgram(const juce::String& category, const juce::String& name,
                                        const juce::String& author, const juce::File& file)
{
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    auto& program = programs[userBankName][category][name];
    program.name = name;
    program.bank = userBankName;
    program.category = category;
    program.author = author;
    program.file = file;
    program.favourite = false;
    return program;
}

std::optional<ProgramLibrary::Standing> ProgramLibrary::standingOf(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat entry = {}, target = {};
    if (::lstat(path.c_str(), &entry) != 0 || ::stat(path.c_str(), &target) != 0)
        return std::nullopt;
    return Standing{S_ISLNK(entry.st_mode), {entry.st_dev, entry.st_ino}, {target.st_dev, target.st_ino}};
}

ProgramLibrary::Holding ProgramLibrary::holding(const juce::File& file, SavedFile::Identity* held) const
{
    std::optional<std::uint64_t> digest;
    std::optional<Standing> standing;
    {
        const std::lock_guard<std::recursive_mutex> lock(tablesLock);
        const auto found = presetContents.find(canonicalPath(file));
        if (found == presetContents.end())
            return Holding::notHeld;
        digest = found->second;
        if (const auto stood = presetStandings.find(file.getFullPathName()); stood != presetStandings.end())
            standing = stood->second;
    }
    // Looked at before the bytes are, so that a file swapped in between differs in one or the
    // other. A file put back with the same bytes loses nothing when it is saved over; a link put
    // where a file was, or a link that now leads elsewhere, would have the save write wherever it
    // leads, a factory preset of the same bytes say.
    const auto now = standingOf(file);
    if (!standing || !now || now->link != standing->link ||
        (now->link && (now->entry != standing->entry || now->file != standing->file)) ||
        UserFile::digestOf(file) != digest)
        return Holding::changed;
    if (held != nullptr)
        *held = now->file;
    return Holding::unchanged;
}

void ProgramLibrary::rememberContents(const juce::File& file, std::uint64_t digest)
{
    const auto standing = standingOf(file);
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    presetContents[canonicalPath(file)] = digest;
    if (standing)
        presetStandings[file.getFullPathName()] = *standing;
    else
        presetStandings.erase(file.getFullPathName());
}

juce::File ProgramLibrary::programFile(const juce::File& folder, const juce::String& name)
{
    // Joined as text rather than with getChildFile, which takes a name that begins with "~" for
    // the home folder ("~root" would be root's).
    const juce::File file(folder.getFullPathName() + juce::File::getSeparatorString() + name +
                          programFileExtension);
    return file.getParentDirectory() == folder ? file : juce::File();
}

juce::var ProgramLibrary::readFileFromDisc(const juce::File& file, std::uint64_t* digest)
{
    const auto path = file.getFullPathName();
    // Bounded, and never from a pipe or a device: the scan reads whatever the folders hold.
    juce::MemoryBlock bytes;
    if (!UserFile::read(file, UserFile::Format::json, bytes))
    {
        // read() said why, except for a name under which nothing stands.
        if (UserFile::lookAt(file) == UserFile::Standing::nothing)
            UserFile::reportRefusal(file, "it does not exist");
        throw failure(file.existsAsFile() ? "Could not read file " + path + "."
                                          : "File " + path + " does not exist on disc.");
    }
    juce::var document;
    const auto parsed =
        SessionState::parse(static_cast<const char*>(bytes.getData()), bytes.getSize(), document);
    if (parsed.failed())
        refuse(file, "it is not valid JSON (" + parsed.getErrorMessage() + ")",
               "Patch file " + path + " is invalid: " + parsed.getErrorMessage());
    if (digest != nullptr)
        *digest = UserFile::digest(static_cast<const char*>(bytes.getData()), bytes.getSize());
    return document;
}

juce::var ProgramLibrary::readPresetFromDisc(const juce::File& file, std::uint64_t* digest)
{
    auto document = readFileFromDisc(file, digest);
    if (!isPresetDocument(document))
        refuse(file, "it holds no preset",
               "Patch file " + file.getFullPathName() + " is invalid: it holds no preset.");
    return document;
}

bool ProgramLibrary::isPresetDocument(const juce::var& document)
{
    const auto& information = document.getProperty("general_program_information", {});
    return document.getDynamicObject() != nullptr && information.isObject() &&
           information.getDynamicObject() != nullptr;
}

Program ProgramLibrary::getProgramInfoFromFile(const juce::File& file, const juce::String& bank)
{
    return readProgramInfo(readPresetFromDisc(file), file, bank);
}

Program ProgramLibrary::readProgramInfo(const juce::var& document, const juce::File& file,
                                        const juce::String& bank)
{
    const auto& information = document.getProperty("general_program_information", {});
    if (!information.isObject() || information.getDynamicObject() == nullptr)
        throw failure("Patch file " + file.getFullPathName() + " is invalid: it holds no preset.");
    Program program;
    program.name = file.getFileNameWithoutExtension();
    program.bank = bank;
    program.category = SessionState::readText(information, "category");
    program.author = SessionState::readText(information, "author");
    program.file = file;
    return program;
}

void ProgramLibrary::scanPresetFolder(Owner owner, const juce::File& folder)
{
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    const juce::String bankName = owner == Owner::factory ? factoryBankName : userBankName;
    auto& bank = programs[bankName];
    if (!folder.isDirectory())
    {
        // No folder is no presets; something else under the folder's name is said.
        struct stat status = {};
        const auto path = folder.getFullPathName().toRawUTF8();
        if (::lstat(path, &status) == 0)
        {
            const bool followed = ::stat(path, &status) == 0;
            const bool cycle = !followed && errno == ELOOP;
            UserFile::reportRefusal(folder,
                                    followed ? juce::String("not a folder")
                                    : cycle  ? juce::String("a link that leads round in a cycle")
                                             : juce::String("a link to nothing"),
                                    "the bank " + bankName + " is empty");
        }
        return;
    }

    // A preset belongs to the bank of the folder the scan found it in; when the other bank's
    // folder lies inside this one, its files are that bank's.
    const auto here = canonicalPath(folder);
    const auto other =
        canonicalPath(owner == Owner::factory ? locations.userPresetDir : locations.factoryPresetDir);
    const bool otherInside = liesIn(other, here);

    auto files =
        PresetWalk({canonicalPath(locations.factoryPresetDir), canonicalPath(locations.userPresetDir)})
            .walk(folder);
    // A fixed order, so that of two files with one category and name the same one wins each time.
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFullPathName() < b.getFullPathName(); });
    std::int64_t bytesRead = 0;
    for (const auto& file : files)
    {
        if (otherInside && liesIn(canonicalPath(file), other))
            continue;
        // Only what is read counts: a file refused for its size (a sparse file of gigabytes) or
        // its kind is never read, and must not crowd the presets after it out of the bank.
        struct stat status = {};
        if (::stat(file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_size <= UserFile::largestFile)
        {
            bytesRead += status.st_size;
            if (bytesRead > UserFile::mostPresetBytes)
            {
                UserFile::reportRefusal(file, "the presets hold more than " +
                                                  juce::String(UserFile::mostPresetBytes) +
                                                  " bytes, so it and those after it are left out");
                break;
            }
        }
        try
        {
            std::uint64_t digest = 0;
            auto program = readProgramInfo(readPresetFromDisc(file, &digest), file, bankName);
            bank[program.category][program.name] = std::move(program);
            rememberContents(file, digest);
        }
        catch (const std::runtime_error&)
        {
            // Left out, with its line: a library lists what it can read.
        }
    }
}

std::optional<juce::var> ProgramLibrary::readSettingsFile(const char* fileName,
                                                          Misshapen (*checked)(const juce::var&)) const
{
    const auto file = locations.settingsDir.getChildFile(fileName);
    // A missing file is simply not there; anything else under the name is read or refused with
    // its line.
    if (UserFile::lookAt(file) == UserFile::Standing::nothing)
        return std::nullopt;
    try
    {
        auto document = readFileFromDisc(file);
        if (checked != nullptr)
            if (const auto misshapen = checked(document); misshapen.why.isNotEmpty())
                UserFile::reportRefusal(file, misshapen.why, misshapen.consequence);
        return document;
    }
    catch (const std::runtime_error&)
    {
        return std::nullopt;
    }
}

bool ProgramLibrary::isInFavouritesFile(const juce::String& bank, const juce::String&,
                                        const juce::String& name) const
{
    return isInFavourites(readSettingsFile(favouritesFileName).value_or(juce::var()), bank, name);
}

bool ProgramLibrary::isInFavourites(const juce::var& favourites, const juce::String& bank,
                                    const juce::String& name)
{
    const auto* object = favourites.getDynamicObject();
    if (object == nullptr || bank.isEmpty())
        return false;
    const auto* names = object->getProperty(bank).getArray();
    if (names == nullptr)
        return false;
    return std::any_of(names->begin(), names->end(),
                       [&](const juce::var& entry) { return entry.isString() && entry.toString() == name; });
}

ProgramLibrary::Misshapen ProgramLibrary::checkFavourites(const juce::var& favourites)
{
    auto* object = favourites.getDynamicObject();
    if (object == nullptr || !favourites.isObject())
        return {"it is not an object of banks, each with a list of preset names",
                "no preset is marked as a favourite"};
    juce::StringArray notLists;
    int notNames = 0;
    for (const auto& property : object->getProperties())
    {
        if (const auto* list = property.value.getArray())
            notNames += static_cast<int>(std::count_if(
                list->begin(), list->end(), [](const juce::var& entry) { return !entry.isString(); }));
        else
            notLists.add("\"" + property.name.toString() + "\"");
    }
    juce::StringArray why;
    if (!notLists.isEmpty())
        why.add(notLists.joinIntoString(", ") + (notLists.size() == 1 ? " is not a list" : " are not lists") +
                " of preset names");
    if (notNames > 0)
        why.add(juce::String(notNames) + (notNames == 1 ? " entry of its lists is not a preset name"
                                                        : " entries of its lists are not preset names"));
    if (why.isEmpty())
        return {};
    return {why.joinIntoString(" and "), "those are passed over"};
}

namespace
{
// An element of the program-change list as it must be, or none.
std::optional<ProgramLibrary::ProgramChangeEntry> readProgramChange(const juce::var& element)
{
    if (!element.isObject() || element.getDynamicObject() == nullptr)
        return std::nullopt;
    const auto& bank = element.getProperty("bank", {});
    const auto& name = element.getProperty("name", {});
    ProgramLibrary::ProgramChangeEntry entry;
    if (!bank.isString() || !name.isString() ||
        !SessionState::readInteger(element.getProperty("midi_note", {}), 0, 127, entry.number))
        return std::nullopt;
    entry.bank = bank.toString();
    entry.name = name.toString();
    return entry;
}
} // namespace

std::vector<ProgramLibrary::ProgramChangeEntry>
ProgramLibrary::readProgramChangeList(const juce::var& document)
{
    std::vector<ProgramChangeEntry> entries;
    if (const auto* elements = document.getArray())
        for (const auto& element : *elements)
            if (auto entry = readProgramChange(element))
                entries.push_back(std::move(*entry));
    return entries;
}

ProgramLibrary::Misshapen ProgramLibrary::checkProgramChangeList(const juce::var& document)
{
    const auto* elements = document.getArray();
    if (elements == nullptr)
        return {"it is not a list of program changes", "no program change loads a preset"};
    const auto wrong =
        std::count_if(elements->begin(), elements->end(),
                      [](const juce::var& element) { return !readProgramChange(element).has_value(); });
    if (wrong == 0)
        return {};
    return {juce::String(static_cast<int>(wrong)) + " of its " + juce::String(elements->size()) +
                " entries " + (wrong == 1 ? "is" : "are") +
                " not an object of a \"bank\" and a \"name\" text and a \"midi_note\" from 0 to 127",
            "those are passed over"};
}

void ProgramLibrary::loadProgramChangeList()
{
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    programChangeList.clear();
    const auto document =
        readSettingsFile(programChangeListFileName, &checkProgramChangeList).value_or(juce::var());
    for (const auto& entry : readProgramChangeList(document))
    {
        const auto bank = programs.find(entry.bank);
        if (bank == programs.end())
            continue;
        // A name in several categories maps to the one in the last category.
        for (auto& [categoryName, category] : bank->second)
        {
            const auto program = category.find(entry.name);
            if (program != category.end())
                programChangeList[entry.number] = &program->second;
        }
    }
}
