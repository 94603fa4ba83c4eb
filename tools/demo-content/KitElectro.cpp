// The electro kit: hard-edged electronic sounds. Kicks are fast pitch dives with a click and a
// drive, some bent by frequency modulation; toms dive far like the early electronic pads; hats
// and cymbals are ring-modulated and frequency-modulated metal; the bass is a sawtooth through a
// resonant filter that closes as the note dies, and the fx a laser zap.

#include "Kits.h"
#include "SynthParts.h"

namespace democontent
{
namespace
{
using namespace synth;

// A state-variable low-pass whose cutoff and resonance may move every sample (the trapezoidal
// form, which stays stable however fast they move).
class SweepFilter
{
public:
    double process(double x, double hz, double resonance, double rate)
    {
        const double g = std::tan(std::numbers::pi * std::min(hz, 0.45 * rate) / rate);
        const double k = 2.0 * (1.0 - resonance);
        const double high = (x - (k + g) * s1 - s2) / (1.0 + k * g + g * g);
        const double band = g * high + s1;
        s1 = g * high + band;
        const double low = g * band + s2;
        s2 = g * band + low;
        return low;
    }

private:
    double s1 = 0.0, s2 = 0.0;
};

// Metal from two pairs of squares multiplied together: the pairs' sum and difference tones.
double ringMetal(Phase* p, double base, double rate)
{
    const double a = square(p[0].advance(base, rate)) * square(p[1].advance(base * 1.4471, rate));
    const double b = square(p[2].advance(base * 1.6170, rate)) * square(p[3].advance(base * 2.5028, rate));
    return 0.5 * (a + b);
}

void kick(SoundChannel& out, double start, double end, double fast, double slow, double length, double fm,
          double amount)
{
    Phase phase, click;
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double hz = end + (start - end) * (0.7 * decay(t, fast) + 0.3 * decay(t, slow));
        const double p = phase.advance(hz, out.rate);
        const double index = fm * decay(t, 0.012);
        const double body = std::sin(twoPi * p + index * sine(2.0 * p));
        const double blip = t < 0.0012 ? square(click.advance(1600.0, out.rate)) * (1.0 - t / 0.0012) : 0.0;
        out.frames[f] = drive(body * decay(t, length), amount) + 0.35 * blip;
    }
}

void tom(SoundChannel& out, double hz, double length)
{
    Noise noise(out.seed);
    Phase phase;
    Biquad band = Biquad::bandPass(hz * 6.0, 1.2, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double body = triangle(phase.advance(hz * (1.0 + 1.4 * decay(t, 0.06)), out.rate));
        out.frames[f] = body * decay(t, length) + 0.25 * band.process(noise.next()) * decay(t, 0.03);
    }
}

void hat(SoundChannel& out, double base, double length, double highPass, double noiseLevel)
{
    Noise noise(out.seed);
    Phase p[4];
    Biquad high1 = Biquad::highPass(highPass, 0.8, out.rate),
           high2 = Biquad::highPass(highPass, 0.8, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double x =
            ringMetal(p, base * (1.0 + 0.003 * out.channel), out.rate) + noiseLevel * noise.next();
        out.frames[f] = high2.process(high1.process(x)) * decay(t, length);
    }
}

void render(int sound, SoundChannel& out)
{
    Noise noise(out.seed);
    switch (sound)
    {
    case 0: // a hard kick: a fast dive from high up, a click and a drive
        kick(out, 420.0, 50.0, 0.008, 0.06, 0.3, 0.0, 3.0);
        break;
    case 1: // a zap kick: its first cycles bent by frequency modulation
        kick(out, 300.0, 58.0, 0.015, 0.04, 0.12, 3.5, 2.0);
        break;
    case 2: // snare: a diving tone and noise through a band that sweeps down
    {
        Phase tone;
        SweepFilter sweep;
        Biquad high = Biquad::highPass(700.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double body =
                sine(tone.advance(240.0 * (1.0 + 0.8 * decay(t, 0.02)), out.rate)) * decay(t, 0.06);
            const double n = sweep.process(noise.next(), 3000.0 + 9000.0 * decay(t, 0.05), 0.3, out.rate);
            out.frames[f] = 0.9 * body + 1.2 * high.process(n) * decay(t, 0.12);
        }
        break;
    }
    case 3: // clap: sharp high bursts and a tail cut short by a gate
    {
        Biquad band = Biquad::bandPass(1600.0, 1.0, out.rate), high = Biquad::highPass(900.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            double env = 0.7 * burst(t - 0.024, 0.0005, 0.4);
            env *= t < 0.18 ? 1.0 : decay(t - 0.18, 0.012); // the gate
            for (int b = 0; b < 3; ++b)
                env = std::max(env, burst(t - 0.008 * b - 0.0003 * out.channel * b, 0.0002, 0.004));
            out.frames[f] = 2.5 * high.process(band.process(noise.next())) * env;
        }
        break;
    }
    case 4: // blip: a frequency-modulated click
    {
        Phase carrier, modulator;
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double m = sine(modulator.advance(2470.0, out.rate)) * 2.5 * decay(t, 0.01);
            out.frames[f] = std::sin(twoPi * carrier.advance(1230.0, out.rate) + m) * decay(t, 0.018);
        }
        break;
    }
    case 5:
        tom(out, 92.0, 0.22);
        break;
    case 7:
        tom(out, 138.0, 0.18);
        break;
    case 9:
        tom(out, 205.0, 0.14);
        break;
    case 6: // closed hat: crisp ring-modulated metal
        hat(out, 430.0, 0.018, 8000.0, 0.3);
        break;
    case 8: // tick: a very short, resonant click
    {
        Biquad band = Biquad::bandPass(10500.0, 4.0, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            out.frames[f] = 3.0 * band.process(noise.next()) * decay(t, 0.008);
        }
        break;
    }
    case 10: // open hat, closing by a gate
    {
        hat(out, 430.0, 0.3, 7000.0, 0.35);
        for (int f = 0; f < out.size(); ++f)
            if (const double t = out.time(f); t > 0.26)
                out.frames[f] *= decay(t - 0.26, 0.015);
        break;
    }
    case 11: // bass: a sawtooth through a resonant low-pass that closes
    {
        Phase a, b;
        SweepFilter filter;
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double x = 0.5 * (saw(a.advance(55.0, out.rate)) + saw(b.advance(55.0 * 1.006, out.rate)));
            const double y = filter.process(x, 150.0 + 2800.0 * decay(t, 0.12), 0.82, out.rate);
            out.frames[f] = drive(1.5 * y, 1.5) * decay(t, 0.45);
        }
        break;
    }
    case 12: // laser: a frequency-modulated dive
    {
        Phase carrier, modulator;
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double hz = 90.0 + 3200.0 * decay(t, 0.05);
            const double m = 1.8 * sine(modulator.advance(hz * 0.5, out.rate));
            out.frames[f] = std::sin(twoPi * carrier.advance(hz, out.rate) + m) * decay(t, 0.11);
        }
        break;
    }
    case 13: // crash: a burst of white noise through a low-pass that sweeps down as it fades
    {
        Phase p[4];
        SweepFilter sweep;
        Biquad high = Biquad::highPass(1500.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double x = noise.next() + 0.3 * ringMetal(p, 1220.0 + 2.0 * out.channel, out.rate);
            const double y = sweep.process(x, 2500.0 + 14000.0 * decay(t, 0.35), 0.5, out.rate);
            out.frames[f] = high.process(y) * (0.8 * decay(t, 0.55) + 0.2 * decay(t, 0.03));
        }
        break;
    }
    case 14: // ride: a frequency-modulated bell over a thin wash
    {
        Phase carrier, modulator;
        Biquad high = Biquad::highPass(9000.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double m = (1.2 + 2.0 * decay(t, 0.05)) * sine(modulator.advance(3200.0 * 1.41, out.rate));
            const double bell = std::sin(twoPi * carrier.advance(3200.0 + 3.0 * out.channel, out.rate) + m);
            out.frames[f] = 0.5 * bell * decay(t, 0.45) + 0.4 * high.process(noise.next()) * decay(t, 0.35);
        }
        break;
    }
    default: // splash: noise through a short comb, which rings like thin metal
    {
        const int delay = static_cast<int>(out.rate * (0.0011 + 0.0001 * out.channel));
        std::vector<double> comb(static_cast<size_t>(delay));
        Biquad high = Biquad::highPass(2500.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            double& slot = comb[static_cast<size_t>(f % delay)];
            const double y = noise.next() * decay(t, 0.25) + 0.8 * slot;
            slot = y;
            out.frames[f] = high.process(y);
        }
        break;
    }
    }
}
} // namespace

const KitDesign electroKit = {
    "Electro",
    {1.0, 0.45, 0.45, 0.45, 0.12, 0.85, 0.12, 0.7, 0.1, 0.6, 0.4, 1.3, 0.45, 1.8, 1.4, 1.0},
    render,
};
} // namespace democontent
