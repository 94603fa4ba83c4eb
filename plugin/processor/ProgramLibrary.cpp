#include "ProgramLibrary.h"

#include "SessionState.h"
#include "UserFile.h"

#include <algorithm>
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

bool hasProgramExtension(const std::string& name)
{
    const std::string extension = ProgramLibrary::programFileExtension;
    return name.size() >= extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

// Every "*.patch" in the folder and below, links followed (each folder once, so a link to a
// folder above ends no walk in a cycle). Names come as the folder holds them: one that is not
// UTF-8 has no juce::File that names it (JUCE would read its bytes as other characters and
// could never open it again), so it is left out, with a line saying so.
void collectProgramFiles(const std::filesystem::path& folder, std::set<std::pair<dev_t, ino_t>>& seen,
                         juce::Array<juce::File>& files)
{
    struct stat status = {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        !seen.emplace(status.st_dev, status.st_ino).second)
        return;
    std::error_code error;
    std::filesystem::directory_iterator entries(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
    {
        const auto& path = entries->path();
        const auto name = path.filename().string();
        std::error_code kindError;
        const bool isFolder = std::filesystem::is_directory(path, kindError); // through links
        if (!isFolder && !hasProgramExtension(name))
            continue;
        if (!UserFile::isUtf8(name.data(), name.size()))
        {
            juce::Logger::writeToLog("Tromlek: a preset " + juce::String(isFolder ? "folder" : "file") +
                                     " in " + juce::String::fromUTF8(folder.c_str()) +
                                     " was left out: its name is not UTF-8.");
            continue;
        }
        if (isFolder)
            collectProgramFiles(path, seen, files);
        else
            // Kept whatever it is: reading refuses what is not a regular file, with a line.
            files.add(juce::File(juce::String::fromUTF8(path.c_str())));
    }
}

juce::Array<juce::File> findProgramFiles(const juce::File& folder)
{
    std::set<std::pair<dev_t, ino_t>> seen;
    juce::Array<juce::File> files;
    collectProgramFiles(folder.getFullPathName().toStdString(), seen, files);
    return files;
}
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

                       const auto favourites = readSettingsFile(favouritesFileName);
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

juce::File ProgramLibrary::programFile(const juce::File& folder, const juce::String& name)
{
    // Joined as text rather than with getChildFile, which takes a name that begins with "~" for
    // the home folder ("~root" would be root's).
    const juce::File file(folder.getFullPathName() + juce::File::getSeparatorString() + name +
                          programFileExtension);
    return file.getParentDirectory() == folder ? file : juce::File();
}

juce::var ProgramLibrary::readFileFromDisc(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (!file.existsAsFile())
        throw failure("File " + path + " does not exist on disc.");
    // Bounded, and never from a pipe or a device: the scan reads whatever the folders hold.
    juce::MemoryBlock bytes;
    if (!UserFile::read(file, UserFile::Format::json, bytes))
        throw failure("Could not read file " + path + ".");
    juce::var document;
    const auto parsed =
        SessionState::parse(static_cast<const char*>(bytes.getData()), bytes.getSize(), document);
    if (parsed.failed())
        throw failure("Patch file " + path + " is invalid: " + parsed.getErrorMessage());
    return document;
}

Program ProgramLibrary::getProgramInfoFromFile(const juce::File& file, const juce::String& bank)
{
    return readProgramInfo(readFileFromDisc(file), file, bank);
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
        return;

    // A preset belongs to the bank of the folder the scan found it in; when the other bank's
    // folder lies inside this one, its files are that bank's.
    const auto here = canonicalPath(folder);
    const auto other =
        canonicalPath(owner == Owner::factory ? locations.userPresetDir : locations.factoryPresetDir);
    const bool otherInside = liesIn(other, here);

    auto files = findProgramFiles(folder);
    // A fixed order, so that of two files with one category and name the same one wins each time.
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFullPathName() < b.getFullPathName(); });
    for (const auto& file : files)
    {
        if (otherInside && liesIn(canonicalPath(file), other))
            continue;
        try
        {
            auto program = getProgramInfoFromFile(file, bankName);
            bank[program.category][program.name] = std::move(program);
        }
        catch (const std::runtime_error&)
        {
            // Left out: a library lists what it can read.
        }
    }
}

juce::var ProgramLibrary::readSettingsFile(const char* fileName) const
{
    const auto file = locations.settingsDir.getChildFile(fileName);
    if (!file.existsAsFile())
        return {};
    try
    {
        return readFileFromDisc(file);
    }
    catch (const std::runtime_error&)
    {
        return {};
    }
}

bool ProgramLibrary::isInFavouritesFile(const juce::String& bank, const juce::String&,
                                        const juce::String& name) const
{
    return isInFavourites(readSettingsFile(favouritesFileName), bank, name);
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

std::vector<ProgramLibrary::ProgramChangeEntry>
ProgramLibrary::readProgramChangeList(const juce::var& document)
{
    std::vector<ProgramChangeEntry> entries;
    const auto* elements = document.getArray();
    if (elements == nullptr)
        return entries;
    for (const auto& element : *elements)
    {
        if (element.getDynamicObject() == nullptr)
            continue;
        ProgramChangeEntry entry;
        if (!SessionState::readInteger(element.getProperty("midi_note", {}), 0, 127, entry.number))
            continue;
        entry.bank = SessionState::readText(element, "bank");
        entry.name = SessionState::readText(element, "name");
        entries.push_back(std::move(entry));
    }
    return entries;
}

void ProgramLibrary::loadProgramChangeList()
{
    const std::lock_guard<std::recursive_mutex> lock(tablesLock);
    programChangeList.clear();
    for (const auto& entry : readProgramChangeList(readSettingsFile(programChangeListFileName)))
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
