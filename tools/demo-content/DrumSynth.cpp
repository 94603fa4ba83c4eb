#include "DrumSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace democontent
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

// xorshift noise: the same stream on every platform, unlike std::rand.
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

private:
    uint32_t state;
};

// Direct-form biquad with the usual cookbook coefficients.
class Biquad
{
public:
    static Biquad bandPass(double f, double q, double rate) { return make(f, q, rate, 0); }
    static Biquad highPass(double f, double q, double rate) { return make(f, q, rate, 1); }
    static Biquad lowPass(double f, double q, double rate) { return make(f, q, rate, 2); }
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
        const double w = twoPi * f / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        Biquad b;
        const double a0 = 1.0 + alpha;
        if (kind == 0)
        {
            b.b0 = alpha / a0;
            b.b1 = 0.0;
            b.b2 = -alpha / a0;
        }
        else if (kind == 1)
        {
            b.b0 = (1.0 + c) / 2.0 / a0;
            b.b1 = -(1.0 + c) / a0;
            b.b2 = b.b0;
        }
        else
        {
            b.b0 = (1.0 - c) / 2.0 / a0;
            b.b1 = (1.0 - c) / a0;
            b.b2 = b.b0;
        }
        b.a1 = -2.0 * c / a0;
        b.a2 = (1.0 - alpha) / a0;
        return b;
    }
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

double decay(double t, double seconds)
{
    return std::exp(-t / seconds);
}

// Six detuned square waves at inharmonic ratios: the metallic core of hats and cymbals.
double metal(double t, double base)
{
    static constexpr double ratios[6] = {1.0, 1.4471, 1.6170, 1.9265, 2.5028, 2.6637};
    double s = 0.0;
    for (double r : ratios)
        s += std::sin(twoPi * base * r * t) >= 0.0 ? 1.0 : -1.0;
    return s / 6.0;
}

struct Spec
{
    const char* name;
    const char* stem;
    int rate, channels, bits;
    bool lossless;
    double seconds;
};

// Index = key - 36. Formats are mixed on purpose so that every reader path is exercised:
// 44.1 and 48 kHz, mono and stereo, 16 and 24 bit, lossless and plain.
constexpr Spec specs[16] = {
    {"bass drum 1", "Bass Drum 1", 44100, 1, 16, true, 0.9},
    {"bass drum 2", "Bass Drum 2", 48000, 1, 24, false, 0.45},
    {"snare 1", "Snare 1", 44100, 1, 16, false, 0.4},
    {"snare 2", "Snare 2", 48000, 2, 24, true, 0.5},
    {"snare 3", "Snare 3", 44100, 1, 24, true, 0.12},
    {"tom low", "Tom Low", 48000, 1, 16, true, 0.7},
    {"hihat 1", "Hihat 1", 44100, 1, 16, true, 0.12},
    {"tom mid", "Tom Mid", 44100, 1, 24, false, 0.6},
    {"hihat 2", "Hihat 2", 48000, 1, 24, false, 0.2},
    {"tom high", "Tom High", 48000, 1, 16, false, 0.5},
    {"hihat 3", "Hihat 3", 44100, 2, 16, false, 0.7},
    {"bass", "Bass", 44100, 1, 24, true, 1.0},
    {"fx", "Fx", 48000, 1, 16, true, 0.4},
    {"cymbal 1", "Cymbal 1", 48000, 2, 24, true, 2.0},
    {"cymbal 2", "Cymbal 2", 44100, 2, 16, false, 1.6},
    {"cymbal 3", "Cymbal 3", 48000, 2, 16, true, 1.1},
};

// One channel of sound `index` at time t; ch and the filter/noise state make stereo sounds
// differ slightly between channels.
struct Voice
{
    Noise noise;
    Biquad band, high, low;
    double phase = 0.0, phase2 = 0.0;
};

double kick(Voice& v, double t, double rate, double start, double end, double sweep, double length)
{
    const double f = end + (start - end) * std::exp(-t / sweep);
    v.phase += twoPi * f / rate;
    const double click = t < 0.002 ? (1.0 - t / 0.002) * 0.5 * v.noise.next() : 0.0;
    return std::tanh(1.6 * std::sin(v.phase) * decay(t, length)) + click;
}

double tom(Voice& v, double t, double rate, double f0, double length)
{
    const double f = f0 * (1.0 + 0.6 * std::exp(-t / 0.04));
    v.phase += twoPi * f / rate;
    return std::sin(v.phase) * decay(t, length) + 0.15 * v.band.process(v.noise.next()) * decay(t, 0.03);
}

double sampleOf(int index, Voice& v, double t, double rate)
{
    switch (index)
    {
    case 0: // deep, long kick
        return kick(v, t, rate, 160.0, 42.0, 0.035, 0.15);
    case 1: // short, punchy kick
        return kick(v, t, rate, 220.0, 58.0, 0.018, 0.075);
    case 2: // snare: two body modes and bright noise
    {
        v.phase += twoPi * 185.0 / rate;
        v.phase2 += twoPi * 330.0 / rate;
        const double body = (0.7 * std::sin(v.phase) + 0.4 * std::sin(v.phase2)) * decay(t, 0.06);
        const double snap = v.high.process(v.noise.next()) * decay(t, 0.07);
        return body + 0.9 * snap;
    }
    case 3: // clap: three quick bursts, then a tail
    {
        const double n = v.band.process(v.noise.next());
        double env = decay(t - 0.03, 0.08) * (t >= 0.03 ? 1.0 : 0.0);
        for (int b = 0; b < 3; ++b)
        {
            const double tb = t - 0.01 * b;
            if (tb >= 0.0 && tb < 0.01)
                env = std::max(env, decay(tb, 0.004));
        }
        return 2.5 * n * env;
    }
    case 4: // rim: a short knock of two modes
    {
        v.phase += twoPi * 820.0 / rate;
        v.phase2 += twoPi * 1690.0 / rate;
        return (0.6 * std::sin(v.phase) + 0.5 * std::sin(v.phase2)) * decay(t, 0.018) +
               0.3 * v.high.process(v.noise.next()) * decay(t, 0.004);
    }
    case 5:
        return tom(v, t, rate, 92.0, 0.12);
    case 7:
        return tom(v, t, rate, 135.0, 0.1);
    case 9:
        return tom(v, t, rate, 190.0, 0.085);
    case 6: // closed hat
        return v.high.process(0.6 * metal(t, 410.0) + 0.5 * v.noise.next()) * decay(t, 0.018);
    case 8: // pedal hat: a little longer and darker
        return v.high.process(0.7 * metal(t, 350.0) + 0.3 * v.noise.next()) * decay(t, 0.033);
    case 10: // open hat
        return v.high.process(0.6 * metal(t, 410.0) + 0.5 * v.noise.next()) * decay(t, 0.12);
    case 11: // bass hit: a sub sine with a soft drive
    {
        v.phase += twoPi * 55.0 * (1.0 + 0.15 * std::exp(-t / 0.02)) / rate;
        return std::tanh(2.0 * std::sin(v.phase)) * 0.8 * decay(t, 0.17);
    }
    case 12: // percussion: a cowbell-like pair of squares through a band pass
    {
        const double s =
            (std::sin(twoPi * 540.0 * t) >= 0 ? 1.0 : -1.0) + (std::sin(twoPi * 800.0 * t) >= 0 ? 1.0 : -1.0);
        return v.band.process(s) * decay(t, 0.07) * 1.5;
    }
    case 13: // crash
        return v.high.process(0.5 * metal(t, 300.0) + 0.7 * v.noise.next()) * decay(t, 0.35);
    case 14: // ride: a bell on a quieter wash
    {
        const double bell = std::sin(twoPi * 2900.0 * t) * decay(t, 0.25);
        return v.high.process(0.4 * metal(t, 520.0) + 0.2 * v.noise.next()) * decay(t, 0.28) + 0.25 * bell;
    }
    default: // china: low, trashy and short
        return std::tanh(2.0 * v.band.process(0.6 * metal(t, 260.0) + 0.6 * v.noise.next())) * decay(t, 0.18);
    }
}
} // namespace

std::vector<DrumSound> synthesiseKit()
{
    std::vector<DrumSound> kit;
    for (int i = 0; i < 16; ++i)
    {
        const Spec& s = specs[i];
        DrumSound d;
        d.name = s.name;
        d.fileStem = s.stem;
        d.key = 36 + i;
        d.sampleRate = s.rate;
        d.channels = s.channels;
        d.bits = s.bits;
        d.lossless = s.lossless;
        const int frames = static_cast<int>(s.seconds * s.rate);
        d.frames.assign(static_cast<size_t>(frames) * s.channels, 0.0);
        const double rate = s.rate;
        for (int ch = 0; ch < s.channels; ++ch)
        {
            Voice v{Noise(0x9E3779B9u * (i + 1) + 7919u * ch),
                    Biquad::bandPass(i == 3 ? 1200.0 : 900.0, 1.2, rate),
                    Biquad::highPass(i >= 13 ? 4500.0 : 6500.0, 0.8, rate),
                    Biquad::lowPass(8000.0, 0.7, rate)};
            for (int f = 0; f < frames; ++f)
            {
                const double t = f / rate;
                double x = sampleOf(i, v, t, rate);
                // The last 5 ms fade to zero so that no sound ends in a click.
                const int left = frames - 1 - f;
                const int fade = s.rate / 200;
                if (left < fade)
                    x *= static_cast<double>(left) / fade;
                d.frames[static_cast<size_t>(f) * s.channels + ch] = x;
            }
        }
        // Every sound peaks at -1 dBFS.
        double peak = 0.0;
        for (double x : d.frames)
            peak = std::max(peak, std::fabs(x));
        if (peak > 0.0)
            for (double& x : d.frames)
                x *= 0.891 / peak;
        kit.push_back(std::move(d));
    }
    return kit;
}
} // namespace democontent
