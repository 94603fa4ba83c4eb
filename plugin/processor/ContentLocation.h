#pragma once

#include "IUserDialogs.h"

#include <juce_data_structures/juce_data_structures.h>

// Where the content file is: the path under "content" of the per-user settings file, else of the
// all-users one, else the file the user picks (then remembered for this user). The settings files
// are "PV-TOLLIS.settings" in "ZAVU/PV-TOLLIS" below $XDG_CONFIG_HOME (default ~/.config) for the
// user and below the first folder of $XDG_CONFIG_DIRS (default /etc/xdg) for all users. Runs on
// the message thread; it keeps no state of its own but the dialogs it asks.
class ContentLocation
{
public:
    explicit ContentLocation(IUserDialogs& dialogs) noexcept : dialogs(dialogs) {}

    // The settings file itself, per user or for all users.
    static juce::File getSettingsFile(bool perUser);
    // The text under "content", or "" when the file or the key is missing.
    static juce::String getContentPathFromSettingsFile(bool perUser);
    // Writes the path under "content"; false when the file could not be written.
    static bool updateContentPath(bool perUser, const juce::String& path);
    // True when the file can be opened for reading.
    static bool isValidContentPath(const juce::String& path);

    // The path the user picks after a notice, or "" when cancelled.
    juce::String locateBlobFile();
    // The content file's path, or "" when the user cancelled the search.
    juce::String getContentPath();
    // Lets the user pick the content file again; the choice takes effect at the next load.
    void associateBlobFile();

private:
    IUserDialogs& dialogs;
};
