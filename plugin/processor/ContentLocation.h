#pragma once

#include "IUserDialogs.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

// Where the content file is: the path under "content" of the per-user settings file, else of the
// all-users one, else the file the user picks (then remembered for this user). The settings files
// are "PV-TOLLIS.settings" in "ZAVU/PV-TOLLIS" below $XDG_CONFIG_HOME (default ~/.config) for the
// user and below the first folder of $XDG_CONFIG_DIRS (default /etc/xdg) for all users.
//
// Reading the settings files never asks anything. Asking the user is asynchronous and runs on the
// message thread: a processor being constructed only looks the path up, and a file picked later is
// stored and used from the next instance on. Answers that come after this object is gone are still
// stored, but no further dialog opens.
class ContentLocation
{
public:
    explicit ContentLocation(IUserDialogs& dialogs);
    ~ContentLocation();
    ContentLocation(const ContentLocation&) = delete;
    ContentLocation& operator=(const ContentLocation&) = delete;

    // The settings file itself, per user or for all users.
    static juce::File getSettingsFile(bool perUser);
    // The text under "content", or "" when the file or the key is missing.
    static juce::String getContentPathFromSettingsFile(bool perUser);
    // Writes the path under "content"; false when the file could not be written, or is there
    // but was refused as unsafe to read (it is then left as it is).
    static bool updateContentPath(bool perUser, const juce::String& path);
    // True for an absolute path to a regular file (links followed) that can be opened for reading.
    static bool isValidContentPath(const juce::String& path);

    struct Found
    {
        juce::String path;     // a readable content file, or ""
        juce::String searched; // what was looked at: the first stored path, else the settings file
    };
    // The stored path that is valid, looked up once; no dialog. A stored path that is relative or
    // names no regular file (a pipe, a device) is said in one line; one to nothing is not.
    static Found findStoredContent();
    // The content file's stored path, or "".
    static juce::String getContentPath() { return findStoredContent().path; }

    // The file the user picks after a notice, or "" when cancelled.
    void locateBlobFile(IUserDialogs::Chosen chosen);
    // Asks until the user picks a readable file, which is then stored for this user, or cancels
    // (""); ends at once with "" where no file chooser can open.
    void askForContentPath(IUserDialogs::Chosen chosen);
    // Lets the user pick the content file again; the choice takes effect at the next load.
    void associateBlobFile();
    // After construction: the user may pick the missing content (when askForContent), and is
    // told that it comes with the next instance; without a pick the warning is shown. Each dialog
    // is shown once.
    void reportMissingContent(const juce::String& warningTitle, const juce::String& warningText,
                              bool askForContent);

private:
    IUserDialogs& dialogs;
    // Cleared by the destructor: pending steps then open no further dialog.
    const std::shared_ptr<std::atomic<bool>> alive;
};
