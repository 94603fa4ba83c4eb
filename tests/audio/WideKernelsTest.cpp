#include "audio/WideKernels.h"
#include "audio/Interpolator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Interleaved stereo frames of noise, as many floats as an interpolation buffer holds.
std::vector<float> noiseFrames()
{
    std::vector<float> data(InterpolationBuffer::capacity + 7);
    uint32_t seed = 12345u;
    for (float& v : data)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    return data;
}

// The four-point sums of one stereo output the way the voice's scalar loop adds them.
void fourPointReference(const float* base, float phase, float increment, int k, bool hermite, float& left,
                        float& right)
{
    const float p = phase + static_cast<float>(k + 1) * increment;
    const int whole = static_cast<int>(p);
    float w[4];
    if (hermite)
        SincInterpolation::hermiteWeights(w, p - static_cast<float>(whole));
    else
        SincInterpolation::lagrangeWeights(w, p - static_cast<float>(whole));
    const float* v0 = base + 2 * whole;
    left = v0[0] * w[0] + v0[-2] * w[1] + v0[-4] * w[2] + v0[-6] * w[3];
    right = v0[1] * w[0] + v0[-1] * w[1] + v0[-3] * w[2] + v0[-5] * w[3];
}

// The same for one mono output.
float fourPointMonoReference(const float* base, float phase, float increment, int k, bool hermite)
{
    const float p = phase + static_cast<float>(k + 1) * increment;
    const int whole = static_cast<int>(p);
    float w[4];
    if (hermite)
        SincInterpolation::hermiteWeights(w, p - static_cast<float>(whole));
    else
        SincInterpolation::lagrangeWeights(w, p - static_cast<float>(whole));
    const float* v0 = base + whole;
    return v0[0] * w[0] + v0[-1] * w[1] + v0[-2] * w[2] + v0[-3] * w[3];
}

// One mono output as the 256-bit run works it out: the same cubic through frames -3 .. 0 taken in
// Horner's form, each fused multiply-add rounded once.
float fourPointMonoCubic(const float* base, float phase, float increment, int k, bool hermite)
{
    const float p = phase + static_cast<float>(k + 1) * increment;
    const int whole = static_cast<int>(p);
    const float x = p - static_cast<float>(whole);
    const float* v = base + whole;
    const float ym1 = v[-3], y0 = v[-2], y1 = v[-1], y2 = v[0];
    const float u = y0 - y1;
    float c1, c2, c3;
    if (hermite)
    {
        c1 = 0.5f * (y1 - ym1);
        c3 = std::fma(1.5f, u, 0.5f * (y2 - ym1));
        c2 = std::fma(-u, 1.0f, -(c1 + c3));
    }
    else
    {
        c2 = std::fma(0.5f, ym1 + y1, -y0);
        c3 = std::fma(1.0f / 6.0f, y2 - ym1, 0.5f * u);
        c1 = std::fma(-u, 1.0f, -(c2 + c3));
    }
    return std::fma(std::fma(std::fma(c3, x, c2), x, c1), x, y0);
}
} // namespace

// The 256-bit stereo four-point run gives every output bit for bit as the scalar sums do, whether
// its outputs' frames lie close together (read once for eight outputs) or apart, for every run
// length up to a block and for runs that end at the last frames the buffer holds; it writes no
// output beyond the run.
TEST(WideKernels, StereoFourPointRunIsTheScalarSumsBitForBit)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    const std::vector<float> data = noiseFrames();
    constexpr float sentinel = 12345.0f;
    const float increments[] = {0.25f, 0.5f, 0.91875f, 0.999f, 1.0f, 1.001f, 1.1428f, 1.37f, 2.9f, 7.5f};
    const float phases[] = {0.0f, 0.3f, 0.999f};
    size_t differing = 0, overwritten = 0, runs = 0;
    for (bool hermite : {false, true})
        for (float increment : increments)
            for (float phase : phases)
                for (int run = 1; run <= 64; ++run)
                {
                    // Early in the buffer, and with the run's last output on the last frame a
                    // run may reach (two before the end of a full buffer's frames).
                    const float span = phase + static_cast<float>(run) * increment;
                    const int lastStart = InterpolationBuffer::capacity / 2 - 2 - static_cast<int>(span);
                    for (int current : {3, 7, lastStart})
                    {
                        if (current < 3 || current > lastStart)
                            continue;
                        const int readIndex = 2 * current;
                        const float* base = data.data() + readIndex;
                        std::vector<float> o0(72, sentinel), o1(72, sentinel);
                        wide::fourPointStereo(base, o0.data(), o1.data(), run, phase, increment, hermite,
                                              interp::wideReadLimit(readIndex));
                        ++runs;
                        for (int k = 0; k < run; ++k)
                        {
                            float l, r;
                            fourPointReference(base, phase, increment, k, hermite, l, r);
                            differing += std::memcmp(&l, &o0[static_cast<size_t>(k)], sizeof l) != 0 ? 1 : 0;
                            differing += std::memcmp(&r, &o1[static_cast<size_t>(k)], sizeof r) != 0 ? 1 : 0;
                        }
                        for (size_t k = static_cast<size_t>(run); k < o0.size(); ++k)
                            overwritten += o0[k] != sentinel || o1[k] != sentinel ? 1 : 0;
                    }
                }
    EXPECT_GT(runs, 3000u);
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(overwritten, 0u);
}

// The mono run takes the cubic in Horner's form with fused multiply-adds, not the weights' sums:
// every output is that form's bit for bit (whichever way its frames are read: close outputs
// picked out of one read per frame, a read per output, or the loop that checks each eight), and
// lies within float rounding of the scalar sums (the peak of the data is 1; over these cases the
// two differ by at most 7.2e-7, six units in the last place of the peak: 1e-6 is allowed), at
// increments on either side of where a run's reads are known before its loop (below 1 and below
// 4), every run length up to the longest a voice asks for, runs that end at the last frames the
// buffer holds (where the single reads would pass its end) and at every place in it.
TEST(WideKernels, MonoFourPointRunIsTheFusedCubicBitForBit)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    const std::vector<float> data = noiseFrames();
    constexpr float sentinel = 12345.0f;
    const float increments[] = {0.25f,  0.5f,     0.91875f, 0.999f, 0.99999f, 1.0f, 1.001f, 1.1428f, 1.37f,
                                1.999f, 1.99999f, 2.0f,     2.001f, 2.14f,    2.9f, 3.999f, 4.0f,    7.5f};
    const float phases[] = {0.0f, 0.3f, 0.999f};
    size_t differing = 0, overwritten = 0, runs = 0;
    float largest = 0.0f;
    for (bool hermite : {false, true})
        for (float increment : increments)
            for (float phase : phases)
                for (int run = 1; run <= interp::maxRun; ++run)
                {
                    const float span = phase + static_cast<float>(run) * increment;
                    const int lastStart = InterpolationBuffer::capacity - 2 - static_cast<int>(span);
                    for (int current : {3, 4, 7, lastStart - 5, lastStart - 1, lastStart})
                    {
                        if (current < 3 || current > lastStart)
                            continue;
                        const float* base = data.data() + current;
                        std::vector<float> o(interp::maxRun + 8, sentinel);
                        wide::fourPointMono(base, o.data(), run, phase, increment, hermite,
                                            interp::wideReadLimit(current));
                        ++runs;
                        for (int k = 0; k < run; ++k)
                        {
                            const float v = fourPointMonoCubic(base, phase, increment, k, hermite);
                            differing += std::memcmp(&v, &o[static_cast<size_t>(k)], sizeof v) != 0 ? 1 : 0;
                            largest = std::max(largest, std::fabs(o[static_cast<size_t>(k)] -
                                                                  fourPointMonoReference(
                                                                      base, phase, increment, k, hermite)));
                        }
                        for (size_t k = static_cast<size_t>(run); k < o.size(); ++k)
                            overwritten += o[k] != sentinel ? 1 : 0;
                    }
                }
    EXPECT_GT(runs, 25000u);
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(overwritten, 0u);
    EXPECT_LE(largest, 1e-6f);
    RecordProperty("largest_difference_from_the_sums", ::testing::PrintToString(largest));
}

// The mono run read straight from 16-bit frames gives the run on the decoded frames bit for bit
// (the cubic is linear in the frames, and its scaling is exact), over the full range of values
// (the extremes too), below the sample's rate (eight outputs from one read per frame) and above it
// up to 2.33 (each half of eight from reads of its own), every run length a voice asks for and
// every place up to the buffer's end. There it takes a run only while its reads stay within the
// buffer (sized exactly, so that a read past it is caught by the address checks), and where it
// does not (there, and faster than 2.33), it writes nothing; nor does it write past a run.
TEST(WideKernels, MonoFourPointRunFrom16BitFramesIsTheDecodedRunBitForBit)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    constexpr int frames = 700;
    std::vector<unsigned char> bytes(2 * frames);
    std::vector<float> decoded(frames + 64, 0.0f);
    uint32_t seed = 987u;
    for (int i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // Every eleventh frame an extreme, so that the largest sums are met.
        const int16_t v =
            i % 11 == 5 ? (i % 2 != 0 ? int16_t{-32768} : int16_t{32767}) : static_cast<int16_t>(seed >> 16);
        std::memcpy(&bytes[2 * static_cast<size_t>(i)], &v, 2);
        decoded[static_cast<size_t>(i)] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
    constexpr float sentinel = 12345.0f;
    const float increments[] = {0.25f, 0.5f, 0.91875f, 0.999f, 0.9995f, 0.9996f, 1.0f,   1.37f, 1.999f,
                                2.0f,  2.2f, 2.3329f,  2.333f, 3.0f,    3.375f,  3.999f, 4.0f};
    const float phases[] = {0.0f, 0.3f, 0.999f, 1.5f};
    // Runs taken by each way of reading (one read per frame, per half) and faster.
    size_t taken[3] = {}, differing = 0, overwritten = 0, declinedAtEnd = 0;
    for (bool hermite : {false, true})
        for (float increment : increments)
            for (float phase : phases)
                for (int run = 1; run <= interp::maxRun; ++run)
                {
                    // The run's last output on the last frame a voice's span may reach (two
                    // before the buffer's end), and places before it on either side of where the
                    // reads past the run reach the end.
                    const float span = phase + static_cast<float>(run) * increment;
                    const int lastStart = frames - 3 - static_cast<int>(span);
                    for (int current : {3, 5, lastStart - 24, lastStart - 19, lastStart - 12, lastStart - 7,
                                        lastStart - 1, lastStart})
                    {
                        if (current < 3 || current > lastStart)
                            continue;
                        std::vector<float> o(interp::maxRun + 8, sentinel),
                            want(interp::maxRun + 8, sentinel);
                        const int done = wide::fourPointMono16(bytes.data() + 2 * current, o.data(), run,
                                                               phase, increment, hermite, frames - current);
                        if (done == 0)
                        {
                            declinedAtEnd += current >= lastStart - 19 && increment < 2.333f ? 1 : 0;
                            overwritten += static_cast<size_t>(
                                std::count_if(o.begin(), o.end(), [](float v) { return v != sentinel; }));
                            continue;
                        }
                        ASSERT_EQ(done, run);
                        ++taken[increment <= 0.9995f ? 0 : (increment < 2.333f ? 1 : 2)];
                        wide::fourPointMono(decoded.data() + current, want.data(), run, phase, increment,
                                            hermite, frames - current);
                        for (int k = 0; k < run; ++k)
                            differing += std::memcmp(&want[static_cast<size_t>(k)],
                                                     &o[static_cast<size_t>(k)], sizeof(float)) != 0
                                             ? 1
                                             : 0;
                        for (size_t k = static_cast<size_t>(run); k < o.size(); ++k)
                            overwritten += o[k] != sentinel ? 1 : 0;
                    }
                }
    EXPECT_GT(taken[0], 5000u);
    EXPECT_GT(taken[1], 5000u);
    EXPECT_EQ(taken[2], 0u);
    EXPECT_GT(declinedAtEnd, 1000u);
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(overwritten, 0u);
}

// The 256-bit ramped mix gives every sample bit for bit as the scalar sum does, for ramps and for
// held gains (zero steps of either sign, a gain of negative zero, with and without a post gain),
// for whole eights and the frames after them.
TEST(WideKernels, RampedPairMixIsTheScalarSumBitForBit)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    const std::vector<float> data = noiseFrames();
    std::vector<float> steps(64);
    for (int i = 0; i < 64; ++i)
        steps[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    const struct
    {
        float gl, sl, gr, sr, post;
    } cases[] = {
        {0.5f, 0.001f, 0.25f, -0.002f, 1.0f}, {0.5f, 0.0f, 0.25f, 0.0f, 1.0f},
        {0.5f, 0.0f, 0.25f, 0.0f, 0.7f},      {-0.0f, 0.0f, 0.0f, -0.0f, 1.0f},
        {0.3f, -0.0f, 0.9f, 0.0f, 2.0f},      {0.5f, 0.0f, 0.25f, 0.001f, 1.0f},
    };
    size_t differing = 0;
    for (const auto& c : cases)
        for (int frames : {64, 61, 5})
        {
            const auto count = static_cast<size_t>(frames);
            std::vector<float> outL(64), outR(64), wantL(64), wantR(64);
            for (size_t i = 0; i < 64; ++i)
                outL[i] = wantL[i] = data[i + 200], outR[i] = wantR[i] = -0.0f;
            const int done = wide::rampedAddPair(outL.data(), outR.data(), data.data(), data.data() + 64,
                                                 frames, steps.data(), c.gl, c.sl, c.gr, c.sr, c.post);
            ASSERT_EQ(done, frames);
            for (size_t i = 0; i < count; ++i)
            {
                wantL[i] += (data[i] * (c.gl + steps[i] * c.sl)) * c.post;
                wantR[i] += (data[i + 64] * (c.gr + steps[i] * c.sr)) * c.post;
            }
            // Every sample compared, those past the frames left as they were.
            for (size_t i = 0; i < 64; ++i)
            {
                differing += std::memcmp(&wantL[i], &outL[i], sizeof(float)) != 0 ? 1 : 0;
                differing += std::memcmp(&wantR[i], &outR[i], sizeof(float)) != 0 ? 1 : 0;
            }
        }
    EXPECT_EQ(differing, 0u);
}
