#include "Updater.h"

#include "SettingsFile.h"
#include "UpdateAnswer.h"
#include "UserFile.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include <sys/stat.h>

const juce::String Updater::currentBuild(3232);

namespace
{
constexpr const char* showPopupKey = "showUpdatePopup";
constexpr const char* versionKey = "version";

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

juce::File Updater::getWebBaseFile()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(juce::String(productCode) + ".settings");
}

juce::File Updater::getSettingsFile()
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative folder is to be ignored, as XDG says.
    const juce::String configured =
        configHome != nullptr ? juce::String::fromUTF8(configHome) : juce::String();
    const auto base =
        juce::File::isAbsolutePath(configured) ? juce::File(configured) : home.getChildFile(".config");
    return base.getChildFile("ZAVU").getChildFile(juce::String(productCode) + ".settings");
}

juce::String Updater::readWebBase(const juce::File& overrideFile)
{
    // Each editor asks twice (its about box, then its update check, on another thread); what
    // the file holds is read once for as long as it stays the same file, so that a refusal is
    // said in one line, not in one for each asking.
    struct Reading
    {
        juce::String path;
        std::string identity;
        juce::String base;
    };
    static std::mutex lock;
    static Reading last;

    const auto path = overrideFile.getFullPathName();
    const auto described = [](const struct stat& status)
    {
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
               std::to_string(status.st_mode) + ":" + std::to_string(status.st_size) + ":" +
               std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + ":" +
               std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
    };
    // The name itself and what it leads to: a link that leads nowhere is not the same as no
    // file at all.
    struct stat status = {};
    std::string identity = ::lstat(path.toRawUTF8(), &status) == 0 ? described(status) : "none";
    identity += ::stat(path.toRawUTF8(), &status) == 0 ? " " + described(status) : " absent";
    const std::lock_guard<std::mutex> hold(lock);
    if (last.path == path && last.identity == identity)
        return last.base;

    // A web base is a line of text; a file far larger than that names none.
    constexpr std::int64_t largestFile = 4096;
    juce::MemoryBlock text;
    juce::String base;
    if (UserFile::read(overrideFile, UserFile::Format::text, text, largestFile))
    {
        base = UpdateAddress::webBaseFromOverride(static_cast<const char*>(text.getData()), text.getSize());
        if (base.isEmpty())
            UserFile::reportRefusal(overrideFile, "it names no web address");
    }
    last = {path, identity, base};
    return base;
}

juce::URL Updater::requestAddress(const juce::String& webBase)
{
    return juce::URL(webBase + "api/delivery/product_update")
        .withParameter("version", currentBuild)
        .withParameter("os", operatingSystem)
        .withParameter("sku", productCode);
}

int Updater::checkUpdateAvailable(UpdateStatus& status, const Setup& setup, IUpdateHttp& http)
{
    const auto base = readWebBase(setup.webBaseFile);
    if (base.isEmpty())
        return -1;

    auto address = requestAddress(base);
    UpdateHttpAnswer answer;
    for (int redirects = 0;; ++redirects)
    {
        answer = http.get(address, "Content-Type: application/json");
        if (!isRedirect(answer.status))
            break;
        if (redirects == maximumRedirects)
            return -1;
        const auto next = UpdateAddress::redirectTarget(address.toString(true), answer.headers["Location"]);
        if (next.isEmpty())
            return -1;
        address = juce::URL(next);
    }
    if (answer.status != 200)
        return -1;

    const auto read =
        UpdateAnswer::read(static_cast<const char*>(answer.body.getData()), answer.body.getSize());
    if (!read)
    {
        status.updateAvailable = false;
        return 0;
    }
    if (read->isNewest)
        status.updateAvailable = false;
    else if (!UpdateAddress::isOfferedDownload(read->downloadUrl))
    {
        // Nothing but an https address is offered: without one there is nothing to download.
        status.updateAvailable = false;
    }
    else
    {
        status.latestServerVersion = read->version;
        status.shouldDisplayPopup = userWantsToSeePopup(read->version, setup.settingsFile);
        status.updateAvailable = true;
    }
    status.downloadUrl =
        UpdateAddress::isOfferedDownload(read->downloadUrl) ? read->downloadUrl : juce::String();
    return 0;
}

bool Updater::userWantsToSeePopup(int serverVersion, const juce::File& settingsFile)
{
    // A file that is refused holds no choice: the notice may pop up.
    const auto settings = SettingsFile::read(settingsFile).values;
    const auto show = settings[showPopupKey];
    const int stored = UpdateAnswer::readVersion(settings[versionKey]);
    return show == "true" || show.isEmpty() || stored < serverVersion;
}

bool Updater::rememberNotNow(int serverVersion, const juce::File& settingsFile)
{
    juce::StringPairArray choice(false);
    choice.set(showPopupKey, "false");
    if (serverVersion > 0)
        choice.set(versionKey, juce::String(serverVersion));
    return SettingsFile::update(settingsFile, choice);
}

const UpdateStatus& Updater::getStatus()
{
    return latestStatus();
}

void Updater::announce(const UpdateStatus& status)
{
    latestStatus() = status;
    // A listener may remove itself (or another) while being told.
    const auto told = listeners();
    for (auto* listener : told)
        if (std::find(listeners().begin(), listeners().end(), listener) != listeners().end())
            listener->updaterStatusChanged();
}

void Updater::addUpdaterListener(IUpdaterListener* listener)
{
    listeners().push_back(listener);
}

void Updater::removeUpdaterListener(IUpdaterListener* listener)
{
    auto& list = listeners();
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

std::vector<IUpdaterListener*>& Updater::listeners()
{
    static std::vector<IUpdaterListener*> list;
    return list;
}

UpdateStatus& Updater::latestStatus()
{
    static UpdateStatus status;
    return status;
}
