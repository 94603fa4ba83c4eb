// The lo-fi kit: warm, saturated sounds as an old 12-bit sampler of low rate plays them back.
// The sounds themselves are rounder and boxier than the analogue kit's, the fx is an electric
// piano chord, and everything then passes the sampler: held at 26 kHz without a filter in
// front (the highs fold back down as grit), rounded to 12 bits, darkened by the output filter
// and pushed gently into saturation.

#include "Kits.h"
#include "SynthParts.h"

namespace democontent
{
namespace
{
using namespace synth;

// Kicks lifted off old records have little of the lowest octave left and a lot of the knock
// above it, which is what this one keeps.
void kick(SoundChannel& out, double start, double end, double sweep, double length, double knock,
          double amount)
{
    Noise noise(out.seed);
    Phase phase;
    Resonator box(170.0, 0.03, out.rate);
    Biquad thump = Biquad::lowPass(300.0, 0.7, out.rate);
    Biquad beater = Biquad::bandPass(1800.0, 0.7, out.rate);
    Biquad noSub1 = Biquad::highPass(55.0, 0.7, out.rate), noSub2 = Biquad::highPass(55.0, 0.7, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double body =
            sine(phase.advance(end + (start - end) * decay(t, sweep), out.rate)) * decay(t, length);
        const double x = body + knock * box.process(f < 2 ? 1.0 : 0.0) +
                         0.7 * thump.process(noise.next()) * burst(t, 0.001, 0.05) +
                         0.6 * beater.process(noise.next()) * decay(t, 0.006);
        out.frames[f] = drive(noSub2.process(noSub1.process(x)), amount);
    }
}

// Toms from the same records: boxy, with the skin's slap and little below the note.
void tom(SoundChannel& out, double hz, double length)
{
    Noise noise(out.seed);
    Phase phase, second;
    Biquad slap = Biquad::bandPass(hz * 8.0, 0.8, out.rate);
    Biquad noSub = Biquad::highPass(hz * 0.8, 0.7, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double drop = 1.0 + 0.15 * decay(t, 0.04);
        const double body = (sine(phase.advance(hz * drop, out.rate)) +
                             0.5 * sine(second.advance(hz * 2.3 * drop, out.rate)) * decay(t, 0.05)) *
                            decay(t, length);
        out.frames[f] = noSub.process(drive(body + 0.8 * slap.process(noise.next()) * decay(t, 0.035), 1.8));
    }
}

// Noise through a band and a high-pass, with a little square-wave metal under it.
void dustyMetal(SoundChannel& out, double band, double length, double attack, double metalLevel)
{
    Noise noise(out.seed);
    Biquad bandPass = Biquad::bandPass(band, 0.7, out.rate), high = Biquad::highPass(4500.0, 0.7, out.rate);
    Phase a, b;
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double metal = square(a.advance(540.0 * (1.0 + 0.003 * out.channel), out.rate)) *
                             square(b.advance(829.0, out.rate));
        out.frames[f] =
            high.process(bandPass.process(noise.next()) + metalLevel * metal) * burst(t, attack, length);
    }
}

// An electric piano: each note a sine frequency-modulated by its own pitch, the modulation
// fading fast (the bark of the hammer), with a faint high tine.
void piano(SoundChannel& out, const double* hz, int notes, double length)
{
    std::vector<Phase> carriers(static_cast<size_t>(notes)), modulators(static_cast<size_t>(notes)),
        tines(static_cast<size_t>(notes));
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double index = 0.35 + 1.6 * decay(t, 0.12);
        double s = 0.0;
        for (size_t n = 0; n < carriers.size(); ++n)
        {
            const double m = index * sine(modulators[n].advance(hz[n], out.rate)) +
                             0.25 * decay(t, 0.03) * sine(tines[n].advance(hz[n] * 14.0, out.rate));
            s += std::sin(twoPi * carriers[n].advance(hz[n], out.rate) + m);
        }
        out.frames[f] = s / notes * decay(t, length);
    }
}

// The sampler the kit was recorded through.
void sampler(SoundChannel& out)
{
    constexpr double heldRate = 26040.0, levels = 2048.0; // 12 bits
    Biquad output1 = Biquad::lowPass(8500.0, 0.6, out.rate), output2 = Biquad::lowPass(8500.0, 0.6, out.rate);
    double phase = 1.0, held = 0.0;
    for (double& x : out.frames)
    {
        phase += heldRate / out.rate;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            held = std::round(x * levels) / levels;
        }
        x = drive(output2.process(output1.process(held)), 1.4);
    }
}

void render(int sound, SoundChannel& out)
{
    Noise noise(out.seed);
    switch (sound)
    {
    case 0: // a round, dusty kick
        kick(out, 78.0, 46.0, 0.04, 0.3, 0.3, 1.8);
        break;
    case 1: // a punchy boom-bap kick
        kick(out, 150.0, 58.0, 0.015, 0.15, 0.45, 2.5);
        break;
    case 2: // a fat, low snare with some room
    {
        Phase low, high;
        Biquad band = Biquad::bandPass(2000.0, 0.5, out.rate);
        Biquad roomTone = Biquad::bandPass(1200.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double body = 0.8 * triangle(low.advance(165.0, out.rate)) * decay(t, 0.06) +
                                0.4 * triangle(high.advance(290.0, out.rate)) * decay(t, 0.04);
            const double n = noise.next();
            out.frames[f] = drive(body + band.process(n) * decay(t, 0.16) +
                                      0.25 * roomTone.process(n) * burst(t, 0.01, 0.12),
                                  2.0);
        }
        break;
    }
    case 3: // finger snap
    {
        Biquad band = Biquad::bandPass(2400.0, 3.0, out.rate);
        Resonator skin(1900.0, 0.02, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double n = band.process(noise.next()) * burst(t, 0.0003, 0.014);
            out.frames[f] = 2.0 * n + 0.5 * skin.process(n) + 0.3 * skin.process(f < 2 ? 1.0 : 0.0);
        }
        break;
    }
    case 4: // rim: a woody knock
    {
        Resonator a(720.0, 0.02, out.rate), b(1550.0, 0.012, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double hit = f < 2 ? 1.0 : 0.0;
            out.frames[f] = a.process(hit) + 0.6 * b.process(hit);
        }
        break;
    }
    case 5:
        tom(out, 75.0, 0.2);
        break;
    case 7:
        tom(out, 105.0, 0.17);
        break;
    case 9:
        tom(out, 145.0, 0.14);
        break;
    case 6: // closed hat
        dustyMetal(out, 7000.0, 0.03, 0.0002, 0.15);
        break;
    case 8: // shaker
        dustyMetal(out, 6000.0, 0.05, 0.004, 0.0);
        break;
    case 10: // open hat
        dustyMetal(out, 7500.0, 0.25, 0.0002, 0.15);
        break;
    case 11: // bass: an electric piano's low A, its bark fading into a round tone
    {
        Phase carrier, modulator;
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double m = (0.6 + 2.2 * decay(t, 0.08)) * sine(modulator.advance(110.0, out.rate));
            out.frames[f] = drive(std::sin(twoPi * carrier.advance(55.0, out.rate) + m), 1.5) * decay(t, 0.5);
        }
        break;
    }
    case 12: // fx: an electric piano's A minor seventh
    {
        static constexpr double chord[4] = {220.0, 261.63, 329.63, 392.0};
        piano(out, chord, 4, 0.45);
        break;
    }
    case 13: // crash
        dustyMetal(out, 5000.0, 0.5, 0.0002, 0.3);
        break;
    case 14: // ride: a ping on a wash
    {
        dustyMetal(out, 8000.0, 0.6, 0.0002, 0.1);
        Phase bell;
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            out.frames[f] =
                0.6 * out.frames[f] + 0.25 * triangle(bell.advance(2650.0, out.rate)) * decay(t, 0.3);
        }
        break;
    }
    default: // sizzle: a short, dirty cymbal
        dustyMetal(out, 4000.0, 0.25, 0.0002, 0.6);
        for (double& x : out.frames)
            x = drive(2.0 * x, 2.0);
        break;
    }
    sampler(out);
}
} // namespace

const KitDesign lofiKit = {
    "Lo-Fi",
    {1.1, 0.7, 0.6, 0.3, 0.15, 0.85, 0.2, 0.75, 0.3, 0.65, 1.0, 1.5, 1.0, 1.7, 1.6, 1.0},
    render,
};
} // namespace democontent
