#include "ve-pub/StreamingRig.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/ScriptEvent.h"
#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "state/InstrumentText.h"

#include <gtest/gtest.h>

using namespace VombrixEngine;
using namespace streaming;

namespace
{
const char* const uuid = "a3f1c2d4-5e6f-4a8b-9c0d-1e2f3a4b5c6d";

ContentDescription describe(std::vector<ContentSample> samples,
                            std::string text = "{\"Module\":\"Instrument\"}")
{
    ContentDescription d;
    d.uuid = uuid;
    d.instruments = {{"Kit", std::move(text)}};
    d.samples = std::move(samples);
    return d;
}

StreamBuffer* request(StreamBuffer& b, Sample* s, int start, int end)
{
    b.sample = s;
    b.startFrame = start;
    b.endFrame = end;
    return &b;
}

// An instrument over a content rig, rendering 64-frame blocks into one stereo output, loaded as
// the facade loads one: zones linked, headers from the sample index, preloads queued.
struct PlayRig
{
    static constexpr int block = 64;

    explicit PlayRig(std::string content) : rig(std::move(content), false), output(outs, 2, block)
    {
        context.setSampleRate(48000.0f);
        outs[0] = left;
        outs[1] = right;
        outputList[0] = &output;
        context.outputBuses = outputList;
        context.numOutputBuses = 1;
    }
    ~PlayRig()
    {
        rig.pool->getVoicePool()->freeAll();
        instrument.reset();
    }

    bool load(double preloadSeconds)
    {
        rig.pool->setDouble(SamplePool::RowPreload, preloadSeconds);
        const std::string text = rig.adapter.getInstrumentState("Kit");
        instrument.reset(dynamic_cast<Instrument*>(deserialize(text.c_str(), rig.pool.get())));
        if (!instrument)
            return false;
        instrument->setVoicePool(rig.pool->getVoicePool());
        // Headers first (held while the zones link), then the zones, which take them over.
        std::vector<VombrixEngine::BlobSampleIndex> index;
        if (!rig.adapter.getSampleIndex(index))
            return false;
        std::vector<std::unique_ptr<SampleRef>> loader;
        for (size_t n = 0; n < index.size(); ++n)
        {
            loader.push_back(std::make_unique<SampleRef>());
            auto* s =
                dynamic_cast<StreamedSample*>(rig.pool->get(index[n].nameText().c_str(), *loader.back()));
            s->fillFromIndex(index[n], static_cast<int32_t>(n), &rig.adapter);
        }
        for (int g = 0; g < instrument->groupCount(); ++g)
            for (int z = 0; instrument->getGroup(g)->zoneAt(z) != nullptr; ++z)
                rig.pool->attachZone(*instrument->getGroup(g)->zoneAt(z));
        loader.clear();
        rig.pool->updatePreload();
        if (!rig.waitIdle())
            return false;
        instrument->initAudio(&context);
        return true;
    }

    ScriptEvent* note(int key)
    {
        events.push_back(std::make_unique<ScriptEvent>());
        ScriptEvent* e = events.back().get();
        *e = ScriptEvent{};
        e->type = 1;
        e->note = key;
        e->value = 127;
        e->gain = 1.0f;
        e->timeStamp = context.sampleClock;
        instrument->noteEvent(e);
        return e;
    }

    // One block as a host would render it; offline, the stream requests of the block before are
    // served first, on this thread.
    void render(bool offline)
    {
        if (offline)
            rig.server->waiting();
        std::fill(left, left + block, 0.0f);
        std::fill(right, right + block, 0.0f);
        instrument->renderVoices(0, block);
        context.sampleClock += block;
        captured.insert(captured.end(), left, left + block);
    }

    int activeVoices()
    {
        int n = 0;
        for (Voice* v = rig.pool->getVoicePool()->activeVoices(); v != nullptr; v = v->next)
            ++n;
        return n;
    }

    ContentRig rig;
    Context context;
    float left[block] = {};
    float right[block] = {};
    float* outs[2] = {};
    Bus output;
    Bus* outputList[1] = {};
    std::unique_ptr<Instrument> instrument;
    std::vector<std::unique_ptr<ScriptEvent>> events;
    std::vector<float> captured;
};

const char* const kitText =
    "{\"Module\":\"Instrument\","
    "\"Voice Groups\":[{\"Module\":\"VoiceGroup\",\"Name\":\"All\",\"Max Voices\":8}],"
    "\"Groups\":[{\"Module\":\"Group\",\"Name\":\"Long\",\"Zones\":["
    "{\"Module\":\"Zone\",\"Sample\":\"long\",\"Root Key\":60,\"End\":48000}]}]}";
} // namespace

// A voice plays a sample far longer than its preload region: the rest streams from the content
// file while it plays, on the stream thread in real time and on the rendering thread offline.
// Every 256-frame block of the sample has its own level; the left output carries it through the
// centre pan law (half the sample's level), away from the block edges, within 0.002.
TEST(DiskStreamServer, VoicesPlayContentThatStreamsWhileTheyPlay)
{
    const int frames = 48000;
    const std::vector<int32_t> values = blockLevels(frames, 2, 16, false);
    struct Case
    {
        const char* what;
        bool lossless;
        bool offline;
    };
    const Case cases[] = {
        {"plain, stream thread", false, false},
        {"lossless, stream thread", true, false},
        {"plain, offline", false, true},
        {"lossless, offline", true, true},
    };
    for (const Case& c : cases)
    {
        ThreadLog log;
        ContentSample sample = contentSample("long", frames, 2, 16, c.lossless, c.lossless ? 0 : 4800, false);
        PlayRig play(contentBytes(describe({sample}, kitText)));
        // A fifth of a second of preload, and stream buffers as long: the stream thread has
        // that long to answer each request, even on a loaded machine.
        ASSERT_TRUE(play.load(0.2)) << c.what;
        Sample* s = play.instrument->getGroup(0)->zoneAt(0)->sampleRef.sample;
        ASSERT_NE(s->firstRegion(), nullptr);
        ASSERT_EQ(s->firstRegion()->endFrame, 38 * 256) << "a fifth of a second, rounded up to 256 frames";
        play.rig.server->offlineRendering(c.offline);
        play.note(60);
        const int blocks = frames / PlayRig::block + 20;
        for (int b = 0; b < blocks; ++b)
        {
            play.render(c.offline);
            if (!c.offline)
                std::this_thread::sleep_for(std::chrono::microseconds(1333));
        }
        EXPECT_GT(play.rig.server->getStreamedKB(), 100) << c.what;
        for (int f = 0; f + 256 <= frames; f += 256)
            for (int i = f + 32; i < f + 224; i += 16)
                ASSERT_NEAR(play.captured[static_cast<size_t>(i)],
                            0.5f * levelAt(values, 16, static_cast<size_t>(2 * i)), 0.002f)
                    << c.what << ", frame " << i;
        EXPECT_EQ(play.activeVoices(), 0) << c.what << ": the voice ends with its sample";
        EXPECT_EQ(log.count("failed to stream"), 0) << c.what;
        // Offline the rendering thread loads, and that thread never logs.
        if (c.offline)
            EXPECT_EQ(log.count("streamed "), 0) << c.what;
        else
            EXPECT_GE(log.count("streamed "), 3) << c.what;
    }
}

// The content file comes short under a voice that streams (cut, or being written over): what
// could not be read plays as silence, the sample says it could not be read, one line in the log
// names it, and nothing else breaks. Used to pass unsaid, the render going on as if it were whole.
TEST(DiskStreamServer, AReadThatComesShortPlaysSilenceAndIsSaid)
{
    const int frames = 48000;
    struct Case
    {
        const char* what;
        bool lossless;
        bool offline;
    };
    const Case cases[] = {
        {"plain, stream thread", false, false},
        {"lossless, stream thread", true, false},
        {"plain, offline", false, true},
        {"lossless, offline", true, true},
    };
    for (const Case& c : cases)
    {
        ThreadLog log;
        ContentSample sample = contentSample("long", frames, 2, 16, c.lossless, c.lossless ? 0 : 4800, false);
        PlayRig play(contentBytes(describe({sample}, kitText)));
        ASSERT_TRUE(play.load(0.2)) << c.what;
        auto* s = dynamic_cast<StreamedSample*>(play.instrument->getGroup(0)->zoneAt(0)->sampleRef.sample);
        ASSERT_NE(s, nullptr);
        const int preloaded = s->firstRegion()->endFrame;
        EXPECT_FALSE(s->isUnreadable()) << c.what;
        // Everything past the preload comes from the data region: the file ends where it starts.
        play.rig.blob.cutAt.store(s->dataOffset + (c.lossless ? 0 : 64));
        play.rig.server->offlineRendering(c.offline);
        play.note(60);
        for (int b = 0; b < frames / PlayRig::block + 20; ++b)
        {
            play.render(c.offline);
            if (!c.offline)
                std::this_thread::sleep_for(std::chrono::microseconds(1333));
        }
        float before = 0.0f, after = 0.0f;
        for (int i = 0; i < frames; ++i)
            (i < preloaded ? before : after) =
                std::max(i < preloaded ? before : after, std::abs(play.captured[static_cast<size_t>(i)]));
        EXPECT_GT(before, 0.05f) << c.what << ": the preloaded start plays";
        EXPECT_EQ(after, 0.0f) << c.what << ": what could not be read is silence";
        EXPECT_TRUE(s->isUnreadable()) << c.what;
        EXPECT_EQ(log.count("cannot read the data of sample long from the content file"), 1) << c.what << "\n"
                                                                                             << log.lines();
        EXPECT_EQ(play.activeVoices(), 0) << c.what << ": the voice still ends";
    }
}

// Preload regions load on the server's thread; the server counts their memory and the sample
// becomes loaded. Released, the region is unbuffered and the count returns to zero.
TEST(DiskStreamServer, PreloadsOnItsThreadAndCountsTheMemory)
{
    ContentSample a = contentSample("a", 3000, 2, 24, false);
    ContentSample b = contentSample("b", 100000, 1, 16, true);
    ContentRig rig(contentBytes(describe({a, b})), false);
    StreamedSample* sa = rig.hold("a");
    StreamedSample* sb = rig.hold("b");
    rig.pool->updatePreload();
    // Set as soon as the regions are queued and cleared once the thread has loaded them all: a
    // quick thread may be done before the test looks, and then both samples are loaded.
    const bool loadingNow = rig.pool->loading();
    EXPECT_TRUE(loadingNow || (sa->state.load() == Sample::Loaded && sb->state.load() == Sample::Loaded))
        << "neither loading nor loaded right after the regions were queued";
    ASSERT_TRUE(rig.waitIdle());
    for (StreamedSample* s : {sa, sb})
    {
        ASSERT_NE(s->firstRegion(), nullptr);
        EXPECT_TRUE(s->firstRegion()->isLoaded());
        EXPECT_EQ(s->state.load(), Sample::Loaded);
    }
    EXPECT_EQ(std::memcmp(sa->firstRegion()->data.get(), a.data.data(), a.data.size()), 0);
    const int32_t kb = (3000 * 6 + 512) / 1024 + (100000 * 4 + 512) / 1024;
    EXPECT_EQ(rig.server->getPreloadedKB(), kb);
    EXPECT_EQ(rig.pool->getInt(SamplePool::RowMB), 1) << "at most a megabyte shows as 1";

    rig.held.clear();
    EXPECT_TRUE(ContentRig::waitFor([&] { return rig.server->getPreloadedKB() == 0; }));
}

// An unbuffer request for a region a voice still reads waits (one "waiting to unbuffer" line)
// and goes ahead once the readers count falls to 0.
TEST(DiskStreamServer, UnbufferingWaitsForTheRegionsReaders)
{
    ContentSample a = contentSample("a", 2000, 1, 16, false);
    ContentRig rig(contentBytes(describe({a})), false);
    StreamedSample* s = rig.hold("a");
    rig.pool->updatePreload();
    ASSERT_TRUE(rig.waitIdle());
    StreamBuffer* region = s->firstRegion();
    ASSERT_TRUE(region->isLoaded());
    region->readers.fetch_add(1);

    ThreadLog log;
    rig.pool->setInt(SamplePool::RowPurge, 1);
    rig.pool->updatePreload();
    EXPECT_EQ(s->firstRegion(), nullptr);
    ASSERT_TRUE(ContentRig::waitFor([&] { return log.count("waiting to unbuffer") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.count("waiting to unbuffer"), 1) << "logged once however often it is tried";
    EXPECT_NE(log.lines().find(" Playing"), std::string::npos);
    EXPECT_NE(region->data, nullptr) << "the reader still has its data";
    EXPECT_EQ(rig.server->getPreloadedKB(), (2000 * 2 + 512) / 1024);

    region->readers.fetch_sub(1);
    EXPECT_TRUE(ContentRig::waitFor([&] { return rig.server->getPreloadedKB() == 0; }));
    EXPECT_EQ(log.count("unbuffer 0x") - log.count("waiting to unbuffer 0x"), 0)
        << "a buffer logs one of the two lines only";
}

// Offline, the thread leaves stream requests to the rendering thread, whose waiting() loads
// them all at once. Online, waiting() only reports a pending request: it and stream() return
// while the thread is still busy reading, as the audio thread never waits for the disk.
TEST(DiskStreamServer, OfflineLoadsOnTheCallingThreadAndOnlineNeverWaits)
{
    ContentSample a = contentSample("a", 20000, 2, 16, false);
    ContentRig rig(contentBytes(describe({a})), false);
    StreamedSample* s = rig.hold("a");

    StreamBuffer first, second, third;
    rig.server->offlineRendering(true);
    rig.server->stream(request(first, s, 1024, 2048));
    rig.server->stream(request(second, s, 4096, 8192));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(first.state.load(), StreamBuffer::Requested) << "the thread serves no stream request offline";
    EXPECT_FALSE(rig.server->waiting());
    for (StreamBuffer* b : {&first, &second})
    {
        ASSERT_TRUE(b->isLoaded());
        EXPECT_EQ(
            std::memcmp(b->data.get(), a.data.data() + 4 * b->startFrame, static_cast<size_t>(b->capacity)),
            0);
    }
    EXPECT_EQ(rig.server->getStreamedKB(), 4 + 16);
    EXPECT_FALSE(first.queued.load()) << "free once the queue has moved past it";
    EXPECT_TRUE(second.queued.load()) << "the last one stays queued: the next request links in after it";

    rig.server->offlineRendering(false);
    rig.blob.held.store(true);
    const int readsBefore = rig.blob.reads.load();
    rig.server->stream(request(third, s, 0, 256));
    ASSERT_TRUE(ContentRig::waitFor([&] { return rig.blob.reads.load() > readsBefore; }));
    // The thread is inside a slow read now.
    EXPECT_TRUE(rig.server->waiting()) << "a request is pending";
    StreamBuffer fourth;
    rig.server->stream(request(fourth, s, 256, 512));
    EXPECT_EQ(third.state.load(), StreamBuffer::Requested) << "neither call waited for the read";
    rig.blob.held.store(false);
    EXPECT_TRUE(ContentRig::waitFor([&] { return fourth.isLoaded(); }));
    EXPECT_TRUE(third.isLoaded());
    EXPECT_FALSE(first.queued.load() || second.queued.load() || third.queued.load());
    // The buffers live on this stack: the server is gone before they are.
    rig.held.clear();
    rig.pool.reset();
}

// Samples go while their regions are still being loaded and the server goes with requests
// pending: nothing is read from a deleted sample, nothing leaks (the sanitizers watch).
TEST(DiskStreamServer, SamplesAndServerMayGoWhileLoading)
{
    std::vector<ContentSample> samples;
    for (int i = 0; i < 24; ++i)
        samples.push_back(contentSample("s" + std::to_string(i), 4000 + 100 * i, 1 + i % 2, 16, i % 3 == 0));
    const std::string bytes = contentBytes(describe(samples));
    for (int round = 0; round < 6; ++round)
    {
        ContentRig rig(bytes, round % 2 == 0);
        rig.blob.delayMicroseconds.store(200);
        for (int i = 0; i < 24; ++i)
            rig.hold("s" + std::to_string(i));
        rig.pool->updatePreload();
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        // Release every other sample at once, then change the preload of the rest.
        for (size_t i = 0; i < rig.held.size(); i += 2)
            rig.held[i]->release();
        rig.pool->setDouble(SamplePool::RowPreload, 0.2);
        rig.pool->updatePreload();
        if (round >= 4)
        {
            ASSERT_TRUE(rig.waitIdle());
        }
    }
}
