// A value that changes inside an engine block of the demo content, which renders fixed blocks for
// its convolution: the host cuts the block at the change, and everything before the change's
// frame sounds as it would have without it: the voices, the character bus, the master bus with
// its filter and convolution, and the volumes on their outputs. From the frame on it sounds
// otherwise.

#include "VEPub.h"
#include "audio/Instrument.h"
#include "demo/DemoFiles.h"
#include "effects/Convolution.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "state/Log.h"
#include "support/AllocationCounter.h"
#include "support/QuietLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using VombrixEngine::VEPub;

namespace
{

constexpr int noteBlock = 2;
constexpr int changeBlock = 40;
constexpr int blocks = 56;
// The first frame that sounds otherwise lies at most this far past the change: a gain ramp's
// first step can round away on a quiet frame.
constexpr int reach = 3;

// The demo instrument in fixed blocks of `block` frames at 48 kHz, its reverb a little open so the
// convolution's output is heard, a kick and a snare sounding when the change comes.
struct DemoRig
{
    VEPub pub;
    int block;
    float left[64] = {}, right[64] = {};
    float* outs[2] = {left, right};

    explicit DemoRig(int engineBlock) : block(engineBlock)
    {
        if (!pub.initialiseFromBlobFile((demofiles::dir() / "demo.blob").string()))
            return;
        const auto names = pub.getInstrumentNames();
        if (names.empty() || !pub.loadInstrument(names.front()))
            return;
        pub.setRenderBlockSize(block);
        pub.startStreamingSampleData(true);
        pub.setSampleRate(48000.0f);
        const int counts[] = {2, 0};
        pub.setAudioOutputBuffers(outs, counts);
        pub.getParamsByKey().at("reverb")->setValue(0.3f);
        pub.startAudio();
    }
    bool ready() { return pub.getInstrument() != nullptr && pub.getMinBlockSize() == block; }

    // Renders the blocks; in the change's block the host's spans end and start at `frame`, where
    // `change` runs (when given). Left and right of every frame, in turn. Counts what the
    // change's block allocates and locks.
    std::vector<float> render(int frame, const std::function<void()>& change, int* allocations = nullptr)
    {
        std::vector<float> out;
        out.reserve(static_cast<size_t>(2 * blocks * block));
        pub.setOfflineRenderingMode(true);
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(left, left + block, 0.0f);
            std::fill(right, right + block, 0.0f);
            if (b == noteBlock)
            {
                pub.receiveMidi(0x90, 36, 110, 0.0f);
                pub.receiveMidi(0x90, 38, 90, 0.0f);
            }
            if (b == changeBlock)
            {
                AllocationScope scope;
                if (frame > 0)
                    pub.renderVoices(0, frame);
                if (change)
                    change();
                pub.renderVoices(frame, block - frame);
                pub.renderEffects(block);
                if (allocations != nullptr)
                    *allocations = scope.count() + scope.locks();
            }
            else
            {
                pub.renderVoices(0, block);
                pub.renderEffects(block);
            }
            for (int f = 0; f < block; ++f)
            {
                out.push_back(left[f]);
                out.push_back(right[f]);
            }
        }
        return out;
    }
};

// The first frame where two renders differ by more than `tolerance`, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, float tolerance)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return static_cast<int64_t>(i / 2);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(std::min(a.size(), b.size()) / 2);
}

struct Change
{
    const char* what;
    // Run on the audio thread at the change's frame.
    std::function<void(VEPub&)> apply;
};

// Host values each of a different part of the demo's chain, and controllers bound in the engine
// to the instrument's volume (on the master bus's output) and to the convolution's wet level.
std::vector<Change> changes()
{
    auto host = [](const char* key, float value)
    { return [key, value](VEPub& pub) { pub.getParamsByKey().at(key)->setValue(value); }; };
    auto controller = [](int number, int value)
    { return [number, value](VEPub& pub) { pub.receiveMidi(0xB0, number, value, 0.0f); }; };
    return {
        {"the volume", host("volume", 0.95f)},
        {"the reverb", host("reverb", 0.9f)},
        {"the filter", host("filter", 0.15f)},
        {"the character's amount", host("characteramount", 1.0f)},
        {"the character", host("character", 0.4f)},
        {"a controller on the instrument's volume", controller(20, 20)},
        {"a controller on the convolution's wet level", controller(21, 127)},
    };
}

void bindControllers(VEPub& pub)
{
    Instrument* instrument = pub.getInstrument();
    ASSERT_TRUE(instrument->setMidiCCAssignment(20, instrument, Instrument::RowVolume));
    auto* master = dynamic_cast<EffectBus*>(instrument->getEffectBus(1));
    ASSERT_NE(master, nullptr);
    ASSERT_NE(master->getEffect(1), nullptr);
    ASSERT_TRUE(instrument->setMidiCCAssignment(21, master->getEffect(1), Convolution::RowWet));
}
} // namespace

// For every kind of change, engine block size and frame of the block: the render is the one
// whose block is cut at the same frame by a controller that changes nothing, up to the frame, and
// differs from it within a few frames. Before the frame the two differ by the convolution's
// rounding at most: its transform takes the block whole, so its output before the frame holds
// a rounding of the input after it. The cut alone changes the sound by no more than the effects'
// control rate makes of a block taken in two parts. The block that carries the change allocates
// and locks nothing.
TEST(ChangeInsideABlock, SoundsFromItsFrameOnThroughEveryBus)
{
    QuietLog log;
    // About -126 dB under the kit's peak of about 0.2 here; what changes starts well above it.
    constexpr float rounding = 1e-7f;
    // -60 dB under that peak.
    constexpr float partsTolerance = 2e-4f;
    for (const int block : {64, 32})
    {
        std::vector<float> plain;
        {
            DemoRig rig(block);
            ASSERT_TRUE(rig.ready());
            plain = rig.render(0, nullptr);
        }
        for (const int frame : {0, 1, block / 2 + 5, block - 1})
        {
            std::vector<float> cut;
            {
                DemoRig rig(block);
                ASSERT_TRUE(rig.ready());
                cut = rig.render(frame, [&] { rig.pub.receiveMidi(0xB0, 85, 0, 0.0f); });
            }
            ASSERT_EQ(cut.size(), plain.size());
            EXPECT_EQ(firstDifference(plain, cut, partsTolerance), -1)
                << "blocks of " << block << ", cut at " << frame;
            for (const Change& change : changes())
            {
                SCOPED_TRACE(std::string(change.what) + ", blocks of " + std::to_string(block) + ", frame " +
                             std::to_string(frame));
                // A new engine each time: every value starts where the other renders' did.
                DemoRig rig(block);
                ASSERT_TRUE(rig.ready());
                bindControllers(rig.pub);
                int allocations = -1;
                const std::vector<float> changed = rig.render(
                    frame, [&] { change.apply(rig.pub); }, &allocations);
                const int64_t at = static_cast<int64_t>(changeBlock) * block + frame;
                const int64_t landed = firstDifference(cut, changed, rounding);
                EXPECT_GE(landed, at) << "it sounds before its frame";
                EXPECT_LT(landed, at + reach) << "it sounds late";
                EXPECT_EQ(allocations, 0);
            }
        }
    }
}
