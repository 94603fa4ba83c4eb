#include "SavedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Closes the descriptor however the save ends.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd; }
    bool close()
    {
        const bool closed = fd < 0 || ::close(fd) == 0;
        fd = -1;
        return closed;
    }

private:
    int fd;
};

SavedFile::Identity identityOf(const struct stat& status)
{
    return {status.st_dev, status.st_ino};
}

juce::String reason(int error)
{
    return juce::String(std::strerror(error));
}

SavedFile::Outcome failed(const juce::String& why)
{
    SavedFile::Outcome outcome;
    outcome.why = why;
    return outcome;
}

SavedFile::Outcome failedWith(int error)
{
    return failed(reason(error));
}

// Writes the bytes at the offset; the error of the first write that failed, or 0.
int writeAllAt(int fd, const char* data, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size)
    {
        const auto wrote = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return errno;
        if (wrote == 0)
            return EIO;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

int syncOf(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

// The name may not take a new file for want of permission: the folder is not the user's, or is
// read-only while the file is not.
bool forWantOfPermission(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Writes the bytes over the open file so that it ends as the new bytes or, when a write fails,
// as the old ones: it grows first, where a full disc fails before anything old is touched, then
// the old blocks are overwritten, which needs no room, and the file is cut to its new length last.
// A write that fails on the way puts the old bytes and length back.
SavedFile::Outcome writeInPlace(int fd, const struct stat& status, const char* data, std::size_t size)
{
    const auto oldSize = static_cast<std::size_t>(status.st_size);
    std::vector<char> old(oldSize);
    for (std::size_t done = 0; done < oldSize;)
    {
        const auto got = ::pread(fd, old.data() + done, oldSize - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failedWith(errno);
        if (got == 0)
            return failed("it was cut short while it was saved");
        done += static_cast<std::size_t>(got);
    }
    const auto restore = [&](int error)
    {
        const bool restored = writeAllAt(fd, old.data(), oldSize, 0) == 0 &&
                              ::ftruncate(fd, static_cast<off_t>(oldSize)) == 0 && ::fsync(fd) == 0;
        return failed(reason(error) + (restored ? juce::String()
                                                : juce::String(", and the old bytes could not be put back")));
    };

    if (size > oldSize)
        if (const int error = writeAllAt(fd, data + oldSize, size - oldSize, static_cast<off_t>(oldSize)))
        {
            // Nothing old was touched: only what was added goes.
            const bool cut = ::ftruncate(fd, static_cast<off_t>(oldSize)) == 0;
            return cut ? failedWith(error) : restore(error);
        }
    if (const int error = writeAllAt(fd, data, std::min(size, oldSize), 0))
        return restore(error);
    if (size < oldSize && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return restore(errno);
    if (const int error = syncOf(fd))
        return restore(error);
    SavedFile::Outcome outcome;
    outcome.saved = true;
    outcome.written = identityOf(status);
    return outcome;
}

std::function<void(SavedFile::Moment, const std::string&)>& raceHook()
{
    static std::function<void(SavedFile::Moment, const std::string&)> hook;
    return hook;
}

constexpr const char* temporaryPrefix = ".saving-";

// Removes the name only while it is the file given: a name that another process has put a file
// of its own under meanwhile is left. False, with errno, when it was that file and could not be
// removed.
bool removeIfItIs(int folder, const std::string& name, const SavedFile::Identity& file)
{
    struct stat status = {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || identityOf(status) != file)
        return true;
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

// The line for a temporary name that outlives a save that went through.
void reportLeftBeside(const std::string& folderPath, const std::string& temporary, int error)
{
    juce::Logger::writeToLog("Tromlek: " + juce::String(folderPath) + "/" + juce::String(temporary) +
                             " could not be removed: " + reason(error) + ".");
}

// Temporary files of ours that a save killed on the way left: a regular file of this user under
// the prefix, a while old, that no save holds locked (a lock goes with the process that held it,
// however it ended). Anything else under the prefix is left: another program's, or a save that
// runs now.
void removeStaleTemporaries(int folder)
{
    const int listing = ::dup(folder);
    if (listing < 0)
        return;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr)
    {
        ::close(listing);
        return;
    }
    ::rewinddir(entries);
    const auto now = std::time(nullptr);
    std::vector<std::string> stale;
    // A folder of presets holds a few hundred names; one that holds far more is looked at in part.
    for (int looked = 0; looked < 65536; ++looked)
    {
        const auto* entry = ::readdir(entries);
        if (entry == nullptr)
            break;
        if (std::strncmp(entry->d_name, temporaryPrefix, std::strlen(temporaryPrefix)) != 0)
            continue;
        struct stat status = {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid() || now - status.st_mtime < SavedFile::staleTemporarySeconds)
            continue;
        stale.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    for (const auto& name : stale)
    {
        const Descriptor fd(
            ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat status = {};
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Quietly: it was not this save's, and the next save tries again.
        (void)removeIfItIs(folder, name, identityOf(status));
    }
}

// Creates the name as a new file holding the bytes, which fails where anything stands: for a
// file system that can neither move a file onto a free name without replacing (RENAME_NOREPLACE)
// nor give it a second name (some FUSE mounts, CIFS). A write that fails removes what it made.
SavedFile::Outcome createInPlace(int folder, const std::string& name, const char* data, std::size_t size)
{
    Descriptor fd(::openat(folder, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return errno == EEXIST ? failed("another file was put under its name while it was saved")
                               : failedWith(errno);
    struct stat status = {};
    if (::fstat(fd.get(), &status) != 0)
        return failedWith(errno);
    int error = writeAllAt(fd.get(), data, size, 0);
    if (error == 0)
        error = syncOf(fd.get());
    if (error == 0 && !fd.close())
        error = errno;
    if (error != 0)
    {
        (void)removeIfItIs(folder, name, identityOf(status));
        return failedWith(error);
    }
    SavedFile::Outcome outcome;
    outcome.saved = true;
    outcome.written = identityOf(status);
    return outcome;
}

// Moves the new file over the name as the request allows: onto a free name without replacing
// anything put there meanwhile; over the file that was read only while it is that file. `ours`
// is the new file; whatever else comes to stand under the temporary name on the way is left.
SavedFile::Outcome moveIntoPlace(int folder, const std::string& folderPath, const std::string& temporary,
                                 const std::string& name, const std::optional<SavedFile::Identity>& expected,
                                 const SavedFile::Identity& ours, const char* data, std::size_t size)
{
    const auto replacedMeanwhile = failed("another file was put under its name while it was saved");
    SavedFile::Outcome moved;
    moved.saved = true;
    moved.written = ours;
    if (!expected)
    {
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            return moved;
        if (errno == EEXIST)
            return replacedMeanwhile;
        if (errno != EINVAL && errno != ENOSYS)
            return failedWith(errno);
        // A file system without the flag: a second name, which is never made over another file.
        if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0)
        {
            if (!removeIfItIs(folder, temporary, ours))
                reportLeftBeside(folderPath, temporary, errno);
            return moved;
        }
        if (errno == EEXIST)
            return replacedMeanwhile;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
            return failedWith(errno);
        // Nor second names: the name is created, which cannot replace either.
        return createInPlace(folder, name, data, size);
    }

    struct stat status = {};
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0)
    {
        SavedFile::atMoment(SavedFile::Moment::exchanged, folderPath + "/" + temporary);
        // The old file now has the temporary name: it goes only when it is the one that was read.
        if (::fstatat(folder, temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            identityOf(status) == *expected)
        {
            if (!removeIfItIs(folder, temporary, *expected))
                reportLeftBeside(folderPath, temporary, errno);
            return moved;
        }
        // Another file was put in place: it gets its name back. Should that fail, it stays under
        // the temporary name, and is never removed as if it were ours.
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0)
            return failed("another file was put under its name while it was saved, and it could not be given "
                          "its name back from " +
                          juce::String(temporary) + ": " + reason(errno));
        return replacedMeanwhile;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return failedWith(errno);
    // A file system that cannot swap two names: looked at just before the move.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || identityOf(status) != *expected)
        return replacedMeanwhile;
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        return failedWith(errno);
    return moved;
}
} // namespace

namespace SavedFile
{
std::optional<Identity> identityOf(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return ::identityOf(status);
}

std::optional<Identity> entryIdentityOf(const std::string& path)
{
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return ::identityOf(status);
}

Outcome save(const Request& request, const void* data, std::size_t size)
{
    const auto slash = request.path.rfind('/');
    if (slash == std::string::npos || slash + 1 == request.path.size())
        return failed("it names no file in a folder");
    const auto folderPath = slash == 0 ? std::string("/") : request.path.substr(0, slash);
    const auto name = request.path.substr(slash + 1);
    const auto* bytes = static_cast<const char*>(data);

    // Everything is done through the folder as it was opened: a folder on the way swapped for a
    // link meanwhile leads nowhere else.
    const Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return failedWith(errno);
    struct stat existing = {};
    const bool exists = ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return failedWith(errno);
    if (exists && !request.expected)
        return failed("another file was put under its name while it was saved");
    if (!exists && request.expected)
        return failed("it was removed since it was read");
    if (exists && ::identityOf(existing) != *request.expected)
        return failed("it was replaced since it was read");
    if (exists && !S_ISREG(existing.st_mode))
        return failed("not a regular file");

    const auto inPlace = [&]
    {
        // Not blocking: a pipe put under the name meanwhile fails the open, and is refused.
        const Descriptor fd(
            ::openat(folder.get(), name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
        struct stat status = {};
        if (fd.get() < 0)
            return failedWith(errno);
        if (::fstat(fd.get(), &status) != 0)
            return failedWith(errno);
        if (!S_ISREG(status.st_mode) || ::identityOf(status) != ::identityOf(existing))
            return failed("it was replaced since it was read");
        return writeInPlace(fd.get(), status, bytes, size);
    };
    // Other names kept as one file see the change only when it is written where it stands.
    if (exists && existing.st_nlink > 1 && request.otherNames == OtherNames::shared)
        return inPlace();

    removeStaleTemporaries(folder.get());
    const auto temporary = temporaryPrefix + juce::Uuid().toString().toStdString();
    // A file of the user's is never readable by others for a moment: the temporary file starts
    // as the user's alone and takes the old file's mode once it is written.
    Descriptor fd(::openat(folder.get(), temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                           exists ? 0600 : 0666));
    if (fd.get() < 0)
    {
        const int error = errno;
        // A file of several names that must part from them cannot be written where it stands.
        if (exists && forWantOfPermission(error) &&
            (existing.st_nlink == 1 || request.otherNames == OtherNames::shared))
            return inPlace();
        return failedWith(error);
    }
    // Held while this save lives: a save into the folder later tells it from one left behind. A
    // file system without locks keeps such files (quietly) rather than remove a live one.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    struct stat written = {};
    int error = ::fstat(fd.get(), &written) == 0 ? 0 : errno;
    // What a failed save leaves beside the name: nothing, or the line says so.
    const auto removeTemporary = [&](Outcome outcome)
    {
        if (!removeIfItIs(folder.get(), temporary, ::identityOf(written)))
            outcome.why +=
                ", and " + juce::String(temporary) + " beside it could not be removed: " + reason(errno);
        return outcome;
    };
    if (error == 0)
        error = writeAllAt(fd.get(), bytes, size, 0);
    if (error == 0 && exists)
    {
        // Only root may give a file away; a group of the user's own is kept all the same.
        if (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0)
            (void)!::fchown(fd.get(), static_cast<uid_t>(-1), existing.st_gid);
        if (::fchmod(fd.get(), existing.st_mode & 07777) != 0)
            error = errno;
    }
    if (error == 0)
        error = syncOf(fd.get());
    // Network file systems report some write failures only when the file is closed. From here on
    // the file is unlocked, but only a minute later would another save take it for one left behind.
    if (error == 0 && !fd.close())
        error = errno;
    if (error != 0)
        return removeTemporary(failedWith(error));
    atMoment(Moment::written, folderPath + "/" + temporary);
    auto outcome = moveIntoPlace(folder.get(), folderPath, temporary, name, request.expected,
                                 ::identityOf(written), bytes, size);
    if (!outcome.saved)
        return removeTemporary(outcome);
    // The move itself is on disc only once the folder is: a crash would otherwise leave the old
    // file, or none, under the name. The new file is in place all the same, so that is said as
    // what it is, not as a save that left the file as it was.
    if (const int folderError = syncOf(folder.get()); folderError != 0 && folderError != EINVAL)
        juce::Logger::writeToLog("Tromlek: " + juce::String(request.path) +
                                 " was saved, but its folder could not be synced: " + reason(folderError) +
                                 "; a crash now may undo the save.");
    return outcome;
}

void setRaceHook(std::function<void(Moment, const std::string&)> hook)
{
    raceHook() = std::move(hook);
}

void atMoment(Moment moment, const std::string& path)
{
    if (const auto& hook = raceHook())
        hook(moment, path);
}

void reportNotSaved(const juce::String& path, const juce::String& why, bool existed)
{
    juce::Logger::writeToLog("Tromlek: " + path + " was not saved: " + why +
                             (existed ? "; it is left as it was." : "."));
}
} // namespace SavedFile
