#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace InputFile
{
namespace
{
constexpr std::int64_t mebibyte = 1024 * 1024;

std::string tooLarge(const std::string& path, Kind kind)
{
    return "cannot read " + path + ": larger than " + std::to_string(largest(kind)) + " bytes, the most " +
           kindName(kind) + " may hold";
}

std::string notRegular(const std::string& path, const char* what)
{
    return "cannot read " + path + ": it is " + what + ", not a regular file";
}

const char* describe(mode_t mode)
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

// Reads into `buffer` as long as the system is interrupted; the count, or -1 with errno.
ssize_t readSome(int fd, char* buffer, size_t size)
{
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}
} // namespace

std::int64_t largest(Kind kind)
{
    switch (kind)
    {
    case Kind::instrumentText:
        return 64 * mebibyte;
    case Kind::script:
        return 16 * mebibyte;
    case Kind::midi:
        return 64 * mebibyte;
    case Kind::manifest:
        return 16 * mebibyte;
    case Kind::sample:
        // The engine reads sample files with 32-bit positions.
        return 0x7FFFFFFF;
    case Kind::content:
        break;
    }
    // Content files are read in pieces where they are needed, never whole.
    return std::numeric_limits<std::int64_t>::max();
}

const char* kindName(Kind kind)
{
    switch (kind)
    {
    case Kind::instrumentText:
        return "an instrument text";
    case Kind::script:
        return "a script";
    case Kind::midi:
        return "a MIDI file";
    case Kind::manifest:
        return "a manifest";
    case Kind::sample:
        return "a sample file";
    case Kind::content:
        break;
    }
    return "a content file";
}

int open(const std::string& path, Kind kind, std::string& error)
{
    struct stat st
    {
    };
    // Looked at before it is opened: opening a named pipe would wait for a writer.
    if (::stat(path.c_str(), &st) != 0)
    {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode))
    {
        error = notRegular(path, describe(st.st_mode));
        return -1;
    }
    if (st.st_size > largest(kind))
    {
        error = tooLarge(path, kind);
        return -1;
    }
    // Non-blocking, in case the name was given to a pipe since it was looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
    {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    // What was opened is looked at again.
    if (::fstat(fd, &st) != 0)
    {
        // Said as what it is: the size looked at before belongs to the file looked at then.
        error = "cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > largest(kind))
    {
        error = !S_ISREG(st.st_mode) ? notRegular(path, describe(st.st_mode)) : tooLarge(path, kind);
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never wait for data; the flag only kept the open from waiting.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool read(const std::string& path, Kind kind, std::string& bytes, std::string& error)
{
    bytes.clear();
    const int fd = open(path, kind, error);
    if (fd < 0)
        return false;
    const std::int64_t bound = largest(kind);
    std::string out;
    char buffer[65536];
    bool ok = true;
    for (;;)
    {
        const ssize_t got = readSome(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0)
        {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (static_cast<std::int64_t>(out.size()) + got > bound)
        {
            error = tooLarge(path, kind);
            ok = false;
            break;
        }
        try
        {
            out.append(buffer, static_cast<size_t>(got));
        }
        catch (const std::bad_alloc&)
        {
            error = "cannot read " + path + ": not enough memory for it";
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (ok)
        bytes = std::move(out);
    return ok;
}

bool check(const std::string& path, Kind kind, std::string& error)
{
    const int fd = open(path, kind, error);
    if (fd < 0)
        return false;
    char byte = 0;
    const ssize_t got = readSome(fd, &byte, 1);
    const int readError = errno;
    ::close(fd);
    if (got < 0)
        error = "cannot read " + path + ": " + std::strerror(readError);
    else if (got == 0)
        error = "cannot read " + path + ": it is empty";
    return got == 1;
}
} // namespace InputFile
