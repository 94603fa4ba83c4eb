#include "VEContentWriter.h"

#include "BlobSampleIndex.h"
#include "LosslessAudioEncoder.h"
#include "SampleInfo.h"
#include "VEContentManager.h"
#include "audio/Overview.h"
#include "os/File.h"
#include "os/MemoryFile.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

namespace VombrixEngine
{
namespace
{
void putLE32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

bool validFormat(int format)
{
    return format == 16 || format == -16 || format == 24 || format == -24 || format == 32 || format == -32;
}

// The sample's values as integers of its width, for the lossless encoder.
std::vector<int32_t> integerValues(const ContentSample& s)
{
    const int bytes = std::abs(s.format) / 8;
    const bool big = s.format < 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data.data());
    const size_t count = s.data.size() / static_cast<size_t>(bytes);
    std::vector<int32_t> values(count);
    for (size_t i = 0; i < count; ++i, p += bytes)
    {
        uint32_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v |= uint32_t(p[big ? bytes - 1 - b : b]) << (8 * b);
        const int shift = 32 - 8 * bytes;
        values[i] = static_cast<int32_t>(v << shift) >> shift;
    }
    return values;
}

struct SampleRegions
{
    std::string overview, start, data;
    uint32_t compression = 0;
};
} // namespace

bool VEContentWriter::write(const ContentDescription& content, std::string& out, std::string& error)
{
    out.clear();
    if (!VEContentManager::isUuid(content.uuid))
    {
        error = "uuid \"" + content.uuid + "\" is not a 36-character UUID";
        return false;
    }
    std::vector<SampleRegions> regions(content.samples.size());
    std::vector<BlobSampleIndex> index(content.samples.size());
    for (size_t k = 0; k < content.samples.size(); ++k)
    {
        const ContentSample& s = content.samples[k];
        BlobSampleIndex& r = index[k];
        SampleRegions& g = regions[k];
        if (!r.setName(s.name))
        {
            error = "sample name \"" + s.name + "\" is longer than 251 bytes";
            return false;
        }
        if (s.channels < 1 || !validFormat(s.format))
        {
            error = "sample \"" + s.name + "\" has no channels or an unsupported format";
            return false;
        }
        const uint64_t frameBytes = uint64_t(s.channels) * (std::abs(s.format) / 8);
        if (uint64_t(s.frames) * frameBytes != s.data.size() || s.data.size() > UINT32_MAX)
        {
            error = "sample \"" + s.name + "\" data does not match its frame count";
            return false;
        }
        r.sampleRate = s.sampleRate;
        r.channels = s.channels;
        r.frames = s.frames;
        r.format = s.format;
        if (s.overviewPoints > 0)
        {
            const auto record = Overview::calculate(
                s.data.data(), static_cast<int>(s.data.size() / (frameBytes / s.channels)), s.format,
                static_cast<int>(s.overviewPoints), 0.0f);
            if (record.empty())
            {
                error = "sample \"" + s.name + "\": overview points must be 1 to 4095";
                return false;
            }
            g.overview.assign(record.begin(), record.end());
        }
        if (s.lossless)
        {
            if (std::abs(s.format) == 32)
            {
                error = "sample \"" + s.name + "\": lossless needs 16- or 24-bit data";
                return false;
            }
            const auto values = integerValues(s);
            std::vector<uint8_t> table, blocks;
            if (!LosslessAudioEncoder::encode(values.data(), s.channels, static_cast<int32_t>(s.frames),
                                              std::abs(s.format), table, blocks))
            {
                error = "sample \"" + s.name + "\": lossless needs 1 to 16 channels";
                return false;
            }
            g.start.assign(table.begin(), table.end());
            g.data.assign(blocks.begin(), blocks.end());
            g.compression = 1;
            // Decoded lossless data does not depend on the stored byte order.
            r.format = static_cast<int16_t>(std::abs(s.format));
        }
        else
        {
            const uint64_t startBytes = std::min<uint64_t>(s.startFrames, s.frames) * frameBytes;
            g.start = s.data.substr(0, static_cast<size_t>(startBytes));
            g.data = s.data.substr(static_cast<size_t>(startBytes));
        }
    }

    // The data area: instrument texts, the index, then each sample's regions.
    std::string area;
    nlohmann::json instruments = nlohmann::json::array();
    for (const auto& i : content.instruments)
    {
        instruments.push_back({{"name", i.name}, {"at_byte", area.size()}, {"size_bytes", i.text.size()}});
        area += i.text;
    }
    const uint64_t indexAt = area.size();
    area.append(index.size() * BlobSampleIndex::recordBytes, '\0');
    for (size_t k = 0; k < index.size(); ++k)
    {
        BlobSampleIndex& r = index[k];
        SampleRegions& g = regions[k];
        r.compression = g.compression;
        r.overviewSize = static_cast<uint32_t>(g.overview.size());
        r.overviewOffset = g.overview.empty() ? 0 : area.size();
        area += g.overview;
        r.startSize = static_cast<uint32_t>(g.start.size());
        r.startOffset = g.start.empty() ? 0 : area.size();
        area += g.start;
        r.dataSize = static_cast<uint32_t>(g.data.size());
        r.dataOffset = g.data.empty() ? 0 : area.size();
        area += g.data;
        r.toBytes(reinterpret_cast<uint8_t*>(area.data()) + indexAt + k * BlobSampleIndex::recordBytes);
    }
    nlohmann::json toc = {
        {"version", {{"major", content.major}, {"minor", content.minor}, {"patch", content.patch}}},
        {"uuid", content.uuid},
        {"instruments", instruments},
        {"sample_starts_msec", content.sampleStartsMsec},
        {"sample_index", {{"at_byte", indexAt}, {"size_bytes", index.size() * BlobSampleIndex::recordBytes}}},
    };
    std::string tocText = toc.dump();
    tocText.append((8 - tocText.size() % 8) % 8, '\0');
    if (tocText.size() > 0x7FFFFFFF)
    {
        error = "table of contents too large";
        return false;
    }
    putLE32(out, VEContentManager::magic);
    putLE32(out, static_cast<uint32_t>(tocText.size()));
    out += tocText;
    out += area;
    return true;
}

bool VEContentWriter::writeFile(const ContentDescription& content, const std::string& path,
                                std::string& error)
{
    std::string bytes;
    if (!write(content, bytes, error))
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
    {
        error = "cannot create " + path;
        return false;
    }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool VEContentWriter::sampleFromFile(const std::string& path, const std::string& name, ContentSample& out,
                                     std::string& error)
{
    // Checked first so that a missing file is one clear message rather than a system error line.
    if (!std::ifstream(path, std::ios::binary).is_open())
    {
        error = "cannot open sample file " + path;
        return false;
    }
    std::unique_ptr<File, void (*)(File*)> file(File::open(path.c_str()), File::close);
    if (!file)
    {
        error = "cannot open sample file " + path;
        return false;
    }
    return sampleFrom(*file, path, name, out, error);
}

bool VEContentWriter::sampleFromBytes(std::string bytes, const std::string& path, const std::string& name,
                                      ContentSample& out, std::string& error)
{
    if (bytes.size() > 0x7FFFFFFF)
    {
        error = path + ": larger than 2147483647 bytes, the most a sample file may hold";
        return false;
    }
    MemoryFile file(std::move(bytes));
    return sampleFrom(file, path, name, out, error);
}

bool VEContentWriter::sampleFrom(File& file, const std::string& path, const std::string& name,
                                 ContentSample& out, std::string& error)
{
    SampleHeader header;
    uint64_t firstFrame = 0;
    SampleInfo info(&file, &header, &firstFrame);
    if (!info.readFile())
    {
        error = path + ": " + info.failure();
        return false;
    }
    if (header.channels > 0xFFFF)
    {
        error = path + ": too many channels";
        return false;
    }
    const uint64_t bytes = uint64_t(header.frames) * static_cast<uint64_t>(header.frameBytes());
    out = ContentSample();
    out.name = name;
    out.sampleRate = header.sampleRate;
    out.channels = static_cast<uint16_t>(header.channels);
    out.format = static_cast<int16_t>(header.format);
    out.frames = static_cast<uint32_t>(header.frames);
    // The header's claim is held to what the file holds before anything is made that large.
    if (firstFrame > static_cast<uint64_t>(file.bytes()) ||
        bytes > static_cast<uint64_t>(file.bytes()) - firstFrame)
    {
        error = path + ": cannot read the audio data";
        return false;
    }
    out.data.resize(static_cast<size_t>(bytes));
    if (!file.seek(static_cast<int32_t>(firstFrame)) ||
        !file.read(out.data.data(), static_cast<int32_t>(bytes)))
    {
        error = path + ": cannot read the audio data";
        return false;
    }
    return true;
}
} // namespace VombrixEngine
