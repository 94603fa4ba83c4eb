// An engine's random values are its own: two engines made alike play one song alike, sample for
// sample, however their renders interleave, and none of them touches the C library's rand.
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

// One engine playing the content from a file, offline at 48 kHz into one stereo output.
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
        pub.setSampleRate(48000.0f);
        pub.setAudioOutputBuffers(outs, counts);
        pub.startAudio();
        pub.setOfflineRenderingMode(true);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // One engine block, with a note every 3,000 frames (each held for 1,500) on keys that climb.
    void block()
    {
        constexpr int spacing = 3000, held = 1500;
        for (int f = 0; f < 64; ++f)
        {
            const long at = clock + f;
            if (at % spacing == 0)
                pub.receiveMidi(0x90, 48 + static_cast<int>(at / spacing) % 24, 100, 0.0f);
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

private:
    long clock = 0;
    float l[64] = {}, r[64] = {};
    float* outs[2] = {l, r};
    const int counts[2] = {2, 0};
};

void expectSame(const Player& a, const Player& b, const char* what)
{
    ASSERT_EQ(a.left.size(), b.left.size()) << what;
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_EQ(a.left[i], b.left[i]) << what << " left frame " << i;
        ASSERT_EQ(a.right[i], b.right[i]) << what << " right frame " << i;
    }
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
        int locks = 0;
        for (int b = 0; b < blocks; ++b)
        {
            AllocationScope scope;
            first->block();
            second->block();
            locks += scope.locks();
        }
        Player third(path);
        ASSERT_TRUE(third.ok);
        for (int b = 0; b < blocks; ++b)
        {
            AllocationScope scope;
            third.block();
            locks += scope.locks();
        }
        EXPECT_EQ(locks, 0) << "mutex locks taken while rendering";

        expectSame(*first, *second, "interleaved");
        expectSame(*first, third, "one after the other");
        float peak = 0.0f;
        for (float x : first->left)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f);
    }
    EXPECT_EQ(randomCallCount(), before) << "the C library's rand was called";
    setLogSink(nullptr);
}
