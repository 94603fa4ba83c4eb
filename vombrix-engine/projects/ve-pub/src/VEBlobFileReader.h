#pragma once

#include "platform/multi/IBlobAccess.h"

#include <fstream>
#include <mutex>
#include <string>

namespace VombrixEngine
{
// The byte source over a content file on disk. The control, streaming and (offline) audio
// threads read through one file position, so each read holds a mutex from its seek to its end.
class VEBlobFileReader : public IBlobAccess
{
public:
    // Opens the file for binary reading; on success keeps the path.
    bool setPath(const std::string& path);
    bool readBlob(void* destination, uint64_t offset, uint32_t size) override;
    const std::string& getPath() const { return path; }

private:
    std::ifstream stream;
    std::string path;
    std::mutex readLock;
};
} // namespace VombrixEngine
