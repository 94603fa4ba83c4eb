#pragma once

#include <cstdint>

namespace VombrixEngine
{
// The byte source of a content file.
class IBlobAccess
{
public:
    virtual ~IBlobAccess() = default;
    // Reads size bytes at the absolute offset; true only when all of them were read.
    virtual bool readBlob(void* destination, uint64_t offset, uint32_t size) = 0;
};
} // namespace VombrixEngine
