#include "Impulses.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace democontent
{
namespace
{
constexpr int rate = 48000;

// xorshift noise in [-1, 1): the same stream on every platform.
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

// One-pole low-pass coefficient for f Hz.
double onePole(double f)
{
    return 1.0 - std::exp(-2.0 * std::numbers::pi * f / rate);
}

// Amplitude of an exponential decay that falls by 60 dB in `rt60` seconds.
double decay(double t, double rt60)
{
    return std::exp(-6.907755 * t / rt60);
}

DrumSound stereo(const char* name, const char* stem, double seconds)
{
    DrumSound d;
    d.name = name;
    d.fileStem = stem;
    d.key = 0;
    d.sampleRate = rate;
    d.channels = 2;
    d.bits = 24;
    d.lossless = false;
    d.frames.assign(static_cast<size_t>(seconds * rate) * 2, 0.0);
    return d;
}

// The last 5 ms fade to zero, and the loudest frame stands at -1 dBFS like the kit's.
void finish(DrumSound& d)
{
    const int frames = d.frameCount();
    const int fade = rate / 200;
    for (int f = frames - fade; f < frames; ++f)
        for (int ch = 0; ch < d.channels; ++ch)
            d.frames[static_cast<size_t>(f) * d.channels + ch] *= static_cast<double>(frames - 1 - f) / fade;
    double peak = 0.0;
    for (double x : d.frames)
        peak = std::max(peak, std::fabs(x));
    if (peak > 0.0)
        for (double& x : d.frames)
            x *= 0.891 / peak;
}

DrumSound room()
{
    DrumSound d = stereo("Room", "Room Impulse", 1.2);
    const int frames = d.frameCount();
    for (int ch = 0; ch < 2; ++ch)
    {
        Noise noise(0x51ED2701u + 977u * ch);
        // The direct sound, then early reflections off near walls, different on each side.
        d.frames[static_cast<size_t>(ch)] = 1.0;
        for (int k = 0; k < 8; ++k)
        {
            const double ms = 7.0 + 8.5 * k + 3.1 * ch + 1.7 * std::sin(2.3 * k + ch);
            const double gain = (k % 2 == 0 ? 0.55 : -0.45) * decay(ms / 1000.0, 0.5);
            d.frames[static_cast<size_t>(ms * rate / 1000.0) * 2 + ch] += gain;
        }
        // The diffuse tail builds up over 20 ms and darkens as it decays (the air takes the highs).
        double state = 0.0;
        for (int f = 0; f < frames; ++f)
        {
            const double t = static_cast<double>(f) / rate;
            const double build = std::min(1.0, std::max(0.0, (t - 0.004) / 0.02));
            state += (noise.next() - state) * onePole(12000.0 - 9000.0 * std::min(t / 0.8, 1.0));
            d.frames[static_cast<size_t>(f) * 2 + ch] += 0.3 * build * decay(t, 0.8) * state;
        }
    }
    finish(d);
    return d;
}

DrumSound plate()
{
    DrumSound d = stereo("Plate", "Plate Impulse", 2.0);
    const int frames = d.frameCount();
    for (int ch = 0; ch < 2; ++ch)
    {
        Noise noise(0x2B7E1516u + 7919u * ch);
        // Dense from the start and bright: noise between a 300 Hz high-pass and a 10 kHz low-pass.
        double low = 0.0, high = 0.0;
        const double lowCoef = onePole(300.0), highCoef = onePole(10000.0);
        for (int f = 0; f < frames; ++f)
        {
            const double t = static_cast<double>(f) / rate;
            const double x = noise.next();
            low += (x - low) * lowCoef;
            high += ((x - low) - high) * highCoef;
            const double attack = std::min(1.0, 0.25 + t / 0.002);
            d.frames[static_cast<size_t>(f) * 2 + ch] = attack * decay(t, 1.8) * high;
        }
    }
    finish(d);
    return d;
}
} // namespace

std::vector<DrumSound> synthesiseImpulses()
{
    return {room(), plate()};
}
} // namespace democontent
