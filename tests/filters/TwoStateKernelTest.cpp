#include "filters/TwoStateKernel.h"

#include "audio/WideKernels.h"
#include "filters/ElementRamps.h"
#include "state/EngineConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The two-pole core at cutoff phi (π · the normalised frequency) and damping k, low output, as
// a two-state recursion.
TwoStateFilter lowPass(double phi, double k)
{
    const double g = phi < 1.54 ? std::tan(phi) : 32.46114;
    const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1;
    TwoStateFilter f;
    f.a11 = 2.0 * a1 - 1.0;
    f.a12 = -2.0 * a2;
    f.a21 = 2.0 * g * a1;
    f.a22 = 1.0 - 2.0 * g * a2;
    f.b1 = 2.0 * a2;
    f.b2 = 2.0 * g * a2;
    f.c1 = g * a1;
    f.c2 = 1.0 - g * a2;
    f.d = g * a2;
    return f;
}

// The recursion frame by frame in double precision.
std::vector<double> reference(const TwoStateFilter& f, const std::vector<float>& x)
{
    std::vector<double> y(x.size());
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        y[i] = f.c1 * s1 + f.c2 * s2 + f.d * x[i] + f.f;
        const double n1 = f.a11 * s1 + f.a12 * s2 + f.b1 * x[i] + f.e1;
        const double n2 = f.a21 * s1 + f.a22 * s2 + f.b2 * x[i] + f.e2;
        s1 = n1;
        s2 = n2;
    }
    return y;
}

std::vector<float> noiseAndTones(size_t n)
{
    std::vector<float> x(n);
    uint32_t r = 12345u;
    for (size_t i = 0; i < n; ++i)
    {
        r = r * 1664525u + 1013904223u;
        const double noise = static_cast<double>(r >> 8) / 16777216.0 - 0.5;
        x[i] = static_cast<float>(0.3 * noise + 0.4 * std::sin(0.01 * static_cast<double>(i)));
    }
    return x;
}

// Runs x through the kernel in blocks of `span` frames, a pair of channels when asked.
std::vector<float> runKernel(const TwoStateKernel& k, std::vector<float> x, int span, bool pair)
{
    std::vector<float> other = x;
    float s[2] = {}, t[2] = {};
    for (size_t i = 0; i < x.size(); i += static_cast<size_t>(span))
    {
        const int n = static_cast<int>(std::min(x.size() - i, static_cast<size_t>(span)));
        if (pair)
            k.runPair(x.data() + i, other.data() + i, n, s, t);
        else
            k.run(x.data() + i, n, s);
    }
    if (pair)
    {
        EXPECT_EQ(x, other) << "both channels of a pair get the same sums";
    }
    return x;
}
} // namespace

// Eight frames a step give the frame-by-frame recursion's output, within float rounding (at
// least 74 dB down on the peak), for any span, at the extremes of the cutoff and the resonance,
// over seconds.
TEST(TwoStateKernel, FollowsTheFrameByFrameRecursion)
{
    const double rate = 48000.0;
    const struct
    {
        const char* what;
        double hz, k;
    } cases[] = {
        {"1 kHz, no resonance", 1000.0, 2.0},
        {"20 Hz, full resonance", 20.0, 0.05},
        {"8 kHz, full resonance", 8000.0, 0.05},
        {"past the tangent's range", 24000.0, 2.0},
    };
    const std::vector<float> x = noiseAndTones(static_cast<size_t>(3 * rate));
    for (const auto& c : cases)
    {
        const TwoStateFilter f = lowPass(3.14159265358979 * c.hz / rate, c.k);
        TwoStateKernel kernel;
        kernel.prepare(f);
        const std::vector<double> want = reference(f, x);
        double peak = 0.0;
        for (double v : want)
            peak = std::max(peak, std::fabs(v));
        for (int span : {64, 61, 32, 13, 4, 3, 1})
            for (bool pair : {false, true})
            {
                const std::vector<float> got = runKernel(kernel, x, span, pair);
                double worst = 0.0;
                for (size_t i = 0; i < x.size(); ++i)
                    worst = std::max(worst, std::fabs(got[i] - want[i]));
                EXPECT_LT(worst, 2e-4 * peak) << c.what << ", span " << span << (pair ? ", pair" : "");
            }
    }
}

// The 256-bit form gives the same samples as the four-wide one.
TEST(TwoStateKernel, WideFormGivesTheSameSamples)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    TwoStateFilter f = lowPass(0.07, 0.3);
    f.e1 = 1e-8;
    f.e2 = 2e-8;
    f.f = 1e-8;
    TwoStateKernel kernel;
    kernel.prepare(f);
    const std::vector<float> x = noiseAndTones(4800);
    for (int span : {64, 60, 13})
    {
        const std::vector<float> wideForm = runKernel(kernel, x, span, true);
        wide::use(false);
        const std::vector<float> narrow = runKernel(kernel, x, span, true);
        wide::use(true);
        EXPECT_EQ(wideForm, narrow) << span;
    }
}

// One channel run alone gives, in both forms, each sample of the same channel run in a pair bit
// for bit (the sign of a zero included), for whole blocks, spans that end inside a group of eight
// or four and single frames, with constants in the recursion, on silence (zeros of both signs)
// and on a signal; and a run that flushes is the run followed by flushDenormals.
TEST(TwoStateKernel, OneChannelGivesThePairsSamplesInBothForms)
{
    TwoStateFilter withConstants = lowPass(0.07, 0.3);
    withConstants.e1 = 1e-8;
    withConstants.e2 = -2e-8;
    withConstants.f = 1e-8;
    std::vector<float> silence(640, 0.0f);
    for (size_t i = 1; i < silence.size(); i += 3)
        silence[i] = -0.0f;
    const std::vector<float> signal = noiseAndTones(4800);
    const auto bits = [](const std::vector<float>& v)
    {
        std::vector<uint32_t> b(v.size());
        std::memcpy(b.data(), v.data(), v.size() * sizeof(float));
        return b;
    };
    for (const TwoStateFilter& f : {lowPass(0.3, 1.2), withConstants, lowPass(1.6, 0.05)})
    {
        TwoStateKernel kernel;
        kernel.prepare(f);
        for (const std::vector<float>* x : {static_cast<const std::vector<float>*>(&silence), &signal})
            for (bool wideForm : {true, false})
            {
                if (wide::use(wideForm) != wideForm)
                    continue;
                for (int span : {64, 60, 13, 8, 4, 3, 1})
                {
                    const auto what = [&]
                    { return (wideForm ? "wide, span " : "narrow, span ") + std::to_string(span); };
                    std::vector<float> one = *x, left = *x, right = *x;
                    float so[2] = {}, sl[2] = {}, sr[2] = {};
                    std::vector<float> flushed = *x;
                    float sf[2] = {};
                    for (size_t i = 0; i < x->size(); i += static_cast<size_t>(span))
                    {
                        const int n = static_cast<int>(std::min(x->size() - i, static_cast<size_t>(span)));
                        kernel.run(one.data() + i, n, so);
                        kernel.runPair(left.data() + i, right.data() + i, n, sl, sr);
                        ASSERT_EQ(std::memcmp(so, sl, sizeof so), 0) << what() << " at " << i;
                        kernel.run(flushed.data() + i, n, sf, true);
                        flushDenormals(so, 2);
                        flushDenormals(sl, 2);
                        flushDenormals(sr, 2);
                        ASSERT_EQ(std::memcmp(so, sf, sizeof so), 0) << what() << " at " << i;
                    }
                    EXPECT_EQ(bits(one), bits(left)) << what();
                    EXPECT_EQ(bits(one), bits(flushed)) << what();
                }
            }
        wide::use(true);
    }
}

// A pair run that flushes its states gives, in both forms and for whole and partial groups, the
// samples and states of a run followed by flushDenormals, bit for bit, also while a decaying tail
// takes the states through 1e-8 (and a not-a-number state is kept).
TEST(TwoStateKernel, AFlushingPairRunIsTheRunAndTheFlush)
{
    TwoStateKernel kernel;
    kernel.prepare(lowPass(0.3, 1.2));
    std::vector<float> x(4800, 0.0f);
    for (size_t i = 0; i < 64; ++i)
        x[i] = std::sin(0.3f * static_cast<float>(i));
    for (bool wideForm : {true, false})
    {
        if (wide::use(wideForm) != wideForm)
            continue;
        for (int span : {64, 60, 13})
        {
            std::vector<float> a = x, b = x, c = x, d = x;
            float sa[2] = {}, sb[2] = {}, sc[2] = {}, sd[2] = {};
            size_t flushed = 0;
            for (size_t i = 0; i < x.size(); i += static_cast<size_t>(span))
            {
                const int n = static_cast<int>(std::min(x.size() - i, static_cast<size_t>(span)));
                kernel.runPair(a.data() + i, b.data() + i, n, sa, sb, true);
                kernel.runPair(c.data() + i, d.data() + i, n, sc, sd);
                flushed += (sc[0] != 0.0f && std::fabs(sc[0]) <= 1e-8f) ? 1 : 0;
                flushDenormals(sc, 2);
                flushDenormals(sd, 2);
                ASSERT_EQ(std::memcmp(sa, sc, sizeof sa), 0) << span << " at " << i;
                ASSERT_EQ(std::memcmp(sb, sd, sizeof sb), 0) << span << " at " << i;
            }
            EXPECT_EQ(a, c) << span;
            EXPECT_EQ(b, d) << span;
            EXPECT_GT(flushed, 0u) << "the tail reaches the flush";
            float na[2] = {std::nanf(""), 1e-9f}, nb[2] = {-1e-9f, 0.5f};
            float one[8] = {}, two[8] = {};
            kernel.runPair(one, two, 0, na, nb, true);
            EXPECT_TRUE(std::isnan(na[0]));
            EXPECT_EQ(na[1], 0.0f);
            EXPECT_EQ(nb[0], 0.0f);
            EXPECT_EQ(nb[1], 0.5f);
        }
    }
    wide::use(true);
}

// A pair run mixed into a left and a right channel gives, sample for sample and bit for bit, the
// flushing pair run followed by each channel's ramped mix (out + y * (g + n * s), the first
// channel's before the second's), and the same states: for held gains (steps of either sign of
// zero), ramped ones, one held and one ramped, over several blocks that carry the states; it
// leaves its inputs as they were. Counts it does not take (partial eights, more than a block)
// it refuses.
TEST(TwoStateKernel, AMixedPairRunIsThePairRunAndItsRampedMix)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    EXPECT_FALSE(TwoStateKernel::mixesPairs(60));
    EXPECT_FALSE(TwoStateKernel::mixesPairs(0));
    EXPECT_FALSE(TwoStateKernel::mixesPairs(2 * config::renderBlockSize));
    TwoStateKernel kernel;
    kernel.prepare(lowPass(0.3, 1.2));
    float steps[config::renderBlockSize];
    for (int i = 0; i < config::renderBlockSize; ++i)
        steps[i] = static_cast<float>(i + 1);
    const struct
    {
        const char* what;
        float gain[2][4];
    } cases[] = {
        {"held", {{0.7f, 0.0f, 0.3f, 0.0f}, {0.25f, -0.0f, 0.9f, 0.0f}}},
        {"ramped", {{0.7f, 0.001f, 0.3f, -0.002f}, {0.0f, 0.01f, 0.9f, 0.0005f}}},
        {"one held, one ramped", {{0.7f, 0.0f, 0.3f, 0.0f}, {0.25f, 0.003f, 0.9f, -0.0f}}},
    };
    for (const auto& c : cases)
        for (int count : {8, 32, 64})
        {
            float sa[2] = {}, sb[2] = {}, ta[2] = {}, tb[2] = {};
            size_t differing = 0, changedInputs = 0;
            for (int block = 0; block < 6; ++block)
            {
                std::vector<float> x(static_cast<size_t>(count)), y(x.size());
                for (int i = 0; i < count; ++i)
                {
                    x[static_cast<size_t>(i)] = std::sin(0.37f * static_cast<float>(block * count + i));
                    y[static_cast<size_t>(i)] = 0.5f * std::cos(1.3f * static_cast<float>(block * count + i));
                }
                std::vector<float> left(x.size()), right(x.size());
                for (int i = 0; i < count; ++i)
                {
                    left[static_cast<size_t>(i)] = 0.01f * static_cast<float>(i % 7);
                    right[static_cast<size_t>(i)] = -0.02f * static_cast<float>(i % 5);
                }
                std::vector<float> expectLeft = left, expectRight = right;
                std::vector<float> fx = x, fy = y;
                kernel.runPair(fx.data(), fy.data(), count, ta, tb, true);
                for (int v = 0; v < 2; ++v)
                {
                    const std::vector<float>& in = v == 0 ? fx : fy;
                    const float* g = c.gain[v];
                    for (int i = 0; i < count; ++i)
                    {
                        const size_t k = static_cast<size_t>(i);
                        expectLeft[k] += in[k] * (g[0] + steps[i] * g[1]);
                        expectRight[k] += in[k] * (g[2] + steps[i] * g[3]);
                    }
                }
                PairMix mix;
                mix.left = left.data();
                mix.right = right.data();
                mix.steps = steps;
                std::memcpy(mix.gain, c.gain, sizeof mix.gain);
                const std::vector<float> xin = x, yin = y;
                ASSERT_TRUE(TwoStateKernel::mixesPairs(count));
                kernel.runPairMixed(x.data(), y.data(), count, sa, sb, mix);
                for (size_t i = 0; i < left.size(); ++i)
                {
                    differing += std::memcmp(&left[i], &expectLeft[i], sizeof(float)) != 0 ? 1 : 0;
                    differing += std::memcmp(&right[i], &expectRight[i], sizeof(float)) != 0 ? 1 : 0;
                }
                changedInputs += x != xin || y != yin ? 1 : 0;
                EXPECT_EQ(std::memcmp(sa, ta, sizeof sa), 0) << c.what << ", block " << block;
                EXPECT_EQ(std::memcmp(sb, tb, sizeof sb), 0) << c.what << ", block " << block;
            }
            EXPECT_EQ(differing, 0u) << c.what << ", " << count << " frames";
            EXPECT_EQ(changedInputs, 0u) << c.what;
        }
    wide::use(false);
    EXPECT_FALSE(TwoStateKernel::mixesPairs(64)) << "without the 256-bit form";
    wide::use(true);
}

namespace
{
// Voices of one kernel run side by side (runLanesMixed) and two at a time (runPairMixed) over
// the same inputs, each way carrying its own states from block to block, as a group of voices
// renders them: how far apart the two ways' mixes and states lie.
struct SideBySide
{
    double worstMix = 0.0;    // the largest difference of the mixes, over the peak of the pairs' mix
    double worstState = 0.0;  // the largest difference of the states, over the peak of the pairs' states
    double earlyMix = 0.0;    // worstMix over the first tenth of the blocks only
    double lateMix = 0.0;     // and over the last tenth
    size_t changedInputs = 0; // blocks whose inputs the side-by-side run changed
    float lanes[8][2] = {}, pairs[8][2] = {};

    // Voice v's gains: held, ramped, or held for even voices and ramped for odd ones.
    static void gainsOf(int mode, int v, float* g)
    {
        const bool ramped = mode == 1 || (mode == 2 && v % 2 == 1);
        const float base = 0.1f + 0.11f * static_cast<float>(v);
        g[0] = base;
        g[1] = ramped ? 0.0007f * static_cast<float>(v + 1) : (v % 3 == 0 ? -0.0f : 0.0f);
        g[2] = 1.0f - base;
        g[3] = ramped ? -0.0004f * static_cast<float>(v + 1) : 0.0f;
    }

    // Voice 1 is silent (its tiny states flush); the others play a tone and noise.
    void run(const TwoStateKernel& kernel, int voices, int mode, int count, int blocks)
    {
        lanes[1][0] = pairs[1][0] = 5e-9f;
        lanes[1][1] = pairs[1][1] = -5e-9f;
        float steps[config::renderBlockSize];
        for (int i = 0; i < config::renderBlockSize; ++i)
            steps[i] = static_cast<float>(i + 1);
        double mixPeak = 0.0, statePeak = 0.0;
        std::vector<double> mixDifference(static_cast<size_t>(blocks), 0.0);
        uint32_t r = 777u;
        std::vector<std::vector<float>> x(static_cast<size_t>(voices), std::vector<float>(static_cast<size_t>(count)));
        for (int block = 0; block < blocks; ++block)
        {
            for (int v = 0; v < voices; ++v)
                for (int i = 0; i < count; ++i)
                {
                    const int t = block * count + i;
                    r = r * 1664525u + 1013904223u;
                    const float noise = static_cast<float>(r >> 8) / 16777216.0f - 0.5f;
                    x[static_cast<size_t>(v)][static_cast<size_t>(i)] =
                        v == 1 ? 0.0f
                               : 0.5f * std::sin(0.05f * static_cast<float>((v + 1) * (t % 100000))) +
                                     0.2f * std::cos(1.7f * static_cast<float>((t + v) % 100000)) + 0.2f * noise;
                }
            std::vector<float> left(static_cast<size_t>(count)), right(left.size());
            for (int i = 0; i < count; ++i)
            {
                left[static_cast<size_t>(i)] = 0.01f * static_cast<float>(i % 7);
                right[static_cast<size_t>(i)] = -0.02f * static_cast<float>(i % 5);
            }
            std::vector<float> expectLeft = left, expectRight = right;
            const std::vector<std::vector<float>> inputs = x;
            for (int v = 0; v < voices; v += 2)
            {
                PairMix pair;
                pair.left = expectLeft.data();
                pair.right = expectRight.data();
                pair.steps = steps;
                gainsOf(mode, v, pair.gain[0]);
                gainsOf(mode, v + 1, pair.gain[1]);
                kernel.runPairMixed(x[static_cast<size_t>(v)].data(), x[static_cast<size_t>(v + 1)].data(), count,
                                    pairs[v], pairs[v + 1], pair);
            }
            LaneMix mix{};
            mix.left = left.data();
            mix.right = right.data();
            mix.steps = steps;
            const float* in[8];
            float* st[8];
            for (int v = 0; v < voices; ++v)
            {
                gainsOf(mode, v, mix.gain[v]);
                in[v] = x[static_cast<size_t>(v)].data();
                st[v] = lanes[v];
            }
            kernel.runLanesMixed(in, voices, count, st, mix);
            for (size_t i = 0; i < left.size(); ++i)
            {
                mixPeak = std::max({mixPeak, std::fabs(double(expectLeft[i])), std::fabs(double(expectRight[i]))});
                mixDifference[static_cast<size_t>(block)] =
                    std::max({mixDifference[static_cast<size_t>(block)], std::fabs(double(left[i]) - expectLeft[i]),
                              std::fabs(double(right[i]) - expectRight[i])});
            }
            for (int v = 0; v < voices; ++v)
                for (int j = 0; j < 2; ++j)
                {
                    statePeak = std::max(statePeak, std::fabs(double(pairs[v][j])));
                    worstState = std::max(worstState, std::fabs(double(lanes[v][j]) - pairs[v][j]));
                }
            changedInputs += x != inputs ? 1 : 0;
        }
        for (int block = 0; block < blocks; ++block)
        {
            worstMix = std::max(worstMix, mixDifference[static_cast<size_t>(block)]);
            if (block < std::max(1, blocks / 10))
                earlyMix = std::max(earlyMix, mixDifference[static_cast<size_t>(block)]);
            if (block >= blocks - std::max(1, blocks / 10))
                lateMix = std::max(lateMix, mixDifference[static_cast<size_t>(block)]);
        }
        worstMix /= mixPeak;
        earlyMix /= mixPeak;
        lateMix /= mixPeak;
        worstState /= std::max(statePeak, 1e-30);
    }
};

// The filters the side-by-side form is measured over: low and high cutoffs, resonances up to
// near self-oscillation (damping 0.01), and the constant terms of a filter that has them.
struct SideBySideFilter
{
    const char* what;
    TwoStateFilter filter;
};
std::vector<SideBySideFilter> sideBySideFilters()
{
    TwoStateFilter withConstants = lowPass(0.9, 0.4);
    withConstants.e1 = 1e-3;
    withConstants.e2 = -2e-3;
    withConstants.f = 5e-4;
    return {{"low cutoff", lowPass(0.05, 1.9)},   {"high cutoff", lowPass(1.5, 0.1)},
            {"resonant", lowPass(0.3, 0.1)},      {"near self-oscillation, low", lowPass(0.02, 0.01)},
            {"near self-oscillation", lowPass(0.6, 0.01)}, {"constant terms", withConstants}};
}

// Allowed between the side-by-side mix and the pairs' mix, as a share of the mix's peak, and
// between their states, as a share of the states' peak. Each step of eight frames goes through
// the state four frames on, fused, where the pairs take the direct eight-frame step: over these
// cases the mixes lie at most 3.8e-6 of their peak apart (about 32 units in the last place, at a
// low cutoff near self-oscillation, whose rounding rings on; 1.6e-7 to 4e-7 elsewhere), the
// states 3.9e-6; a wrong coefficient, a frame out of place or a voice mixed with another's gain
// is thousands of times that.
constexpr double sideBySideMixTolerance = 1e-5, sideBySideStateTolerance = 1e-5;
} // namespace

// Up to eight voices of one kernel side by side (one voice a lane) give what runPairMixed gives
// over the same voices two at a time, within float rounding: the mix (voice after voice), the
// states carried from block to block and their flush, for two to eight voices, held gains, ramped
// ones and a mixture, over the filters above, and with a silent voice whose tiny states are
// flushed to zero. The inputs are left as they were.
TEST(TwoStateKernel, VoicesSideBySideMixAsTheirPairRunsDo)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    const char* modes[] = {"held", "ramped", "held and ramped"};
    double worstMix = 0.0, worstState = 0.0;
    for (const auto& f : sideBySideFilters())
    {
        TwoStateKernel kernel;
        kernel.prepare(f.filter);
        for (int voices : {2, 4, 6, 8})
            for (int mode = 0; mode < 3; ++mode)
                for (int count : {8, 40, 64})
                {
                    SideBySide run;
                    run.run(kernel, voices, mode, count, 8);
                    const std::string where = std::string(f.what) + ", " + std::to_string(voices) + " voices, " +
                                              modes[mode] + ", " + std::to_string(count) + " frames";
                    if (f.filter.e1 == 0.0 && f.filter.e2 == 0.0)
                    {
                        EXPECT_TRUE(run.lanes[1][0] == 0.0f && run.lanes[1][1] == 0.0f)
                            << "the silent voice's states, " << where;
                    }
                    EXPECT_LE(run.worstMix, sideBySideMixTolerance) << where;
                    EXPECT_LE(run.worstState, sideBySideStateTolerance) << where;
                    EXPECT_EQ(run.changedInputs, 0u) << where;
                    worstMix = std::max(worstMix, run.worstMix);
                    worstState = std::max(worstState, run.worstState);
                }
    }
    RecordProperty("worst_mix_difference", ::testing::PrintToString(worstMix));
    RecordProperty("worst_state_difference", ::testing::PrintToString(worstState));
}

// Over ten seconds at 48 kHz (7,500 blocks) the side-by-side voices do not drift from their pair
// runs: every filter above stays stable (its states within bounds) and the mixes of the last
// second lie as close as those of the first (measured: the last second's at most 1.3 times the
// first's, mostly less), for held and ramped gains.
TEST(TwoStateKernel, VoicesSideBySideStayWithTheirPairRunsOverLongRuns)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    double worstEarly = 0.0, worstLate = 0.0;
    for (const auto& f : sideBySideFilters())
    {
        TwoStateKernel kernel;
        kernel.prepare(f.filter);
        for (int mode : {0, 1})
        {
            SideBySide run;
            run.run(kernel, 8, mode, config::renderBlockSize, 7500);
            EXPECT_LE(run.lateMix, sideBySideMixTolerance) << f.what << (mode == 0 ? ", held" : ", ramped");
            EXPECT_LE(run.lateMix, 2.0 * run.earlyMix + 1e-7)
                << f.what << (mode == 0 ? ", held" : ", ramped") << ": drifts apart";
            EXPECT_LE(run.worstState, sideBySideStateTolerance) << f.what;
            for (int v = 0; v < 8; ++v)
                EXPECT_TRUE(std::isfinite(run.lanes[v][0]) && std::fabs(run.lanes[v][0]) < 1e3f &&
                            std::isfinite(run.lanes[v][1]) && std::fabs(run.lanes[v][1]) < 1e3f)
                    << f.what << ", voice " << v << ": " << run.lanes[v][0] << ", " << run.lanes[v][1];
            worstEarly = std::max(worstEarly, run.earlyMix);
            worstLate = std::max(worstLate, run.lateMix);
        }
    }
    RecordProperty("worst_early_mix_difference", ::testing::PrintToString(worstEarly));
    RecordProperty("worst_late_mix_difference", ::testing::PrintToString(worstLate));
}
