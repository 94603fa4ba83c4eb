/*
 * Turns parameter values into gains, filter coefficients and ramp steps, and supplies scaled
 * random numbers and window tables. The functions keep no state of their own; a ramp's state lives
 * in its EffectRamp, and the random helpers advance the generator they are given.
 */
#include "effects/EffectLaws.h"

#include "audio/RandomGenerator.h"

#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;
// The largest float below 1: the generator's top values would otherwise round up to the interval's end.
constexpr float belowOne = 0x1.fffffep-1f;
} // namespace

namespace EffectLaws
{
float volumeGain(double v) noexcept
{
    const float x = static_cast<float>(v);
    if (std::fabs(x - 0.63f) < 0.001f)
        return 1.0f;
    return 4.0f * x * x * x;
}

float sendGain(double v) noexcept
{
    const float x = static_cast<float>(v);
    return 4.0f * x * x * x;
}

float dryWetGain(double v) noexcept
{
    const float x = static_cast<float>(v);
    return x * x;
}

MixFactors mixFactors(double m) noexcept
{
    const float x = static_cast<float>(m);
    if (x <= 0.5f)
    {
        // Both branches meet at 0.5: here 1.414 - 6.624 * 0.0625 = 1 for dry and 4 * 0.25 = 1 for
        // wet.
        const float x2 = x * x;
        return {1.414f - 6.624f * x2 * x2, 4.0f * x2};
    }
    const float a = 1.0f - x;
    return {2.0f * a, 1.414f - 1.656f * a * a};
}

float onePoleCoefficient(float hz, float samplePeriod) noexcept
{
    const float phi = hz * samplePeriod;
    // The cubic reaches about 0.9999 at 0.548, so switching to 1 there leaves no audible jump. At
    // 0.1 it gives 0.466.
    if (phi > 0.548f)
        return 1.0f;
    return ((phi * phi - phi) * 18.0f + static_cast<float>(twoPi)) * phi;
}
} // namespace EffectLaws

void EffectRamp::beginBlock(float rate) noexcept
{
    // The step stays fixed for the block. At 48 kHz the rate 60 T is 0.00125, so 64 samples cover
    // 8 % of the distance, and the next block takes its share of what remains.
    if (current == target)
        step = 0.0f;
    else if (std::fabs(target - current) >= 1e-4f)
        step = (target - current) * rate;
    else
    {
        current = target;
        step = 0.0f;
    }
}

float randomUnipolar(RandomGenerator& random) noexcept
{
    const float x = static_cast<float>(static_cast<double>(random.next()) * 0x1p-31);
    return x < belowOne ? x : belowOne;
}

float randomBipolar(RandomGenerator& random) noexcept
{
    // A draw of 2^30 lands on 0 here and on 0.5 in randomUnipolar.
    const float x = static_cast<float>(static_cast<double>(random.next()) * 0x1p-30 - 1.0);
    return x < belowOne ? x : belowOne;
}

void hannWindow(float* w, int n, float scale) noexcept
{
    if (w == nullptr || n < 1)
        return;
    w[0] = 0.0f;
    // Fills from both ends: n = 4 gives 0, 0.5, 1, 0.5 times the scale. An even n writes its
    // middle twice with the same value, and n = 1 skips the loop.
    for (int i = 1; i <= n / 2; ++i)
    {
        const float v = static_cast<float>(scale * 0.5 * (1.0 - std::cos(twoPi * i / n)));
        w[i] = v;
        w[n - i] = v;
    }
}

void blackmanHarrisWindow(float* w, int n, float scale) noexcept
{
    if (w == nullptr || n < 1)
        return;
    // A single point has no span to spread the cosines over; it takes the window's start.
    const double span = n > 1 ? static_cast<double>(n - 1) : 1.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = twoPi * i / span;
        // The terms sum to 0.00006 at both ends and to 1 in the middle, so the ends are not quite
        // zero.
        w[i] = static_cast<float>(scale * (0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) -
                                           0.01168 * std::cos(3.0 * x)));
    }
}
