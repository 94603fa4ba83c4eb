#pragma once

#include "platform/multi/IBlobAccess.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A content file held in the fuzzer's input bytes; reads outside them fail.
class FuzzBlob : public VombrixEngine::IBlobAccess
{
public:
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool readBlob(void* destination, uint64_t offset, uint32_t n) override
    {
        if (offset > size || n > size - offset)
            return false;
        if (n > 0)
            std::memcpy(destination, bytes + offset, n);
        return true;
    }
};
