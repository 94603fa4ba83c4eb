/*
 * Exercises the sample pool from path lookup to preloading, with sample data held in memory
 * instead of on disk. A test defines a sample's header and bytes first, because the factory looks
 * the header up when the pool creates the sample. Linking a reference or attaching a zone then
 * ties the zone to the sample, and a preload update turns the zone's start, end and loop into
 * regions that are queued on the server. Tests wait for the server to go idle before they look at
 * loaded data. The region arithmetic is also tested alone, without a pool.
 */
#include "audio/SamplePool.h"
#include "audio/PreloadRegion.h"
#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "audio/Zone.h"

#include "audio/MemoryStreamServer.h"
#include "audio/SampleFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
// Copies the sample's linked list of buffers into plain start and end pairs, in list order, so a
// test can compare it with a literal list.
std::vector<PreloadRegion> regionsOf(const Sample* s)
{
    std::vector<PreloadRegion> out;
    for (StreamBuffer* b = s->firstRegion(); b != nullptr; b = b->next)
        out.push_back({b->startFrame, b->endFrame});
    return out;
}

struct PoolFixture : ::testing::Test
{
    // The server is declared before the pool, so it exists when the pool's constructor receives
    // it. The factory has to be set before the first get, or samples would not get the headers the
    // tests define.
    PoolFixture() : server(new MemoryStreamServer), pool(server)
    {
        pool.setSampleFactory(&SampleFixture::make);
    }
    MemoryStreamServer* server; // owned by the pool
    SamplePool pool;
};
} // namespace

TEST(SamplePoolHash, FollowsTheBucketRule)
{
    EXPECT_EQ(SamplePool::hash("a"), 0);
    EXPECT_EQ(SamplePool::hash("ab"), 2);
    EXPECT_EQ(SamplePool::hash(""), 0);
    // Lookup ignores case, so both spellings have to land in the same bucket.
    EXPECT_EQ(SamplePool::hash("Kit/Snare.wav"), SamplePool::hash("kit/snare.WAV"));
    // A long path and high character codes drive the hash up; the result must still be a valid
    // bucket index, neither negative nor past the end.
    for (const char* p : {"a/very/long/path/to/some/sample_with_a_long_name.wav", "\x7f\x7f\x7f"})
    {
        const int h = SamplePool::hash(p);
        EXPECT_GE(h, 0);
        EXPECT_LT(h, SamplePool::numBuckets);
    }
}

TEST_F(PoolFixture, PathFormsShareOneSampleAndReferencesCount)
{
    Zone first(nullptr), second(nullptr);
    SampleRef a(&first), b(&second), c;
    Sample* s1 = pool.get("Kit\\Snare.wav", a);
    Sample* s2 = pool.get("kit/snare.WAV", b);
    EXPECT_EQ(s1, s2);
    // The first spelling is kept, with its backslash turned into a slash; the second get does not
    // rename the sample.
    EXPECT_STREQ(s1->name, "Kit/Snare.wav");
    EXPECT_EQ(pool.sampleCount, 1);
    EXPECT_EQ(pool.find("KIT\\SNARE.wav"), &second) << "the most recently linked reference's zone";

    // No header is defined for this path and the reference has no zone, yet the sample still
    // counts.
    pool.get("kit/kick.wav", c);
    EXPECT_EQ(pool.sampleCount, 2);
    EXPECT_EQ(pool.getNumSamples(), 2);

    // Releasing the older reference keeps the sample; the last one deletes it.
    a.release();
    EXPECT_EQ(pool.sampleCount, 2);
    EXPECT_EQ(pool.find("Kit/Snare.wav"), &second);
    b.release();
    EXPECT_EQ(pool.sampleCount, 1);
    EXPECT_EQ(pool.find("Kit/Snare.wav"), nullptr);
    c.release();
    EXPECT_EQ(pool.getInt(SamplePool::RowSamples), 0);
}

TEST(PreloadRegions, ZoneRegionsFollowStartLoopAndMerging)
{
    // 44100 Hz, Preload 0.5: P = S = 22050 frames.
    const int64_t p = 22050, s = 22050, frames = 1000000;
    struct Case
    {
        const char* what;
        std::vector<preload::ZoneRegion> zones;
        std::vector<PreloadRegion> expected;
    };
    preload::ZoneRegion plain;
    plain.end = frames;
    preload::ZoneRegion later = plain;
    later.start = 40000;
    preload::ZoneRegion farther = plain;
    farther.start = 300000;
    preload::ZoneRegion looped = plain;
    looped.loop = true;
    looped.loopStart = 500000;
    looped.loopEnd = 600000;
    preload::ZoneRegion reversed = plain;
    reversed.reverse = true;
    reversed.end = 100000;
    preload::ZoneRegion inactive = plain;
    inactive.active = false;
    const Case cases[] = {
        {"one zone from 0", {plain}, {{0, 87 * 256}}},
        {"zones at 0 and 40000 merge across a gap within S", {plain, later}, {{0, 243 * 256}}},
        {"a far zone keeps its own region", {plain, farther}, {{1171 * 256, 1259 * 256}, {0, 87 * 256}}},
        {"a loop keeps its start", {looped}, {{1953 * 256, 2040 * 256}, {0, 87 * 256}}},
        {"reverse keeps the end", {reversed}, {{304 * 256, 391 * 256}}},
        {"an inactive group keeps nothing", {inactive}, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<PreloadRegion> list;
        for (const auto& z : c.zones)
            preload::addZone(list, z, frames, p, s);
        preload::merge(list, s);
        EXPECT_TRUE(preload::sameRegions(list, c.expected)) << c.what;
        EXPECT_EQ(list.size(), c.expected.size()) << c.what;
    }
    // Regions are cut to the sample's length.
    std::vector<PreloadRegion> shortList;
    // The length wins over the rounding: the end is 5000 itself, not a multiple of 256.
    preload::addZone(shortList, plain, 5000, p, s);
    EXPECT_EQ(shortList, (std::vector<PreloadRegion>{{0, 5000}}));
}

TEST_F(PoolFixture, UpdatesQueueOnlyChangedRegionsAndPurgeEmptiesThem)
{
    SampleFixture::defineFloat(*server, "long.wav", 44100.0f, 1, std::vector<float>(200000, 0.25f));
    Zone zone(nullptr);
    zone.setInt(Zone::RowEnd, 200000);
    SampleRef ref(&zone);
    Sample* s = pool.get("long.wav", ref);
    // Loaded here comes from the factory's header alone; no audio data has been requested yet.
    ASSERT_EQ(s->state.load(), Sample::Loaded);

    EXPECT_TRUE(pool.updatePreload());
    EXPECT_EQ(regionsOf(s), (std::vector<PreloadRegion>{{0, 87 * 256}}));
    EXPECT_EQ(server->preloadRequests.load(), 1);
    ASSERT_TRUE(server->waitIdle());
    EXPECT_EQ(s->state.load(), Sample::Loaded);
    EXPECT_TRUE(s->firstRegion()->isLoaded());

    // Nothing changed: nothing is queued and the state stays.
    pool.updatePreload();
    EXPECT_EQ(server->preloadRequests.load(), 1);
    EXPECT_EQ(s->state.load(), Sample::Loaded);

    // A later start changes the region: it is queued again.
    zone.setInt(Zone::RowStart, 100000);
    s->updatePreload();
    EXPECT_EQ(server->preloadRequests.load(), 2);
    EXPECT_EQ(regionsOf(s), (std::vector<PreloadRegion>{{390 * 256, 477 * 256}}));

    pool.setInt(SamplePool::RowPurge, 1);
    // Asking also clears the request, so the second call returns false. That is why the update
    // below is called directly and not through updatePreloadIfNeeded, which would find nothing to
    // do.
    EXPECT_TRUE(pool.needUpdatePreload());
    EXPECT_FALSE(pool.needUpdatePreload());
    pool.updatePreload();
    EXPECT_TRUE(regionsOf(s).empty());
    pool.setInt(SamplePool::RowPurge, 0);
    pool.updatePreloadIfNeeded();
    EXPECT_EQ(regionsOf(s).size(), 1u);
    // One more than before the purge: only the reload queued a request.
    EXPECT_EQ(server->preloadRequests.load(), 3);
    ASSERT_TRUE(server->waitIdle());

    // A sample without a header is left alone.
    SampleRef missing;
    Sample* m = pool.get("missing.wav", missing);
    pool.updatePreload();
    EXPECT_EQ(m->state.load(), Sample::NotFound);
    EXPECT_EQ(m->firstRegion(), nullptr);
}

TEST_F(PoolFixture, AZonesStatusFollowsItsSample)
{
    SampleFixture::defineFloat(*server, "long.wav", 44100.0f, 1, std::vector<float>(200000, 0.25f));
    // Reads the status as a user would see it, by passing the row's integer through the
    // parameter's own text conversion.
    auto status = [](Zone& z)
    {
        char text[64] = {};
        const Param& row = z.getParameterList()[Zone::RowStatus];
        row.valueToString(text, z.getInt(Zone::RowStatus));
        return std::string(text);
    };
    Zone zone(nullptr);
    EXPECT_EQ(status(zone), "Not Found") << "no sample";
    zone.setText(Zone::RowSample, "long.wav");
    pool.attachZone(zone);
    EXPECT_EQ(status(zone), "Loaded");
    pool.updatePreload();
    ASSERT_TRUE(server->waitIdle());
    EXPECT_EQ(status(zone), "Loaded");
    // Unloaded by the pool's purge, then loaded again.
    pool.setInt(SamplePool::RowPurge, 1);
    pool.updatePreloadIfNeeded();
    // The zone is still linked to a known sample whose data was dropped, which is distinct from
    // Not Found.
    EXPECT_EQ(status(zone), "Not Loaded");
    pool.setInt(SamplePool::RowPurge, 0);
    pool.updatePreloadIfNeeded();
    ASSERT_TRUE(server->waitIdle());
    EXPECT_EQ(status(zone), "Loaded");
    // Another sample: the zone shows that one; a path nothing answers shows not found.
    zone.setText(Zone::RowSample, "missing.wav");
    pool.attachZone(zone);
    EXPECT_EQ(status(zone), "Not Found");
    zone.setText(Zone::RowSample, "long.wav");
    EXPECT_EQ(status(zone), "Not Found") << "until the pool attaches it";
    pool.attachZone(zone);
    EXPECT_EQ(status(zone), "Loaded");
}

// The unload thread recomputes regions while the control thread adds and drops samples and
// changes zones; the pool's lock keeps its lists whole (the sanitizers watch for the rest).
TEST_F(PoolFixture, UnloadThreadAndLoadingShareThePoolSafely)
{
    for (int i = 0; i < 8; ++i)
        SampleFixture::defineFloat(*server, "s" + std::to_string(i) + ".wav", 44100.0f, 1,
                                   std::vector<float>(50000, 0.1f));
    std::atomic<bool> stop{false};
    std::thread unloadThread(
        [&]
        {
            while (!stop.load())
            {
                // Raises the request on each pass, so the update below has work to do instead of
                // returning early.
                pool.requestUpdatePreload();
                pool.updatePreloadIfNeeded();
            }
        });
    // The zones outlive the references of every round, so a linked reference never points to a
    // deleted zone.
    std::vector<std::unique_ptr<Zone>> zones;
    for (int i = 0; i < 8; ++i)
    {
        zones.push_back(std::make_unique<Zone>(nullptr));
        zones.back()->setInt(Zone::RowEnd, 50000);
    }
    for (int round = 0; round < 200; ++round)
    {
        // The references die at the end of each round and take their samples with them, so the
        // next round creates all eight again while the other thread walks the pool.
        std::vector<std::unique_ptr<SampleRef>> refs;
        for (int i = 0; i < 8; ++i)
        {
            refs.push_back(std::make_unique<SampleRef>(zones[static_cast<size_t>(i)].get()));
            // Shifts the pairing by one each round: zone 7 takes s7 in round 0 and s0 in round 1.
            pool.get(("s" + std::to_string((i + round) % 8) + ".wav").c_str(), *refs.back());
        }
        // Moves the preload between 0.1 and 0.19, or 4410 to 8379 frames at 44100 Hz, so the
        // regions keep changing.
        pool.setDouble(SamplePool::RowPreload, 0.1 + 0.01 * (round % 10));
    }
    // The thread has to be joined before the count is read and before the pool goes away.
    stop.store(true);
    unloadThread.join();
    EXPECT_EQ(pool.sampleCount, 0);
}
