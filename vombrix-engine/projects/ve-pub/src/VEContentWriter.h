#pragma once

#include <cstddef>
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

// Where a content file goes while it is written in pieces: everything in order, but for the
// sample index, which stands before the samples and is written at its place once they are.
// False with the reason in `error`.
class ContentSink
{
public:
    virtual ~ContentSink() = default;
    virtual bool append(const void* data, size_t bytes, std::string& error) = 0;
    virtual bool writeAt(uint64_t offset, const void* data, size_t bytes, std::string& error) = 0;
};

// Writes the layout VEContentManager reads: magic, table-of-contents length, the JSON table
// (padded with NULs to a multiple of 8 bytes), then the data area: instrument texts, the sample
// index, and per sample its overview, start region and data region.
//
// One sample at a time: the caller needs to hold only the sample being written, and the writer
// adds no more than a fixed buffer to it (a lossless sample is encoded a run of blocks at a
// time), so a content file of gigabytes is packed in about the memory of its largest sample.
class ContentStreamWriter
{
public:
    explicit ContentStreamWriter(ContentSink& sink) : sink(sink) {}
    ContentStreamWriter(const ContentStreamWriter&) = delete;
    ContentStreamWriter& operator=(const ContentStreamWriter&) = delete;

    // The header, the table of contents, the instrument texts and room for the index of
    // `samples` samples (content.samples is not read).
    bool begin(const ContentDescription& content, size_t samples, std::string& error);
    // The next sample's regions.
    bool add(const ContentSample& sample, std::string& error);
    // The sample index, once every sample announced to begin() was added.
    bool finish(std::string& error);

private:
    bool appendArea(const void* data, size_t bytes, std::string& error);
    bool addLossless(const ContentSample& s, std::string& error);

    ContentSink& sink;
    uint64_t areaStart = 0; // where the data area starts in the file
    uint64_t areaSize = 0;  // bytes of it written so far
    uint64_t indexAt = 0;   // where the sample index starts in the data area
    size_t samplesExpected = 0;
    size_t samplesAdded = 0;
    std::vector<uint8_t> index; // the records of the samples added
};

class VEContentWriter
{
public:
    static bool write(const ContentDescription& content, std::string& out, std::string& error);
    static bool writeFile(const ContentDescription& content, const std::string& path, std::string& error);

    // Reads a WAV, AIFF, AIFC or CAF file into a content sample named name (plain, no start
    // region, no overview: the caller sets those).
    static bool sampleFromFile(const std::string& path, const std::string& name, ContentSample& out,
                               std::string& error);
    // The same from a file the caller opened; `path` names it in errors. Only the audio data is
    // held, read straight from the file into the sample.
    static bool sampleFromFile(File& file, const std::string& path, const std::string& name,
                               ContentSample& out, std::string& error);
    // The same from the bytes of such a file, read by the caller; `path` names it in errors.
    static bool sampleFromBytes(std::string bytes, const std::string& path, const std::string& name,
                                ContentSample& out, std::string& error);

private:
    static bool sampleFrom(File& file, const std::string& path, const std::string& name, ContentSample& out,
                           std::string& error);
};
} // namespace VombrixEngine
