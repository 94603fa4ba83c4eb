/*
 * Scales, adds, zeroes and measures float blocks; copy and mix hand back the gain reached, so a
 * caller can carry a ramp into its next block.
 */
#include "audio/VectorMath.h"

#include "audio/WideKernels.h"

#include <cmath>
#include <cstring>

void VectorMath::clear(float* dest, int n) noexcept
{
    // A negative n cast to size_t would become a huge byte count.
    if (n > 0)
        std::memset(dest, 0, sizeof(float) * static_cast<size_t>(n));
}

float VectorMath::peakLevel(const float* src, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float m = std::fabs(src[i]);
        // A NaN sample fails this comparison and leaves the peak unchanged.
        peak = m > peak ? m : peak;
    }
    return peak;
}

float VectorMath::copy(float* dest, const float* src, int n, float gain, float step) noexcept
{
    if (n < 1)
        return gain;
    if (step == 0.0f)
    {
        if (gain == 1.0f)
            std::memmove(dest, src, sizeof(float) * static_cast<size_t>(n));
        else if (gain == 0.0f)
            clear(dest, n);
        else
            for (int i = 0; i < n; ++i)
                dest[i] = src[i] * gain;
        return gain;
    }
    for (int i = 0; i < n; ++i)
    {
        // From gain 0 with step 0.25, four samples are scaled by 0, 0.25, 0.5 and 0.75, and 1 is
        // returned.
        dest[i] = src[i] * gain;
        gain += step;
    }
    return gain;
}

float VectorMath::mix(float* dest, const float* src, int n, float gain, float step) noexcept
{
    if (n < 1)
        return gain;
    if (step == 0.0f)
    {
        if (gain == 0.0f)
            return gain;
        // The kernel returns how many samples it mixed; the loops below finish the rest.
        int i = wide::on() ? wide::mixConstant(dest, src, n, gain) : 0;
        if (gain == 1.0f)
            for (; i < n; ++i)
                dest[i] += src[i];
        else
            for (; i < n; ++i)
                dest[i] += src[i] * gain;
        return gain;
    }
    for (int i = 0; i < n; ++i)
    {
        dest[i] += src[i] * gain;
        gain += step;
    }
    return gain;
}
