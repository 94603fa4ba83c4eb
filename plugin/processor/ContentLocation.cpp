#include "ContentLocation.h"

#include <cstdlib>

namespace
{
constexpr const char* productCode = "PV-TOLLIS";
constexpr const char* productFolder = "ZAVU/PV-TOLLIS";
constexpr const char* contentKey = "content";

juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

// Relative settings paths would make JUCE's File assert; XDG says to ignore them.
juce::File absoluteFolder(const juce::String& path, const juce::File& fallback)
{
    return juce::File::isAbsolutePath(path) ? juce::File(path) : fallback;
}

juce::PropertiesFile::Options settingsOptions(bool perUser)
{
    juce::PropertiesFile::Options options;
    options.applicationName = productCode;
    options.folderName = productFolder;
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support/";
    options.commonToAllUsers = !perUser;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    return options;
}

juce::File asFile(const juce::String& path)
{
    if (path.isEmpty())
        return {};
    return juce::File::isAbsolutePath(path) ? juce::File(path)
                                            : juce::File::getCurrentWorkingDirectory().getChildFile(path);
}
} // namespace

juce::File ContentLocation::getSettingsFile(bool perUser)
{
    juce::File base;
    if (perUser)
    {
        const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
        base = absoluteFolder(environment("XDG_CONFIG_HOME"), home.getChildFile(".config"));
    }
    else
    {
        const auto first = environment("XDG_CONFIG_DIRS").upToFirstOccurrenceOf(":", false, false);
        base = absoluteFolder(first, juce::File("/etc/xdg"));
    }
    return base.getChildFile(productFolder).getChildFile(juce::String(productCode) + ".settings");
}

juce::String ContentLocation::getContentPathFromSettingsFile(bool perUser)
{
    const auto file = getSettingsFile(perUser);
    if (!file.existsAsFile())
        return {};
    juce::PropertiesFile settings(file, settingsOptions(perUser));
    return settings.getValue(contentKey);
}

bool ContentLocation::updateContentPath(bool perUser, const juce::String& path)
{
    const auto file = getSettingsFile(perUser);
    if (file.getParentDirectory().createDirectory().failed())
        return false;
    juce::PropertiesFile settings(file, settingsOptions(perUser));
    settings.setValue(contentKey, path);
    return settings.saveIfNeeded();
}

bool ContentLocation::isValidContentPath(const juce::String& path)
{
    const auto file = asFile(path);
    if (file == juce::File() || file.isDirectory())
        return false;
    juce::FileInputStream stream(file);
    return stream.openedOk();
}

juce::String ContentLocation::locateBlobFile()
{
    auto name = juce::File::getSpecialLocation(juce::File::currentApplicationFile)
                    .withFileExtension(".blob")
                    .getFileName();
    if (name == "VEInstrument.blob")
        name = "a Vombrix Engine instrument blob file";
    dialogs.showNotice(productCode, "Please locate " + name + " in the upcoming file dialog!");
    return dialogs.chooseFileToOpen("Please locate " + name, "*.blob");
}

juce::String ContentLocation::getContentPath()
{
    for (const bool perUser : {true, false})
    {
        const auto stored = getContentPathFromSettingsFile(perUser);
        if (isValidContentPath(stored))
            return stored;
    }
    for (;;)
    {
        const auto picked = locateBlobFile();
        if (picked.isEmpty())
            return {};
        if (isValidContentPath(picked))
        {
            updateContentPath(true, picked);
            return picked;
        }
    }
}

void ContentLocation::associateBlobFile()
{
    juce::String picked;
    do
        picked = locateBlobFile();
    while (picked.isNotEmpty() && !isValidContentPath(picked));
    if (picked.isEmpty())
        return;
    // The next load reads the user's file first: without it the choice would not take effect.
    // The all-users file is written where the user may (usually only an administrator can).
    const bool written = updateContentPath(true, picked);
    updateContentPath(false, picked);
    if (!written)
        return;
    dialogs.showNotice("DAW relaunch required!",
                       "Reassociated plug-in content.\nPlease relaunch your plug-in host!");
}
