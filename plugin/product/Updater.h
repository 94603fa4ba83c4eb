#pragma once

#include "UpdateHttp.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// Told on the message thread when an update check of this process has been answered.
class IUpdaterListener
{
public:
    virtual ~IUpdaterListener() = default;
    virtual void updaterStatusChanged() = 0;
};

// What a check found out.
struct UpdateStatus
{
    bool updateAvailable = false;
    // Whether the notice may pop up by itself: the user has not said "NOT NOW" to this version.
    bool shouldDisplayPopup = false;
    // Only ever an https address.
    juce::String downloadUrl;
    int latestServerVersion = 0;
};

// The update check: asks the maker's web service whether a newer build than this one exists, and
// keeps the user's "NOT NOW" for the version it was given to.
//
// Nothing is asked unless the user has named a web base in the override file ("PV-TOLLIS.settings"
// in the home folder): without one there is no request at all. The question is a GET of
// "api/delivery/product_update" below the base with the query version, os, sku; the answer is read
// by UpdateAnswer. Redirects are followed here, not by the HTTP client, and only to https
// addresses, at most five times.
//
// The user's choice lives in the update settings file ("PV-TOLLIS.settings" in "ZAVU" below
// $XDG_CONFIG_HOME, default ~/.config): "showUpdatePopup" is "false" after "NOT NOW", and
// "version" the server version that was declined.
class Updater
{
public:
    // This build's number, as the service knows it.
    static const juce::String currentBuild;
    static constexpr const char* productCode = "PV-TOLLIS";
    static constexpr const char* operatingSystem = "linux";
    static constexpr int maximumRedirects = 5;

    // The files a check reads; the defaults are the product's own.
    struct Setup
    {
        juce::File webBaseFile = getWebBaseFile();
        juce::File settingsFile = getSettingsFile();
    };

    static juce::File getWebBaseFile();
    static juce::File getSettingsFile();

    // The web base from the override file, or "" when there is no file or it names none: a
    // trimmed line, "https://" put in front of a bare host and "/" at its end (the one rule for
    // the update check and the about box). A file that is refused or names no address is said
    // in one line, once for as long as the file stays as it is. Any thread.
    static juce::String readWebBase(const juce::File& overrideFile);
    // The address a check asks below a web base.
    static juce::URL requestAddress(const juce::String& webBase);

    // Asks the service and fills the status from its answer: 0 after an answer with status 200
    // (a body that is no answer, or a download address that is not https, means no update), -1
    // when nothing was asked or no such answer came, leaving the status as it was. Blocking; runs
    // on the check's own thread, never on the message thread.
    static int checkUpdateAvailable(UpdateStatus& status, const Setup& setup, IUpdateHttp& http);

    // Whether the notice may pop up for a server version: unless the user said "NOT NOW" to this
    // version or a later one.
    static bool userWantsToSeePopup(int serverVersion, const juce::File& settingsFile = getSettingsFile());
    // Keeps "NOT NOW" for a server version (the version only when above 0); false when the file
    // could not be written.
    static bool rememberNotNow(int serverVersion, const juce::File& settingsFile = getSettingsFile());

    // The answer of the latest check of this process, and the listeners told of it. Message
    // thread only.
    static const UpdateStatus& getStatus();
    static void announce(const UpdateStatus& status);
    static void addUpdaterListener(IUpdaterListener* listener);
    static void removeUpdaterListener(IUpdaterListener* listener);

private:
    static std::vector<IUpdaterListener*>& listeners();
    static UpdateStatus& latestStatus();
};
