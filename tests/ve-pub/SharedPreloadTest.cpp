#include "ve-pub/StreamingRig.h"

#include <gtest/gtest.h>

using namespace VombrixEngine;
using namespace streaming;

namespace
{
std::string content(const std::string& uuid, std::vector<ContentSample> samples)
{
    ContentDescription d;
    d.uuid = uuid;
    d.instruments = {{"Kit", "{\"Module\":\"Instrument\"}"}};
    d.samples = std::move(samples);
    return contentBytes(d);
}

std::vector<ContentSample> kit()
{
    return {contentSample("kick", 30000, 2, 16, false, 4800), contentSample("snare", 20000, 1, 24, true),
            contentSample("hat", 5000, 2, 24, false)};
}

int64_t kitBytes()
{
    // Plain data in their own format, lossless data as floats.
    return 30000 * 4 + 20000 * 4 + 5000 * 6;
}
} // namespace

// Two engine instances over the same content: the second one's preload regions get the first
// one's data by address and read no sample data from the file, so the second instance adds no
// preloaded sample memory. The data stay while either instance lives and go with the last.
TEST(SharedPreload, SecondInstanceSharesTheFirstInstancesPreload)
{
    const std::string id = "7b0e4c2a-9d1f-4e3b-8a5c-6f7d8e9f0a1b";
    const std::string bytes = content(id, kit());
    auto first = std::make_unique<ContentRig>(bytes);
    std::vector<StreamedSample*> a;
    for (const char* name : {"kick", "snare", "hat"})
        a.push_back(first->hold(name));
    first->pool->updatePreload();
    ASSERT_TRUE(first->waitIdle());
    EXPECT_EQ(sharedPreload.bytesHeld(id), kitBytes());

    auto second = std::make_unique<ContentRig>(bytes);
    EXPECT_EQ(sharedPreload.facades(id), 2);
    std::vector<StreamedSample*> b;
    for (const char* name : {"kick", "snare", "hat"})
        b.push_back(second->hold(name));
    const int64_t readBefore = second->blob.readBytes.load();
    second->pool->updatePreload();
    ASSERT_TRUE(second->waitIdle());
    EXPECT_EQ(second->blob.readBytes.load(), readBefore) << "nothing read from the second instance's file";
    EXPECT_EQ(sharedPreload.bytesHeld(id), kitBytes()) << "the second instance adds no preloaded memory";
    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_TRUE(b[i]->firstRegion()->isLoaded());
        EXPECT_EQ(b[i]->firstRegion()->data.get(), a[i]->firstRegion()->data.get()) << a[i]->name;
        EXPECT_EQ(b[i]->firstRegion()->isFloat, a[i]->firstRegion()->isFloat);
        EXPECT_EQ(b[i]->state.load(), Sample::Loaded);
    }
    // Each instance still counts what its voices can reach.
    EXPECT_EQ(second->server->getPreloadedKB(), first->server->getPreloadedKB());

    first.reset();
    EXPECT_EQ(sharedPreload.facades(id), 1);
    EXPECT_EQ(sharedPreload.bytesHeld(id), kitBytes()) << "the data stay until the last instance leaves";
    const ContentSample kick = kit()[0];
    EXPECT_EQ(std::memcmp(b[0]->firstRegion()->data.get(), kick.data.data(), kick.data.size()), 0);

    second.reset();
    EXPECT_EQ(sharedPreload.facades(id), 0);
    EXPECT_EQ(sharedPreload.bytesHeld(id), 0);
}

// A region of another size at the same start is loaded again and kept as a further region of
// the sample; a request matching either one shares it.
TEST(SharedPreload, ARegionOfAnotherSizeIsAFurtherRegion)
{
    const std::string id = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
    ContentRig rig(content(id, kit()));
    StreamedSample* kick = rig.hold("kick");
    struct Case
    {
        int start, end;
        bool reads;
        int64_t heldAfter;
    };
    const Case cases[] = {
        {0, 256, true, 256 * 4},  {0, 512, true, 768 * 4},    {0, 512, false, 768 * 4},
        {0, 256, false, 768 * 4}, {256, 512, true, 1024 * 4},
    };
    std::vector<std::unique_ptr<StreamBuffer>> buffers;
    std::vector<uint8_t*> first;
    for (const Case& c : cases)
    {
        buffers.push_back(std::make_unique<StreamBuffer>());
        StreamBuffer& b = *buffers.back();
        b.sample = kick;
        b.startFrame = c.start;
        b.endFrame = c.end;
        b.state.store(StreamBuffer::Requested);
        const int readsBefore = rig.blob.reads.load();
        bool shared = false;
        ASSERT_TRUE(sharedPreload.load(b, &rig.adapter, &shared));
        EXPECT_TRUE(shared);
        EXPECT_EQ(rig.blob.reads.load() != readsBefore, c.reads) << c.start << "-" << c.end;
        EXPECT_EQ(sharedPreload.bytesHeld(id), c.heldAfter) << c.start << "-" << c.end;
        EXPECT_EQ(
            std::memcmp(b.data.get(), kit()[0].data.data() + 4 * c.start, static_cast<size_t>(b.capacity)),
            0);
    }
    EXPECT_EQ(buffers[2]->data.get(), buffers[1]->data.get());
    EXPECT_EQ(buffers[3]->data.get(), buffers[0]->data.get());
    EXPECT_NE(buffers[1]->data.get(), buffers[0]->data.get());
    // The table owns the data; these buffers only borrowed them.
    for (auto& b : buffers)
        (void)b->data.release();
}

// Content that was never joined to the shared preload loads each instance's regions on their
// own: nothing is recorded, and the buffers own (and free) their data.
TEST(SharedPreload, InstancesOutsideTheTableLoadOnTheirOwn)
{
    const std::string id = "9e8d7c6b-5a49-4837-a625-140f3e2d1c0b";
    const std::string bytes = content(id, kit());
    ContentRig one(bytes, false), two(bytes, false);
    StreamedSample* a = one.hold("hat");
    StreamedSample* b = two.hold("hat");
    one.pool->updatePreload();
    two.pool->updatePreload();
    ASSERT_TRUE(one.waitIdle());
    ASSERT_TRUE(two.waitIdle());
    EXPECT_NE(a->firstRegion()->data.get(), b->firstRegion()->data.get());
    EXPECT_EQ(sharedPreload.bytesHeld(id), 0);
    EXPECT_EQ(sharedPreload.facades(id), 0);
}
