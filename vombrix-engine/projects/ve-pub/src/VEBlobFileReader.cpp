/*
 * Reads byte ranges from one open file, under a lock that reopening also takes.
 */
#include "VEBlobFileReader.h"

#include <limits>

namespace VombrixEngine
{
bool VEBlobFileReader::setPath(const std::string& newPath)
{
    std::lock_guard<std::mutex> guard(readLock);
    if (stream.is_open())
        stream.close();
    stream.clear();
    stream.open(newPath, std::ios::in | std::ios::binary);
    if (!stream.is_open())
        return false;
    // A failed open keeps the old path, though its file is already closed.
    path = newPath;
    return true;
}

bool VEBlobFileReader::readBlob(void* destination, uint64_t offset, uint32_t size)
{
    std::lock_guard<std::mutex> guard(readLock);
    if (!stream.is_open())
        return false;
    if (offset > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max()))
        return false;
    // An earlier short read leaves error bits set, which would make this seek fail.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset));
    if (!stream)
        return false;
    stream.read(static_cast<char*>(destination), static_cast<std::streamsize>(size));
    // On a short read, destination may already be partly overwritten.
    return static_cast<uint64_t>(stream.gcount()) == size;
}
} // namespace VombrixEngine
