#include "ve-pub/StreamingRig.h"

#include "support/ScratchFolder.h"

#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/Overview.h"
#include "audio/Zone.h"
#include "state/InstrumentText.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace VombrixEngine;
using namespace streaming;

namespace
{
const char* const uuid = "5d7c1e0a-3f42-4b8e-9a61-0c2d4e6f8a10";

ContentDescription describe(std::vector<ContentSample> samples)
{
    ContentDescription d;
    d.uuid = uuid;
    d.instruments = {{"Kit", "{\"Module\":\"Instrument\"}"}};
    d.samples = std::move(samples);
    return d;
}

// Loads frames [start, end) of the sample into a fresh buffer.
struct Loaded
{
    std::unique_ptr<StreamBuffer> buffer = std::make_unique<StreamBuffer>();
    bool ok = false;
};

Loaded load(StreamedSample* s, int start, int end)
{
    Loaded r;
    r.buffer->sample = s;
    r.buffer->startFrame = start;
    r.buffer->endFrame = end;
    r.buffer->state.store(StreamBuffer::Requested);
    r.ok = s->loadSampleData(*r.buffer);
    return r;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}
} // namespace

// A plain content sample is its start region followed by its data region; every buffer, also
// one straddling the split, gets exactly the sample's own bytes.
TEST(StreamedSample, PlainBuffersReadTheirBytesFromBothRegions)
{
    const int frames = 3000;
    ContentSample split = contentSample("split", frames, 2, 24, false, 1000);
    ContentSample whole = contentSample("whole", frames, 1, 16, false, 0);
    ContentRig rig(contentBytes(describe({split, whole})), false);
    struct Case
    {
        const char* sample;
        int start, end;
    };
    const Case cases[] = {
        {"split", 0, 256},     {"split", 768, 1280}, // inside the start region, across the split
        {"split", 1000, 1256}, {"split", 744, 1000}, // from the split on, up to the split
        {"split", 2048, 3000}, {"whole", 512, 1024}, {"whole", 0, 3000},
    };
    for (const Case& c : cases)
    {
        StreamedSample* s = rig.hold(c.sample);
        ASSERT_NE(s, nullptr);
        const ContentSample& src = std::string(c.sample) == "split" ? split : whole;
        const int64_t fb = s->frameBytes();
        Loaded r = load(s, c.start, c.end);
        ASSERT_TRUE(r.ok) << c.sample << " " << c.start;
        EXPECT_EQ(r.buffer->state.load(), StreamBuffer::Loaded);
        EXPECT_FALSE(r.buffer->isFloat);
        ASSERT_EQ(r.buffer->capacity, fb * (c.end - c.start));
        EXPECT_EQ(std::memcmp(r.buffer->data.get(), src.data.data() + fb * c.start,
                              static_cast<size_t>(r.buffer->capacity)),
                  0)
            << c.sample << " " << c.start << "-" << c.end;
    }
}

// Lossless samples arrive as floats equal to the coded integers, also for a buffer that starts
// inside a block and for the short last block.
TEST(StreamedSample, LosslessBuffersDecodeToTheSampleValues)
{
    const int frames = 6000;
    struct Case
    {
        int channels, bits, start, end;
    };
    const Case cases[] = {
        {1, 16, 0, 256},  {1, 16, 256, 1280},  {1, 16, 300, 700}, {1, 16, 5888, 6000},
        {2, 24, 0, 6000}, {2, 24, 5120, 5900}, {2, 24, 1, 2},
    };
    for (const Case& c : cases)
    {
        ContentSample packed = contentSample("packed", frames, c.channels, c.bits, true);
        const std::vector<int32_t> values = blockLevels(frames, c.channels, c.bits);
        ContentRig rig(contentBytes(describe({packed})), false);
        StreamedSample* s = rig.hold("packed");
        ASSERT_EQ(s->compression, 1u) << "the encoder packed the sample";
        Loaded r = load(s, c.start, c.end);
        ASSERT_TRUE(r.ok) << c.bits << " bit " << c.start;
        ASSERT_TRUE(r.buffer->isFloat);
        ASSERT_EQ(r.buffer->capacity, 4 * c.channels * (c.end - c.start));
        const auto* out = reinterpret_cast<const float*>(r.buffer->data.get());
        for (int i = 0; i < (c.end - c.start) * c.channels; ++i)
            ASSERT_EQ(out[i], levelAt(values, c.bits, static_cast<size_t>(c.start * c.channels + i)))
                << c.bits << " bit, buffer " << c.start << ", value " << i;
    }
}

// Offsets and sizes in the sample index are not trusted: a load that would read outside the
// sample's regions, or a block table larger than the sample can have, fails and leaves the
// buffer idle without data.
TEST(StreamedSample, LoadsOutsideTheIndexedRegionsAreRefused)
{
    ContentSample plain = contentSample("plain", 2000, 1, 16, false);
    ContentSample packed = contentSample("packed", 6000, 1, 16, true);
    ContentRig rig(contentBytes(describe({plain, packed})), false);
    std::vector<BlobSampleIndex> index;
    ASSERT_TRUE(rig.adapter.getSampleIndex(index));
    ASSERT_EQ(index.size(), 2u);

    struct Case
    {
        const char* what;
        int record;
        void (*tamper)(BlobSampleIndex&);
        int start, end;
    };
    const Case cases[] = {
        {"data region cut short", 0, [](BlobSampleIndex& r) { r.dataSize = 1000 * 2; }, 512, 1024},
        {"data region past the file", 0, [](BlobSampleIndex& r) { r.dataOffset = 1ull << 40; }, 0, 256},
        {"start region cut short", 0,
         [](BlobSampleIndex& r)
         {
             r.startOffset = r.dataOffset;
             r.startSize = 100;
             r.dataSize = 0;
         },
         0, 256},
        {"lossless without start region", 1, [](BlobSampleIndex& r) { r.startSize = 0; }, 0, 256},
        {"block table larger than the sample's", 1, [](BlobSampleIndex& r) { r.startSize = 1u << 30; }, 0,
         256},
        {"blocks cut short", 1, [](BlobSampleIndex& r) { r.dataSize = 10; }, 0, 256},
        {"frames beyond the data", 1, [](BlobSampleIndex& r) { r.frames = 100000; }, 6144, 7168},
    };
    for (const Case& c : cases)
    {
        SampleRef ref;
        auto* s = dynamic_cast<StreamedSample*>(rig.pool->get(c.what, ref));
        BlobSampleIndex record = index[static_cast<size_t>(c.record)];
        ASSERT_TRUE(s->fillFromIndex(record, c.record, &rig.adapter)) << c.what;
        // Most of these records are refused when the index is read (next test); a layout that
        // changes after that is still refused by every load.
        c.tamper(record);
        s->startOffset = record.startOffset;
        s->dataOffset = record.dataOffset;
        s->startSize = record.startSize;
        s->dataSize = record.dataSize;
        s->frames = static_cast<int32_t>(record.frames);
        Loaded r = load(s, c.start, c.end);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.buffer->state.load(), StreamBuffer::Idle) << c.what;
        EXPECT_EQ(r.buffer->data, nullptr) << c.what;
    }

    // The untampered records load, and compressed data are only handed out inside the region.
    StreamedSample* s = rig.hold("packed");
    ASSERT_TRUE(load(s, 0, 6000).ok);
    EXPECT_EQ(s->getCompressedData(-1, 4), nullptr);
    EXPECT_EQ(s->getCompressedData(0, 0), nullptr);
    EXPECT_EQ(s->getCompressedData(static_cast<int32_t>(s->dataSize) - 2, 4), nullptr);
    EXPECT_NE(s->getCompressedData(0, static_cast<int32_t>(s->dataSize)), nullptr);
}

// Index records the engine could not play leave the sample not found, with a log line,
// instead of buffers that the conversions would misread.
TEST(StreamedSample, UnplayableIndexRecordsLeaveTheSampleNotFound)
{
    ContentSample plain = contentSample("plain", 1000, 1, 16, false);
    ContentRig rig(contentBytes(describe({plain})), false);
    std::vector<BlobSampleIndex> index;
    ASSERT_TRUE(rig.adapter.getSampleIndex(index));
    struct Case
    {
        const char* what;
        void (*tamper)(BlobSampleIndex&);
        const char* reason;
    };
    const Case cases[] = {
        {"8-bit", [](BlobSampleIndex& r) { r.format = 8; }, "a sample format the engine cannot play"},
        {"word codec", [](BlobSampleIndex& r) { r.format = 0; }, "a sample format the engine cannot play"},
        {"no channels", [](BlobSampleIndex& r) { r.channels = 0; }, "an unplayable channel count"},
        {"unknown compression", [](BlobSampleIndex& r) { r.compression = 2; }, "unknown compression"},
        {"no rate", [](BlobSampleIndex& r) { r.sampleRate = std::nanf(""); }, "no valid sample rate"},
        {"lossless float",
         [](BlobSampleIndex& r)
         {
             r.compression = 1;
             r.format = 32;
         },
         "a sample format the engine cannot play"},
        {"lossless 17 channels",
         [](BlobSampleIndex& r)
         {
             r.compression = 1;
             r.channels = 17;
         },
         "an unplayable channel count"},
        {"too many frames", [](BlobSampleIndex& r) { r.frames = 0x80000000u; }, "too many frames"},
        // A content file cut short, and records that claim more than the file holds.
        {"data past the end", [](BlobSampleIndex& r) { r.dataOffset += 1; },
         "data past the end of the content file"},
        {"data far past the end", [](BlobSampleIndex& r) { r.dataOffset = ~0ull - 4; },
         "data past the end of the content file"},
        {"start past the end",
         [](BlobSampleIndex& r)
         {
             r.startSize = 100;
             r.startOffset = 1ull << 40;
         },
         "data past the end of the content file"},
        {"fewer bytes than frames", [](BlobSampleIndex& r) { r.dataSize -= 2; }, "less data than its frames"},
        {"lossless without block table",
         [](BlobSampleIndex& r)
         {
             r.compression = 1;
             r.startSize = 0;
         },
         "no block table"},
    };
    for (const Case& c : cases)
    {
        ThreadLog log;
        SampleRef ref;
        auto* s = dynamic_cast<StreamedSample*>(rig.pool->get(c.what, ref));
        BlobSampleIndex record = index[0];
        c.tamper(record);
        EXPECT_FALSE(s->fillFromIndex(record, 0, &rig.adapter)) << c.what;
        EXPECT_EQ(s->state.load(), Sample::NotFound) << c.what;
        EXPECT_NE(log.lines().find(std::string("sample index record 0 (plain) has ") + c.reason),
                  std::string::npos)
            << c.what << log.lines();
    }
}

// A sample file named with "<" reads its header at once. Read whole (start 0 to its end) it gets
// a waveform overview and its slice list, which its zone takes over; read in parts it gets
// neither. A file that does not open stays not found.
TEST(StreamedSample, FileSamplesReadWholeGetOverviewAndTransients)
{
    const int rate = 44100, frames = 44100;
    // Silence with three bursts of noise: three attacks.
    std::vector<int32_t> values(frames, 0);
    const std::vector<int32_t> burst = samplefiles::noise(2000, 1, 16);
    for (int at : {0, 15000, 30000})
        for (int i = 0; i < 2000; ++i)
            values[static_cast<size_t>(at + i)] = burst[static_cast<size_t>(i)] * (2000 - i) / 2000;
    const ScratchFolder folder;
    const std::string path = folder / "bursts.wav";
    writeFile(path, samplefiles::wav(1, rate, 16, values));

    ContentRig rig(contentBytes(describe({})), false);
    rig.pool->overviewPoints = 64;
    rig.pool->setDouble(SamplePool::RowPreload, 2.0);

    {
        SampleRef ref;
        auto* parts = dynamic_cast<StreamedSample*>(rig.pool->get(("<" + path).c_str(), ref));
        ASSERT_TRUE(parts->isFileSample());
        EXPECT_EQ(parts->state.load(), Sample::Loaded);
        EXPECT_EQ(parts->frames, frames);
        EXPECT_EQ(parts->channels, 1);
        EXPECT_EQ(parts->format, 16);
        Loaded r = load(parts, 0, 4096);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(std::memcmp(r.buffer->data.get(), samplefiles::pcm(values, 16).data(), 4096 * 2), 0);
        EXPECT_EQ(parts->overview, nullptr);
        EXPECT_EQ(parts->transients, nullptr);
    }

    // The instrument's "Overview Size" row is the pool's setting.
    const std::string text = "{\"Module\":\"Instrument\",\"Overview Size\":64,"
                             "\"Groups\":[{\"Module\":\"Group\",\"Zones\":["
                             "{\"Module\":\"Zone\",\"Sample\":\"<" +
                             path + "\",\"End\":44100}]}]}";
    std::unique_ptr<Instrument> instrument(
        dynamic_cast<Instrument*>(deserialize(text.c_str(), rig.pool.get())));
    ASSERT_NE(instrument, nullptr);
    Zone* zone = instrument->getGroup(0)->zoneAt(0);
    Sample* s = rig.pool->attachZone(*zone);
    ASSERT_EQ(s->state.load(), Sample::Loaded);
    rig.pool->updatePreload();
    ASSERT_TRUE(rig.waitIdle());
    ASSERT_NE(s->overview, nullptr);
    EXPECT_EQ(s->overview[0], 1) << "overview version";
    ASSERT_NE(s->transients, nullptr);
    EXPECT_EQ(s->transients[0], 3) << "three attacks";
    EXPECT_EQ(zone->sliceCount(), 5) << "the zone takes the slice list over";
    instrument.reset();

    SampleRef missing;
    auto* gone = dynamic_cast<StreamedSample*>(rig.pool->get(("<" + path + ".none").c_str(), missing));
    EXPECT_EQ(gone->state.load(), Sample::NotFound);
    EXPECT_FALSE(gone->isFileSample());
}

// A name starting with ">" is resolved by the content reader to a file path.
TEST(StreamedSample, ResolvedNamesOpenTheReadersFile)
{
    const ScratchFolder folder;
    const std::string path = folder / "resolved.wav";
    writeFile(path, samplefiles::wav(2, 48000, 24, samplefiles::noise(500, 2, 24)));
    struct Resolving : VEContentManager
    {
        std::string target;
        std::string resolveSamplePath(const std::string& name) override
        {
            return name == ">kit/tom" ? target : std::string();
        }
    } reader;
    reader.target = path;
    ContentAdapter adapter(&reader);
    auto* server = new DiskStreamServer(&adapter);
    {
        SamplePool pool(server);
        pool.setSampleFactory(&new_Sample);
        SampleRef a, b;
        Sample* tom = pool.get(">kit/tom", a);
        EXPECT_EQ(tom->state.load(), Sample::Loaded);
        EXPECT_EQ(tom->frames, 500);
        EXPECT_EQ(tom->channels, 2);
        EXPECT_EQ(pool.get(">kit/other", b)->state.load(), Sample::NotFound);
    }
}

// A block table from the file that claims blocks far larger than any block can be is not
// believed: the load fails without growing the pool's compression buffer to the claimed size.
TEST(StreamedSample, ALyingBlockTableDoesNotGrowTheCompressionBuffer)
{
    ContentSample packed = contentSample("packed", 6000, 1, 16, true);
    std::string bytes = contentBytes(describe({packed}));
    std::vector<BlobSampleIndex> index;
    {
        ContentRig probe(bytes, false);
        ASSERT_TRUE(probe.adapter.getSampleIndex(index));
    }
    ContentRig rig(bytes, false);
    SampleRef ref;
    auto* s = dynamic_cast<StreamedSample*>(rig.pool->get("packed", ref));
    ASSERT_TRUE(s->fillFromIndex(index[0], 0, &rig.adapter));
    // The index reader refuses such a table and region; a layout that changes after it was read
    // must still be refused by the load. Entry 2 of the table (after the block count and block
    // 0's offset) ends block 0.
    const std::string huge = samplefiles::le(0x7FFFFF00u, 4);
    std::copy(huge.begin(), huge.end(), s->blockTable.begin() + 8);
    s->dataSize = 0xFFFFFFFFu;
    EXPECT_FALSE(load(s, 0, 256).ok);
    EXPECT_LT(rig.pool->compressionBuffer().capacity(), 1u << 20);
}
