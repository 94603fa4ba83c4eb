#pragma once

#include "platform/PlatformAdapter.h"
#include "platform/multi/IBlobAccess.h"

namespace VombrixEngine
{
// The content reader's way to the byte source.
class BlobAccessAdapter : public PlatformAdapter
{
public:
    explicit BlobAccessAdapter(IBlobAccess* source) : PlatformAdapter(source) {}

    bool readFromBlob(void* destination, uint64_t offset, uint32_t size)
    {
        auto* source = static_cast<IBlobAccess*>(delegate);
        return source != nullptr && source->readBlob(destination, offset, size);
    }
};
} // namespace VombrixEngine
