#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

// The content file as a render found it. The engine reads sample data from it all through the
// render: a file cut short or written over meanwhile gives a song that is neither the old
// content's nor the new one's, and a read that comes short leaves silence where sound was.
class ContentWatch
{
public:
    // Notes the file's identity, size and modification time now.
    explicit ContentWatch(const std::string& path);

    // The one line that refuses the render ("cannot read FILE: ..."), or empty when it is good:
    // `unreadable` are the files the engine could not read in full (VEPub::getUnreadableFiles);
    // else the content file itself when it is the same file as before with another size or time.
    // A file put in its place under the same name does not count: the engine reads on from the
    // one it opened.
    std::string problem(const std::vector<std::string>& unreadable) const;

private:
    std::string path;
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};
