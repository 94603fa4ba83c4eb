#pragma once

#include "platform/BlobAccessAdapter.h"
#include "platform/multi/IContentManager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VombrixEngine
{
// Reader of the content file: magic 0x62B14567, the length L of a JSON table of contents, the
// table, then the data area (instrument texts, sample index, sample data) at 8 + L, from which
// every offset of the table and the index counts. Filled once, on the first query; read-only
// afterwards.
class VEContentManager : public IContentManager
{
public:
    static constexpr uint32_t magic = 0x62B14567;
    static constexpr uint8_t minRequiredBlobVersion[3] = {1, 1, 0};

    struct InstrumentIndex
    {
        std::string name;
        uint64_t offset = 0; // absolute
        uint32_t size = 0;
    };

    void setBlobAccessAdapter(BlobAccessAdapter* adapter) override { blobAdapter = adapter; }
    // True when analysed; otherwise analyses the file (again, after an earlier failure).
    bool initialise();
    int getNumSamples() override;
    std::string getContentSetUUID() override;
    std::vector<std::string> getInstrumentIdentifiers() override;
    std::string getInstrumentState(const std::string& name) override;
    bool getSampleIndex(std::vector<BlobSampleIndex>& index) override;
    bool readBlob(void* destination, uint64_t offset, uint32_t size) override;

    static bool isUuid(const std::string& text);
    // The version gate: each part compared on its own with the minimum.
    static bool versionAccepted(uint8_t major, uint8_t minor, uint8_t patch);

    // Why the last analysis failed; empty after success.
    const std::string& getError() const { return error; }
    uint8_t getMajor() const { return major; }
    uint8_t getMinor() const { return minor; }
    uint8_t getPatch() const { return patch; }
    uint32_t getHeaderSize() const { return headerSize; }
    uint32_t getSampleStartsMsec() const { return sampleStartsMsec; }
    uint64_t getSampleIndexOffset() const { return sampleIndexOffset; }
    uint32_t getSampleIndexSize() const { return sampleIndexSize; }
    const std::vector<InstrumentIndex>& getInstruments() const { return instruments; }

private:
    bool analyseBlob();
    bool interpretToc(std::string text);
    // Reads size bytes at offset in pieces, so a size taken from the file never makes a
    // buffer larger than the data actually there.
    bool readBytes(uint64_t offset, uint64_t size, std::string& out);
    bool failWith(const std::string& why);

    bool analysed = false;
    std::string uuid;
    uint8_t major = 0, minor = 0, patch = 0;
    uint32_t headerSize = 0;
    std::vector<InstrumentIndex> instruments;
    uint32_t sampleStartsMsec = 0;
    uint64_t sampleIndexOffset = 0;
    uint32_t sampleIndexSize = 0;
    uint64_t metadataEncryptedOffset = 0;
    uint32_t metadataEncryptedSize = 0;
    uint64_t metadataPlainOffset = 0;
    uint32_t metadataPlainSize = 0;
    BlobAccessAdapter* blobAdapter = nullptr;
    std::string error;
};
} // namespace VombrixEngine
