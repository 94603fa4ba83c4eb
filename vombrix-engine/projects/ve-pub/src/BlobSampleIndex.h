#pragma once

#include <cstdint>
#include <string>

namespace VombrixEngine
{
// One record of the content file's sample index: 304 bytes, little-endian. Offsets are read
// relative to the data area; the content reader makes them absolute.
struct BlobSampleIndex
{
    static constexpr int recordBytes = 304;
    static constexpr int nameBytes = 252;

    uint64_t startOffset = 0;    // start region (lossless: the block table)
    uint64_t dataOffset = 0;     // data region
    uint64_t overviewOffset = 0; // stored waveform overview
    uint32_t startSize = 0;      // bytes; 0 no start region
    uint32_t dataSize = 0;
    uint32_t compression = 0;  // 0 plain PCM, 1 lossless
    uint32_t overviewSize = 0; // 0 no stored overview
    uint32_t frames = 0;
    float sampleRate = 0.0f;
    uint16_t channels = 0;
    int16_t format = 0; // signed sample format code
    char name[nameBytes] = {};

    // Decodes one record. The name is always terminated: a name that fills all 252 bytes is cut
    // to 251.
    static BlobSampleIndex fromBytes(const uint8_t* bytes);
    void toBytes(uint8_t* bytes) const;

    std::string nameText() const;
    // Copies text into name; false when it does not fit with its terminator.
    bool setName(const std::string& text);
};
} // namespace VombrixEngine
