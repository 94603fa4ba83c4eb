/*
 * Compares a stat of the file taken at construction with one taken in problem(), so the object
 * must be built before the render starts reading and asked once it has ended.
 */
#include "ContentWatch.h"

#include <sys/stat.h>

ContentWatch::ContentWatch(const std::string& file) : path(file)
{
    struct stat st
    {
    };
    // With known left false, problem() can report only the unreadable files.
    if (stat(path.c_str(), &st) != 0)
        return;
    known = true;
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    modified = st.st_mtim;
}

std::string ContentWatch::problem(const std::vector<std::string>& unreadable) const
{
    if (!unreadable.empty())
    {
        std::string files;
        for (const std::string& f : unreadable)
            files += (files.empty() ? "" : ", ") + f;
        return "cannot read " + files + ": it came short or failed during the render; nothing rendered";
    }
    struct stat st
    {
    };
    if (!known || stat(path.c_str(), &st) != 0 || st.st_dev != device || st.st_ino != inode)
        return {};
    // A rewrite to the same size within the same second shows only in tv_nsec.
    if (st.st_size != size || st.st_mtim.tv_sec != modified.tv_sec || st.st_mtim.tv_nsec != modified.tv_nsec)
        return "cannot read " + path + ": it changed during the render; nothing rendered";
    return {};
}
