#pragma once

#include "platform/multi/IBlobAccess.h"

#include <cstring>
#include <string>

// A content file held in memory.
class MemoryBlob : public VombrixEngine::IBlobAccess
{
public:
    explicit MemoryBlob(std::string content = {}) : bytes(std::move(content)) {}
    bool readBlob(void* destination, uint64_t offset, uint32_t size) override
    {
        if (offset > bytes.size() || size > bytes.size() - offset)
            return false;
        if (size > 0)
            std::memcpy(destination, bytes.data() + offset, size);
        return true;
    }
    std::string bytes;
};
