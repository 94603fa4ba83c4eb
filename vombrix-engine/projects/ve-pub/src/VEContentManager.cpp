/*
 * Turns the table of contents at the head of a content file into absolute file positions, and
 * answers queries about instruments and samples from them. The first query runs the analysis
 * through initialise(), which reads the magic, the length and the JSON text and stores the results
 * in the members that later queries share. Instrument texts and the sample index are not kept:
 * they are read through the adapter again at each request. An adapter must be set before a query
 * can succeed, and the offsets handed out can go straight to readBlob().
 */
#include "VEContentManager.h"

#include "state/Log.h"

#include <nlohmann/json.hpp>

namespace VombrixEngine
{
namespace
{
constexpr uint64_t readPiece = 1 << 20;

// Builds the value byte by byte, so the result is the same on a host of either byte order. Each
// byte is widened before its shift, since p[3] << 24 in plain int could run into the sign bit.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// An unsigned integer of at most max: anything else (a negative or fractional number, a string,
// a value that would wrap) is a type error like a missing key.
uint64_t unsignedValue(const nlohmann::json& j, uint64_t max, const char* what)
{
    // A number held as a signed integer still passes when it is not negative.
    if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
        throw nlohmann::json::type_error::create(302, std::string(what) + " must be an unsigned integer", &j);
    const uint64_t v = j.get<uint64_t>();
    // The caller passes the limit of the field it fills, so its narrowing cast cannot lose bits:
    // 256 for a uint8_t field throws here instead of turning into 0.
    if (v > max)
        throw nlohmann::json::out_of_range::create(406, std::string(what) + " is out of range", &j);
    return v;
}
} // namespace

// Returns false in every case, so that a caller can record the reason, log it and leave in one
// return statement.
bool VEContentManager::failWith(const std::string& why)
{
    error = why;
    errorText(("content file: " + why).c_str());
    return false;
}

// Checks the shape only: 36 characters, dashes at 8, 13, 18 and 23, hex digits of either case
// elsewhere.
bool VEContentManager::isUuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < 36; ++i)
    {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23)
        {
            if (c != '-')
                return false;
        }
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// 1.2.0 passes, while 2.0.5 does not, because its minor part 0 is below the minimum 1.
bool VEContentManager::versionAccepted(uint8_t ma, uint8_t mi, uint8_t pa)
{
    return ma >= minRequiredBlobVersion[0] && mi >= minRequiredBlobVersion[1] &&
           pa >= minRequiredBlobVersion[2];
}

// On failure `out` is left empty, never partly filled. A size of 0 succeeds without a read.
bool VEContentManager::readBytes(uint64_t offset, uint64_t size, std::string& out)
{
    out.clear();
    if (blobAdapter == nullptr)
        return false;
    try
    {
        uint64_t done = 0;
        while (done < size)
        {
            // A size of 2500000 is read as 1048576, 1048576 and 402848 bytes. The buffer grows
            // only after the piece before it was read, so a false size fails at the first missing
            // piece.
            const uint64_t piece = std::min(readPiece, size - done);
            out.resize(static_cast<size_t>(done + piece));
            if (!blobAdapter->readFromBlob(out.data() + done, offset + done, static_cast<uint32_t>(piece)))
            {
                out.clear();
                return false;
            }
            done += piece;
        }
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        return false;
    }
    return true;
}

bool VEContentManager::initialise()
{
    // Only success is remembered. After a failure the flag stays false and the next query reads
    // the file again.
    if (analysed)
        return true;
    if (blobAdapter == nullptr)
        return false;
    analysed = analyseBlob();
    return analysed;
}

bool VEContentManager::analyseBlob()
{
    error.clear();
    instruments.clear();
    uint8_t word[4];
    if (!blobAdapter->readFromBlob(word, 0, 4) || le32(word) != magic)
        return failWith("not a content file (wrong magic)");
    if (!blobAdapter->readFromBlob(word, 4, 4))
        return failWith("cannot read the table-of-contents length");
    // The length is taken as signed, so a stored value of 0x80000000 or more shows up as negative
    // and is refused.
    const int32_t length = static_cast<int32_t>(le32(word));
    if (length < 0)
        return failWith("negative table-of-contents length");
    std::string toc;
    if (!readBytes(8, static_cast<uint64_t>(length), toc))
        return failWith("cannot read the table of contents");
    // Has to be set before interpretToc(), which adds it to each offset it reads. The sum cannot
    // wrap: the length is at most 0x7FFFFFFF.
    headerSize = static_cast<uint32_t>(length) + 8;
    if (!interpretToc(std::move(toc)))
        return false;
    // The version stands inside the table, so it can be tested only after parsing. By then the
    // members are filled, and the plain getters show the refused file's values. The 1.1.0 in the
    // message is fixed text and must be changed along with minRequiredBlobVersion.
    if (!versionAccepted(major, minor, patch))
        return failWith("content version " + std::to_string(major) + "." + std::to_string(minor) + "." +
                        std::to_string(patch) + " is not supported (needs 1.1.0)");
    return true;
}

bool VEContentManager::interpretToc(std::string text)
{
    // Cuts whatever follows the last brace, such as the NUL padding the writer adds, which the
    // JSON parser would reject.
    const size_t close = text.rfind('}');
    if (close == std::string::npos)
        return failWith("table of contents holds no JSON object");
    text.resize(close + 1);
    try
    {
        const nlohmann::json toc = nlohmann::json::parse(text);
        if (toc.is_null() || toc.empty())
            return failWith("empty table of contents");
        const auto& version = toc.at("version");
        major = static_cast<uint8_t>(unsignedValue(version.at("major"), 255, "version.major"));
        minor = static_cast<uint8_t>(unsignedValue(version.at("minor"), 255, "version.minor"));
        patch = static_cast<uint8_t>(unsignedValue(version.at("patch"), 255, "version.patch"));
        uuid = toc.at("uuid").get<std::string>();
        if (!isUuid(uuid))
            return failWith("\"uuid\" is not a UUID");
        // Collected aside and moved into the member at the end, so a bad entry further on leaves
        // the instrument list empty rather than half filled.
        std::vector<InstrumentIndex> list;
        if (toc.contains("instruments"))
            for (const auto& entry : toc.at("instruments"))
            {
                InstrumentIndex instrument;
                instrument.name = entry.at("name").get<std::string>();
                // With a table of 120 bytes headerSize is 128, and at_byte 0 becomes 128. The
                // limit passed leaves room for headerSize, so the addition cannot wrap.
                instrument.offset =
                    headerSize + unsignedValue(entry.at("at_byte"), UINT64_MAX - headerSize, "at_byte");
                instrument.size =
                    static_cast<uint32_t>(unsignedValue(entry.at("size_bytes"), UINT32_MAX, "size_bytes"));
                list.push_back(std::move(instrument));
            }
        sampleStartsMsec = static_cast<uint32_t>(
            unsignedValue(toc.at("sample_starts_msec"), UINT32_MAX, "sample_starts_msec"));
        const auto& index = toc.at("sample_index");
        sampleIndexOffset =
            headerSize + unsignedValue(index.at("at_byte"), UINT64_MAX - headerSize, "at_byte");
        sampleIndexSize =
            static_cast<uint32_t>(unsignedValue(index.at("size_bytes"), UINT32_MAX, "size_bytes"));
        // Both metadata entries are optional. Zeroing them first keeps values of an earlier failed
        // analysis from surviving when the table lacks them.
        metadataEncryptedOffset = metadataPlainOffset = 0;
        metadataEncryptedSize = metadataPlainSize = 0;
        if (toc.contains("metadata_encrypted"))
        {
            const auto& m = toc.at("metadata_encrypted");
            metadataEncryptedOffset =
                headerSize + unsignedValue(m.at("at_byte"), UINT64_MAX - headerSize, "at_byte");
            metadataEncryptedSize =
                static_cast<uint32_t>(unsignedValue(m.at("size_bytes"), UINT32_MAX, "size_bytes"));
        }
        if (toc.contains("metadata_plain"))
        {
            const auto& m = toc.at("metadata_plain");
            metadataPlainOffset =
                headerSize + unsignedValue(m.at("at_byte"), UINT64_MAX - headerSize, "at_byte");
            metadataPlainSize =
                static_cast<uint32_t>(unsignedValue(m.at("size_bytes"), UINT32_MAX, "size_bytes"));
        }
        instruments = std::move(list);
    }
    catch (const nlohmann::json::exception& e)
    {
        return failWith(std::string("bad table of contents: ") + e.what());
    }
    catch (const std::bad_alloc&)
    {
        return failWith("table of contents too large");
    }
    return true;
}

int VEContentManager::getNumSamples()
{
    if (!initialise())
        return 0;
    // The division drops an incomplete record at the end, as getSampleIndex() does, so the two
    // agree on the count.
    return static_cast<int>(sampleIndexSize / BlobSampleIndex::recordBytes);
}

std::string VEContentManager::getContentSetUUID()
{
    return initialise() ? uuid : std::string();
}

std::vector<std::string> VEContentManager::getInstrumentIdentifiers()
{
    std::vector<std::string> names;
    if (initialise())
        for (const auto& i : instruments)
            names.push_back(i.name);
    return names;
}

// When names repeat, the first entry wins. An empty result can mean an unknown name, a failed read
// or a text that is itself empty.
std::string VEContentManager::getInstrumentState(const std::string& name)
{
    if (!initialise())
        return {};
    for (const auto& i : instruments)
        if (i.name == name)
        {
            std::string text;
            if (!readBytes(i.offset, i.size, text))
                return {};
            return text;
        }
    return {};
}

bool VEContentManager::getSampleIndex(std::vector<BlobSampleIndex>& index)
{
    index.clear();
    if (!initialise())
        return false;
    // Read before the vector is sized: a count the file cannot back up fails in readBytes() and
    // costs no large allocation.
    const uint64_t count = sampleIndexSize / BlobSampleIndex::recordBytes;
    std::string bytes;
    if (!readBytes(sampleIndexOffset, count * BlobSampleIndex::recordBytes, bytes))
        return false;
    try
    {
        index.resize(static_cast<size_t>(count));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (uint64_t k = 0; k < count; ++k)
    {
        BlobSampleIndex r = BlobSampleIndex::fromBytes(reinterpret_cast<const uint8_t*>(bytes.data()) +
                                                       k * BlobSampleIndex::recordBytes);
        // Stored offsets count from the data area and are made absolute here. A region of size 0
        // keeps its stored offset, which the writer sets to 0, so it does not seem to point at the
        // start of the area.
        if (r.startSize != 0)
            r.startOffset += headerSize;
        if (r.dataSize != 0)
            r.dataOffset += headerSize;
        if (r.overviewSize != 0)
            r.overviewOffset += headerSize;
        index[static_cast<size_t>(k)] = r;
    }
    return true;
}

// Takes an absolute offset and does not start the analysis.
bool VEContentManager::readBlob(void* destination, uint64_t offset, uint32_t size)
{
    return blobAdapter != nullptr && blobAdapter->readFromBlob(destination, offset, size);
}
} // namespace VombrixEngine
