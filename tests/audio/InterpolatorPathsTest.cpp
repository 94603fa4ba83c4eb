#include "audio/Interpolator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Slices of 32 frames decoded like a voice does it, with a chosen number of frames kept in front
// of each slice.
struct KeptSource
{
    KeptSource(const std::vector<float>& data, int channels, int kept, Quality quality)
        : data(data), quality(quality)
    {
        buffer.channels = channels;
        buffer.played = channels;
        buffer.kept = kept;
        state.clearAll();
        nextSlice();
        interp::prepare(quality, buffer, state);
    }

    bool nextSlice()
    {
        const int c = buffer.channels;
        const int remaining = static_cast<int>(data.size()) / c - position;
        if (remaining <= 0)
            return false;
        const int frames = std::min(remaining, 32);
        float* out = buffer.beginSlice();
        const QualityTraits traits = qualityTraits(quality);
        for (int i = 0; i < frames * c; ++i)
            out[i] = data[static_cast<size_t>(position * c + i)] * traits.sampleScale;
        if (traits.hfCoefficient != 0.0f)
            interp::applyHfCorrection(buffer, state, out, frames, traits.hfCoefficient);
        position += frames;
        buffer.endSlice(frames);
        return true;
    }

    // `refillAtOnce`: refill a lagging four-point history after every call, as the
    // interpolator itself once did, rather than when a step needs it.
    std::vector<float> render(float increment, int blocks, bool refillAtOnce = false)
    {
        std::vector<float> out;
        std::vector<std::vector<float>> block(static_cast<size_t>(buffer.channels), std::vector<float>(128));
        float* dest[2] = {block[0].data(), block.back().data()};
        for (int n = 0; n < blocks; ++n)
        {
            const int produced = interp::render(quality, buffer, state, *this, dest, 64, increment);
            if (refillAtOnce && state.sinc.historyLags)
            {
                state.sinc.reload4(buffer.data + buffer.readIndex, buffer.channels);
                state.sinc.historyLags = false;
            }
            for (int i = 0; i < produced; ++i)
                for (int ch = 0; ch < buffer.channels; ++ch)
                    out.push_back(dest[ch][i]);
            if (produced < 64)
                break;
        }
        return out;
    }

    const std::vector<float>& data;
    Quality quality;
    int position = 0;
    InterpolationBuffer buffer;
    InterpolatorState state;
};
} // namespace

// The frames kept in front of a slice only change where the interpolators read from (the slice or
// their own histories), never what they produce.
TEST(InterpolatorPaths, OutputsDoNotDependOnTheFramesKept)
{
    // Runs read straight from a slice work out their positions from the run's start, stepping
    // through the history accumulates them output by output; the two differ by the rounding of a
    // float position up to some 60 frames from the run's start (a few millionths of a frame) times
    // the slope of the test signal (up to 0.4 per frame). Reading wrong frames costs far more.
    constexpr float tolerance = 1e-4f;
    const float increments[] = {0.91875f, 0.5f, 1.0f, 1.37f, 2.9f};
    for (int channels = 1; channels <= 2; ++channels)
    {
        std::vector<float> data(static_cast<size_t>(3000 * channels));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = 0.6f * static_cast<float>(std::sin(0.05 * static_cast<double>(i) + 0.3 * (i % 2))) +
                      0.2f * static_cast<float>(std::sin(1.9 * static_cast<double>(i)));
        for (int q = 0; q <= 6; ++q)
            for (float increment : increments)
            {
                const Quality quality = static_cast<Quality>(q);
                KeptSource one(data, channels, 1, quality);
                KeptSource many(data, channels, InterpolationBuffer::keptFor(channels), quality);
                const std::vector<float> a = one.render(increment, 30);
                const std::vector<float> b = many.render(increment, 30);
                ASSERT_EQ(a.size(), b.size()) << q << " " << increment;
                ASSERT_GT(a.size(), 1000u);
                for (size_t i = 0; i < a.size(); ++i)
                    ASSERT_NEAR(a[i], b[i], tolerance) << "quality " << q << " channels " << channels
                                                       << " increment " << increment << " at " << i;
            }
    }
}

// Stereo slices take their own paths (both channels of a frame at once); each channel must come
// out as the same channel rendered on its own.
TEST(InterpolatorPaths, StereoChannelsMatchTheirMonoRenders)
{
    constexpr float tolerance = 1e-6f; // the same sums; room only for a compiler's fused multiply-adds
    const float increments[] = {0.91875f, 0.6f, 0.999f, 1.0f, 1.37f};
    constexpr int frames = 3000;
    std::vector<float> stereo(2 * frames), left(frames), right(frames);
    for (int i = 0; i < frames; ++i)
    {
        left[static_cast<size_t>(i)] = stereo[static_cast<size_t>(2 * i)] =
            0.7f * std::sin(0.21f * static_cast<float>(i));
        right[static_cast<size_t>(i)] = stereo[static_cast<size_t>(2 * i + 1)] =
            0.4f * std::cos(1.3f * static_cast<float>(i));
    }
    for (int q = 0; q <= 6; ++q)
        for (float increment : increments)
        {
            const Quality quality = static_cast<Quality>(q);
            KeptSource both(stereo, 2, InterpolationBuffer::keptFor(2), quality);
            KeptSource l(left, 1, InterpolationBuffer::keptFor(1), quality);
            KeptSource r(right, 1, InterpolationBuffer::keptFor(1), quality);
            const std::vector<float> s = both.render(increment, 40);
            const std::vector<float> a = l.render(increment, 40);
            const std::vector<float> b = r.render(increment, 40);
            ASSERT_EQ(s.size(), 2 * a.size()) << q << " " << increment;
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i)
            {
                ASSERT_NEAR(s[2 * i], a[i], tolerance)
                    << "quality " << q << " increment " << increment << " at " << i;
                ASSERT_NEAR(s[2 * i + 1], b[i], tolerance)
                    << "quality " << q << " increment " << increment << " at " << i;
            }
        }
}

// A four-point history left behind by direct runs is refilled from the buffer only when a later
// call steps through it; what comes out is bit for bit what refilling it after every call gives,
// with one frame kept (stepping at every slice start) and with many, and when a change to the
// unity rate takes the bypass path with the history behind.
TEST(InterpolatorPaths, AFourPointHistoryRefilledWhenNeededSoundsTheSame)
{
    const float increments[] = {0.91875f, 0.5f, 1.37f, 2.9f};
    for (int channels = 1; channels <= 2; ++channels)
    {
        std::vector<float> data(static_cast<size_t>(3000 * channels));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = 0.6f * static_cast<float>(std::sin(0.05 * static_cast<double>(i) + 0.3 * (i % 2))) +
                      0.2f * static_cast<float>(std::sin(1.9 * static_cast<double>(i)));
        for (Quality quality : {Quality::Lagrange, Quality::Hermite})
            for (int kept : {1, InterpolationBuffer::keptFor(channels)})
                for (float increment : increments)
                {
                    KeptSource late(data, channels, kept, quality);
                    KeptSource early(data, channels, kept, quality);
                    // Half rate ends every block at phase 0, so the unity rate after it runs the
                    // bypass path from a history the runs left behind.
                    std::vector<float> a = late.render(increment, 5), b = early.render(increment, 5, true);
                    for (float then : {0.5f, 1.0f, increment})
                    {
                        const std::vector<float> x = late.render(then, 4), y = early.render(then, 4, true);
                        a.insert(a.end(), x.begin(), x.end());
                        b.insert(b.end(), y.begin(), y.end());
                    }
                    ASSERT_EQ(a.size(), b.size());
                    ASSERT_GT(a.size(), 500u);
                    for (size_t i = 0; i < a.size(); ++i)
                        ASSERT_EQ(a[i], b[i]) << "channels " << channels << " kept " << kept << " increment "
                                              << increment << " at " << i;
                }
    }
}
