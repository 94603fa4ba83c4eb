#pragma once

#include "os/File.h"

#include <cstdint>
#include <vector>

// Walks the chunks of a RIFF, FORM or CAF container in either byte order. Subclasses see every
// chunk through readChunk; this class only descends into "LIST" and "CAT " chunks.
class ChunkFile
{
public:
    explicit ChunkFile(File* file);
    virtual ~ChunkFile() = default;
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;

    virtual bool readFile();
    virtual bool readChunk(uint32_t listType, uint32_t id, uint32_t size);

    // Why the last walk failed (empty after success).
    const char* failure() const { return failureText; }

    static void swap(void* buffer, int n);
    static constexpr uint32_t fourCC(const char (&c)[5])
    {
        return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
               (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
    }

protected:
    bool readList(uint32_t size);
    // Reads size bytes at the file position into data; null when the read fails.
    const uint8_t* readData(uint32_t size);
    // Records the reason for a failed walk and returns false.
    bool fail(const char* why);

    // Numbers in the file's byte order.
    uint32_t u32(const uint8_t* p) const;
    uint16_t u16(const uint8_t* p) const;
    static uint32_t be32(const uint8_t* p);
    static uint16_t be16(const uint8_t* p);
    static uint32_t le32(const uint8_t* p);

    bool bigEndian = false;
    bool littleEndian = true;
    bool caf = false;
    File* file;
    std::vector<uint8_t> data;

private:
    // Nested lists are rare and shallow in real files; a bound keeps crafted files from
    // exhausting the stack.
    static constexpr int maxListDepth = 8;
    int listDepth = 0;
    const char* failureText = "";
};
