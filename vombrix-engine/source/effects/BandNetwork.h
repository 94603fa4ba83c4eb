#pragma once

#include "effects/AllpassSplit.h"

// The three-band networks of the crossover and the multiband: one channel's low, mid and high
// bands at a low and a high split frequency, at 6, 12 or 24 dB per octave. The input is scaled
// by s first (plus a 1e-8 offset that keeps the states off denormals); at s = 0.25 low and mid
// come out at unity and high at half, so low + mid + 2 high rebuilds the input (exactly, bar the
// offsets, at 6 dB per octave: the bands are complementary by construction). The 6 and 12 dB
// networks are one-pole ladders; the 24 dB one is two allpass-pair splits, first at the high
// frequency, then at the low frequency on the lower part.
class BandNetwork
{
public:
    enum Slope
    {
        Slope6 = 0,
        Slope12 = 1,
        Slope24 = 2,
    };

    struct Bands
    {
        float low, mid, high;
    };

    // The coefficients the user keeps for both channels, from f T of each split (low 50 .. 800 Hz,
    // high 500 .. 8000 Hz).
    struct Coefficients
    {
        float high = 0.0f; // ch, the high one-pole
        float low = 0.0f;  // cl, the low one-pole
        AllpassSplit::Coefficients highSplit, lowSplit;

        void setLow(float normalisedFrequency) noexcept;
        void setHigh(float normalisedFrequency) noexcept;
    };

    void reset() noexcept;
    // The splits of the 24 dB network keep their own copy of the coefficients: hand them over
    // once per block (cheap) before processing at that slope.
    void takeSplits(const Coefficients& k) noexcept
    {
        highSplit.setCoefficients(k.highSplit);
        lowSplit.setCoefficients(k.lowSplit);
    }

    // One sample of the network at `slope`.
    template <int slope> Bands process(float x, float s, [[maybe_unused]] const Coefficients& k) noexcept
    {
        if constexpr (slope == Slope6)
        {
            const float w = s * x + 1e-8f;
            const float old = h;
            h += k.high * (w - h);
            const float sum = 2.0f * (h + old);
            l += k.low * (sum - l);
            return {l, sum - l, 2.0f * s * x + 2e-8f - (h + old)};
        }
        else if constexpr (slope == Slope12)
        {
            const float w = s * x + 1e-8f;
            const float old = h;
            h += k.high * (w - h);
            const float sum = 2.0f * (h + old);
            const float d = (h + old) - 2.0f * s * x - 1e-8f;
            k1 += k.high * (sum - k1);
            const float k2Old = k2;
            k2 += k.high * (d - k2);
            l += k.low * (k1 - l);
            const float m = k1 - l + 1e-8f;
            q1 += k.low * (l - q1);
            q2 += k.low * (m - q2);
            return {q1, q2 - m, 0.5f * (k2Old + k2) - d};
        }
        else
        {
            const AllpassSplit::Branches first = highSplit.process(s * x + 1e-8f);
            const AllpassSplit::Branches second = lowSplit.process(first.low());
            return {second.low(), second.high(), first.high()};
        }
    }

private:
    float h = 0.0f, l = 0.0f;
    float k1 = 0.0f, k2 = 0.0f, q1 = 0.0f, q2 = 0.0f;
    AllpassSplit highSplit, lowSplit;
};
