/*
 * Converts sample index records between their 304 stored bytes and the struct, field by field at
 * fixed offsets, so neither the host's byte order nor struct padding affects the format.
 */
#include "BlobSampleIndex.h"

#include <cstring>

namespace VombrixEngine
{
namespace
{
// Starts at the highest byte and shifts down: bytes 34 12 with n = 2 give 0x12, then 0x1234.
uint64_t get(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void put(uint8_t* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

// The caller provides 304 readable bytes; no field value is checked here.
BlobSampleIndex BlobSampleIndex::fromBytes(const uint8_t* b)
{
    BlobSampleIndex r;
    r.startOffset = get(b + 0, 8);
    r.dataOffset = get(b + 8, 8);
    r.overviewOffset = get(b + 16, 8);
    r.startSize = static_cast<uint32_t>(get(b + 24, 4));
    r.dataSize = static_cast<uint32_t>(get(b + 28, 4));
    r.compression = static_cast<uint32_t>(get(b + 32, 4));
    r.overviewSize = static_cast<uint32_t>(get(b + 36, 4));
    r.frames = static_cast<uint32_t>(get(b + 40, 4));
    const uint32_t rateBits = static_cast<uint32_t>(get(b + 44, 4));
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&r.sampleRate, &rateBits, 4);
    r.channels = static_cast<uint16_t>(get(b + 48, 2));
    r.format = static_cast<int16_t>(get(b + 50, 2));
    std::memcpy(r.name, b + 52, nameBytes);
    r.name[nameBytes - 1] = 0;
    return r;
}

void BlobSampleIndex::toBytes(uint8_t* b) const
{
    put(b + 0, startOffset, 8);
    put(b + 8, dataOffset, 8);
    put(b + 16, overviewOffset, 8);
    put(b + 24, startSize, 4);
    put(b + 28, dataSize, 4);
    put(b + 32, compression, 4);
    put(b + 36, overviewSize, 4);
    put(b + 40, frames, 4);
    uint32_t rateBits;
    std::memcpy(&rateBits, &sampleRate, 4);
    put(b + 44, rateBits, 4);
    put(b + 48, channels, 2);
    // Through uint16_t, so a negative code is not sign-extended: -1 is stored as FF FF.
    put(b + 50, static_cast<uint16_t>(format), 2);
    std::memcpy(b + 52, name, nameBytes);
}

std::string BlobSampleIndex::nameText() const
{
    return std::string(name, strnlen(name, nameBytes));
}

bool BlobSampleIndex::setName(const std::string& text)
{
    if (text.size() >= nameBytes)
        return false;
    // Clears what a longer earlier name left, since toBytes writes all 252 bytes.
    std::memset(name, 0, nameBytes);
    std::memcpy(name, text.data(), text.size());
    return true;
}
} // namespace VombrixEngine
