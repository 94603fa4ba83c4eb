#pragma once

// The building blocks the kits are synthesised from: noise, filters, decaying modes, oscillators
// and shapers. Everything is plain double arithmetic on fixed seeds, so every platform computes
// the same samples; nothing here is fast-path code (the generator runs once per build), but the
// modes are recursive rotations rather than sine calls, so a cymbal of a hundred partials still
// takes milliseconds.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace democontent::synth
{
constexpr double twoPi = 2.0 * std::numbers::pi;

inline double decay(double t, double seconds)
{
    return std::exp(-t / seconds);
}

// xorshift noise in [-1, 1): the same stream on every platform, unlike std::rand.
class Noise
{
public:
    explicit Noise(uint32_t seed) : state(seed ? seed : 1u) {}
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
    // In [0, 1).
    double unit() { return 0.5 * (next() + 1.0); }

private:
    uint32_t state;
};

// Direct-form biquad with the usual cookbook coefficients.
class Biquad
{
public:
    static Biquad lowPass(double f, double q, double rate) { return make(f, q, rate, 0); }
    static Biquad highPass(double f, double q, double rate) { return make(f, q, rate, 1); }
    // Unity gain at the centre.
    static Biquad bandPass(double f, double q, double rate) { return make(f, q, rate, 2); }
    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    static Biquad make(double f, double q, double rate, int kind)
    {
        f = std::min(f, 0.45 * rate);
        const double w = twoPi * f / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        Biquad b;
        if (kind == 0)
        {
            b.b0 = (1.0 - c) / 2.0 / a0;
            b.b1 = (1.0 - c) / a0;
            b.b2 = b.b0;
        }
        else if (kind == 1)
        {
            b.b0 = (1.0 + c) / 2.0 / a0;
            b.b1 = -(1.0 + c) / a0;
            b.b2 = b.b0;
        }
        else
        {
            b.b0 = alpha / a0;
            b.b1 = 0.0;
            b.b2 = -alpha / a0;
        }
        b.a1 = -2.0 * c / a0;
        b.a2 = (1.0 - alpha) / a0;
        return b;
    }
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// One-pole low-pass; the high-pass is the input less it.
class OnePole
{
public:
    OnePole(double f, double rate) : c(1.0 - std::exp(-twoPi * f / rate)) {}
    double low(double x) { return s += c * (x - s); }
    double high(double x) { return x - low(x); }

private:
    double c, s = 0.0;
};

// A decaying sinusoid computed by rotating a phasor: one complex multiply per sample. Its value
// starts at amplitude * sin(phase) and falls by 1/e every `seconds`.
class Mode
{
public:
    Mode(double f, double seconds, double amplitude, double rate, double phase = 0.0)
    {
        const double r = std::exp(-1.0 / (seconds * rate)), w = twoPi * f / rate;
        cr = r * std::cos(w);
        ci = r * std::sin(w);
        re = amplitude * std::cos(phase);
        im = amplitude * std::sin(phase);
        if (f >= 0.48 * rate) // above what the rate holds: silent rather than aliased
            re = im = 0.0;
    }
    double next()
    {
        const double out = im;
        const double nr = re * cr - im * ci;
        im = re * ci + im * cr;
        re = nr;
        return out;
    }

private:
    double re = 0, im = 0, cr = 1, ci = 0;
};

// A sum of modes: the body of a struck membrane, bar, plate or shell.
class ModeBank
{
public:
    void add(double f, double seconds, double amplitude, double rate, double phase = 0.0)
    {
        modes.emplace_back(f, seconds, amplitude, rate, phase);
    }
    double next()
    {
        double s = 0.0;
        for (Mode& m : modes)
            s += m.next();
        return s;
    }

private:
    std::vector<Mode> modes;
};

// A resonant two-pole that rings at f for `seconds` when struck by its input: struck with
// impulses it clicks, fed noise it whistles.
class Resonator
{
public:
    Resonator(double f, double seconds, double rate)
    {
        const double r = std::exp(-1.0 / (seconds * rate));
        a1 = 2.0 * r * std::cos(twoPi * f / rate);
        a2 = -r * r;
        gain = std::sin(twoPi * f / rate);
    }
    double process(double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    double a1 = 0, a2 = 0, gain = 1, y1 = 0, y2 = 0;
};

// A phase in cycles that advances by f / rate per step; the oscillator shapes read it.
class Phase
{
public:
    double advance(double f, double rate)
    {
        p += f / rate;
        p -= std::floor(p);
        return p;
    }
    double value() const { return p; }

private:
    double p = 0.0;
};

inline double sine(double phase)
{
    return std::sin(twoPi * phase);
}
inline double square(double phase)
{
    return phase < 0.5 ? 1.0 : -1.0;
}
inline double saw(double phase)
{
    return 2.0 * phase - 1.0;
}
inline double triangle(double phase)
{
    return 1.0 - 4.0 * std::fabs(phase - 0.5);
}

// Soft saturation that keeps small signals as they are.
inline double drive(double x, double amount)
{
    return std::tanh(amount * x) / std::tanh(amount);
}

// A wave folder: signal beyond +-1 folds back instead of clipping, which is what turns a sine
// into the buzzing, overtone-rich tones of the industrial kit.
inline double fold(double x)
{
    x = 0.25 * (x + 1.0);
    x -= std::floor(x);
    return 1.0 - 4.0 * std::fabs(x - 0.5);
}

// The level of a quick attack-then-decay burst: rises over `attack` seconds, then falls.
inline double burst(double t, double attack, double seconds)
{
    if (t < 0.0)
        return 0.0;
    return t < attack ? t / attack : decay(t - attack, seconds);
}
} // namespace democontent::synth
