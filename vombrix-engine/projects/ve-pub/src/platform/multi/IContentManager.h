#pragma once

#include "BlobSampleIndex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VombrixEngine
{
class BlobAccessAdapter;

// Reader of a content set: its identifier, instruments, sample index and data.
class IContentManager
{
public:
    virtual ~IContentManager() = default;
    virtual void setBlobAccessAdapter(BlobAccessAdapter* adapter) = 0;
    virtual int getNumSamples() = 0;
    virtual std::string getContentSetUUID() = 0;
    virtual std::vector<std::string> getInstrumentIdentifiers() = 0;
    virtual std::string getInstrumentState(const std::string& name) = 0;
    virtual bool getSampleIndex(std::vector<BlobSampleIndex>& index) = 0;
    virtual bool readBlob(void* destination, uint64_t offset, uint32_t size) = 0;
    // Maps a sample name to a file path; the default leaves it unchanged.
    virtual std::string resolveSamplePath(const std::string& name) { return name; }
};
} // namespace VombrixEngine
