#pragma once

#include <cstdint>
#include <string>
#include <vector>

class File;

namespace VombrixEngine
{
// One sample to be written into a content file: its header and its interleaved frames in its
// own format.
struct ContentSample
{
    std::string name; // the name zones refer to; at most 251 bytes
    float sampleRate = 44100.0f;
    uint16_t channels = 1;
    int16_t format = 16; // 16, 24, 32 (float), or their big-endian negatives
    uint32_t frames = 0;
    std::string data;            // frames * channels * |format| / 8 bytes
    bool lossless = false;       // 16- and 24-bit data only
    uint32_t startFrames = 0;    // plain data: frames kept in the start region (0: none)
    uint32_t overviewPoints = 0; // 0: no stored overview
};

struct ContentInstrument
{
    std::string name;
    std::string text; // instrument text format
};

struct ContentDescription
{
    std::string uuid;
    uint8_t major = 1, minor = 1, patch = 0;
    uint32_t sampleStartsMsec = 0;
    std::vector<ContentInstrument> instruments;
    std::vector<ContentSample> samples;
};

// Writes the layout VEContentManager reads: magic, table-of-contents length, the JSON table
// (padded with NULs to a multiple of 8 bytes), then the data area: instrument texts, the sample
// index, and per sample its overview, start region and data region.
class VEContentWriter
{
public:
    static bool write(const ContentDescription& content, std::string& out, std::string& error);
    static bool writeFile(const ContentDescription& content, const std::string& path, std::string& error);

    // Reads a WAV, AIFF, AIFC or CAF file into a content sample named name (plain, no start
    // region, no overview: the caller sets those).
    static bool sampleFromFile(const std::string& path, const std::string& name, ContentSample& out,
                               std::string& error);
    // The same from the bytes of such a file, read by the caller; `path` names it in errors.
    static bool sampleFromBytes(std::string bytes, const std::string& path, const std::string& name,
                                ContentSample& out, std::string& error);

private:
    static bool sampleFrom(File& file, const std::string& path, const std::string& name, ContentSample& out,
                           std::string& error);
};
} // namespace VombrixEngine
