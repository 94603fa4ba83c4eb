#include "ProgramManagerBase.h"

#include "PluginProcessorBase.h"
#include "SessionState.h"
#include "UICallbackMessage.h"
#include "UserFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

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
    currentProgram = nullptr;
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

Program* ProgramManagerBase::setCurrentProgram(const juce::String& bank, const juce::String& category,
                                               const juce::String& name)
{
    unknownProgramName.clear();
    currentProgram = library.find(bank, category, name);
    if (currentProgram == nullptr)
        unknownProgramName = name;
    return currentProgram;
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
    currentProgram = program;
    unknownProgramName.clear();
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
    const bool existed = target != file || target.exists();
    if (!existed && !target.getParentDirectory().createDirectory().wasOk())
        throw failure("Could not create file " + path + ".");
    // Written beside the preset and moved over it, so that a failed write leaves the old preset
    // whole rather than half-written; a move never writes through a link, as opening the name
    // would. The temporary file is named here, not by JUCE's TemporaryFile, which names it after
    // the preset through getChildFile: for a name beginning with "~" that would be a file in a
    // home folder.
    const juce::File temporary(target.getParentDirectory().getFullPathName() + "/.saving-" +
                               juce::Uuid().toString());
    bool written = false;
    {
        juce::FileOutputStream out(temporary);
        written = out.openedOk() && out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    if (!written || !temporary.replaceFileIn(target))
    {
        temporary.deleteFile();
        throw failure((existed ? "Could not overwrite file " : "Could not create file ") + path + ".");
    }
    library.rememberContents(file, UserFile::digest(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    // The saved preset may be one a program change loads.
    prepareProgramChanges();
    forEachListener([](IProgramListener& listener) { listener.programSaved(); });
}

juce::File ProgramManagerBase::writeTarget(const juce::File& file) const
{
    const auto path = file.getFullPathName();
    const auto refuse = [&path](const juce::String& why)
    { return SaveRefused("Could not overwrite file " + path + ".", why); };
    struct stat link = {}, status = {};
    if (::lstat(path.toRawUTF8(), &link) != 0)
    {
        // Nothing there (or no folder where one belongs, which creating the file reports).
        if (errno == ENOENT || errno == ENOTDIR)
            return file;
        throw refuse(std::strerror(errno));
    }
    // A file is written over only when it is a preset the library holds, as the library read it:
    // a note saved under a preset's name, a file the scan refused, or whatever was put in place of
    // a preset since, stays as it is.
    const auto mustBeHeld = [this, &file, &refuse]
    {
        switch (library.holding(file))
        {
        case ProgramLibrary::Holding::unchanged:
            return;
        case ProgramLibrary::Holding::notHeld:
            throw refuse("it is no preset of the library's");
        case ProgramLibrary::Holding::changed:
            throw refuse("it was changed or replaced since the library read it");
        }
    };
    if (S_ISREG(link.st_mode))
    {
        mustBeHeld();
        return file;
    }
    const bool followed = ::stat(path.toRawUTF8(), &status) == 0;
    const bool cycle = !followed && errno == ELOOP;
    if (!S_ISLNK(link.st_mode) || !followed || !S_ISREG(status.st_mode))
    {
        // A folder, a pipe or a device is no preset to replace, and a link to nothing would have
        // the save create whatever it names.
        throw refuse(cycle                     ? "a link that leads round in a cycle"
                     : !followed               ? "a link to nothing"
                     : S_ISDIR(status.st_mode) ? "a folder"
                                               : "not a regular file");
    }
    // A link among the presets to a preset among them is saved through, keeping the link; one
    // that leads out of the preset folders is not followed to write there.
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path.toStdString(), error);
    const auto& locations = library.getLocations();
    const auto inside = [&resolved](const juce::File& folder)
    {
        std::error_code folderError;
        const auto root =
            std::filesystem::weakly_canonical(folder.getFullPathName().toStdString(), folderError);
        const auto relative = resolved.lexically_relative(root);
        return !folderError && !relative.empty() && *relative.begin() != "..";
    };
    if (error || !(inside(locations.userPresetDir) || inside(locations.factoryPresetDir)))
        throw refuse("a link that leads out of the preset folders");
    mustBeHeld();
    return juce::File(juce::String::fromUTF8(resolved.c_str()));
}

void ProgramManagerBase::saveCurrentProgramToDisc(const juce::File& file)
{
    writeProgramFile(file, currentProgram != nullptr ? currentProgram->category : juce::String(),
                     currentProgram != nullptr ? currentProgram->author : juce::String());
}

void ProgramManagerBase::saveCurrentProgram()
{
    if (!currentProgramCanBeOverwritten())
        return;
    try
    {
        saveCurrentProgramToDisc(currentProgram->file);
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
    if (!userProgramNameLegal(name))
        return;
    try
    {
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
        currentProgram = &library.addUserProgram(category, name, author, file);
        unknownProgramName.clear();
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

bool ProgramManagerBase::applyProgramChange(int programNumber)
{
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
    currentProgram = entry.program;
    unknownProgramName.clear();
    handleProgramRestored();
    if (editedChangePending.exchange(false, std::memory_order_acq_rel))
        deliverEditedChanged();
}

bool ProgramManagerBase::currentProgramCanBeOverwritten() const
{
    return currentProgram != nullptr && currentProgram->bank == userBankName;
}

bool ProgramManagerBase::userProgramNameLegal(const juce::String& name) const
{
    return juce::File::createLegalFileName(name) == name && name.trim().isNotEmpty();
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
