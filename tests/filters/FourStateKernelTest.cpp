#include "filters/FourStateKernel.h"

#include "audio/WideKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979;

// The two-pole core at cutoff phi (π · the normalised frequency) and damping k, with its two
// one-pole stages, the four-pole output.
FourStateFilter fourPole(double phi, double k)
{
    const double g = phi < 1.54 ? std::tan(phi) : 32.46114;
    const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1;
    const double a = phi >= 1.727 ? 1.0 : phi * (2.0 - 1.5 * phi + 0.39213 * phi * phi);
    return FourStateFilter::fromStep(
        [=](const double* s, double x, double* next)
        {
            const double band = a1 * s[0] + a2 * (x - s[1]);
            const double low = s[1] + g * band;
            next[0] = 2.0 * band - s[0];
            next[1] = 2.0 * low - s[1];
            next[2] = s[2] + a * (low - s[2]);
            next[3] = s[3] + a * (next[2] - s[3]);
            return next[3];
        });
}

// Four one-pole low-passes in a row, each crossfaded with its input by b.
FourStateFilter damping(const double (&f)[4], double b)
{
    return FourStateFilter::fromStep(
        [&](const double* s, double x, double* next)
        {
            double u = x;
            for (int j = 0; j < 4; ++j)
            {
                next[j] = s[j] + f[j] * (u - s[j]);
                u = u + b * (next[j] - u);
            }
            return u;
        });
}

// The recursion frame by frame in double precision.
std::vector<double> reference(const FourStateFilter& f, const std::vector<float>& x)
{
    std::vector<double> y(x.size());
    double s[4] = {};
    for (size_t i = 0; i < x.size(); ++i)
    {
        double out = f.d * x[i] + f.f, next[4];
        for (int r = 0; r < 4; ++r)
        {
            out += f.c[r] * s[r];
            next[r] = f.b[r] * x[i] + f.e[r];
            for (int j = 0; j < 4; ++j)
                next[r] += f.a[r][j] * s[j];
        }
        y[i] = out;
        for (int r = 0; r < 4; ++r)
            s[r] = next[r];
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
std::vector<float> runKernel(const FourStateKernel& k, std::vector<float> x, int span, bool pair)
{
    std::vector<float> other = x;
    float s[4] = {}, t[4] = {};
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

// The step's coefficients are read off the step itself.
TEST(FourStateKernel, ReadsTheRecursionOffItsStep)
{
    const FourStateFilter f = FourStateFilter::fromStep(
        [](const double* s, double x, double* next)
        {
            next[0] = 0.5 * s[0] + 0.25 * s[3] + 2.0 * x + 0.125;
            next[1] = s[0] - s[1];
            next[2] = 3.0 * x;
            next[3] = -s[2];
            return 4.0 * s[1] + 5.0 * x - 1.0;
        });
    EXPECT_EQ(f.a[0][0], 0.5);
    EXPECT_EQ(f.a[0][3], 0.25);
    EXPECT_EQ(f.a[1][0], 1.0);
    EXPECT_EQ(f.a[1][1], -1.0);
    EXPECT_EQ(f.a[3][2], -1.0);
    EXPECT_EQ(f.a[2][2], 0.0);
    EXPECT_EQ(f.b[0], 2.0);
    EXPECT_EQ(f.b[2], 3.0);
    EXPECT_EQ(f.e[0], 0.125);
    EXPECT_EQ(f.c[1], 4.0);
    EXPECT_EQ(f.d, 5.0);
    EXPECT_EQ(f.f, -1.0);
}

// Eight frames a step give the frame-by-frame recursion's output, within float rounding (at
// least 74 dB down on the peak), for any span, at the extremes of the cutoff and the resonance
// and for the damping filter's stages, over seconds.
TEST(FourStateKernel, FollowsTheFrameByFrameRecursion)
{
    const double rate = 48000.0;
    const double spread[4] = {0.9, 0.5, 0.2, 0.07};
    const struct
    {
        const char* what;
        FourStateFilter filter;
    } cases[] = {
        {"four-pole 1 kHz, no resonance", fourPole(pi * 1000.0 / rate, 2.0)},
        {"four-pole 20 Hz, full resonance", fourPole(pi * 20.0 / rate, 0.05)},
        {"four-pole 8 kHz, full resonance", fourPole(pi * 8000.0 / rate, 0.05)},
        {"four-pole past the tangent's range", fourPole(pi * 24000.0 / rate, 2.0)},
        {"damping stages, mostly wet", damping(spread, 0.9)},
        {"damping stages, half wet", damping(spread, 0.5)},
    };
    const std::vector<float> x = noiseAndTones(static_cast<size_t>(3 * rate));
    for (const auto& c : cases)
    {
        FourStateKernel kernel;
        kernel.prepare(c.filter);
        const std::vector<double> want = reference(c.filter, x);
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
TEST(FourStateKernel, WideFormGivesTheSameSamples)
{
    if (!wide::use(true))
        GTEST_SKIP() << "this processor has no 256-bit vectors";
    FourStateFilter f = fourPole(0.07, 0.3);
    for (int r = 0; r < 4; ++r)
        f.e[r] = 1e-8 * (r + 1);
    f.f = 1e-8;
    FourStateKernel kernel;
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
