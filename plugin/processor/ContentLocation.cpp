#include "ContentLocation.h"

#include "SettingsFile.h"
#include "UserFile.h"

#include <cstdlib>
#include <functional>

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

// A content path must be absolute: a relative one would be found from whatever folder the host
// runs in, and "~" is JUCE's, not the engine's, which opens the path as it is.
bool isAbsolute(const juce::String& path)
{
    return path.startsWithChar('/');
}

// Whether the path stored in the settings file names a content file; a stored path that is
// relative, or names anything but a regular file (a pipe, a device, a folder), is said in one
// line. A path to nothing is not: the file may be back, and the warning names the path.
bool isUsableStoredPath(const juce::String& stored, const juce::File& settingsFile)
{
    if (stored.isEmpty())
        return false;
    const auto consequence = "the content path in " + settingsFile.getFullPathName() + " is passed over";
    if (!isAbsolute(stored))
    {
        UserFile::reportRefusal(stored, "not an absolute path", consequence);
        return false;
    }
    return UserFile::isReadableRegularFile(juce::File(stored), consequence);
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
    return SettingsFile::read(getSettingsFile(perUser)).values[contentKey];
}

bool ContentLocation::updateContentPath(bool perUser, const juce::String& path)
{
    juce::StringPairArray change(false);
    change.set(contentKey, path);
    return SettingsFile::update(getSettingsFile(perUser), change);
}

bool ContentLocation::isValidContentPath(const juce::String& path)
{
    // A pipe or device under the stored name would block the processor's construction.
    return isAbsolute(path) && UserFile::isReadableRegularFile(juce::File(path));
}

ContentLocation::Found ContentLocation::findStoredContent()
{
    Found found;
    for (const bool perUser : {true, false})
    {
        const auto stored = getContentPathFromSettingsFile(perUser);
        if (isUsableStoredPath(stored, getSettingsFile(perUser)))
        {
            found.path = stored;
            found.searched = stored;
            return found;
        }
        if (found.searched.isEmpty())
            found.searched = stored;
    }
    if (found.searched.isEmpty())
        found.searched = getSettingsFile(true).getFullPathName();
    return found;
}

namespace
{
using Alive = std::shared_ptr<std::atomic<bool>>;

juce::String blobFileName()
{
    auto name = juce::File::getSpecialLocation(juce::File::currentApplicationFile)
                    .withFileExtension(".blob")
                    .getFileName();
    if (name == "VEInstrument.blob")
        name = "a Vombrix Engine instrument blob file";
    return name;
}

void locate(IUserDialogs& dialogs, const Alive& alive, IUserDialogs::Chosen chosen)
{
    const auto name = blobFileName();
    dialogs.showNotice(productCode, "Please locate " + name + " in the upcoming file dialog!",
                       [&dialogs, alive, name, chosen = std::move(chosen)]() mutable
                       {
                           if (!alive->load())
                               return;
                           dialogs.chooseFileToOpen("Please locate " + name, "*.blob", std::move(chosen));
                       });
}

// Asks again after every unreadable pick; answers with a readable path or "".
void askUntilValid(IUserDialogs& dialogs, const Alive& alive, IUserDialogs::Chosen chosen)
{
    locate(dialogs, alive,
           [&dialogs, alive, chosen = std::move(chosen)](const juce::String& picked) mutable
           {
               if (picked.isNotEmpty() && !ContentLocation::isValidContentPath(picked))
               {
                   if (alive->load())
                       askUntilValid(dialogs, alive, std::move(chosen));
                   return;
               }
               chosen(picked);
           });
}

// (the pick or "", whether it was stored)
using Stored = std::function<void(const juce::String&, bool)>;

// As askUntilValid, and a readable pick is stored for this user.
void askAndStore(IUserDialogs& dialogs, const Alive& alive, Stored chosen)
{
    if (!dialogs.canChooseFiles())
    {
        chosen({}, false);
        return;
    }
    askUntilValid(dialogs, alive,
                  [chosen = std::move(chosen)](const juce::String& picked)
                  {
                      const bool stored =
                          picked.isNotEmpty() && ContentLocation::updateContentPath(true, picked);
                      chosen(picked, stored);
                  });
}
} // namespace

ContentLocation::ContentLocation(IUserDialogs& dialogs)
    : dialogs(dialogs), alive(std::make_shared<std::atomic<bool>>(true))
{
}

ContentLocation::~ContentLocation()
{
    alive->store(false);
}

void ContentLocation::locateBlobFile(IUserDialogs::Chosen chosen)
{
    locate(dialogs, alive, std::move(chosen));
}

void ContentLocation::askForContentPath(IUserDialogs::Chosen chosen)
{
    askAndStore(dialogs, alive,
                [chosen = std::move(chosen)](const juce::String& picked, bool) { chosen(picked); });
}

void ContentLocation::associateBlobFile()
{
    askUntilValid(dialogs, alive,
                  [&dialogs = dialogs, alive = alive](const juce::String& picked)
                  {
                      if (picked.isEmpty())
                          return;
                      // The next load reads the user's file first: without it the choice would
                      // not take effect. The all-users file is written where the user may.
                      const bool written = updateContentPath(true, picked);
                      updateContentPath(false, picked);
                      if (written && alive->load())
                          dialogs.showNotice(
                              "DAW relaunch required!",
                              "Reassociated plug-in content.\nPlease relaunch your plug-in host!", {});
                  });
}

void ContentLocation::reportMissingContent(const juce::String& warningTitle, const juce::String& warningText,
                                           bool askForContent)
{
    auto warn = [&dialogs = dialogs, alive = alive, warningTitle, warningText]
    {
        if (alive->load())
            dialogs.showWarning(warningTitle, warningText, {});
    };
    // Nothing here may reach this object: the instance may be gone when the message comes.
    dialogs.post(
        [&dialogs = dialogs, alive = alive, askForContent, warn]
        {
            if (!alive->load())
                return;
            if (!askForContent || !dialogs.canChooseFiles())
            {
                warn();
                return;
            }
            askAndStore(dialogs, alive,
                        [&dialogs = dialogs, alive, warn](const juce::String& picked, bool stored)
                        {
                            if (picked.isEmpty())
                            {
                                warn();
                                return;
                            }
                            if (!alive->load())
                                return;
                            // A settings file that could not be written (or was left as it is,
                            // being unreadable) remembers nothing: the next load would not find
                            // the pick either.
                            if (stored)
                                dialogs.showNotice(
                                    productCode,
                                    "The content file is now\n\n" + picked +
                                        "\n\nIt is used from the next time the plug-in is loaded.",
                                    {});
                            else
                                dialogs.showWarning(
                                    productCode,
                                    "The content file\n\n" + picked + "\n\ncould not be remembered in\n\n" +
                                        ContentLocation::getSettingsFile(true).getFullPathName(),
                                    {});
                        });
        });
}
