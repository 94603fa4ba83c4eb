#pragma once

// The laws every bus effect shares, the per-sample parameter ramp, and the effects' random and
// window helpers. Effects name these instead of restating the formulas, so two effects that say
// "Mix" or "Dry" sound the same.
class RandomGenerator;

namespace EffectLaws
{
// Bus "Volume" (display 60 log10 v + 12.04 dB): 4 v^3, with values within 0.001 of 0.63 exactly
// unity so that the row's default 0.629960525 passes the bus on untouched. 1.0 gives +12.04 dB.
float volumeGain(double v) noexcept;
// Send "Send Level": 4 v^3 without the unity snap.
float sendGain(double v) noexcept;
// A "Dry" or "Wet" row (display kind 6 with a 0 dB maximum): v^2.
float dryWetGain(double v) noexcept;

// "Mix" (0..1, default 0.5): factors that multiply the dry and wet gains. Both are 1 at 0.5; the
// side that remains at either end is 1.414, so a full turn keeps the loudness of the middle.
struct MixFactors
{
    float dry;
    float wet;
};
MixFactors mixFactors(double m) noexcept;

// Coefficient c of a one-pole low-pass at `hz` for sample period `samplePeriod`; the state s
// follows s += (x - s) * c. A cubic fit of the exact coefficient, 1 above about 0.55 of the rate.
float onePoleCoefficient(float hz, float samplePeriod) noexcept;
} // namespace EffectLaws

// A parameter that glides instead of jumping: setters change only `target`; at the start of
// every processed block beginBlock works out the per-sample step (a fixed fraction `rate` of the
// remaining distance, 60 T in every effect), and the effect calls next() once per sample, which
// advances before the value is used. Distances below 1e-4 snap. An effect that registers its
// ramps with Effect::addRamp gets beginBlock run for it and the ramps snapped when it wakes.
struct EffectRamp
{
    float current = 0.0f;
    float step = 0.0f;
    float target = 0.0f;

    void beginBlock(float rate) noexcept;
    // Jumps to the target: the first sounding block after a sleep starts exact.
    void snap() noexcept
    {
        current = target;
        step = 0.0f;
    }
    float next() noexcept
    {
        current += step;
        return current;
    }
};

// A value of the engine's generator scaled to [0, 1) and [-1, 1): noise, jitter and random
// decisions of the bus effects all draw from the one generator of their engine.
float randomUnipolar(RandomGenerator& random) noexcept;
float randomBipolar(RandomGenerator& random) noexcept;

// Periodic Hann window of length n scaled by `scale`: w[0] = 0 and w[i] = w[n - i] =
// scale * 0.5 * (1 - cos(2 pi i / n)).
void hannWindow(float* w, int n, float scale) noexcept;
// Four-term Blackman-Harris window over n points (both ends included), scaled by `scale`.
void blackmanHarrisWindow(float* w, int n, float scale) noexcept;
