#include "ProgramManagerBase.h"

#include "CountedScope.h"
#include "PluginProcessorBase.h"
#include "SavedFile.h"
#include "SessionState.h"
#include "UICallbackMessage.h"
#include "UserFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include <limits.h>
#include <sys/stat.h>

namespace
{
// How often the notifier looks for an edited-flag change made away from the message thread.
constexpr int notifierIntervalMs = 50;

// A save refused for what stands under the preset's name: the text the user is shown, and why,
// for the log's line.
class SaveRefused final : public std::runtime_error
{
public:
    SaveRefused(const juce::String& text, const juce::String& why)
        : std::runtime_error(text.toStdString()), reason(why)
    {
    }
    const juce::String reason;
};

void logFailure(const std::runtime_error& error)
{
    const auto* refused = dynamic_cast<const SaveRefused*>(&error);
    juce::Logger::writeToLog(juce::String("Tromlek: ") + error.what() +
                             (refused != nullptr ? " (" + refused->reason + ")" : juce::String()));
}

std::runtime_error failure(const juce::String& text)
{
    return std::runtime_error(text.toStdString());
}

// The longest name a preset's file may have, in bytes: the system's bound on one file name, less
// the extension. JUCE's file-name rules count characters (128 at most), and 128 letters of two
// bytes each are a name the system refuses.
constexpr int longestNameBytes = NAME_MAX - 6;

bool hasControlCharacter(const juce::String& name)
{
    for (auto c = name.getCharPointer(); !c.isEmpty(); ++c)
        if (*c < 0x20 || (*c >= 0x7f && *c < 0xa0))
            return true;
    return false;
}

// What is wrong with a name that is no legal preset name, in the patch saver's words where it has
// them; empty for a legal one.
juce::String nameProblem(const juce::String& name)
{
    if (name.trim().isEmpty())
        return "Please select a name";
    // A newline, a tab or an escape would go into the file's name, where no listing shows it.
    if (hasControlCharacter(name))
        return "The preset name contains control characters";
    for (auto c = name.getCharPointer(); !c.isEmpty(); ++c)
        if (juce::File::createLegalFileName(juce::String::charToString(*c)).isEmpty())
            return "The preset name contains illegal characters";
    // The file-name rules cut a longer name short.
    if (juce::File::createLegalFileName(name) != name)
        return "The preset name is longer than 128 characters";
    if (static_cast<int>(name.getNumBytesAsUTF8()) > longestNameBytes)
        return "The preset name is longer than " + juce::String(longestNameBytes) + " bytes";
    return {};
}

// Which of the two preset folders the folder lies in, by the files the system knows (device and
// inode), not by the paths' text: a folder reached through a link, or a user folder that is a
// link to the factory folder, is the folder it is. Of two preset folders, one inside the other,
// the deeper one holds it; where both are one folder, the factory's.
enum class PresetFolder
{
    user,
    factory,
    neither
};

PresetFolder presetFolderOf(std::filesystem::path resolvedFolder, const ProgramLibrary::Locations& locations)
{
    const auto user = SavedFile::identityOf(locations.userPresetDir.getFullPathName().toStdString());
    const auto factory = SavedFile::identityOf(locations.factoryPresetDir.getFullPathName().toStdString());
    for (int depth = 0; depth < 4096; ++depth)
    {
        const auto here = SavedFile::identityOf(resolvedFolder.string());
        if (here && here == factory)
            return PresetFolder::factory;
        if (here && here == user)
            return PresetFolder::user;
        if (!resolvedFolder.has_relative_path())
            break;
        resolvedFolder = resolvedFolder.parent_path();
    }
    return PresetFolder::neither;
}
} // namespace

class ProgramManagerBase::EditedNotifier final : public juce::Timer
{
public:
    explicit EditedNotifier(ProgramManagerBase& manager) : manager(manager) {}
    ~EditedNotifier() override { stopTimer(); }
    void timerCallback() override
    {
        if (manager.editedChangePending.exchange(false))
            manager.deliverEditedChanged();
    }

private:
    ProgramManagerBase& manager;
};

ProgramManagerBase::ProgramManagerBase(PluginProcessorBase& processor)
    : ProgramManagerBase(processor, ProgramLibrary::shared())
{
}

ProgramManagerBase::ProgramManagerBase(PluginProcessorBase& processor, ProgramLibrary& library)
    : processor(processor), library(library), notifier(std::make_unique<EditedNotifier>(*this)),
      self(std::make_shared<ProgramManagerBase*>(this))
{
    if (const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        messageThread = messageManager->getCurrentMessageThread();
}

ProgramManagerBase::~ProgramManagerBase()
{
    notifier.reset();
}

void ProgramManagerBase::initialize()
{
    library.buildOnce();
}

void ProgramManagerBase::restoreInitPatch()
{
    processor.reinitializeAllParameters();
    makeCurrent(nullptr);
    handleProgramRestored();
    setProgramEdited(false);
}

void ProgramManagerBase::handleProgramRestored()
{
    forEachListener([](IProgramListener& listener) { listener.programRestored(); });
}

Program* ProgramManagerBase::getPrevOrNextProgram(bool next)
{
    const auto& programs = library.getPrograms();
    auto* const currentProgram = getCurrentProgram();
    std::vector<Program*> walk;
    for (const auto& [bankName, bank] : programs)
    {
        if (currentProgram != nullptr && bankName != currentProgram->bank)
            continue;
        for (const auto& [categoryName, category] : bank)
            for (const auto& [name, program] : category)
                walk.push_back(const_cast<Program*>(&program));
    }
    if (walk.empty())
        return nullptr;
    const auto at = std::find(walk.begin(), walk.end(), currentProgram);
    if (currentProgram == nullptr || at == walk.end())
        return next ? walk.front() : walk.back();
    if (next)
        return std::next(at) == walk.end() ? walk.front() : *std::next(at);
    return at == walk.begin() ? walk.back() : *std::prev(at);
}

ProgramManagerBase::CurrentProgram ProgramManagerBase::getCurrentProgramRecord() const
{
    const std::lock_guard<std::mutex> lock(currentLock);
    return current;
}

Program* ProgramManagerBase::getCurrentProgram() const
{
    const std::lock_guard<std::mutex> lock(currentLock);
    return current.program;
}

juce::String ProgramManagerBase::getUnknownProgramName() const
{
    const std::lock_guard<std::mutex> lock(currentLock);
    return current.unknownName;
}

void ProgramManagerBase::makeCurrent(Program* program, const juce::String& unknownName)
{
    // Copied before the lock: the copy takes the library's, and the strings' storage is given
    // back after it, so nothing waits on currentLock for either.
    CurrentProgram record{program, program != nullptr ? library.copyOf(*program) : Program{},
                          program != nullptr ? juce::String() : unknownName};
    {
        const std::lock_guard<std::mutex> lock(currentLock);
        std::swap(current, record);
    }
}

Program* ProgramManagerBase::setCurrentProgram(const juce::String& bank, const juce::String& category,
                                               const juce::String& name)
{
    auto* const program = library.find(bank, category, name);
    makeCurrent(program, name);
    return program;
}

void ProgramManagerBase::setProgramEdited(bool edited)
{
    if (programEdited.exchange(edited, std::memory_order_acq_rel) == edited)
        return;
    // Compared with the thread noted at construction: JUCE's own question takes a mutex, and a
    // parameter automated on the audio thread marks the preset edited.
    if (messageThread != nullptr && juce::Thread::getCurrentThreadId() == messageThread)
        postEditedChanged();
    else
        editedChangePending.store(true, std::memory_order_release);
}

void ProgramManagerBase::postEditedChanged()
{
    // One message at a time: it tells the flag as it is at delivery, so later changes before
    // then need no message of their own.
    if (editedMessagePosted.exchange(true))
        return;
    std::weak_ptr<ProgramManagerBase*> manager = self;
    UICallbackMessage::callOnMessageThread(
        [manager]
        {
            if (const auto alive = manager.lock())
            {
                (*alive)->editedMessagePosted.store(false);
                (*alive)->deliverEditedChanged();
            }
        });
}

void ProgramManagerBase::deliverEditedChanged()
{
    const bool edited = isProgramEdited();
    forEachListener([edited](IProgramListener& listener) { listener.programEditedChanged(edited); });
}

void ProgramManagerBase::loadProgram(Program* program)
{
    if (program == nullptr)
        return;
    std::uint64_t digest = 0;
    const auto document = ProgramLibrary::readPresetFromDisc(program->file, &digest);
    // What was loaded is what the library holds of the file from now on: saving over it loses
    // nothing the user has not seen.
    library.rememberContents(program->file, digest);
    auto* object = document.getDynamicObject();
    makeCurrent(program);
    processor.processStateInformation(object, false);
    setProgramEdited(false);
}

void ProgramManagerBase::writeProgramFile(const juce::File& file, const juce::String& category,
                                          const juce::String& author)
{
    forEachListener([](IProgramListener& listener) { listener.programWillBeSaved(); });
    const auto state = processor.collectStateInformation(false, true);
    if (auto* information = state->getProperty("general_program_information").getDynamicObject())
    {
        information->setProperty("category", requiresToStoreCategoryInPreset() ? category : juce::String());
        information->setProperty("author", author);
    }
    const auto text = juce::JSON::toString(juce::var(state.get()), false);

    const auto path = file.getFullPathName();
    const auto target = writeTarget(file);
    const bool existed = target.expected.has_value();
    const auto refused = [&path, existed](const juce::String& why) {
        return SaveRefused((existed ? "Could not overwrite file " : "Could not create file ") + path + ".",
                           why);
    };
    if (!existed)
        if (const auto made = target.file.getParentDirectory().createDirectory(); made.failed())
            throw refused(made.getErrorMessage());
    // Saved as SavedFile saves: a failed write (a full disc) leaves the old preset whole, and the
    // new bytes replace the file the library held, under its own name only (a preset that is a
    // second name of another file, a factory preset's say, is parted from it), never through a
    // link put in its place.
    const auto outcome = SavedFile::save(
        {target.file.getFullPathName().toStdString(), target.expected, SavedFile::OtherNames::parted},
        text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (!outcome.saved)
        throw refused(outcome.why);
    library.rememberContents(file, UserFile::digest(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    // The saved preset may be one a program change loads.
    prepareProgramChanges();
    forEachListener([](IProgramListener& listener) { listener.programSaved(); });
}

ProgramManagerBase::Target ProgramManagerBase::writeTarget(const juce::File& file) const
{
    const auto path = file.getFullPathName();
    const auto refuse = [&path](const juce::String& why)
    { return SaveRefused("Could not overwrite file " + path + ".", why); };
    struct stat link = {}, status = {};
    if (::lstat(path.toRawUTF8(), &link) != 0)
    {
        if (errno != ENOENT && errno != ENOTDIR)
            throw refuse(std::strerror(errno));
        // Nothing there (or no folder where one belongs, which creating the file reports). A new
        // preset is not made in the factory folder either, however its folder leads there (a
        // user folder that is a link to the factory's).
        auto folder = file.getParentDirectory();
        while (!folder.isDirectory() && folder.getParentDirectory() != folder)
            folder = folder.getParentDirectory();
        std::error_code folderError;
        const auto resolvedFolder =
            std::filesystem::canonical(folder.getFullPathName().toStdString(), folderError);
        if (!folderError && presetFolderOf(resolvedFolder, library.getLocations()) == PresetFolder::factory)
            throw SaveRefused("Could not create file " + path + ".",
                              "its folder leads into the factory presets");
        return {file, std::nullopt};
    }
    // A file is written over only when it is a preset the library holds, as the library read it:
    // a note saved under a preset's name, a file the scan refused, or whatever was put in place of
    // a preset since (a link to another preset too), stays as it is.
    SavedFile::Identity held;
    const auto mustBeHeld = [this, &file, &refuse, &held]
    {
        switch (library.holding(file, &held))
        {
        case ProgramLibrary::Holding::unchanged:
            return;
        case ProgramLibrary::Holding::notHeld:
            throw refuse("it is no preset of the library's");
        case ProgramLibrary::Holding::changed:
            throw refuse("it was changed or replaced since the library read it");
        }
    };
    const bool followed = ::stat(path.toRawUTF8(), &status) == 0;
    const bool cycle = !followed && errno == ELOOP;
    if (!followed || !S_ISREG(status.st_mode))
    {
        // A folder, a pipe or a device is no preset to replace, and a link to nothing would have
        // the save create whatever it names.
        throw refuse(cycle                     ? "a link that leads round in a cycle"
                     : !followed               ? "a link to nothing"
                     : S_ISDIR(status.st_mode) ? "a folder"
                                               : "not a regular file");
    }
    // A link among the user's presets to a preset among them is saved through, keeping the link;
    // one that leads out of the user's presets is not followed to write there. Nothing is written
    // into the factory folder, which a per-user install keeps writable by the user: whatever
    // leads there, the factory's presets stay as they came.
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path.toStdString(), error);
    if (error)
        throw refuse(std::strerror(error.value()));
    const auto folder = presetFolderOf(resolved.parent_path(), library.getLocations());
    if (folder == PresetFolder::factory)
        throw refuse(S_ISLNK(link.st_mode) ? "a link into the factory presets" : "a factory preset");
    if (folder == PresetFolder::neither)
        throw refuse(S_ISLNK(link.st_mode) ? "a link that leads out of the preset folders"
                                           : "it lies outside the user's presets");
    mustBeHeld();
    return {juce::File(juce::String::fromUTF8(resolved.c_str())), held};
}

void ProgramManagerBase::saveCurrentProgramToDisc(const juce::File& file)
{
    const auto record = getCurrentProgramRecord();
    writeProgramFile(file, record.saved.category, record.saved.author);
}

void ProgramManagerBase::saveCurrentProgram()
{
    if (!currentProgramCanBeOverwritten())
        return;
    try
    {
        saveCurrentProgramToDisc(getCurrentProgramRecord().saved.file);
    }
    catch (const std::runtime_error& error)
    {
        logFailure(error);
        throw;
    }
    setProgramEdited(false);
}

void ProgramManagerBase::saveUserProgram(const juce::String& category, const juce::String& name,
                                         const juce::String& author)
{
    try
    {
        // Said, not passed over: a caller that did not check the name first (the patch saver does)
        // would take the silence for a save.
        if (const auto problem = userProgramNameProblem(name); problem.isNotEmpty())
            throw SaveRefused(problem, "the preset \"" + name + "\" was not saved");
        // Every user preset lies directly in the user folder, whatever its category: a name that
        // another category already holds would overwrite that preset's file.
        const auto file = ProgramLibrary::programFile(library.getLocations().userPresetDir, name);
        if (file == juce::File())
            throw failure("Could not create file " + name + ProgramLibrary::programFileExtension + ".");
        if (const auto* other = library.findUserProgramForFile(file);
            other != nullptr && other->category != category)
            throw failure("A user preset named " + name + " already exists in the category " +
                          other->category + ".");
        writeProgramFile(file, category, author);
        makeCurrent(&library.addUserProgram(category, name, author, file));
    }
    catch (const std::runtime_error& error)
    {
        logFailure(error);
        throw;
    }
    setProgramEdited(false);
}

std::vector<ProgramManagerBase::FileStamp> ProgramManagerBase::stampProgramChanges() const
{
    std::vector<FileStamp> stamps;
    for (int number = 0; number < ProgramChangeTable::numPrograms; ++number)
    {
        FileStamp stamp;
        stamp.program = library.getProgramForProgramChange(number);
        struct stat status = {};
        if (stamp.program != nullptr &&
            ::stat(stamp.program->file.getFullPathName().toRawUTF8(), &status) == 0)
        {
            stamp.device = static_cast<std::int64_t>(status.st_dev);
            stamp.inode = static_cast<std::int64_t>(status.st_ino);
            stamp.size = static_cast<std::int64_t>(status.st_size);
            stamp.modified =
                static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        }
        stamps.push_back(stamp);
    }
    return stamps;
}

void ProgramManagerBase::prepareProgramChanges()
{
    // Stamped before reading: a file that changes while it is read is read again next time.
    auto stamps = stampProgramChanges();
    auto table = std::make_unique<ProgramChangeTable::Table>();
    // Several numbers may name one preset: its file is read once.
    std::map<Program*, const ProgramChangeTable::Entry*> read;
    for (int number = 0; number < ProgramChangeTable::numPrograms; ++number)
    {
        auto* program = library.getProgramForProgramChange(number);
        if (program == nullptr)
            continue;
        auto& entry = table->entries[static_cast<size_t>(number)];
        if (const auto found = read.find(program); found != read.end())
        {
            entry = *found->second;
            continue;
        }
        entry.program = program;
        try
        {
            const auto document = ProgramLibrary::readPresetFromDisc(program->file, &entry.digest);
            for (const auto& setting : processor.resolveSettings(SessionState::read(document)))
                entry.values.push_back({setting.parameter, setting.value});
            entry.readable = true;
        }
        catch (const std::runtime_error&)
        {
            // The reading said why in its line; the change applies nothing.
            entry.values.clear();
        }
        read.emplace(program, &entry);
    }
    programChanges.publish(std::move(table));
    programChangeStamps = std::move(stamps);
}

void ProgramManagerBase::refreshProgramChanges()
{
    if (stampProgramChanges() != programChangeStamps)
        prepareProgramChanges();
}

void ProgramManagerBase::beginStateRestore()
{
    // Marked before the changes under way are counted (both in one total order with
    // applyProgramChange's), so that a change either is seen under way and waited for, or sees
    // the restore and applies nothing. The audio thread never waits for this.
    restoring.fetch_add(1, std::memory_order_seq_cst);
    while (applyingProgramChange.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

void ProgramManagerBase::endStateRestore()
{
    restoring.fetch_sub(1, std::memory_order_seq_cst);
}

bool ProgramManagerBase::applyProgramChange(int programNumber)
{
    std::optional<CountedScope> underWay(std::in_place, applyingProgramChange);
    while (restoring.load(std::memory_order_seq_cst) != 0)
    {
        // Live the state wins and the change is dropped. Offline (a bounce) the audio thread may
        // wait, as it waits for the render lock: the change applies at its event once the state
        // is in, so that a bounce repeats whatever the message thread restores beside it.
        underWay.reset();
        if (!processor.isNonRealtime())
        {
            droppedByRestores.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        while (restoring.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
        underWay.emplace(applyingProgramChange);
    }
    const auto* table = programChanges.acquire();
    if (table == nullptr || programNumber < 0 || programNumber >= ProgramChangeTable::numPrograms)
        return false;
    const auto& entry = table->entries[static_cast<size_t>(programNumber)];
    if (entry.program == nullptr)
        return false;
    // As a preset loaded on the message thread: each value plays from here on and is reported to
    // the host later (setValueAndReportLater touches atomics only).
    for (const auto& value : entry.values)
        value.parameter->setValueAndReportLater(value.value);
    // The values marked the preset edited as they changed; it is as loaded. The listeners hear
    // of the flag with the take.
    if (entry.readable && programEdited.exchange(false, std::memory_order_acq_rel))
        editedChangePending.store(true, std::memory_order_release);
    programChanges.noteApplied(*table, programNumber);
    return true;
}

void ProgramManagerBase::takeAppliedProgramChange()
{
    const auto applied = programChanges.takeApplied();
    if (!applied)
        return;
    const int number = applied->number;
    forEachListener([number](IProgramListener& listener) { listener.programChangeTriggered(number); });
    const auto& entry = applied->entry;
    if (!entry.readable || entry.program == nullptr)
        return;
    // What was read is what the library holds of the file from now on, as for a load.
    library.rememberContents(entry.program->file, entry.digest);
    makeCurrent(entry.program);
    handleProgramRestored();
    if (editedChangePending.exchange(false, std::memory_order_acq_rel))
        deliverEditedChanged();
}

bool ProgramManagerBase::currentProgramCanBeOverwritten() const
{
    const auto record = getCurrentProgramRecord();
    return record.program != nullptr && record.saved.bank == userBankName;
}

bool ProgramManagerBase::userProgramNameLegal(const juce::String& name) const
{
    return userProgramNameProblem(name).isEmpty();
}

juce::String ProgramManagerBase::userProgramNameProblem(const juce::String& name) const
{
    return nameProblem(name);
}

bool ProgramManagerBase::userProgramNameAvailable(const juce::String& name, const juce::String&) const
{
    const auto wanted = name.toLowerCase().trim();
    const auto& programs = library.getPrograms();
    const auto bank = programs.find(userBankName);
    if (bank == programs.end())
        return true;
    for (const auto& [categoryName, category] : bank->second)
        for (const auto& [programName, program] : category)
            if (programName.toLowerCase().trim() == wanted)
                return false;
    return true;
}

void ProgramManagerBase::addProgramListener(IProgramListener* listener)
{
    if (listener == nullptr)
        return;
    listeners.push_back(listener);
    if (!notifier->isTimerRunning())
        notifier->startTimer(notifierIntervalMs);
}

void ProgramManagerBase::removeProgramListener(IProgramListener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    if (listeners.empty())
        notifier->stopTimer();
}
