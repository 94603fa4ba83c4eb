#include "OutputFile.h"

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

const char* notRegularFile(const std::string& path)
{
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return nullptr;
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISFIFO(st.st_mode))
        return "a named pipe";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "no regular file";
}

namespace
{
// The one line by which an output that is no regular file is refused.
std::string refusal(const std::string& path, const char* kind)
{
    return "cannot write " + path + ": it is " + kind + ", not a regular file, and is left as it is";
}
} // namespace

TemporaryOutput::~TemporaryOutput()
{
    if (!temporary.empty())
        std::remove(temporary.c_str());
}

bool TemporaryOutput::create(const std::string& targetPath, std::string& error)
{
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
    // mkstemps makes the name and the file in one step, so no other file can be taken for it.
    const std::string suffix = ".partial";
    std::string pattern = targetPath + ".XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
    {
        error = "cannot write " + targetPath + ": " + std::strerror(errno);
        return false;
    }
    // mkstemps makes the file private; the output gets the mode of the file it replaces, or the
    // mode a new file would get.
    struct stat existing
    {
    };
    mode_t mode = 0;
    if (stat(targetPath.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;
    else
    {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    temporary = name.data();
    return true;
}

bool TemporaryOutput::commit(std::string& error)
{
    // Looked at again: the target may have been replaced while the output was written.
    if (const char* kind = notRegularFile(target))
    {
        error = refusal(target, kind);
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        error = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    temporary.clear();
    return true;
}

bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string& error)
{
    TemporaryOutput out;
    if (!out.create(path, error))
        return false;
    FILE* file = std::fopen(out.path().c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && std::fclose(file) != 0)
        ok = false;
    if (!ok)
    {
        error = "cannot write " + path;
        return false;
    }
    return out.commit(error);
}
