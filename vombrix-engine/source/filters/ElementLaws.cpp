/*
 * Computes a filter tuning coefficient and two crossfade laws, all as stateless functions of their
 * arguments.
 */
#include "filters/ElementLaws.h"

namespace ElementLaws
{
float svfExactFreq(float f, float q)
{
    constexpr float twoPi = 6.28318530717958647692f;
    const float c = std::cos(twoPi * f);
    const float b = 0.5f * q * (1.0f - c);
    const float x = 2.0f * (1.0f - c) + b * b;
    // Catches f = 0, where x is 0 and the reciprocal root would be infinite, and also NaN.
    if (!(x > 0.0f))
        return -b;
    // An estimate of 1/sqrt(x) refined by one Newton step, then times x gives sqrt(x).
    float r = 1.0f / std::sqrt(x);
    r = r * (3.0f - x * r * r) * 0.5f;
    return x * r - b;
}

float equalPowerMix(float& second, double x)
{
    if (x <= 0.5)
    {
        second = static_cast<float>(2.0 * x);
        return static_cast<float>(1.414 - 1.656 * x * x);
    }
    const double y = 1.0 - x;
    // Mirrors the lower half with the gains swapped; both halves give 1 and 1 at the middle.
    second = static_cast<float>(1.414 - 1.656 * y * y);
    return static_cast<float>(2.0 * y);
}

float equalPowerMixSquareLaw(float& second, double x)
{
    if (x <= 0.5)
    {
        // The plain law with 2 x2 in place of x: x = 0.25 gives second = 0.25 and returns about
        // 1.388. At 0.5 both positions agree, so the halves meet.
        const double x2 = x * x;
        second = static_cast<float>(4.0 * x2);
        return static_cast<float>(1.414 - 6.624 * x2 * x2);
    }
    const double y = 1.0 - x;
    second = static_cast<float>(1.414 - 1.656 * y * y);
    return static_cast<float>(2.0 * y);
}
} // namespace ElementLaws
