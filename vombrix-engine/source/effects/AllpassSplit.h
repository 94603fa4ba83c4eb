#pragma once

// The crossover building block of the bus effects: two allpass branches whose sum is a low band
// and whose difference is a high band at one split frequency. Branch A is a second-order
// allpass; branch B a second-order allpass followed by a first-order one. Because both branches
// are allpass, (A + B) / 2 + (A - B) / 2 gives back branch A: splitting and summing changes only
// the phase, so a band can be processed apart and rejoined. The equalisers, the filters, the
// crossover and the multiband (and any effect that needs bands) all split with this one class.
//
// Use: one instance per channel and split point (coefficients and states are per instance);
// setFrequency when the frequency or the sample rate changes (cheap, a few divisions: an effect
// may do it every block); per sample
//     const AllpassSplit::Branches s = split.process(x);
//     low = s.low(); high = s.high();   // each twice the band: scale by 0.5 (or fold the
//                                        // factor into a level)
// States persist between blocks; reset() clears them (a new sound, a new network).
class AllpassSplit
{
public:
    struct Coefficients
    {
        float a1 = 0.0f, b1 = 0.0f; // branch A
        float a2 = 0.0f, b2 = 0.0f; // branch B, second-order stage
        float x = 0.0f;             // branch B, first-order stage
    };

    struct Branches
    {
        float a, b;
        // Twice the band below and above the split frequency.
        float low() const noexcept { return a + b; }
        float high() const noexcept { return a - b; }
    };

    // Coefficients for a split at `normalisedFrequency` (f T, f in Hz). Each user limits f T as
    // its frequency range needs before calling; the warped value is clamped to -0.9 .. 0.9992,
    // which keeps the split stable whatever the frequency and sample rate.
    static Coefficients coefficientsFor(float normalisedFrequency) noexcept;

    void setFrequency(float normalisedFrequency) noexcept { k = coefficientsFor(normalisedFrequency); }
    void setCoefficients(const Coefficients& c) noexcept { k = c; }
    const Coefficients& coefficients() const noexcept { return k; }
    void reset() noexcept;

    Branches process(float u) noexcept
    {
        const float a = k.a1 * (a1 - u1) + u2 + k.b1 * (a2 - u);
        a2 = a1;
        a1 = a;
        const float p = k.a2 * (p1 - u1) + u2 + k.b2 * (p2 - u);
        const float b = k.x * (b1 - p) + p1;
        p2 = p1;
        p1 = p;
        b1 = b;
        u2 = u1;
        u1 = u;
        return {a, b};
    }

private:
    Coefficients k;
    // Previous inputs, branch A outputs, branch B second-order outputs, branch B output.
    float u1 = 0.0f, u2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float p1 = 0.0f, p2 = 0.0f;
    float b1 = 0.0f;
};
