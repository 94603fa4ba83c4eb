/*
 * Checks a planar audio buffer that tracks its sounding channels in a bit mask, and the mixing of
 * one such buffer into another with a gain that moves towards a target. The tests fill channels,
 * set their mask bits, call mix, clear, isSilent or peakLevel, then compare samples, mask and
 * returned gain. Samples and mask belong together: a channel whose bit is clear counts as silent
 * whatever its memory holds. The gain loops of VectorMath are also checked on their own.
 */
#include "audio/Bus.h"
#include "audio/VectorMath.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Gains are compared to what a ramp of float steps reaches.
constexpr float tolerance = 1e-5f;

// Sets the mask bit along with the samples, since the bus would otherwise treat the channel as
// silent; bits of other channels stay. The caller keeps frames within the length of the bus.
void fill(Bus& bus, int channel, float value, int frames)
{
    for (int i = 0; i < frames; ++i)
        bus.channels[channel][i] = value;
    bus.activeMask |= 1u << channel;
}
} // namespace

TEST(AudioBus, OwnedBusStartsSilentAndZeroedExternalBusStartsActive)
{
    Bus owned(nullptr, 2, 64);
    EXPECT_EQ(owned.activeMask, 0u);
    EXPECT_NE(owned.storage, nullptr);
    // Sixteen bytes is four floats, the alignment that aligned SSE loads and stores need.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(owned.storage) % 16, 0u);
    EXPECT_EQ(owned.channels[1], owned.channels[0] + 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(owned.channels[c][i], 0.0f);

    std::vector<float> left(16), right(16);
    float* pointers[2] = {left.data(), right.data()};
    Bus external(pointers, 2, 16);
    // Both bits are set (binary 11) although the vectors hold zeros: memory from outside counts as
    // active from the start.
    EXPECT_EQ(external.activeMask, 3u);
    EXPECT_EQ(external.storage, nullptr);
    EXPECT_EQ(external.channels[1], right.data());

    Bus wide(nullptr, 12, 8);
    EXPECT_EQ(wide.numChannels, Bus::maxOwnedChannels);
}

TEST(AudioBus, MixRampCases)
{
    struct Case
    {
        const char* what;
        float gain, target;
        uint32_t destMask; // destination channel 0 active beforehand?
        float expectGain;  // gain handed back
        float firstSample; // destination sample 0 after mixing a source of 1.0
        float lastSample;  // destination sample 63
    };
    // The step per frame is (target - gain) / 640, so 64 frames close a tenth of the gap. Sample 0
    // has the starting gain and sample 63 has had 63 steps. In the falling ramp the last sample is
    // 0.25 + 1 - 63/640 = 1.1516 and the gain handed back is 1 - 64/640 = 0.9.
    const Case cases[] = {
        {"zero to zero leaves the destination alone", 0.0f, 0.0f, 1u, 0.0f, 0.25f, 0.25f},
        {"zero to one closes a tenth of the gap in a block", 0.0f, 1.0f, 1u, 0.1f, 0.25f,
         0.25f + 63.0f / 640.0f},
        {"a small gap snaps without a ramp", 0.5f, 0.5005f, 1u, 0.5005f, 0.25f + 0.5005f, 0.25f + 0.5005f},
        {"steady gain adds plainly", 1.0f, 1.0f, 1u, 1.0f, 1.25f, 1.25f},
        {"an inactive destination is written, not added to", 1.0f, 1.0f, 0u, 1.0f, 1.0f, 1.0f},
        {"falling ramp", 1.0f, 0.0f, 1u, 0.9f, 1.25f, 0.25f + 1.0f - 63.0f / 640.0f},
        {"opposite gains still ramp", -0.5f, 0.5f, 1u, -0.4f, -0.25f, 0.25f - 0.5f + 63.0f / 640.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bus source(nullptr, 2, 64);
        Bus dest(nullptr, 2, 64);
        fill(source, 0, 1.0f, 64);
        fill(dest, 0, 0.25f, 64);
        // Replaces the bit that fill set. With mask 0 the memory still holds 0.25, so adding in
        // place of writing would show as 1.25.
        dest.activeMask = c.destMask;
        float gain = c.gain;
        source.mix(&dest, 0, 64, gain, c.target);
        EXPECT_NEAR(gain, c.expectGain, tolerance);
        EXPECT_NEAR(dest.channels[0][0], c.firstSample, tolerance);
        EXPECT_NEAR(dest.channels[0][63], c.lastSample, tolerance);
        EXPECT_EQ(dest.activeMask & 1u, c.gain == 0.0f && c.target == 0.0f ? c.destMask : 1u);
        EXPECT_EQ(dest.activeMask & 2u, 0u) << "an inactive source channel reached the destination";
    }
}

TEST(AudioBus, SilentSourceCostsNothingAndTakesTheTarget)
{
    Bus source(nullptr, 2, 64);
    Bus dest(nullptr, 2, 64);
    fill(dest, 0, 0.25f, 64);
    float gain = 0.3f;
    // No source channel is active, so the gain jumps to 0.8 in one call; a sounding source would
    // have reached only 0.35.
    source.mix(&dest, 0, 64, gain, 0.8f);
    EXPECT_EQ(gain, 0.8f);
    EXPECT_EQ(dest.activeMask, 1u);
    EXPECT_EQ(dest.channels[0][10], 0.25f);
}

TEST(AudioBus, MixAtOffsetAndRepeatedBlocksApproachTarget)
{
    Bus source(nullptr, 1, 32);
    Bus dest(nullptr, 1, 64);
    fill(source, 0, 1.0f, 32);
    float gain = 1.0f;
    // The offset applies to the destination alone: source frames 0 to 31 land in frames 32 to 63.
    source.mix(&dest, 32, 32, gain, 1.0f);
    EXPECT_EQ(dest.channels[0][31], 0.0f);
    EXPECT_EQ(dest.channels[0][32], 1.0f);

    // Each call recomputes the step from the remaining distance: after k blocks of 64 frames
    // the remaining gap is 0.9^k of the first.
    gain = 0.0f;
    float gap = 1.0f;
    for (int block = 0; block < 5; ++block)
    {
        dest.activeMask = 0;
        source.mix(&dest, 0, 32, gain, 1.0f);
        // These blocks have 32 frames, so each closes 32/640 = 0.05 of what is left; five blocks
        // leave 0.95^5, about 0.774.
        gap *= 1.0f - 32.0f / 640.0f;
        EXPECT_NEAR(1.0f - gain, gap, tolerance);
    }
}

TEST(AudioBus, ClearSilenceAndPeakVisitActiveChannelsOnly)
{
    Bus bus(nullptr, 3, 16);
    EXPECT_TRUE(bus.isSilent(16, 0.0f));
    EXPECT_EQ(bus.peakLevel(16), 0.0f);
    bus.channels[2][5] = -0.75f; // stale data on an inactive channel is never read
    EXPECT_TRUE(bus.isSilent(16, 0.0f));
    fill(bus, 1, 0.0f, 16);
    bus.channels[1][7] = -0.5f;
    EXPECT_FALSE(bus.isSilent(16, 0.1f));
    // The threshold is inclusive: a peak of exactly 0.5 still counts as silent.
    EXPECT_TRUE(bus.isSilent(16, 0.5f));
    EXPECT_TRUE(bus.isSilent(7, 0.1f)) << "only the first n frames count";
    EXPECT_TRUE(bus.isSilent(0, 0.0f));
    EXPECT_EQ(bus.peakLevel(16), 0.5f);
    bus.clear(16);
    EXPECT_EQ(bus.activeMask, 0u);
    EXPECT_EQ(bus.channels[1][7], 0.0f);
    EXPECT_EQ(bus.channels[2][5], -0.75f);
}

TEST(AudioVectorMath, RampsAndFastPaths)
{
    struct Case
    {
        float gain, step;
        float dest0, dest3; // after copy of a source of 2.0 into a destination of 1.0
        float mix0, mix3;   // after mix of the same
        float returned;
    };
    // Frame i gets gain + i * step. In the last row frame 3 has gain 0.75, so copy gives 1.5 and
    // mix 2.5, and the gain after four steps, 1.0, is returned. With gain 0, copy must still
    // overwrite the old 1.0.
    const Case cases[] = {
        {1.0f, 0.0f, 2.0f, 2.0f, 3.0f, 3.0f, 1.0f},
        {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f},
        {0.5f, 0.0f, 1.0f, 1.0f, 2.0f, 2.0f, 0.5f},
        {0.0f, 0.25f, 0.0f, 1.5f, 1.0f, 2.5f, 1.0f},
    };
    for (const auto& c : cases)
    {
        const float source[4] = {2.0f, 2.0f, 2.0f, 2.0f};
        float copied[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        float mixed[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        EXPECT_FLOAT_EQ(VectorMath::copy(copied, source, 4, c.gain, c.step), c.returned);
        EXPECT_FLOAT_EQ(VectorMath::mix(mixed, source, 4, c.gain, c.step), c.returned);
        EXPECT_FLOAT_EQ(copied[0], c.dest0);
        EXPECT_FLOAT_EQ(copied[3], c.dest3);
        EXPECT_FLOAT_EQ(mixed[0], c.mix0);
        EXPECT_FLOAT_EQ(mixed[3], c.mix3);
    }
    const float values[3] = {0.5f, -2.0f, 1.0f};
    EXPECT_EQ(VectorMath::peakLevel(values, 3), 2.0f);
    EXPECT_EQ(VectorMath::peakLevel(values, 0), 0.0f);
}
