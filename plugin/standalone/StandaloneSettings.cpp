#include "StandaloneSettings.h"

#include "ContentLocation.h"
#include "SettingsFile.h"
#include "UserFile.h"

namespace
{
// A change is written a little later, as JUCE's properties files do, so that a burst of changes
// (a device being set up) is written once; the program's end writes the rest.
constexpr int saveDelayMs = 3000;
} // namespace

juce::File StandaloneSettings::getDefaultFile()
{
    return ContentLocation::getSettingsFile(true).getParentDirectory().getChildFile(fileName);
}

juce::File StandaloneSettings::getFormerFile()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(".config")
        .getChildFile("PV-TOLLIS.settings");
}

StandaloneSettings::StandaloneSettings(const juce::File& settingsFile, const juce::File& former)
    : juce::PropertySet(false), file(settingsFile)
{
    const auto own = SettingsFile::read(file, "the stand-alone program keeps no settings in it",
                                        SettingsFile::XmlValues::kept);
    if (own.state != SettingsFile::State::missing)
    {
        writable = own.state == SettingsFile::State::read;
        getAllProperties().addArray(own.values);
        return;
    }
    if (former == juce::File() || former == file)
        return;
    // Taken over when it reads, and written to the new place at the next save, which removes it.
    const auto taken = SettingsFile::read(former, "the stand-alone program starts from its defaults",
                                          SettingsFile::XmlValues::kept);
    if (taken.state == SettingsFile::State::read)
    {
        getAllProperties().addArray(taken.values);
        formerToRemove = former;
        needsWriting = true;
    }
}

StandaloneSettings::~StandaloneSettings()
{
    stopTimer();
    saveIfNeeded();
}

void StandaloneSettings::propertyChanged()
{
    needsWriting = true;
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer(saveDelayMs);
}

void StandaloneSettings::timerCallback()
{
    stopTimer();
    saveIfNeeded();
}

bool StandaloneSettings::saveIfNeeded()
{
    if (!needsWriting)
        return true;
    if (!writable)
        return false;
    juce::StringPairArray values(false);
    {
        const juce::ScopedLock lock(getLock());
        values = getAllProperties();
    }
    if (!SettingsFile::write(file, values))
        return false;
    needsWriting = false;
    if (formerToRemove != juce::File())
    {
        // Only a file is removed: what stands there now may no longer be the one read.
        if (UserFile::lookAt(formerToRemove) == UserFile::Standing::regular && formerToRemove.deleteFile())
            juce::Logger::writeToLog("Tromlek: the stand-alone program's settings moved from " +
                                     formerToRemove.getFullPathName() + " to " + file.getFullPathName());
        formerToRemove = juce::File();
    }
    return true;
}
