#pragma once

// A small file system of its own (tmpfs) at a folder, which a test fills to the last block and
// empties again: what the product's saves do when the disc is full. Mounting needs root (or the
// capability to mount); a test where it cannot be mounted skips, saying why.
#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace plugintest
{
class FullDisc
{
public:
    // Mounts a file system of `bytes` at the folder (made when missing).
    explicit FullDisc(const juce::File& folder, std::size_t bytes = 256 * 1024) : folder(folder)
    {
        folder.createDirectory();
        const auto options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", path().c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            why =
                std::string("a file system could not be mounted at ") + path() + ": " + std::strerror(errno);
    }
    ~FullDisc()
    {
        if (mounted)
            ::umount2(path().c_str(), MNT_DETACH);
    }
    FullDisc(const FullDisc&) = delete;
    FullDisc& operator=(const FullDisc&) = delete;

    bool isMounted() const noexcept { return mounted; }
    // Why it is not mounted.
    const std::string& whyNot() const noexcept { return why; }

    // Takes every block left: a write that needs one more fails with ENOSPC from here on.
    bool fill()
    {
        const auto filler = path() + "/.filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> block(4096, 'f');
        int error = 0;
        for (;;)
        {
            // Whole blocks first, then what is left of a block byte by byte.
            if (::write(fd, block.data(), block.size()) < 0 && (error = errno) != EINTR)
                break;
        }
        while (error == ENOSPC && ::write(fd, block.data(), 1) == 1)
        {
        }
        ::close(fd);
        return error == ENOSPC;
    }
    // Gives the blocks back.
    void makeRoom() { ::unlink((path() + "/.filler").c_str()); }
    // Makes the whole file system read-only (what is mounted into it stays as it is).
    bool makeReadOnly()
    {
        return ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string path() const { return folder.getFullPathName().toStdString(); }

    juce::File folder;
    bool mounted = false;
    std::string why;
};

// A file shown under a second name, on another file system, for the life of the object: a file of
// the user's writable in a folder that is not.
class BoundFile
{
public:
    BoundFile(const juce::File& file, const juce::File& name) : name(name.getFullPathName().toStdString())
    {
        bound =
            ::mount(file.getFullPathName().toRawUTF8(), this->name.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BoundFile()
    {
        if (bound)
            ::umount2(name.c_str(), MNT_DETACH);
    }
    BoundFile(const BoundFile&) = delete;
    BoundFile& operator=(const BoundFile&) = delete;
    bool isBound() const noexcept { return bound; }

private:
    std::string name;
    bool bound = false;
};
} // namespace plugintest
