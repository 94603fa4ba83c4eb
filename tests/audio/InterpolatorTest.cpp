#include "audio/Interpolator.h"
#include "audio/WideKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Feeds the interpolators from an interleaved array the way a voice feeds them from its buffers:
// slices of 32 frames (the rest when 64 or fewer remain), decoded at the quality's scale and
// corrected by its high-frequency filter.
struct ArraySource
{
    ArraySource(const std::vector<float>& data, int channels, Quality quality, float increment)
        : data(data), quality(quality), increment(increment)
    {
        buffer.channels = channels;
        buffer.played = std::min(channels, 8);
        state.clearAll();
        nextSlice();
        interp::prepare(quality, buffer, state);
    }

    bool nextSlice()
    {
        const int c = buffer.channels;
        const int total = static_cast<int>(data.size()) / c;
        const int remaining = total - position;
        if (remaining <= 0)
            return false;
        int frames = remaining <= 64 ? remaining : 32;
        frames = std::min(frames, buffer.maxSliceFrames());
        float* out = buffer.beginSlice();
        const QualityTraits traits = qualityTraits(quality);
        for (int i = 0; i < frames * c; ++i)
            out[i] = data[static_cast<size_t>(position * c + i)] * traits.sampleScale;
        const bool exactEco = quality == Quality::Eco && std::fabs(increment) == 1.0f && buffer.phase == 0.0f;
        if (traits.hfCoefficient != 0.0f && !exactEco)
            interp::applyHfCorrection(buffer, state, out, frames, traits.hfCoefficient);
        position += frames;
        buffer.endSlice(frames);
        return true;
    }

    // Renders the whole input in blocks of 64 output frames; stops at the end of the data.
    std::vector<std::vector<float>> renderAll(int maxFrames)
    {
        std::vector<std::vector<float>> out(static_cast<size_t>(buffer.played));
        std::vector<std::vector<float>> block(static_cast<size_t>(buffer.played), std::vector<float>(128));
        float* dest[8];
        for (int ch = 0; ch < buffer.played; ++ch)
            dest[ch] = block[static_cast<size_t>(ch)].data();
        while (static_cast<int>(out[0].size()) < maxFrames)
        {
            const int n = interp::render(quality, buffer, state, *this, dest, 64, increment);
            for (int ch = 0; ch < buffer.played; ++ch)
                out[static_cast<size_t>(ch)].insert(out[static_cast<size_t>(ch)].end(), dest[ch],
                                                    dest[ch] + n);
            if (n < 64)
                break;
        }
        return out;
    }

    const std::vector<float>& data;
    Quality quality;
    float increment;
    int position = 0;
    InterpolationBuffer buffer;
    InterpolatorState state;
};

std::vector<float> sine(double cyclesPerFrame, int frames, double amplitude = 0.5)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * pi * cyclesPerFrame * i));
    return v;
}

// Amplitude of the component at the given frequency (cycles per frame), measured through a
// Blackman-Harris window so that a strong tone elsewhere does not leak into the reading.
double toneAmplitude(const std::vector<float>& x, size_t begin, size_t length, double cyclesPerFrame)
{
    double re = 0, im = 0, windowSum = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const double t = 2.0 * pi * static_cast<double>(i) / static_cast<double>(length - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        const double ph = 2.0 * pi * cyclesPerFrame * static_cast<double>(i);
        re += w * x[begin + i] * std::cos(ph);
        im += w * x[begin + i] * std::sin(ph);
        windowSum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

double dB(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-12));
}

const Quality allQualities[] = {Quality::Eco,     Quality::Mid,   Quality::High,   Quality::Lagrange,
                                Quality::Hermite, Quality::Sinc8, Quality::Vintage};

const char* qualityName(Quality q)
{
    static const char* names[] = {"Eco", "Mid", "High", "Lagrange", "Hermite", "Sinc 8", "Vintage"};
    return names[static_cast<int>(q)];
}
} // namespace

TEST(InterpolatorSinc, KernelTableFollowsTheWindowedSinc)
{
    const auto& k = SincInterpolation::kernel();
    EXPECT_FLOAT_EQ(k[0][0], 1.0f);
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(k[0][i], 0.0f, 1e-7f);
    const float row64[] = {0.595645f, -0.114425f, 0.020100f, -0.001282f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(k[64][i], row64[i], 2e-6f) << i;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(k[128][i], 0.0f);
        EXPECT_EQ(k[129][i], 0.0f);
    }
}

TEST(InterpolatorSinc, EightTapAtFractionZeroIsTheHeldSampleAndKernelEdgesStayInTheTable)
{
    SincInterpolation s;
    s.clear(1);
    const float frames[] = {0.3f, -0.7f, 0.25f, 0.9f, -0.1f, 0.6f, 0.4f, -0.8f};
    for (float f : frames)
        s.input(&f);
    float out = 0;
    float* dest = &out;
    s.output(&dest, 0.0f);
    EXPECT_EQ(out, s.historyOf(0)[0]);

    // x = 1 and values past it must read inside the table and give the kernel's edge values.
    float a[4], b[4];
    SincInterpolation::getKernel(a, b, 1.0f);
    EXPECT_NEAR(b[0], 1.0f, 1e-6f);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], 0.0f, 1e-6f);
}

TEST(InterpolatorSinc, FourPointWeightsAtTheCentreAndTheEdge)
{
    struct Case
    {
        bool hermite;
        float x;
        float weights[4]; // y-1, y0, y1, y2
    };
    const Case cases[] = {
        {false, 0.0f, {0, 1, 0, 0}},
        {true, 0.0f, {0, 1, 0, 0}},
        {false, 0.5f, {-0.0625f, 0.5625f, 0.5625f, -0.0625f}},
        {true, 0.5f, {-0.0625f, 0.5625f, 0.5625f, -0.0625f}},
    };
    for (const Case& c : cases)
    {
        float w[4];
        if (c.hermite)
            SincInterpolation::hermiteWeights(w, c.x);
        else
            SincInterpolation::lagrangeWeights(w, c.x);
        // w is indexed by history slot: w[3] weighs y-1, w[2] y0, w[1] y1, w[0] y2.
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(w[3 - i], c.weights[i]) << (c.hermite ? "Hermite" : "Lagrange") << " x=" << c.x;
    }
}

TEST(Interpolator, LinearAtHalfIncrementRunsThroughTheFrames)
{
    InterpolationBuffer b;
    b.channels = b.played = 1;
    const float frames[] = {0.0f, 1.0f, 1.0f, 1.0f};
    std::memcpy(b.data, frames, sizeof(frames));
    b.fill = 4;
    struct NoMore
    {
        bool nextSlice() { return false; }
    } source;
    float out[2] = {};
    float* dest = out;
    EXPECT_EQ(interp::renderLinear(b, source, &dest, 2, 0.5f), 2);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
}

TEST(Interpolator, VintageHoldsConstantsAndSmoothsAStep)
{
    InterpolationBuffer b;
    b.channels = b.played = 1;
    InterpolatorState s;
    s.clearAll();
    // A unit step met at the output instant itself (w = 0): u, u, v, v.
    s.holdValue[0] = 0.0f;
    s.holdNext[0] = 0.0f;
    const float frames[] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::memcpy(b.data, frames, sizeof(frames));
    b.fill = 6;
    b.phase = 0.0f;
    struct NoMore
    {
        bool nextSlice() { return false; }
    } source;
    float out[4] = {};
    float* dest = out;
    EXPECT_EQ(interp::renderZeroOrderHold(b, s, source, &dest, 4, 1.0f), 4);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);

    // Constant input at an odd ratio stays exactly constant once the start has passed.
    const std::vector<float> dc(4000, 0.375f);
    ArraySource src(dc, 1, Quality::Vintage, 0.7317f);
    const auto rendered = src.renderAll(5000);
    ASSERT_GT(rendered[0].size(), 100u);
    for (size_t i = 4; i + 4 < rendered[0].size(); ++i)
        ASSERT_NEAR(rendered[0][i], 0.375f, 1e-6f) << i;
}

// At increment 1 every method but the double-rate ones is a plain delay of the input.
TEST(Interpolator, UnityRatioIsExactForEveryDirectMethod)
{
    std::vector<float> input(2 * 3000);
    uint32_t seed = 12345;
    for (float& v : input)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    const Quality direct[] = {Quality::Eco, Quality::Lagrange, Quality::Hermite, Quality::Sinc8,
                              Quality::Vintage};
    for (Quality q : direct)
    {
        ArraySource src(input, 2, q, 1.0f);
        const auto out = src.renderAll(3000);
        ASSERT_GT(out[0].size(), 2900u) << qualityName(q);
        // Find the delay from the first nonzero output, then demand exact equality.
        int delay = -1;
        for (int d = 0; d < 8 && delay < 0; ++d)
            if (out[0][static_cast<size_t>(d + 10)] == input[20])
                delay = d;
        ASSERT_GE(delay, 0) << qualityName(q);
        for (size_t i = 16; i < out[0].size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ(out[static_cast<size_t>(ch)][i],
                          input[2 * (i - static_cast<size_t>(delay)) + static_cast<size_t>(ch)])
                    << qualityName(q) << " frame " << i << " channel " << ch;
    }
}

// Gain a musician hears for a tone well inside the band, at a typical rate conversion
// (44.1 kHz sample into 48 kHz output, and a fifth up), per quality. Tolerance: the stated
// deviation in dB from unity.
TEST(Interpolator, PassbandGainPerQuality)
{
    struct Case
    {
        Quality quality;
        double maxDeviationAt2k; // dB
        double maxDeviationAt8k; // dB
    };
    const Case cases[] = {
        {Quality::Eco, 0.3, 2.0},      {Quality::Mid, 0.3, 2.0},     {Quality::High, 0.3, 2.0},
        {Quality::Lagrange, 0.1, 1.0}, {Quality::Hermite, 0.1, 1.5}, {Quality::Sinc8, 0.1, 0.5},
        {Quality::Vintage, 0.5, 4.0},
    };
    const float ratios[] = {44100.0f / 48000.0f, 1.4983f};
    for (const Case& c : cases)
        for (float ratio : ratios)
            for (double hz : {2000.0, 8000.0})
            {
                const double f = hz / 44100.0;
                const std::vector<float> input = sine(f, 20000);
                ArraySource src(input, 1, c.quality, ratio);
                const auto out = src.renderAll(8192);
                ASSERT_GE(out[0].size(), 4200u);
                const double amp = toneAmplitude(out[0], 100, 4096, f * ratio);
                const double limit = hz < 4000 ? c.maxDeviationAt2k : c.maxDeviationAt8k;
                EXPECT_NEAR(dB(amp / 0.5), 0.0, limit)
                    << qualityName(c.quality) << " ratio " << ratio << " at " << hz;
            }
}

// A fifth up moves a 21 kHz partial of a 44.1 kHz sample (a cymbal's top) to 31.5 kHz, above the
// 24 kHz output Nyquist; what folds back to 16.5 kHz is aliasing. Each quality must keep it below
// its bound (dB relative to the partial), and Sinc 8 must clearly beat linear.
TEST(Interpolator, AliasingWhenTransposingUp)
{
    struct Case
    {
        Quality quality;
        double maxAliasDb;
    };
    const Case cases[] = {
        {Quality::Eco, -2.0},      {Quality::Mid, -6.0},     {Quality::High, -40.0},
        {Quality::Lagrange, -5.0}, {Quality::Hermite, -4.0}, {Quality::Sinc8, -18.0},
        {Quality::Vintage, -12.0},
    };
    const double inRate = 44100.0, outRate = 48000.0, ratioUp = 1.5;
    const float increment = static_cast<float>(ratioUp * inRate / outRate);
    const double f = 21000.0 / inRate;
    const double aliasHz = outRate - 21000.0 * ratioUp;
    const std::vector<float> input = sine(f, 30000);
    double linearAlias = 0;
    for (const Case& c : cases)
    {
        ArraySource src(input, 1, c.quality, increment);
        const auto out = src.renderAll(8192);
        ASSERT_GE(out[0].size(), 4200u);
        const double alias = dB(toneAmplitude(out[0], 100, 4096, aliasHz / outRate) / 0.5);
        EXPECT_LT(alias, c.maxAliasDb) << qualityName(c.quality);
        if (c.quality == Quality::Eco)
        {
            linearAlias = alias;
        }
        else if (c.quality == Quality::Sinc8)
        {
            EXPECT_LT(alias, linearAlias - 10.0);
        }
    }
}

TEST(Interpolator, ReturnsTheFramesWrittenWhenTheSampleEndsAndHighDecimates)
{
    for (Quality q : allQualities)
    {
        const std::vector<float> input(100, 0.25f);
        ArraySource src(input, 1, q, 1.3f);
        std::vector<float> block(128, -1.0f);
        float* dest = block.data();
        int total = 0;
        for (int guard = 0; guard < 10; ++guard)
        {
            const int n = interp::render(q, src.buffer, src.state, src, &dest, 64, 1.3f);
            total += n;
            if (guard == 0)
            {
                EXPECT_EQ(n, 64) << qualityName(q);
            }
            if (n < 64)
                break;
        }
        // 100 frames at 1.3 frames per output give about 77 outputs, less the method's start.
        EXPECT_GT(total, 64) << qualityName(q);
        EXPECT_LE(total, 78) << qualityName(q);
    }
}

TEST(Interpolator, SincSwitchesToItsDownsamplingFormAboveUnityWithUnityGain)
{
    const std::vector<float> input(40000, 0.5f);
    for (float inc : {1.0005f, 1.001f, 1.7f})
    {
        ArraySource src(input, 1, Quality::Sinc8, inc);
        std::vector<float> block(128);
        float* dest = block.data();
        double sum = 0;
        int count = 0;
        for (int i = 0; i < 20; ++i)
        {
            ASSERT_EQ(interp::render(Quality::Sinc8, src.buffer, src.state, src, &dest, 64, inc), 64);
            if (i >= 2)
            {
                for (int k = 0; k < 64; ++k)
                    sum += block[static_cast<size_t>(k)];
                count += 64;
            }
        }
        EXPECT_EQ(src.state.sincDownsampling, inc >= 1.001f) << inc;
        EXPECT_NEAR(sum / count, 0.5, 0.01) << inc;
    }
}

namespace
{
double windowedSincReference(double t)
{
    const double u = t / 4.0;
    if (u * u >= 1.0)
        return 0.0;
    auto i0 = [](double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k)
        {
            term *= (x * x / 4.0) / (static_cast<double>(k) * k);
            sum += term;
        }
        return sum;
    };
    const double sinc = t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t);
    return sinc * i0(9.0 * std::sqrt(1.0 - u * u)) / i0(9.0);
}
} // namespace

// Every output, whether it came from a run read straight from the decoded slice or from the
// histories at a slice boundary, is the method's formula at its position: output i lies at
// sample position (i + 1) * increment - 2 for the four-point and eight-tap methods.
TEST(Interpolator, EveryOutputFollowsTheFormulaAtItsPosition)
{
    std::vector<float> input(3000);
    uint32_t seed = 777;
    for (float& v : input)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    auto at = [&](long n)
    { return n >= 0 && n < static_cast<long>(input.size()) ? input[static_cast<size_t>(n)] : 0.0; };
    const Quality methods[] = {Quality::Lagrange, Quality::Hermite, Quality::Sinc8};
    for (Quality q : methods)
        for (float increment : {0.7317f, 0.25f, 0.999f})
        {
            ArraySource src(input, 1, q, increment);
            const auto out = src.renderAll(2000);
            ASSERT_GT(out[0].size(), 1000u);
            for (size_t i = 0; i < 1000; ++i)
            {
                const double position = static_cast<double>(i + 1) * increment - 2.0;
                const long n = static_cast<long>(std::floor(position));
                const double x = position - static_cast<double>(n);
                double expected = 0;
                if (q == Quality::Sinc8)
                {
                    for (int k = 0; k < 4; ++k)
                        expected += at(n - k) * windowedSincReference(x + k) +
                                    at(n + 1 + k) * windowedSincReference(k + 1 - x);
                }
                else
                {
                    const double y[4] = {at(n - 1), at(n), at(n + 1), at(n + 2)};
                    double w[4];
                    if (q == Quality::Lagrange)
                    {
                        w[0] = -x * x * x / 6 + x * x / 2 - x / 3;
                        w[1] = x * x * x / 2 - x * x - x / 2 + 1;
                        w[2] = -x * x * x / 2 + x * x / 2 + x;
                        w[3] = (x * x * x - x) / 6;
                    }
                    else
                    {
                        w[0] = -x * x * x / 2 + x * x - x / 2;
                        w[1] = 1.5 * x * x * x - 2.5 * x * x + 1;
                        w[2] = -1.5 * x * x * x + 2 * x * x + x / 2;
                        w[3] = x * x * x / 2 - x * x / 2;
                    }
                    for (int k = 0; k < 4; ++k)
                        expected += y[k] * w[k];
                }
                // Float phase against exact positions, and the kernel table's linear steps.
                ASSERT_NEAR(out[0][i], expected, 2e-4)
                    << qualityName(q) << " at " << increment << " output " << i;
            }
        }
}

// The high-frequency correction is the one-pole recursion s += k * (x - s) run frame by frame,
// whichever form takes the frames (four at a time, two channels per vector, 256-bit vectors, the
// last frames one by one), for mono, stereo and four channels, across several calls that carry
// the state.
TEST(Interpolator, HighFrequencyCorrectionIsTheOnePoleRecursion)
{
    const bool hasWide = wide::use(true);
    for (bool wideKernels : {false, true})
    {
        if (wideKernels && !hasWide)
            continue;
        wide::use(wideKernels);
        for (int channels : {1, 2, 4})
            for (int count : {1, 3, 4, 7, 64, 129})
            {
                InterpolationBuffer b;
                b.channels = channels;
                b.played = channels;
                InterpolatorState st;
                st.clearAll();
                const float k = 1.22f;
                std::vector<double> reference(static_cast<size_t>(channels), 0.0);
                uint32_t seed = 99u + static_cast<uint32_t>(count * channels);
                size_t differing = 0;
                for (int call = 0; call < 3; ++call)
                {
                    std::vector<float> x(static_cast<size_t>(count * channels));
                    for (float& v : x)
                    {
                        seed = seed * 1664525u + 1013904223u;
                        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
                    }
                    const std::vector<float> in = x;
                    interp::applyHfCorrection(b, st, x.data(), count, k);
                    for (int i = 0; i < count; ++i)
                        for (int ch = 0; ch < channels; ++ch)
                        {
                            double& r = reference[static_cast<size_t>(ch)];
                            r += k * (in[static_cast<size_t>(i * channels + ch)] - r);
                            differing += std::fabs(x[static_cast<size_t>(i * channels + ch)] - r) > 2e-5 ? 1 : 0;
                        }
                }
                EXPECT_EQ(differing, 0u) << channels << " channels, " << count << " frames"
                                         << (wideKernels ? ", wide" : "");
            }
    }
    wide::use(true);
}
