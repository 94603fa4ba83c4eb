#pragma once

#include "IProgramListener.h"
#include "Program.h"
#include "ProgramChangeTable.h"
#include "ProgramLibrary.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PluginProcessorBase;

// One plug-in instance's view of the preset library: its current preset and whether a preset
// parameter changed since that preset was loaded, saved or restored (the edited flag); loading
// presets into the processor, saving its state as preset files, MIDI program changes, and the
// listeners (editor, preset browser) told of each.
//
// Threads: everything runs on the message thread except setProgramEdited, which a learned
// controller reaches from the audio thread, and applyProgramChange, which the audio thread calls
// for a MIDI program change; there they only set values and mark flags, without allocating or
// waiting, and the message thread tells the listeners; and a state going in (a session restored,
// a preset loaded), which a host may run on a thread of its own, and the session a host saves.
// The record of the current preset (the library's entry, a copy of what a session saves of it,
// or the name of a preset the library lacks) is handed out by value under currentLock, which no
// audio-thread path takes. It is written by a session restored (setCurrentProgram, any thread
// but the audio thread), a preset loaded (loadProgram, the same), a program change taken
// (takeAppliedProgramChange, the message thread's report tick), a user preset saved and the
// initial state restored (message thread); it is read by the session saved
// (getStateInformation, any thread but the audio thread), the preset saves and the walk to the
// next preset (message thread) and the editor (message thread). Listeners are always called on the
// message thread. Loading and saving throw std::runtime_error with a message for the user; the
// manager's state is then as it was before the call.
class ProgramManagerBase
{
public:
    // Over the process's shared library, or over the given one (which must outlive the manager).
    explicit ProgramManagerBase(PluginProcessorBase& processor);
    ProgramManagerBase(PluginProcessorBase& processor, ProgramLibrary& library);
    virtual ~ProgramManagerBase();
    ProgramManagerBase(const ProgramManagerBase&) = delete;
    ProgramManagerBase& operator=(const ProgramManagerBase&) = delete;

    // Builds the library the first time in the process; later managers reuse it.
    virtual void initialize();
    // Restores the instance's initial state; see ProgramManager for this product's.
    virtual void restoreInitPatch();
    // Tells every listener that a state was applied.
    virtual void handleProgramRestored();
    // Preset files carry their category.
    virtual bool requiresToStoreCategoryInPreset() { return true; }
    // The preset after (or before) the current one within its bank, wrapping around; with none
    // current the library's first (or last) preset; null for an empty library.
    virtual Program* getPrevOrNextProgram(bool next);

    // The current preset as it was made current: the library's entry (null for none, which
    // lives as long as the library), what a session saves of it, and the name a restored
    // session gave of a preset the library does not hold ("" otherwise).
    struct CurrentProgram
    {
        Program* program = nullptr;
        Program saved;
        juce::String unknownName;
    };
    // Any thread but the audio thread: copies, under a lock of their own.
    CurrentProgram getCurrentProgramRecord() const;
    Program* getCurrentProgram() const;
    // The preset a restored session named that the library does not hold, or "".
    juce::String getUnknownProgramName() const;
    // Makes the library's entry current, or, when the library has no such preset, none current
    // with the name kept as the unknown program name. Adds nothing to the library.
    Program* setCurrentProgram(const juce::String& bank, const juce::String& category,
                               const juce::String& name);

    bool isProgramEdited() const noexcept { return programEdited.load(std::memory_order_acquire); }
    // Any thread. Listeners hear of a change as programEditedChanged on the message thread.
    void setProgramEdited(bool edited);

    // Reads the preset's file and applies it as a preset (nothing for null); throws when the file
    // cannot be read, leaving everything as it was.
    void loadProgram(Program* program);
    // Writes the current state as a preset file (the current preset's category and author).
    void saveCurrentProgramToDisc(const juce::File& file);
    // Overwrites the current user preset's file; nothing unless currentProgramCanBeOverwritten.
    // The edited flag clears once the file is written.
    void saveCurrentProgram();
    // Saves the current state as the user preset of that name. The preset joins the library and
    // becomes current once its file is written. A name that is not legal saves nothing and throws
    // the patch saver's words (userProgramNameProblem), with a line.
    void saveUserProgram(const juce::String& category, const juce::String& name, const juce::String& author);
    // MIDI program changes. The presets of the program-change list are read ahead into a table
    // of values (prepareProgramChanges: once the processor's parameters are made, after each
    // save, and whenever refreshProgramChanges finds a mapped preset's file changed), which the
    // audio thread applies at the event that carries the change: applyProgramChange sets the
    // preset's values, clears the edited flag and notes the change, lock-free and without
    // allocating; false for a number mapped to no preset (nothing happens). A preset that could
    // not be read applies nothing. Then, on the message thread, takeAppliedProgramChange makes
    // the preset current (what a session saved from then on names) and tells the listeners
    // (programChangeTriggered, then programRestored; for a preset that could not be read only the
    // first). Of changes applied between two takes only the last is taken: it is the one that
    // plays.
    void prepareProgramChanges();
    void refreshProgramChanges();
    bool applyProgramChange(int programNumber);
    void takeAppliedProgramChange();
    // A state (a session, a preset) going in, on the message thread or a host's own: from
    // beginStateRestore to endStateRestore a program change on the audio thread applies nothing
    // (applyProgramChange is false), so that what plays after it is the state whole, never a mix
    // of its values and a preset's: a host that restores a session expects the session, also
    // over a program change that came before the restore ended. Offline (a bounce) the audio
    // thread waits for the state instead and applies the change after it, at its event, so that
    // a bounce repeats. beginStateRestore waits for a program change under way to end (its values
    // then go under the state's). Counted: restores on two threads at once end when both have.
    void beginStateRestore();
    void endStateRestore();
    // Any thread: the program changes dropped so since the manager was made.
    int getProgramChangesDroppedByRestores() const noexcept
    {
        return droppedByRestores.load(std::memory_order_relaxed);
    }

    bool currentProgramCanBeOverwritten() const;
    // Unchanged as a file name, not blank, free of control characters and within the system's
    // bound on a file name's bytes.
    bool userProgramNameLegal(const juce::String& name) const;
    // What is wrong with a name that is not legal, in the patch saver's words ("Please select a
    // name", "The preset name contains illegal characters", ... control characters", "... is
    // longer than 128 characters", "... is longer than 249 bytes"); empty for a legal one.
    juce::String userProgramNameProblem(const juce::String& name) const;
    // No user preset of any category has this name, compared trimmed and in lower case.
    bool userProgramNameAvailable(const juce::String& name, const juce::String& category) const;

    void addProgramListener(IProgramListener* listener);
    void removeProgramListener(IProgramListener* listener);

    const ProgramLibrary::Programs& getPrograms() const noexcept { return library.getPrograms(); }
    ProgramLibrary& getLibrary() noexcept { return library; }
    PluginProcessorBase& getProcessor() noexcept { return processor; }

    const juce::String factoryBankName{ProgramLibrary::factoryBankName};
    const juce::String userBankName{ProgramLibrary::userBankName};

protected:
    // The preset document of the current state with the given category and author. A target
    // that exists and is no regular file (a folder, a pipe, a link to nothing), is no preset the
    // library holds as it read or wrote it (ProgramLibrary::holding), or lies in the factory
    // folder, is refused: the save throws "Could not overwrite file F." and nothing is written.
    // A write that fails (a full disc) throws the same, or "Could not create file F." for a new
    // name, and leaves the old file as it was; the line says why. The file keeps its mode.
    void writeProgramFile(const juce::File& file, const juce::String& category, const juce::String& author);
    // Calls f on every listener, in order, on a copy of the list (a listener may remove itself).
    template <typename F> void forEachListener(F&& f)
    {
        const auto copy = listeners;
        for (auto* listener : copy)
            f(*listener);
    }

    PluginProcessorBase& processor;
    ProgramLibrary& library;

private:
    // Where the preset's bytes go: nothing yet, or a preset the library holds unchanged; the file
    // itself, or for a link among the user's presets to a preset among them, the file it leads
    // to; with the file that must still stand there when it is replaced (none for a new name).
    // Never a file in the factory folder. Throws (with a line) for anything else.
    struct Target
    {
        juce::File file;
        std::optional<SavedFile::Identity> expected;
    };
    Target writeTarget(const juce::File& file) const;

    class EditedNotifier;
    void postEditedChanged();
    void deliverEditedChanged();

    // What each mapped preset's file was when the program changes were read: a save (here or in
    // another instance) or an edit replaces or rewrites it.
    struct FileStamp
    {
        Program* program = nullptr;
        std::int64_t device = 0, inode = 0, size = -1, modified = 0;
        bool operator==(const FileStamp&) const = default;
    };
    std::vector<FileStamp> stampProgramChanges() const;

    ProgramChangeTable programChanges;
    std::vector<FileStamp> programChangeStamps;

    // States going in (beginStateRestore), program changes under way on the audio thread, and
    // the program changes dropped beside a state.
    std::atomic<int> restoring{0};
    std::atomic<int> applyingProgramChange{0};
    std::atomic<int> droppedByRestores{0};

    // The entry (or none, with the unknown name) becomes the current preset.
    void makeCurrent(Program* program, const juce::String& unknownName = {});

    mutable std::mutex currentLock;
    CurrentProgram current;
    std::atomic<bool> programEdited{false};
    std::vector<IProgramListener*> listeners;

    // A change of the edited flag made away from the message thread waits here for the notifier,
    // which looks while the manager has listeners.
    std::atomic<bool> editedChangePending{false};
    // The message thread as the manager was made; null without a message manager.
    juce::Thread::ThreadID messageThread = nullptr;
    // A notification message is on its way (message thread).
    std::atomic<bool> editedMessagePosted{false};
    std::unique_ptr<EditedNotifier> notifier;
    // Posted notifications reach the manager only while it lives.
    std::shared_ptr<ProgramManagerBase*> self;
};
