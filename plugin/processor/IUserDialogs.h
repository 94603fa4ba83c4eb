#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The few dialogs the processor shows: a notice with an OK button and a file chooser. None of
// them blocks: each returns at once and calls its answer on the message thread once the user has
// answered. A host creates the processor on any thread and must never wait for a person (a
// plug-in scanner, the LV2 metadata helper), so the processor posts its dialogs to come after
// construction. With a display and a window manager they are JUCE's windows; without either a
// notice writes one line to standard error and no file can be chosen.
class IUserDialogs
{
public:
    using Done = std::function<void()>;
    using Chosen = std::function<void(const juce::String& path)>;

    virtual ~IUserDialogs() = default;

    // Runs the work later on the message thread, never inside the caller.
    virtual void post(std::function<void()> work) = 0;
    virtual void showWarning(const juce::String& title, const juce::String& text, Done done) = 0;
    virtual void showNotice(const juce::String& title, const juce::String& text, Done done) = 0;
    // Answers with the chosen file's full path, or "" when cancelled.
    virtual void chooseFileToOpen(const juce::String& title, const juce::String& pattern, Chosen chosen) = 0;
    // False where no file chooser can open (no display or no window manager): a search for a file
    // then ends at once.
    virtual bool canChooseFiles() const = 0;

    // The dialogs of this process: windows where they can open, standard error otherwise.
    static IUserDialogs& system();
};
