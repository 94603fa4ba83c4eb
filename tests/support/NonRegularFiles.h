#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// Outputs that exist and are no regular file, each made inside a test's own folder: a folder, a
// named pipe, a link to that pipe, and (where the test may make one, as root) a node of the null
// device. None of them is a system file, so a command that wrongly replaces one replaces only
// the test's own node; `intact` tells whether it is still what it was.
struct NonRegularFile
{
    std::string what;
    std::string path;
    mode_t type = 0; // S_IFDIR, S_IFIFO or S_IFCHR, as found through links

    bool intact() const
    {
        struct stat st
        {
        };
        return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
    }
};

inline std::vector<NonRegularFile> makeNonRegularFiles(const std::string& folder)
{
    std::vector<NonRegularFile> files;
    const std::string dir = folder + "/a-folder.out";
    if (mkdir(dir.c_str(), 0755) == 0)
        files.push_back({"a folder", dir, S_IFDIR});
    const std::string fifo = folder + "/a-pipe.out";
    if (mkfifo(fifo.c_str(), 0644) == 0)
    {
        files.push_back({"a named pipe", fifo, S_IFIFO});
        const std::string link = folder + "/a-link-to-a-pipe.out";
        if (symlink(fifo.c_str(), link.c_str()) == 0)
            files.push_back({"a link to a named pipe", link, S_IFIFO});
    }
    const std::string device = folder + "/a-null-device.out";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        files.push_back({"a character device", device, S_IFCHR});
    return files;
}

inline void removeNonRegularFiles(const std::vector<NonRegularFile>& files)
{
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        std::remove(it->path.c_str());
}
