/*
 * Checks a real FFT that works in place on a packed spectrum, against a directly summed DFT and by
 * round trips through both inverses. A transform object is built for one size and then runs
 * forward, after which either inverse takes the packed spectrum back to samples. Further tests
 * cover the multiply-accumulate step on packed pairs, memory use during transforms, and
 * construction on several threads at once.
 */
#include "audio/FFT.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Relative to the signal's scale; single-precision transforms of up to 4096 points stay well
// inside it.
constexpr float tolerance = 2e-4f;

// Reference DFT in the packed layout.
std::vector<float> packedDft(const std::vector<float>& x)
{
    const int n = static_cast<int>(x.size());
    std::vector<float> out(n);
    for (int k = 0; k <= n / 2; ++k)
    {
        // Summing in double keeps the rounding of the reference far below the single-precision
        // error being measured.
        std::complex<double> sum = 0.0;
        for (int t = 0; t < n; ++t)
            sum += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
        // For a real signal bins 0 and n/2 have no imaginary part, so their real parts share slots
        // 0 and 1 and the spectrum fits in n floats. With n = 8, bin 4 goes to slot 1 and bin 3 to
        // slots 6 and 7.
        if (k == 0)
            out[0] = static_cast<float>(sum.real());
        else if (k == n / 2)
            out[1] = static_cast<float>(sum.real());
        else
        {
            out[2 * k] = static_cast<float>(sum.real());
            out[2 * k + 1] = static_cast<float>(sum.imag());
        }
    }
    return out;
}
} // namespace

TEST(AudioFFT, SizeIsNextPowerOfTwoAtLeastTwo)
{
    // A power of two is kept as it is, and requests below 2 give 2, the shortest length that has
    // both packed real bins.
    const int cases[][2] = {{1, 2}, {0, 2}, {2, 2}, {3, 4}, {64, 64}, {1000, 1024}, {1025, 2048}};
    for (const auto& c : cases)
    {
        FFT fft(c[0]);
        EXPECT_EQ(fft.getSize(), c[1]) << "requested " << c[0];
    }
}

TEST(AudioFFT, ImpulseGivesFlatSpectrumAndBack)
{
    for (int n : {2, 4, 64, 1024})
    {
        FFT fft(n);
        std::vector<float> data(n, 0.0f);
        data[0] = 1.0f;
        fft.realForward(data.data());
        EXPECT_FLOAT_EQ(data[0], 1.0f);
        // Slot 1 is the real part of bin n/2, hence 1; an imaginary part of bin 0 would be 0 here.
        EXPECT_FLOAT_EQ(data[1], 1.0f);
        for (int k = 1; k < n / 2; ++k)
        {
            EXPECT_NEAR(data[2 * k], 1.0f, tolerance);
            EXPECT_NEAR(data[2 * k + 1], 0.0f, tolerance);
        }
        fft.realInverse(data.data());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(data[i], i == 0 ? 1.0f : 0.0f, tolerance);
    }
}

TEST(AudioFFT, PackedLayoutAndThreeScalingsMatchTheDft)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int n : {8, 32, 256})
    {
        SCOPED_TRACE(n);
        std::vector<float> signal(n);
        for (auto& s : signal)
            s = uniform(random);
        const auto expected = packedDft(signal);
        FFT fft(n);
        auto data = signal;
        fft.realForward(data.data());
        // A bin sums n samples, so the allowed error grows with n.
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(data[i], expected[i], tolerance * n) << "element " << i;

        // Both inverses work in place, so each needs its own copy of the spectrum.
        auto unscaled = data;
        fft.realInverseUnscaled(unscaled.data());
        fft.realInverse(data.data());
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR(data[i], signal[i], tolerance);
            ASSERT_NEAR(unscaled[i], signal[i] * n, tolerance * n);
        }
    }
}

// The audio thread runs transforms of every size that convolution partitions and the phase
// vocoder use, so no transform may take memory while it runs (the library must not either): at
// every size from 2 to 2^17 points, each transform, run again and again, allocates nothing and
// still gives its input back.
TEST(AudioFFT, TransformsAllocateNothingAtAnySize)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int n = 2; n <= (1 << 17); n *= 2)
    {
        SCOPED_TRACE(n);
        FFT fft(n);
        std::vector<float> signal(static_cast<size_t>(n));
        for (auto& s : signal)
            s = uniform(random);
        std::vector<float> data = signal, unscaled(static_cast<size_t>(n));
        int counted = 0;
        {
            // Counting covers this inner block only, so the assertions after it may allocate. The
            // vectors already have their full size, which lets the assignment to unscaled reuse
            // its memory.
            AllocationScope scope;
            for (int round = 0; round < 3; ++round)
            {
                fft.realForward(data.data());
                unscaled = data;
                fft.realInverseUnscaled(unscaled.data());
                fft.realInverse(data.data());
            }
            counted = scope.count();
        }
        EXPECT_EQ(counted, 0);
        // One maximum per size takes the place of an assertion for each of up to 131072 samples.
        double worst = 0.0;
        for (size_t i = 0; i < signal.size(); ++i)
            worst =
                std::max({worst, std::fabs(static_cast<double>(data[i] - signal[i])),
                          std::fabs(static_cast<double>(unscaled[i] / static_cast<float>(n) - signal[i]))});
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(AudioFFT, ComplexMultiplyAccumulateRoundsUpToFourPairs)
{
    // Five requested pairs process eight.
    std::vector<float> acc(16, 1.0f), a(16), b(16);
    for (int k = 0; k < 8; ++k)
    {
        a[2 * k] = static_cast<float>(k);
        a[2 * k + 1] = 1.0f;
        b[2 * k] = 2.0f;
        b[2 * k + 1] = -1.0f;
    }
    // Rounding 5 up to 8 pairs means that the three buffers must hold 16 floats, not 10. For k = 3
    // the product is (3 + i)(2 - i) = 7 - i, which turns the accumulator's 1, 1 into 8, 0.
    FFT::complexMultiplyAccumulate(acc.data(), a.data(), b.data(), 5);
    for (int k = 0; k < 8; ++k)
    {
        const std::complex<float> product =
            std::complex<float>(a[2 * k], a[2 * k + 1]) * std::complex<float>(2.0f, -1.0f);
        EXPECT_FLOAT_EQ(acc[2 * k], 1.0f + product.real());
        EXPECT_FLOAT_EQ(acc[2 * k + 1], 1.0f + product.imag());
    }
}

TEST(AudioFFT, ConcurrentConstructionIsSafe)
{
    // Several engine instances start audio at once; planning must not race.
    std::vector<std::thread> threads;
    std::vector<float> results(4, 0.0f);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t, &results]
            {
                for (int round = 0; round < 20; ++round)
                {
                    // Sizes cycle through 64, 128, 256 and 512, so the threads plan the same sizes
                    // at about the same time.
                    FFT fft(64 << (round % 4));
                    std::vector<float> data(fft.getSize(), 0.0f);
                    data[0] = 1.0f;
                    fft.realForward(data.data());
                    // Each thread adds to its own element, so no lock is needed. Slot 1 of an
                    // impulse's spectrum is 1, and twenty rounds make 20.
                    results[t] += data[1];
                }
            });
    for (auto& thread : threads)
        thread.join();
    for (float r : results)
        EXPECT_FLOAT_EQ(r, 20.0f);
}
