#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The few dialogs the processor shows: a notice with an OK button and a file chooser. With a
// display they are JUCE's modal windows; without one each writes one line to standard error and
// a file chooser counts as cancelled.
class IUserDialogs
{
public:
    virtual ~IUserDialogs() = default;
    virtual void showWarning(const juce::String& title, const juce::String& text) = 0;
    virtual void showNotice(const juce::String& title, const juce::String& text) = 0;
    // The chosen file's full path, or "" when cancelled.
    virtual juce::String chooseFileToOpen(const juce::String& title, const juce::String& pattern) = 0;

    // The dialogs of this process: windows when a display is there, standard error otherwise.
    static IUserDialogs& system();
};
