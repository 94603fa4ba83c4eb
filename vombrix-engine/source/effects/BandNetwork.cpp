/*
 * Turns a normalised split frequency into the one-pole and allpass coefficients of the three-band
 * networks, and clears their states.
 */
#include "effects/BandNetwork.h"

namespace
{
constexpr float twoPi = 6.2831853f;
} // namespace

void BandNetwork::Coefficients::setLow(float normalisedFrequency) noexcept
{
    low = twoPi * normalisedFrequency;
    lowSplit = AllpassSplit::coefficientsFor(normalisedFrequency);
}

void BandNetwork::Coefficients::setHigh(float normalisedFrequency) noexcept
{
    // At 0.1 the divisor is 1.27, giving 0.495 instead of 0.628.
    high = twoPi * normalisedFrequency / (2.7f * normalisedFrequency + 1.0f);
    highSplit = AllpassSplit::coefficientsFor(normalisedFrequency);
}

void BandNetwork::reset() noexcept
{
    h = l = k1 = k2 = q1 = q2 = 0.0f;
    highSplit.reset();
    lowSplit.reset();
}
