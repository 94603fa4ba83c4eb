/*
 * Passes content queries on to a reader it does not own, and answers with zero, false or an empty
 * result when there is none.
 */
#pragma once

#include "platform/PlatformAdapter.h"
#include "platform/multi/IContentManager.h"

namespace VombrixEngine
{
// The rest of the engine's way to the content reader.
class ContentAdapter : public PlatformAdapter
{
public:
    explicit ContentAdapter(IContentManager* reader) : PlatformAdapter(reader) {}

    int getNumSamples() { return reader() ? reader()->getNumSamples() : 0; }
    std::string getContentSetUUID() { return reader() ? reader()->getContentSetUUID() : std::string(); }
    std::vector<std::string> getInstrumentIdentifiers()
    {
        return reader() ? reader()->getInstrumentIdentifiers() : std::vector<std::string>();
    }
    std::string getInstrumentState(const std::string& name)
    {
        return reader() ? reader()->getInstrumentState(name) : std::string();
    }
    // False covers both a missing reader and one that reports failure; without a reader, index
    // stays as the caller passed it.
    bool getSampleIndex(std::vector<BlobSampleIndex>& index)
    {
        return reader() && reader()->getSampleIndex(index);
    }
    bool readBlob(void* destination, uint64_t offset, uint32_t size)
    {
        return reader() && reader()->readBlob(destination, offset, size);
    }
    std::string resolveSamplePath(const std::string& name)
    {
        return reader() ? reader()->resolveSamplePath(name) : std::string();
    }

private:
    // This cast must name the type the constructor takes: the base keeps the pointer as void*, so
    // converting back to any other class could give a wrong address.
    IContentManager* reader() const { return static_cast<IContentManager*>(delegate); }
};
} // namespace VombrixEngine
