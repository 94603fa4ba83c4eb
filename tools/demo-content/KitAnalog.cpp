// The analogue kit: the circuits of the classic drum machines, modelled simply. Kicks and toms
// are sines that fall in pitch, snares add filtered noise to two tuned tones, the clap is
// noise in quick bursts, and hats, cymbals and the cowbell come from a handful of square waves
// at unrelated pitches through band filters.

#include "Kits.h"
#include "SynthParts.h"

namespace democontent
{
namespace
{
using namespace synth;

// The six square oscillators of the machine's metal section.
class Metal
{
public:
    double next(double rate, double scale = 1.0)
    {
        static constexpr double hz[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
        double s = 0.0;
        for (int i = 0; i < 6; ++i)
            s += square(phases[i].advance(hz[i] * scale, rate));
        return s / 6.0;
    }

private:
    Phase phases[6];
};

void kick(SoundChannel& out, double start, double end, double sweep, double length, double click,
          double amount)
{
    Noise noise(out.seed);
    Phase phase;
    OnePole clickTone(3000.0, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double hz = end + (start - end) * decay(t, sweep);
        const double body = sine(phase.advance(hz, out.rate)) * decay(t, length);
        const double tick = t < 0.003 ? clickTone.low(noise.next()) * (1.0 - t / 0.003) : 0.0;
        out.frames[f] = drive(body, amount) + click * tick;
    }
}

void tom(SoundChannel& out, double hz, double length)
{
    Noise noise(out.seed);
    Phase phase;
    Biquad colour = Biquad::bandPass(hz * 4.0, 1.0, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double body = sine(phase.advance(hz * (1.0 + 0.35 * decay(t, 0.05)), out.rate));
        out.frames[f] =
            drive(body * decay(t, length), 1.3) + 0.12 * colour.process(noise.next()) * decay(t, 0.04);
    }
}

// Hats and cymbals: the metal through the machine's two bands, then a high-pass.
void metalVoice(SoundChannel& out, double length, double highPass, double low, double scale)
{
    Metal metal;
    Biquad bandLow = Biquad::bandPass(3440.0, 2.0, out.rate);
    Biquad bandHigh = Biquad::bandPass(7100.0, 2.0, out.rate);
    Biquad high = Biquad::highPass(highPass, 0.7, out.rate);
    Noise noise(out.seed);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double m = metal.next(out.rate, scale) + 0.08 * noise.next();
        const double shaped = low * bandLow.process(m) + bandHigh.process(m);
        out.frames[f] = high.process(shaped) * decay(t, length);
    }
}

void render(int sound, SoundChannel& out)
{
    Noise noise(out.seed);
    switch (sound)
    {
    case 0: // the long, booming kick with its soft click
        kick(out, 120.0, 47.0, 0.03, 0.42, 0.4, 1.4);
        break;
    case 1: // the short, punchy kick of the later machine
        kick(out, 280.0, 54.0, 0.012, 0.13, 0.8, 2.2);
        break;
    case 2: // snare: two tones a little apart and bright noise
    {
        Phase low, high;
        Biquad snappy = Biquad::highPass(1800.0, 0.7, out.rate);
        OnePole soft(7000.0, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double drop = 1.0 + 0.2 * decay(t, 0.01);
            const double tone = triangle(low.advance(180.0 * drop, out.rate)) * decay(t, 0.05) +
                                0.6 * triangle(high.advance(332.0 * drop, out.rate)) * decay(t, 0.035);
            out.frames[f] = tone + 0.6 * soft.low(snappy.process(noise.next())) * decay(t, 0.09);
        }
        break;
    }
    case 3: // clap: four quick bursts of band-passed noise, then the tail
    {
        Biquad band = Biquad::bandPass(1150.0, 1.4, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            double env = 0.8 * burst(t - 0.03, 0.0005, 0.11);
            for (int b = 0; b < 3; ++b)
                env = std::max(env, burst(t - 0.0095 * b - 0.0002 * out.channel * b, 0.0003, 0.005));
            out.frames[f] = 3.0 * band.process(noise.next()) * env;
        }
        break;
    }
    case 4: // rim shot: two ringing tones struck once, and a tick
    {
        Resonator a(480.0, 0.012, out.rate), b(1680.0, 0.008, out.rate);
        Biquad tick = Biquad::highPass(4000.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double hit = f < 2 ? 1.0 : 0.0;
            out.frames[f] = drive(a.process(hit) + 1.4 * b.process(hit), 1.6) +
                            0.3 * tick.process(noise.next()) * decay(t, 0.003);
        }
        break;
    }
    case 5:
        tom(out, 86.0, 0.2);
        break;
    case 7:
        tom(out, 128.0, 0.16);
        break;
    case 9:
        tom(out, 180.0, 0.13);
        break;
    case 6: // closed hat
        metalVoice(out, 0.025, 7000.0, 0.3, 1.0);
        break;
    case 8: // pedal hat: longer and a little darker
        metalVoice(out, 0.05, 5500.0, 0.5, 1.0);
        break;
    case 10: // open hat
        metalVoice(out, 0.22, 6500.0, 0.3, 1.0 + 0.002 * out.channel);
        break;
    case 11: // sub bass: a sine with a knock at its start and a soft drive
    {
        Phase phase;
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double s = sine(phase.advance(55.0 * (1.0 + 0.25 * decay(t, 0.015)), out.rate));
            out.frames[f] = drive(1.6 * s, 1.8) * decay(t, 0.4);
        }
        break;
    }
    case 12: // cowbell: two squares through a band pass, a quick drop then a longer ring
    {
        Phase a, b;
        Biquad band = Biquad::bandPass(800.0, 1.6, out.rate);
        Biquad high = Biquad::highPass(400.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double s = square(a.advance(540.0, out.rate)) + square(b.advance(800.0, out.rate));
            const double env = 0.65 * decay(t, 0.012) + 0.35 * decay(t, 0.11);
            out.frames[f] = high.process(band.process(s)) * env;
        }
        break;
    }
    case 13: // crash: the metal low and wide, with noise
    {
        Metal metal;
        Biquad band = Biquad::bandPass(6200.0, 0.8, out.rate);
        Biquad high = Biquad::highPass(3800.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double m = 0.6 * metal.next(out.rate, 1.0 + 0.004 * out.channel) + 0.5 * noise.next();
            out.frames[f] = high.process(band.process(m)) * (0.7 * decay(t, 0.45) + 0.3 * decay(t, 0.05));
        }
        break;
    }
    case 14: // ride: a high, even wash with a bell on top
    {
        Metal metal;
        Phase bell1, bell2;
        Biquad high = Biquad::highPass(7500.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double wash = high.process(metal.next(out.rate, 1.9) + 0.15 * noise.next()) * decay(t, 0.5);
            const double bell = (0.6 * square(bell1.advance(1020.0, out.rate)) +
                                 0.4 * square(bell2.advance(1480.0, out.rate))) *
                                decay(t, 0.22);
            out.frames[f] = wash + 0.06 * bell;
        }
        break;
    }
    default: // cymbal 3: the machine's short, dirty cymbal
    {
        Metal metal;
        Biquad band = Biquad::bandPass(4800.0, 1.1, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double m = metal.next(out.rate, 0.82 + 0.003 * out.channel) + 0.4 * noise.next();
            out.frames[f] = drive(2.5 * band.process(m), 2.0) * decay(t, 0.2);
        }
        break;
    }
    }
}
} // namespace

const KitDesign analogKit = {
    "Analog",
    {1.3, 0.6, 0.4, 0.55, 0.15, 1.0, 0.2, 0.85, 0.3, 0.7, 1.1, 1.5, 0.55, 1.8, 1.7, 1.1},
    render,
};
} // namespace democontent
