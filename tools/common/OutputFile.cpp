#include "OutputFile.h"

#include "StopSignals.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa
    {
    };
    struct stat sb
    {
    };
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace
{
// What a file that is neither a regular file nor a link is, as the lines name it.
const char* kindOfOther(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}
} // namespace

const char* notRegularFile(const std::string& path)
{
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return nullptr;
    return kindOfOther(st.st_mode);
}

namespace
{
// The one line by which an output that is no regular file is refused.
std::string refusal(const std::string& path, const char* kind)
{
    return "cannot write " + path + ": it is " + kind + ", not a regular file, and is left as it is";
}

// The folder part of a path, with its final slash; empty for a name in the working folder.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folderName(const std::string& path)
{
    const std::string folder = folderOf(path);
    if (folder.empty())
        return "the working folder";
    return folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1);
}

// Where an output for `path` goes: the path itself, or, when it is a symbolic link, the end of
// its chain of links, which may name nothing yet. False with the system's reason.
bool followLinks(const std::string& path, std::string& end, int& error)
{
    end = path;
    // As many links as the system follows in one path.
    for (int hops = 0;; ++hops)
    {
        struct stat st
        {
        };
        if (lstat(end.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        if (hops == 40)
            return error = ELOOP, false;
        std::vector<char> to(PATH_MAX + 1);
        const ssize_t n = readlink(end.c_str(), to.data(), to.size());
        if (n < 0)
            return error = errno, false;
        if (static_cast<size_t>(n) >= to.size() || n == 0)
            return error = ENAMETOOLONG, false;
        const std::string next(to.data(), static_cast<size_t>(n));
        end = next[0] == '/' ? next : folderOf(end) + next;
    }
}
} // namespace

TemporaryOutput::~TemporaryOutput()
{
    discard();
}

void TemporaryOutput::rememberOwn()
{
    struct stat own
    {
    };
    // A descriptor that cannot be looked at leaves no file of ours to be told apart: nothing is
    // ever removed then, rather than something else.
    const bool known = fstat(fd, &own) == 0;
    ownDevice = known ? own.st_dev : 0;
    ownInode = known ? own.st_ino : 0;
}

void TemporaryOutput::removeIfOurs(const std::string& name) const
{
    // Only the output's own file: whatever another program put under the name stays.
    struct stat st
    {
    };
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == ownDevice &&
        st.st_ino == ownInode)
        unlink(name.c_str());
}

void TemporaryOutput::discard()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    if (!temporary.empty())
        removeIfOurs(temporary);
    temporary.clear();
    StopSignals::withdraw(ticket);
    ticket = -1;
    isUnnamed = false;
}

std::string TemporaryOutput::writeFailure(int error) const
{
    return "cannot write " + target + ": " + std::strerror(error != 0 ? error : EIO);
}

bool TemporaryOutput::create(const std::string& targetPath, std::string& error)
{
    discard();
    target = targetPath;
    // The finished file is renamed over the target, which would put a regular file in place of a
    // pipe, a device node or a socket (and, run as root, remove a system's device). A WAV cannot
    // be streamed into a pipe either: its header is completed at the end, by seeking back. So
    // such a target is refused before anything is written.
    if (const char* kind = notRegularFile(targetPath))
    {
        error = refusal(targetPath, kind);
        return false;
    }
    // Renamed over a link, the file would take the link's place: the user's link keeps leading
    // where it did, and the output goes there.
    int linkError = 0;
    if (!followLinks(targetPath, destination, linkError))
    {
        error = "cannot write " + targetPath + ": " + std::strerror(linkError);
        return false;
    }
    struct stat existing
    {
    };
    const bool exists = stat(destination.c_str(), &existing) == 0;
    replacing = exists;
    replacedDevice = exists ? existing.st_dev : 0;
    replacedInode = exists ? existing.st_ino : 0;
    if (!exists && destination != targetPath)
    {
        struct stat folder
        {
        };
        const std::string folderPath = folderOf(destination).empty() ? "." : folderOf(destination);
        if (stat(folderPath.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        {
            error = "cannot write " + targetPath + ": it is a link to " + destination +
                    ", whose folder does not exist";
            return false;
        }
    }
    const std::string folder = folderOf(destination).empty() ? "." : folderOf(destination);
    if (!(naming == Naming::unnamedWhereSupported && createUnnamed(folder)) && !createNamed(error))
        return false;

    // The output gets the mode of the file it replaces, or the mode a new file would get; and its
    // owner, where this program may give a file away (as root), as the settings saver keeps it. A
    // group of the user's own is kept all the same. The owner first: a change of owner clears the
    // set-user bits that the mode then puts back.
    mode_t mode = 0;
    if (exists && fchown(fd, existing.st_uid, existing.st_gid) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    if (exists)
        mode = existing.st_mode & 07777;
    else
    {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    (void)fchmod(fd, mode);
    return true;
}

bool TemporaryOutput::createUnnamed(const std::string& folder)
{
    // File systems without unnamed files refuse (EOPNOTSUPP, or EISDIR from systems that do not
    // know the flag); any other failure is reported by the named way, which meets it too.
    const int file = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0)
        return false;
    // Linked in place at the end through /proc/self/fd: without it the system may not link it
    // (AT_EMPTY_PATH needs a recent system or a privilege), and the output would be lost.
    char link[64];
    char to[8];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file);
    if (readlink(link, to, sizeof to) < 0)
    {
        close(file);
        return false;
    }
    fd = file;
    isUnnamed = true;
    rememberOwn();
    return true;
}

bool TemporaryOutput::createNamed(std::string& error)
{
    // mkstemps makes the name and the file in one step, so no other file can be taken for it. A
    // stop signal that comes before the file is known to the handler waits until it is.
    const std::string suffix = ".partial";
    std::string pattern = destination + ".XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    StopSignals::Deferred known;
    fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
    {
        error = "cannot write " + target + ": cannot create a file in " + folderName(destination) + ": " +
                std::strerror(errno);
        return false;
    }
    temporary = name.data();
    rememberOwn();
    ticket = StopSignals::removeOnStop(temporary);
    if (ticket < 0)
    {
        // A file the handler does not know would stay behind after a stop.
        discard();
        error = "cannot write " + target + ": too many outputs are open at once";
        return false;
    }
    return true;
}

namespace
{
// A name beside `destination` in the form mkstemps gives: six random letters or digits.
std::string freshName(const std::string& destination)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes))
    {
        // Only unlikely, not impossible, to be taken: linking under a name that is fails.
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (4 * i));
    }
    std::string name = destination + ".";
    for (const unsigned char b : bytes)
        name += letters[b % (sizeof letters - 1)];
    return name + ".partial";
}

// Gives the unnamed file open as `fd` the name `path`; fails (EEXIST) when the name is taken.
bool linkUnnamed(int fd, const std::string& path)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    const int viaProc = errno;
    if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno != EEXIST)
        errno = viaProc;
    return false;
}
} // namespace

namespace
{
// What a name is, without following a link, for the line that refuses to replace it.
const char* kindOf(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "a link";
    if (S_ISREG(st.st_mode))
        return "another file";
    return kindOfOther(st.st_mode);
}

// The line for a target that something was put in place of while the output was written.
std::string putInPlace(const std::string& target, const char* kind)
{
    if (std::strcmp(kind, "another file") == 0 || std::strcmp(kind, "a link") == 0)
        return "cannot write " + target + ": " + kind +
               " was put in its place while the output was written, and is left as it is";
    return refusal(target, kind);
}
} // namespace

bool TemporaryOutput::moveOver(const std::string& from, std::string& error)
{
    const auto failed = [this, &error](int cause)
    {
        error =
            "cannot write " + target + ": cannot move the finished file in place: " + std::strerror(cause);
        return false;
    };
    const auto refused = [this, &error](const std::string& name)
    {
        struct stat st
        {
        };
        error = putInPlace(target, lstat(name.c_str(), &st) == 0 ? kindOf(st) : "another file");
        return false;
    };
    if (beforeMove)
        beforeMove();
    // A stop signal waits until the names are settled: for a moment the temporary name holds the
    // old file, or whatever was put in its place, which the stop handler must not remove.
    StopSignals::Deferred settling;
    if (!replacing)
    {
        // A new output takes a free name and never replaces what was put there meanwhile.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            return refused(destination);
        if (errno != EINVAL && errno != ENOSYS)
            return failed(errno);
        // A file system without the flag: a second name, which is never made over another file.
        if (link(from.c_str(), destination.c_str()) == 0)
        {
            unlink(from.c_str());
            return true;
        }
        if (errno == EEXIST)
            return refused(destination);
        // Nor second names: looked at just before the move.
        struct stat st
        {
        };
        if (lstat(destination.c_str(), &st) == 0)
            return refused(destination);
        return std::rename(from.c_str(), destination.c_str()) == 0 || failed(errno);
    }
    struct stat st
    {
    };
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0)
    {
        // The old file has the temporary name now: it goes only when it is the one that was there.
        if (lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == replacedDevice &&
            st.st_ino == replacedInode)
        {
            unlink(from.c_str());
            return true;
        }
        const char* kind = lstat(from.c_str(), &st) == 0 ? kindOf(st) : "another file";
        // It gets its name back; the output, back under the temporary name, goes with this object.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0)
        {
            // The output stays under the target's name, and what was put there under the
            // temporary one, which is never removed as if it were ours.
            const int cause = errno;
            temporary.clear();
            StopSignals::withdraw(ticket);
            ticket = -1;
            error = putInPlace(target, kind) + "; it could not be given its name back from " + from + ": " +
                    std::strerror(cause);
            return false;
        }
        error = putInPlace(target, kind);
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return failed(errno);
    // A file system that cannot swap two names: looked at just before the move.
    if (lstat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != replacedDevice ||
        st.st_ino != replacedInode)
        return refused(destination);
    return std::rename(from.c_str(), destination.c_str()) == 0 || failed(errno);
}

bool TemporaryOutput::commitUnnamed(std::string& error)
{
    const auto failed = [this, &error](const char* step, int cause)
    {
        error = "cannot write " + target + ": " + step + std::strerror(cause);
        return false;
    };
    // A new output takes its name at once, complete: nothing of it is ever seen unfinished, and a
    // link never replaces anything put there meanwhile. One that replaces a file takes a fresh
    // name beside it first, then the target's place; a stop signal in between removes it.
    bool placed = false;
    {
        StopSignals::Deferred known;
        if (!replacing)
        {
            if (beforeMove)
                beforeMove();
            if (linkUnnamed(fd, destination))
                placed = true;
            else if (errno == EEXIST)
            {
                struct stat st
                {
                };
                error =
                    putInPlace(target, lstat(destination.c_str(), &st) == 0 ? kindOf(st) : "another file");
                return false;
            }
            else
                return failed("cannot move the finished file in place: ", errno);
        }
        else
        {
            for (int attempt = 0; temporary.empty(); ++attempt)
            {
                const std::string name = freshName(destination);
                if (linkUnnamed(fd, name))
                    temporary = name;
                else if (errno != EEXIST || attempt == 100)
                    return failed("cannot move the finished file in place: ", errno);
            }
            ticket = StopSignals::removeOnStop(temporary);
            if (ticket < 0)
            {
                discard();
                error = "cannot write " + target + ": too many outputs are open at once";
                return false;
            }
        }
    }
    const int file = fd;
    fd = -1;
    // Network file systems report some write failures only here.
    if (close(file) != 0 && errno != EINTR)
    {
        const int cause = errno;
        // The target did not exist before: it goes again.
        if (placed)
            removeIfOurs(destination);
        return failed("", cause);
    }
    if (placed)
    {
        isUnnamed = false;
        return true;
    }
    if (!moveOver(temporary, error))
        return false;
    StopSignals::withdraw(ticket);
    ticket = -1;
    temporary.clear();
    isUnnamed = false;
    return true;
}

bool TemporaryOutput::commit(std::string& error)
{
    if (fd < 0 || (temporary.empty() && !isUnnamed))
    {
        error = writeFailure(EBADF);
        return false;
    }
    // On the disk before it takes the target's place, so that a crash leaves the old file or the
    // whole new one. A file system that cannot sync (EINVAL) has nothing to wait for.
    if (fsync(fd) != 0 && errno != EINVAL)
    {
        error = writeFailure(errno);
        return false;
    }
    // Looked at again, for the plain line: the target may have been replaced while the output was
    // written. The move itself checks once more, in the same step as it replaces.
    if (const char* kind = notRegularFile(destination))
    {
        error = refusal(target, kind);
        return false;
    }
    if (isUnnamed)
        return commitUnnamed(error);
    const int file = fd;
    fd = -1;
    // Network file systems report some write failures only here.
    if (close(file) != 0 && errno != EINTR)
    {
        error = writeFailure(errno);
        return false;
    }
    if (!moveOver(temporary, error))
        return false;
    StopSignals::withdraw(ticket);
    ticket = -1;
    temporary.clear();
    return true;
}

bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string& error)
{
    TemporaryOutput out;
    if (!out.create(path, error))
        return false;
    const char* data = bytes.data();
    for (size_t left = bytes.size(); left > 0;)
    {
        const ssize_t n = write(out.descriptor(), data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            error = out.writeFailure(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return out.commit(error);
}
