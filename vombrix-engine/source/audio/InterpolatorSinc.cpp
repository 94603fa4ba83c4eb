/*
 * Builds the shared kernel table and prepares the histories and accumulators that the header's
 * inline methods run on. The table is written once, by its constructor, and only read afterwards.
 * init clears all state before it fills the history; startUp turns an eight-tap history into
 * pending outputs, so it belongs after the history is filled and before inputUp and outputUp.
 */
#include "audio/InterpolatorSinc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
double besselI0(double x)
{
    // Power series; converges quickly for the window's arguments (at most 9).
    double sum = 1.0, term = 1.0;
    const double q = x * x * 0.25;
    for (int k = 1; k < 64; ++k)
    {
        // Term k is q^k / (k!)^2, so each follows from the one before without computing
        // factorials.
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

double windowedSinc(double t)
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double beta = 9.0;
    constexpr double halfWidth = 4.0;
    const double u = t / halfWidth;
    // Must precede the square root, whose argument would be negative outside the window.
    if (u * u >= 1.0)
        return 0.0;
    const double sinc = t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t);
    return sinc * besselI0(beta * std::sqrt(1.0 - u * u)) / besselI0(beta);
}

struct KernelTable
{
    float rows[SincInterpolation::kernelRows][4];
    KernelTable()
    {
        for (int a = 0; a < SincInterpolation::kernelRows; ++a)
        {
            const double x = static_cast<double>(a) / 128.0;
            // At x = 1 the taps fall on 1 to 4, where the sinc is zero, so row 128 holds exact
            // zeros instead of rounding residue.
            for (int k = 0; k < 4; ++k)
                rows[a][k] = a >= 128 ? 0.0f : static_cast<float>(windowedSinc(k + x));
        }
    }
};

// Built during static initialisation so the audio thread never meets a first-use guard.
const KernelTable kernelTable;
} // namespace

const SincInterpolation::KernelRows& SincInterpolation::kernel()
{
    return kernelTable.rows;
}

void SincInterpolation::clear(int channels) noexcept
{
    numChannels = std::clamp(channels, 0, maxChannels);
    historyLags = false;
    std::memset(history, 0, sizeof(history));
    std::memset(accumulators, 0, sizeof(accumulators));
}

void SincInterpolation::init(int channels, int kind, const float* values, int stride) noexcept
{
    clear(channels);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (kind == 4)
        {
            float* h2 = history[ch] + 4;
            for (int k = 0; k < 4; ++k)
                h2[k] = values[ch + k * stride];
        }
        else if (kind == 2)
        {
            // Channels are packed four floats apart here: channel 1 starts at history[0][4], where
            // the eight-tap layout keeps channel 0's h2, so the layouts cannot be mixed.
            float* v = flatHistory() + 4 * ch;
            v[0] = values[ch + stride];
            v[1] = values[ch];
        }
    }
}

// acc1[3] is the next output, and each slot after it lies one sample further on. k[3] goes unused
// because the next inputUp adds that term, and h1[3] because its distance 5 - x is at least 4,
// where the kernel is zero.
void SincInterpolation::startUp(float x) noexcept
{
    float k[4], m[4];
    getKernel(k, m, x);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* h1 = history[ch];
        const float* h2 = history[ch] + 4;
        const float s0 = h1[0], s1 = h1[1], s2 = h1[2];
        const float s4 = h2[0], s5 = h2[1], s6 = h2[2], s7 = h2[3];
        float* acc1 = accumulators[ch];
        float* acc2 = accumulators[ch] + 4;
        acc1[0] = s4 * m[3] + s5 * m[2] + s6 * m[1] + s7 * m[0];
        acc1[1] = s0 * m[3] + s4 * m[2] + s5 * m[1] + s6 * m[0] + s7 * k[0];
        acc1[2] = s1 * m[3] + s0 * m[2] + s4 * m[1] + s5 * m[0] + s6 * k[0] + s7 * k[1];
        acc1[3] = s2 * m[3] + s1 * m[2] + s0 * m[1] + s4 * m[0] + s5 * k[0] + s6 * k[1] + s7 * k[2];
        acc2[0] = s5 * m[3] + s6 * m[2] + s7 * m[1];
        acc2[1] = s6 * m[3] + s7 * m[2];
        acc2[2] = s7 * m[3];
        acc2[3] = 0.0f;
    }
}
