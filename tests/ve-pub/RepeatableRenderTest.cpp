// An engine's random values are its own: two engines made alike play one song alike, sample for
// sample, however their renders interleave, and none of them touches the C library's rand. Each
// start of audio starts them again, so one engine renders a song again as it did the first time;
// and each kind of consumer draws from a stream of its own, so effect settings and the rate
// leave the random conditions' picks alone.
#include "state/Log.h"
#include "support/AllocationCounter.h"
#include "support/RandomCalls.h"
#include "support/ScratchFolder.h"
#include "ve-pub/FacadeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
void quietLog(const char*) {}

// One engine playing the content from a file, offline into one stereo output: at 48 kHz unless
// prepared again at another rate.
class Player
{
public:
    explicit Player(const std::string& path)
    {
        ok = pub.initialiseFromBlobFile(path);
        const auto names = ok ? pub.getInstrumentNames() : std::vector<std::string>{};
        ok = ok && !names.empty() && pub.loadInstrument(names.front());
        if (!ok)
            return;
        pub.startStreamingSampleData(true);
        prepare(48000.0f);
    }

    // What a host's prepare does before each bounce; the song then starts again from its first
    // frame into empty recordings.
    void prepare(float rate)
    {
        pub.setSampleRate(rate);
        pub.setAudioOutputBuffers(outs, counts);
        pub.startAudio();
        pub.setOfflineRenderingMode(true);
        clock = 0;
        left.clear();
        right.clear();
        // Room for a few seconds, so that recording allocates nothing while the engine renders.
        left.reserve(1 << 18);
        right.reserve(1 << 18);
    }

    void render(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            block();
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // One engine block, with a note every 3,000 frames (each held for 1,500) on keys that climb.
    // For each note-on, `picks` gets the first of the groups 0 .. pickedGroups - 1 that started a
    // voice for it (-1: none).
    void block()
    {
        constexpr int spacing = 3000, held = 1500;
        for (int f = 0; f < 64; ++f)
        {
            const long at = clock + f;
            if (at % spacing == 0)
            {
                int before[8] = {};
                for (int g = 0; g < pickedGroups; ++g)
                    before[g] = voices(g);
                pub.receiveMidi(0x90, 48 + static_cast<int>(at / spacing) % 24, 100, 0.0f);
                if (pickedGroups > 0)
                {
                    int pick = -1;
                    for (int g = 0; g < pickedGroups && pick < 0; ++g)
                        if (voices(g) > before[g])
                            pick = g;
                    picks.push_back(pick);
                }
            }
            if (at % spacing == held)
                pub.receiveMidi(0x80, 48 + static_cast<int>(at / spacing) % 24, 0, 0.0f);
        }
        std::fill(l, l + 64, 0.0f);
        std::fill(r, r + 64, 0.0f);
        pub.renderVoices(0, 64);
        pub.renderEffects(64);
        left.insert(left.end(), l, l + 64);
        right.insert(right.end(), r, r + 64);
        clock += 64;
    }

    VombrixEngine::VEPub pub;
    bool ok = false;
    std::vector<float> left, right;
    int pickedGroups = 0;
    std::vector<int> picks;

private:
    int voices(int group)
    {
        VombrixEngine::VEPub::ValueAtPath v;
        const std::string path = "Groups/" + std::to_string(group) + "/Voices";
        if (!pub.getValueAtPath(path.c_str(), v) || v.type != VombrixEngine::VEPub::ValueAtPath::Integer)
            return -1;
        return *static_cast<const int32_t*>(v.value);
    }

    long clock = 0;
    float l[64] = {}, r[64] = {};
    float* outs[2] = {l, r};
    const int counts[2] = {2, 0};
};

// A render kept for comparing, or its first `frames` frames.
struct Take
{
    explicit Take(const Player& p) : left(p.left), right(p.right) {}
    Take(const Take& whole, size_t frames)
        : left(whole.left.begin(), whole.left.begin() + static_cast<std::ptrdiff_t>(frames)),
          right(whole.right.begin(), whole.right.begin() + static_cast<std::ptrdiff_t>(frames))
    {
    }
    std::vector<float> left, right;
};

void expectSame(const Take& a, const Take& b, const std::string& what)
{
    ASSERT_EQ(a.left.size(), b.left.size()) << what;
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_EQ(a.left[i], b.left[i]) << what << " left frame " << i;
        ASSERT_EQ(a.right[i], b.right[i]) << what << " right frame " << i;
    }
}

std::string contentFile(const std::string& name, const std::string& bytes)
{
    const std::string path = ::testing::TempDir() + name + "-" + std::to_string(getpid()) + ".vmbx";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}
} // namespace

TEST(RepeatableRender, EnginesMadeAlikePlayASongWithEveryRandomElementAlike)
{
    setLogSink(quietLog);
    const ScratchFolder folder;
    const std::string path = folder / "every-random.vmbx";
    std::ofstream(path, std::ios::binary) << facade::everyRandomContent();
    const int before = randomCallCount();
    {
        // Two engines at once, their blocks taken in turns, then a third after them.
        auto first = std::make_unique<Player>(path);
        auto second = std::make_unique<Player>(path);
        ASSERT_TRUE(first->ok && second->ok);
        constexpr int blocks = 3 * 48000 / 64;
        int locks = 0, allocations = 0;
        for (int b = 0; b < blocks; ++b)
        {
            AllocationScope scope;
            first->block();
            second->block();
            locks += scope.locks();
            allocations += scope.count();
        }
        Player third(path);
        ASSERT_TRUE(third.ok);
        for (int b = 0; b < blocks; ++b)
        {
            AllocationScope scope;
            third.block();
            locks += scope.locks();
            allocations += scope.count();
        }
        EXPECT_EQ(locks, 0) << "mutex locks taken while rendering";
        EXPECT_EQ(allocations, 0) << "allocations while rendering";

        expectSame(Take(*first), Take(*second), "interleaved");
        expectSame(Take(*first), Take(third), "one after the other");
        float peak = 0.0f;
        for (float x : first->left)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f);
    }
    EXPECT_EQ(randomCallCount(), before) << "the C library's rand was called";
    setLogSink(nullptr);
}

// One engine rendering the song again after each prepare (what a host does before each bounce):
// every render at a rate is the one a new engine renders at it, sample for sample, also after
// renders at another rate and after renders stopped part way, with notes sounding.
TEST(RepeatableRender, AfterEveryPrepareASongWithEveryRandomElementRendersAsOnANewEngine)
{
    setLogSink(quietLog);
    const std::string path = contentFile("every-random-again", facade::everyRandomContent());
    constexpr int whole = 3 * 48000 / 64;
    std::vector<Take> fresh;
    for (const float rate : {48000.0f, 44100.0f})
    {
        Player p(path);
        ASSERT_TRUE(p.ok);
        p.prepare(rate);
        p.render(whole);
        fresh.emplace_back(p);
    }
    struct Render
    {
        float rate;
        int blocks;
    };
    const Render renders[] = {{48000.0f, whole}, {48000.0f, whole}, {48000.0f, 1000},
                              {48000.0f, whole}, {44100.0f, whole}, {48000.0f, 1234},
                              {48000.0f, whole}, {44100.0f, 777},   {44100.0f, whole}};
    Player player(path);
    ASSERT_TRUE(player.ok);
    for (size_t n = 0; n < std::size(renders); ++n)
    {
        const Render& r = renders[n];
        if (n > 0)
            player.prepare(r.rate);
        player.render(r.blocks);
        const Take& expected = fresh[r.rate == 48000.0f ? 0 : 1];
        expectSame(Take(expected, static_cast<size_t>(r.blocks) * 64), Take(player),
                   "render " + std::to_string(n + 1) + " at " + std::to_string(static_cast<int>(r.rate)) +
                       " Hz");
    }
    std::remove(path.c_str());
    setLogSink(nullptr);
}

// Which group a random condition picks for each note comes from a stream of its own: jitter of
// the Lo-Fi bus and of the per-voice lo-fi, or a higher rate, make the effects and elements draw
// more often, and the picks stay the same.
TEST(RepeatableRender, RandomConditionsPickTheSameGroupsWhateverTheJitterAndTheRate)
{
    setLogSink(quietLog);
    struct Case
    {
        double jitter;
        float rate;
    };
    const Case cases[] = {
        {0.0, 48000.0f}, {1.0, 48000.0f}, {1.0, 44100.0f}, {0.0, 44100.0f}, {0.5, 96000.0f}};
    constexpr int notes = 40;
    std::vector<int> first;
    for (const Case& c : cases)
    {
        const std::string what =
            "jitter " + std::to_string(c.jitter) + " at " + std::to_string(c.rate) + " Hz";
        const std::string path =
            contentFile("every-random-picks", facade::everyRandomContent(2400, c.jitter));
        Player p(path);
        ASSERT_TRUE(p.ok) << what;
        p.prepare(c.rate);
        p.pickedGroups = 3;
        p.render((notes * 3000 + 63) / 64);
        std::remove(path.c_str());
        ASSERT_EQ(p.picks.size(), static_cast<size_t>(notes)) << what;
        for (size_t i = 0; i < p.picks.size(); ++i)
        {
            ASSERT_GE(p.picks[i], 0) << what << ", note " << i;
            // With three random conditions the position never stays from one note to the next.
            if (i > 0)
            {
                EXPECT_NE(p.picks[i], p.picks[i - 1]) << what << ", note " << i;
            }
        }
        if (first.empty())
            first = p.picks;
        EXPECT_EQ(p.picks, first) << what;
    }
    setLogSink(nullptr);
}
