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

TemporaryOutput::~TemporaryOutput()
{
    if (!temporary.empty())
        std::remove(temporary.c_str());
}

bool TemporaryOutput::create(const std::string& targetPath, std::string& error)
{
    target = targetPath;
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
