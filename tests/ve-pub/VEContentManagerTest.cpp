/*
 * Checks a sample content file from both ends: files packed by VEContentWriter are read back
 * through VEContentManager, and hand-built files, sound or broken, go to the same reader.
 * contentFile joins an eight-byte header, a JSON table of contents and a data area, and Reader
 * serves the bytes from memory through an adapter. The manager needs that adapter first; after
 * that a query runs the analysis itself, so several tests never call initialise(). Stored offsets
 * count from the data area, while the index handed out counts non-empty regions from the start of
 * the file. Further tests read files from disk.
 */
#include "VEContentManager.h"
#include "LosslessAudio.h"
#include "LosslessAudioEncoder.h"
#include "VEBlobFileReader.h"
#include "VEContentWriter.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "user-samples/SampleFileWriter.h"
#include "ve-pub/MemoryBlob.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace VombrixEngine;

namespace
{
const char* const testUuid = "0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";

// A reader over bytes in memory, with its adapter.
struct Reader
{
    // The adapter holds a pointer to blob and the manager one to adapter, so the members are
    // declared in that order: they are destroyed in reverse, and nothing outlives what it points
    // to. A copied Reader would still point into the original, so each test builds its own in
    // place.
    explicit Reader(std::string bytes) : blob(std::move(bytes)), adapter(&blob)
    {
        manager.setBlobAccessAdapter(&adapter);
    }
    MemoryBlob blob;
    BlobAccessAdapter adapter;
    VEContentManager manager;
};

// Magic, length and a table of contents, then the data area.
std::string contentFile(const std::string& toc, const std::string& area = "", int64_t declaredLength = -1)
{
    // The default of -1 declares the true size of the table. Any value from 0 up replaces it,
    // which lets a test declare a length that disagrees with the bytes that follow.
    const uint64_t length = declaredLength >= 0 ? static_cast<uint64_t>(declaredLength) : toc.size();
    // The data area starts at 8 + toc.size(), and the declared length does not cover it. Tests
    // that expect absolute offsets add this same sum.
    return samplefiles::le(VEContentManager::magic, 4) + samplefiles::le(length, 4) + toc + area;
}

// The smallest table the reader accepts: taking out any one of these four keys makes the analysis
// fail. Version 1.1.0 sits on the lower bound of the version gate, and an index of zero bytes
// means no samples.
nlohmann::json minimalToc()
{
    return {{"version", {{"major", 1}, {"minor", 1}, {"patch", 0}}},
            {"uuid", testUuid},
            {"sample_starts_msec", 500},
            {"sample_index", {{"at_byte", 0}, {"size_bytes", 0}}}};
}

std::string indexRecord(const BlobSampleIndex& r)
{
    // toBytes writes into the string in place, so it must have the full record length beforehand.
    std::string bytes(BlobSampleIndex::recordBytes, '\0');
    r.toBytes(reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

// One plain and one lossless sample, differing in rate, channels, width and byte order. Other
// tests spoil one field of this description, so it must stay acceptable to the writer as it
// stands.
ContentDescription twoSampleContent()
{
    ContentDescription d;
    d.uuid = testUuid;
    d.instruments = {{"Kit", "{\"Module\":\"Instrument\"}"}, {"Other", "other text"}};
    ContentSample plain;
    plain.name = "Kick.wav";
    plain.sampleRate = 48000;
    plain.channels = 2;
    plain.format = 24;
    plain.frames = 700;
    // 700 frames of 2 channels at 3 bytes make 4200 bytes. The data must cover the frame count, or
    // the writer refuses the description.
    plain.data = samplefiles::pcm(samplefiles::sine(700, 2, 0.01, 4000000), 24);
    // Splits the plain data: the first 256 frames go to the start region and the other 444 to the
    // data region.
    plain.startFrames = 256;
    plain.overviewPoints = 20;
    ContentSample packed;
    packed.name = "Snare.aif";
    packed.sampleRate = 44100;
    packed.channels = 1;
    // The sign carries the byte order: negative is big-endian, as in AIFF data, and the pcm call
    // below passes true to match. The written index holds plain 16.
    packed.format = -16;
    packed.frames = 1000;
    packed.data = samplefiles::pcm(samplefiles::sine(1000, 1, 0.02, 12000), 16, true);
    // For a lossless sample the start region holds the block table rather than the first frames,
    // so startFrames keeps its default here.
    packed.lossless = true;
    d.samples = {plain, packed};
    return d;
}

// Feeds the decoder from the blob: the base class asks for compressed bytes by position within the
// sample, and this class turns that into a position in the file. The manager is held by reference
// and must outlive the decoder.
class BlobLossless : public LosslessAudio
{
public:
    BlobLossless(VEContentManager& m, uint64_t dataOffset) : manager(m), offset(dataOffset) {}
    // The pointer returned leads into buffer, so it holds only until the next call, which
    // overwrites or reallocates it. A failed read gives nullptr.
    const uint8_t* getCompressedData(int32_t at, int32_t bytes) override
    {
        buffer.resize(static_cast<size_t>(bytes));
        return manager.readBlob(buffer.data(), offset + static_cast<uint64_t>(at),
                                static_cast<uint32_t>(bytes))
                   ? buffer.data()
                   : nullptr;
    }
    VEContentManager& manager;
    // Counted from the start of the file, as getSampleIndex returns it, so no header size is added
    // here.
    uint64_t offset;
    std::vector<uint8_t> buffer;
};
} // namespace

// What the writer puts down, the reader finds: texts, index records with absolute offsets,
// plain data split across its two regions, lossless data that decodes to the written values.
TEST(VEContentManager, ReadsWhatTheWriterWrote)
{
    const ContentDescription content = twoSampleContent();
    std::string bytes, error;
    ASSERT_TRUE(VEContentWriter::write(content, bytes, error)) << error;
    Reader r(bytes);
    // No initialise() before this: the first query analyses the file.
    EXPECT_EQ(r.manager.getContentSetUUID(), testUuid);
    EXPECT_EQ(r.manager.getInstrumentIdentifiers(), (std::vector<std::string>{"Kit", "Other"}));
    EXPECT_EQ(r.manager.getInstrumentState("Kit"), content.instruments[0].text);
    EXPECT_EQ(r.manager.getInstrumentState("Other"), "other text");
    ASSERT_EQ(r.manager.getNumSamples(), 2);
    std::vector<BlobSampleIndex> index;
    ASSERT_TRUE(r.manager.getSampleIndex(index));
    ASSERT_EQ(index.size(), 2u);

    const BlobSampleIndex& kick = index[0];
    EXPECT_EQ(kick.nameText(), "Kick.wav");
    EXPECT_EQ(kick.frames, 700u);
    EXPECT_EQ(kick.channels, 2);
    EXPECT_EQ(kick.format, 24);
    EXPECT_EQ(kick.sampleRate, 48000.0f);
    EXPECT_EQ(kick.compression, 0u);
    // A frame is 2 channels of 3 bytes, 6 bytes in all, so the start region has 1536 bytes and the
    // data region 444 * 6 = 2664, together the 4200 written.
    EXPECT_EQ(kick.startSize, 256u * 6);
    EXPECT_EQ(kick.dataSize, (700u - 256) * 6);
    EXPECT_EQ(kick.overviewSize, 44u);
    const std::string& pcm = content.samples[0].data;
    // Cuts the regions straight out of the file's bytes, which shows that the offsets are absolute
    // without relying on readBlob.
    EXPECT_EQ(bytes.substr(kick.startOffset, kick.startSize) + bytes.substr(kick.dataOffset, kick.dataSize),
              pcm);
    EXPECT_EQ(static_cast<uint8_t>(bytes[kick.overviewOffset]), 1);

    const BlobSampleIndex& snare = index[1];
    EXPECT_EQ(snare.nameText(), "Snare.aif");
    EXPECT_EQ(snare.compression, 1u);
    EXPECT_EQ(snare.format, 16);
    EXPECT_EQ(snare.overviewSize, 0u);
    std::vector<uint8_t> table(snare.startSize);
    ASSERT_TRUE(r.manager.readBlob(table.data(), snare.startOffset, snare.startSize));
    BlobLossless decoder(r.manager, snare.dataOffset);
    std::vector<float> out(1000);
    ASSERT_TRUE(decoder.expand(out.data(), table, 1, 0, 1000));
    const auto values = samplefiles::sine(1000, 1, 0.02, 12000);
    // Exact equality is right here: a 16-bit integer divided by 32768, a power of two, has an
    // exact float value, so any difference is a decoding error.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], values[i] / 32768.0f) << i;
}

TEST(VEContentManager, VersionGateComparesEachPartOnItsOwn)
{
    // Each part has its own minimum, 1, 1 and 0, and the parts are not ranked as in a usual
    // version compare: 2.0.0 is refused although it is later than 1.1.0, because its minor part 0
    // is below 1.
    const struct
    {
        int major, minor, patch;
        bool accepted;
    } cases[] = {{1, 1, 0, true},  {1, 2, 3, true},  {3, 5, 9, true},      {2, 0, 0, false},
                 {1, 0, 9, false}, {0, 9, 9, false}, {255, 255, 255, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch));
        // A new capture for each case, so that the text searched below cannot come from an earlier
        // refusal.
        LogCapture log;
        auto toc = minimalToc();
        toc["version"] = {{"major", c.major}, {"minor", c.minor}, {"patch", c.patch}};
        // One instrument makes the outcome visible in a query as well: one name if the version is
        // accepted, none if it is refused.
        toc["instruments"] = nlohmann::json::array({{{"name", "A"}, {"at_byte", 0}, {"size_bytes", 1}}});
        Reader r(contentFile(toc.dump(), "x"));
        EXPECT_EQ(r.manager.initialise(), c.accepted);
        EXPECT_EQ(r.manager.getInstrumentIdentifiers().size(), c.accepted ? 1u : 0u);
        if (!c.accepted)
        {
            EXPECT_NE(log.text().find("not supported"), std::string::npos);
        }
    }
}

TEST(VEContentManager, UuidMustBeThirtySixHexCharactersWithFourDashes)
{
    // The third text has the right length and four dashes, but its first dash is one place late,
    // so positions count and not just totals. Hex digits may be of either case.
    const std::pair<const char*, bool> cases[] = {
        {"0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6", true},
        {"0F8E5A34-1B2C-4D5E-8F90-A1B2C3D4E5F6", true},
        {"0f8e5a341-b2c-4d5e-8f90-a1b2c3d4e5f6", false},
        {"0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f", false},
        {"0f8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6a", false},
        {"0g8e5a34-1b2c-4d5e-8f90-a1b2c3d4e5f6", false},
        {"", false},
    };
    for (auto [text, ok] : cases)
    {
        EXPECT_EQ(VEContentManager::isUuid(text), ok) << text;
        LogCapture log;
        auto toc = minimalToc();
        toc["uuid"] = text;
        Reader r(contentFile(toc.dump()));
        // The same rule must hold inside a file: a bad identifier fails the whole analysis, not
        // just the identifier query.
        EXPECT_EQ(r.manager.initialise(), ok) << text;
    }
}

// Broken headers and tables leave the reader unanalysed, every query empty, and a reason.
TEST(VEContentManager, RefusesBrokenFiles)
{
    const std::string good = minimalToc().dump();
    auto without = [](const char* key)
    {
        auto t = minimalToc();
        t.erase(key);
        return t.dump();
    };
    auto with = [](const char* key, nlohmann::json value)
    {
        auto t = minimalToc();
        t[key] = value;
        return t.dump();
    };
    // Each case breaks one thing and leaves the rest sound. Length 0x80000000 is negative as a
    // signed 32-bit number, and 1 << 30 is positive but far past the end. Major version 257 would
    // become 1 if cut to a byte and then pass the version gate, so the range has to be checked
    // before any narrowing.
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"wrong magic", "\x68\x45\xB1\x62" + samplefiles::le(good.size(), 4) + good},
        {"too short for the magic", "\x67\x45"},
        {"negative length", contentFile(good, "", 0x80000000LL)},
        {"length beyond the file", contentFile(good, "", 1 << 30)},
        {"no closing brace", contentFile("{\"version\":1")},
        {"malformed json", contentFile("{\"version\":}")},
        {"empty object", contentFile("{}")},
        {"no version", contentFile(without("version"))},
        {"no uuid", contentFile(without("uuid"))},
        {"no sample index", contentFile(without("sample_index"))},
        {"no sample starts", contentFile(without("sample_starts_msec"))},
        {"version part a string", contentFile(with("version", {{"major", "1"}, {"minor", 1}, {"patch", 0}}))},
        {"version part above 255",
         contentFile(with("version", {{"major", 257}, {"minor", 1}, {"patch", 0}}))},
        {"negative size", contentFile(with("sample_index", {{"at_byte", 0}, {"size_bytes", -304}}))},
        {"instruments not an array", contentFile(with("instruments", 5))},
        {"instrument without name", contentFile(with("instruments", {{{"at_byte", 0}, {"size_bytes", 0}}}))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Reader r(c.bytes);
        EXPECT_FALSE(r.manager.initialise());
        EXPECT_FALSE(r.manager.getError().empty());
        EXPECT_EQ(r.manager.getNumSamples(), 0);
        EXPECT_EQ(r.manager.getContentSetUUID(), "");
        EXPECT_TRUE(r.manager.getInstrumentIdentifiers().empty());
        // Starts with three entries, so the check below proves that a failed call clears the
        // vector rather than leaving old records in it.
        std::vector<BlobSampleIndex> index(3);
        EXPECT_FALSE(r.manager.getSampleIndex(index));
        EXPECT_TRUE(index.empty());
    }
}

TEST(VEContentManager, AcceptsPaddingAfterTheTableAndIgnoresUnknownKeys)
{
    auto toc = minimalToc();
    toc["something_else"] = {1, 2, 3};
    // The data area of this file is empty, so this range lies outside it; that does no harm, as
    // the key is not one the reader needs.
    toc["metadata_plain"] = {{"at_byte", 5}, {"size_bytes", 7}};
    // The 13 zero bytes and 2 spaces are part of the table string, so the declared length includes
    // them and the header size below grows by 15. The count constructor is needed because a
    // literal would end at its first zero byte.
    Reader r(contentFile(toc.dump() + std::string(13, '\0') + "  "));
    EXPECT_TRUE(r.manager.initialise()) << r.manager.getError();
    EXPECT_EQ(r.manager.getHeaderSize(), 8 + toc.dump().size() + 15);
    EXPECT_EQ(r.manager.getSampleStartsMsec(), 500u);
    EXPECT_TRUE(r.manager.getInstrumentIdentifiers().empty());
}

TEST(VEContentManager, SampleIndexRecordsAndOffsets)
{
    BlobSampleIndex a;
    a.startOffset = 10;
    a.startSize = 0; // no start region: the offset stays relative
    a.dataOffset = 20;
    a.dataSize = 30;
    a.overviewOffset = 40;
    a.overviewSize = 0;
    a.frames = 5;
    a.setName("first");
    // Both records keep the same offsets; only the sizes differ, so the sizes alone decide which
    // offsets are made absolute.
    BlobSampleIndex b = a;
    b.startSize = 4;
    b.overviewSize = 8;
    std::memset(b.name, 'n', BlobSampleIndex::nameBytes); // no terminator at all
    auto toc = minimalToc();
    // The range starts after the three bytes "abc" and takes in the two stray bytes "zz". A
    // remainder too short for a record is not counted, so two samples are found.
    toc["sample_index"] = {{"at_byte", 3}, {"size_bytes", 610}};
    const std::string toctext = toc.dump();
    Reader r(contentFile(toctext, "abc" + indexRecord(a) + indexRecord(b) + "zz"));
    ASSERT_EQ(r.manager.getNumSamples(), 2);
    std::vector<BlobSampleIndex> index;
    ASSERT_TRUE(r.manager.getSampleIndex(index));
    // Only the header size is added to a record's offsets; the index's own position, 3, plays no
    // part. A stored data offset of 20 becomes 20 + header.
    const uint64_t header = 8 + toctext.size();
    EXPECT_EQ(index[0].nameText(), "first");
    EXPECT_EQ(index[0].startOffset, 10u);
    EXPECT_EQ(index[0].dataOffset, 20u + header);
    EXPECT_EQ(index[0].overviewOffset, 40u);
    EXPECT_EQ(index[1].startOffset, 10u + header);
    EXPECT_EQ(index[1].overviewOffset, 40u + header);
    // The name field is full, yet the text ends one byte short of it, the last place being kept
    // for a terminator. This is why the writer refuses a name of 252 bytes.
    EXPECT_EQ(index[1].nameText(), std::string(251, 'n'));
}

TEST(VEContentManager, InstrumentLookupAndUnreadableTexts)
{
    auto toc = minimalToc();
    // Two entries share a name but point at different halves of "onetwo". The first one wins, so
    // the answer is "one", and the lookup is case-sensitive.
    toc["instruments"] = {{{"name", "Twin"}, {"at_byte", 0}, {"size_bytes", 3}},
                          {{"name", "Twin"}, {"at_byte", 3}, {"size_bytes", 3}},
                          {{"name", "Huge"}, {"at_byte", 0}, {"size_bytes", 4000000000u}}};
    Reader r(contentFile(toc.dump(), "onetwo"));
    EXPECT_EQ(r.manager.getInstrumentState("Twin"), "one");
    EXPECT_EQ(r.manager.getInstrumentState("twin"), "");
    EXPECT_EQ(r.manager.getInstrumentState("Missing"), "");
    // A size far beyond the file is a failed read, not a 4 GB buffer.
    EXPECT_EQ(r.manager.getInstrumentState("Huge"), "");
    // Asked again to show that the failed read before it left the manager usable.
    EXPECT_EQ(r.manager.getInstrumentState("Twin"), "one");
}

TEST(VEContentManager, FailedAnalysisIsRetriedOnTheNextQuery)
{
    LogCapture log;
    MemoryBlob blob("broken");
    BlobAccessAdapter adapter(&blob);
    VEContentManager manager;
    EXPECT_FALSE(manager.initialise()); // no byte source yet
    manager.setBlobAccessAdapter(&adapter);
    // This query analyses the six bytes "broken" and fails. The failure must not be remembered as
    // final, or the query after the bytes change would stay empty.
    EXPECT_EQ(manager.getContentSetUUID(), "");
    // Changes the bytes behind the adapter, which points at blob, so the manager needs no new
    // adapter to see them.
    blob.bytes = contentFile(minimalToc().dump());
    EXPECT_EQ(manager.getContentSetUUID(), testUuid);
}

TEST(VEContentManager, WriterRefusesWhatTheReaderCouldNotUse)
{
    const struct
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(ContentDescription&);
    } cases[] = {
        {"bad uuid", [](ContentDescription& d) { d.uuid.resize(5); }},
        {"name of 252 bytes", [](ContentDescription& d) { d.samples[0].name = std::string(252, 'a'); }},
        {"data shorter than the frames", [](ContentDescription& d) { d.samples[0].data.pop_back(); }},
        {"lossless float",
         [](ContentDescription& d)
         {
             d.samples[0].format = 32;
             // Eight bytes a frame is 2 channels of 4 bytes, so the size fits the new format and
             // only the lossless flag can be the reason for the refusal.
             d.samples[0].data.resize(700 * 8);
             d.samples[0].lossless = true;
         }},
        {"no channels", [](ContentDescription& d) { d.samples[1].channels = 0; }},
        {"overview too fine", [](ContentDescription& d) { d.samples[0].overviewPoints = 5000; }},
    };
    for (const auto& c : cases)
    {
        // A fresh description each time, so one case's damage does not carry into the next.
        ContentDescription d = twoSampleContent();
        c.spoil(d);
        std::string bytes, error;
        EXPECT_FALSE(VEContentWriter::write(d, bytes, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(VEBlobFileReader, ReadsWholeRangesOnlyAndStaysUsable)
{
    const ScratchFolder folder;
    const std::filesystem::path path = folder / "blob-reader-test.bin";
    {
        // The file is closed at the end of this block, so its ten bytes are flushed to disk before
        // the reader opens it.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fputs("0123456789", f);
        std::fclose(f);
    }
    VEBlobFileReader reader;
    char buffer[8] = {};
    EXPECT_FALSE(reader.readBlob(buffer, 0, 1)); // nothing open yet
    EXPECT_FALSE(reader.setPath((path.string() + ".missing").c_str()));
    ASSERT_TRUE(reader.setPath(path.string()));
    // Bytes 8 to 11 are asked for and only 8 and 9 exist: a partly available range is a failure,
    // not a short read. The read after it must still work, so running past the end may not leave
    // the reader stuck.
    EXPECT_FALSE(reader.readBlob(buffer, 8, 4));
    ASSERT_TRUE(reader.readBlob(buffer, 3, 4));
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_FALSE(reader.readBlob(buffer, 100, 1));
    ASSERT_TRUE(reader.readBlob(buffer, 0, 2));
    EXPECT_EQ(std::string(buffer, 2), "01");
}

TEST(VEContentWriter, ReadsSampleFilesForPacking)
{
    const ScratchFolder folder;
    const std::filesystem::path dir = folder.path();
    const auto values = samplefiles::sine(500, 2, 0.01, 20000);
    const std::string file = (dir / "a.aif").string();
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr) << file;
        const std::string bytes = samplefiles::aiff(2, 44100, 16, values);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ContentSample s;
    std::string error;
    ASSERT_TRUE(VEContentWriter::sampleFromFile(file, "A", s, error)) << error;
    EXPECT_EQ(s.format, -16);
    // Frames, not values: the sine has 500 frames of 2 channels, 1000 values in all.
    EXPECT_EQ(s.frames, 500u);
    // The samples keep the byte order of the file; nothing is swapped on reading, which is what
    // the negative format records.
    EXPECT_EQ(s.data, samplefiles::pcm(values, 16, true));
    LogCapture log;
    EXPECT_FALSE(VEContentWriter::sampleFromFile((dir / "none.wav").string(), "B", s, error));
}

// A lossless sample is encoded a run of blocks at a time, so that packing holds no copy of the
// whole sample: its block table and blocks are those one encoding of the whole would give, on
// both sides of each run's end and for every width, byte order and channel count, and what
// follows it lies where its index says.
TEST(VEContentWriter, EncodesALongLosslessSampleAsOneEncodingOfTheWholeWould)
{
    const struct
    {
        int channels;
        int format;
    } layouts[] = {{1, 16}, {2, 24}, {2, -24}, {3, -16}};
    // No frames, a single one, one either side of 65536 and that number itself, then three times
    // 65536 with a part left over.
    const int lengths[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 1234};
    for (const auto& layout : layouts)
        for (const int frames : lengths)
        {
            SCOPED_TRACE(std::to_string(layout.channels) + " channels, format " +
                         std::to_string(layout.format) + ", " + std::to_string(frames) + " frames");
            const int bits = std::abs(layout.format);
            // Noise (blocks stored raw) in the first half, a quiet sine (coded blocks) after it.
            std::vector<int32_t> values = samplefiles::noise(frames / 2, layout.channels, bits);
            // Takes the remainder rather than frames / 2 again, so odd lengths add up: 65537 gives
            // 32768 frames of noise and 32769 of sine, and a length of 1 has no noise at all.
            const std::vector<int32_t> quiet =
                samplefiles::sine(frames - frames / 2, layout.channels, 0.01, 300);
            values.insert(values.end(), quiet.begin(), quiet.end());
            ContentDescription d;
            d.uuid = testUuid;
            d.instruments = {{"Kit", "{\"Module\":\"Instrument\"}"}};
            ContentSample s;
            s.name = "long";
            s.channels = static_cast<uint16_t>(layout.channels);
            s.format = static_cast<int16_t>(layout.format);
            s.frames = static_cast<uint32_t>(frames);
            s.data = samplefiles::pcm(values, bits, layout.format < 0);
            s.lossless = true;
            ContentSample after;
            after.name = "after";
            // Only name, frames and data are set; channels and format come from the defaults,
            // which have to fit three 16-bit values for three frames.
            after.frames = 3;
            after.data = samplefiles::pcm({1, -2, 3}, 16);
            d.samples = {s, after};
            std::string bytes, error;
            ASSERT_TRUE(VEContentWriter::write(d, bytes, error)) << error;

            std::vector<uint8_t> table, blocks;
            // The expected result is made from the integer values, not from the packed bytes, so
            // it is the same for either byte order and the writer has to undo the order itself.
            ASSERT_TRUE(
                LosslessAudioEncoder::encode(values.data(), layout.channels, frames, bits, table, blocks));
            Reader r(bytes);
            std::vector<BlobSampleIndex> index;
            ASSERT_TRUE(r.manager.getSampleIndex(index));
            ASSERT_EQ(index.size(), 2u);
            auto region = [&r](uint64_t offset, uint32_t size)
            {
                std::vector<uint8_t> out(size);
                // A region of size 0 is not read, since an empty vector may have no buffer to read
                // into. The check is an EXPECT because ASSERT macros return without a value and
                // cannot be used in a lambda that returns one.
                EXPECT_TRUE(size == 0 || r.manager.readBlob(out.data(), offset, size));
                return out;
            };
            EXPECT_EQ(index[0].compression, 1u);
            EXPECT_EQ(index[0].format, bits);
            EXPECT_EQ(region(index[0].startOffset, index[0].startSize), table);
            ASSERT_EQ(index[0].dataSize, blocks.size());
            EXPECT_TRUE(region(index[0].dataOffset, index[0].dataSize) == blocks);
            const std::vector<uint8_t> plain = region(index[1].dataOffset, index[1].dataSize);
            EXPECT_EQ(std::string(plain.begin(), plain.end()), after.data);
        }
}
