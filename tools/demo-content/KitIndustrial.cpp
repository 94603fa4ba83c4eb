// The industrial kit: metal, machines and distortion. Struck bars, pipes and sheets ring at the
// stretched overtones of a free bar or at clusters of random partials; the drums are driven
// into clipping or folded; the hats are steam, air and relays; the bass growls through a wave
// folder.

#include "Kits.h"
#include "SynthParts.h"

namespace democontent
{
namespace
{
using namespace synth;

// Overtones of a free bar (and near enough of a hung pipe) over its first mode.
constexpr double bar[5] = {1.0, 2.756, 5.404, 8.933, 13.345};

ModeBank struckBar(double f0, double seconds, double rate, double detune = 1.0)
{
    ModeBank bank;
    for (int i = 0; i < 5; ++i)
        bank.add(f0 * bar[i] * detune, seconds / (1.0 + 0.6 * i), 1.0 / (1.0 + 0.5 * i), rate, 0.7 * i);
    return bank;
}

// A sheet of metal: random partials in a band, in beating pairs.
ModeBank sheet(Noise& noise, int pairs, double lowHz, double highHz, double shortest, double longest,
               double rate)
{
    ModeBank bank;
    for (int i = 0; i < pairs; ++i)
    {
        const double x = noise.unit();
        const double hz = lowHz * std::pow(highHz / lowHz, x), length = longest + (shortest - longest) * x;
        bank.add(hz, length, 1.0, rate, twoPi * noise.unit());
        bank.add(hz * (1.007 + 0.01 * noise.unit()), length, 0.7, rate, twoPi * noise.unit());
    }
    return bank;
}

void kick(SoundChannel& out, double start, double end, double sweep, double length, double clang,
          double amount)
{
    Noise noise(out.seed);
    Phase phase;
    ModeBank metal = struckBar(310.0, 0.09, out.rate);
    Biquad impact = Biquad::lowPass(900.0, 0.7, out.rate);
    Biquad tame = Biquad::lowPass(6000.0, 0.7, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double body =
            sine(phase.advance(end + (start - end) * decay(t, sweep), out.rate)) * decay(t, length);
        const double x = body + clang * metal.next() + 0.4 * impact.process(noise.next()) * decay(t, 0.01);
        out.frames[f] = tame.process(drive(x, amount));
    }
}

// An oil drum: a low head whose modes beat against a slightly detuned twin, with the drum's
// metal ringing above, all driven hard.
void barrel(SoundChannel& out, double f0, double length)
{
    Noise noise(out.seed);
    Phase phase;
    ModeBank twin;
    twin.add(f0 * 1.031, length, 0.6, out.rate);
    twin.add(f0 * 1.594, length * 0.6, 0.4, out.rate);
    twin.add(f0 * 2.30, length * 0.4, 0.3, out.rate);
    ModeBank shell = sheet(noise, 10, f0 * 6.0, f0 * 30.0, 0.05, 0.2, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double head =
            sine(phase.advance(f0 * (1.0 + 0.2 * decay(t, 0.03)), out.rate)) * decay(t, length);
        out.frames[f] = drive(1.5 * (head + twin.next()) + 0.08 * shell.next(), 3.0);
    }
}

void render(int sound, SoundChannel& out)
{
    Noise noise(out.seed);
    switch (sound)
    {
    case 0: // a distorted kick with metal in it
        kick(out, 160.0, 42.0, 0.035, 0.32, 0.12, 5.0);
        break;
    case 1: // a hammer: a short thud and the clank of the bar it hits
        kick(out, 200.0, 70.0, 0.01, 0.08, 0.5, 3.0);
        break;
    case 2: // metal snare: a sheet struck with a burst of noise, clipped
    {
        ModeBank metal = sheet(noise, 14, 300.0, 4200.0, 0.06, 0.16, out.rate);
        Biquad high = Biquad::highPass(1200.0, 0.7, out.rate);
        Phase body;
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double x = 0.12 * metal.next() + high.process(noise.next()) * decay(t, 0.09) +
                             0.6 * sine(body.advance(180.0, out.rate)) * decay(t, 0.04);
            out.frames[f] = drive(1.6 * x, 3.0);
        }
        break;
    }
    case 3: // anvil: a heavy bar, a sharp impact, wide
    {
        ModeBank anvil = struckBar(980.0, 0.4, out.rate, 1.0 + 0.004 * out.channel);
        Biquad crack = Biquad::highPass(2500.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            out.frames[f] = 0.5 * anvil.next() + 0.8 * crack.process(noise.next()) * decay(t, 0.004);
        }
        break;
    }
    case 4: // a struck pipe
    {
        ModeBank pipe = struckBar(650.0, 0.12, out.rate);
        for (int f = 0; f < out.size(); ++f)
            out.frames[f] = pipe.next();
        break;
    }
    case 5:
        barrel(out, 68.0, 0.28);
        break;
    case 7:
        barrel(out, 98.0, 0.23);
        break;
    case 9:
        barrel(out, 138.0, 0.19);
        break;
    case 6: // valve: a short burst of steam from a small fitting that tings as it shuts
    {
        Biquad band = Biquad::bandPass(3800.0, 0.9, out.rate);
        Biquad whistle = Biquad::bandPass(5200.0, 8.0, out.rate);
        ModeBank ting = struckBar(2350.0, 0.03, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double n = noise.next();
            out.frames[f] =
                (band.process(n) + 3.0 * whistle.process(n)) * decay(t, 0.025) + 0.3 * ting.next();
        }
        break;
    }
    case 8: // relay: a switch that clicks twice
    {
        Resonator low(3100.0, 0.004, out.rate), high(6300.0, 0.003, out.rate);
        Biquad hiss = Biquad::highPass(6000.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double hit = f < 2 || f == static_cast<int>(0.012 * out.rate) ? 1.0 : 0.0;
            out.frames[f] = low.process(hit) + 0.7 * high.process(hit) +
                            0.2 * hiss.process(noise.next()) * decay(t, 0.006);
        }
        break;
    }
    case 10: // air release: hiss through a short comb, which rings like a pipe
    {
        const int delay = static_cast<int>(out.rate * (0.0012 + 0.00015 * out.channel));
        std::vector<double> comb(static_cast<size_t>(delay));
        Biquad high = Biquad::highPass(3000.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            double& slot = comb[static_cast<size_t>(f % delay)];
            const double y = high.process(noise.next()) * decay(t, 0.3) + 0.7 * slot;
            slot = y;
            out.frames[f] = y;
        }
        break;
    }
    case 11: // bass: a growl through a wave folder, its folds closing as it fades
    {
        Phase phase;
        Biquad tone = Biquad::lowPass(1800.0, 0.8, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double env = decay(t, 0.5);
            const double s = sine(phase.advance(55.0, out.rate)) * (0.9 + 2.2 * decay(t, 0.2));
            out.frames[f] = tone.process(fold(s)) * env;
        }
        break;
    }
    case 12: // clank: three quick hits on loose metal
    {
        ModeBank a = sheet(noise, 8, 700.0, 5000.0, 0.04, 0.1, out.rate);
        ModeBank b = sheet(noise, 8, 900.0, 6000.0, 0.04, 0.1, out.rate);
        ModeBank c = sheet(noise, 8, 500.0, 4000.0, 0.04, 0.12, out.rate);
        const int second = static_cast<int>(0.045 * out.rate), third = static_cast<int>(0.11 * out.rate);
        for (int f = 0; f < out.size(); ++f)
            out.frames[f] =
                a.next() + (f >= second ? 0.7 * b.next() : 0.0) + (f >= third ? 0.5 * c.next() : 0.0);
        break;
    }
    case 13: // sheet-metal crash: a big sheet, its roar driven
    {
        ModeBank metal = sheet(noise, 40, 150.0, 7000.0, 0.3, 1.1, out.rate);
        Biquad band = Biquad::bandPass(2500.0, 0.5, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double x = 0.09 * metal.next() + 0.6 * band.process(noise.next()) * decay(t, 0.35);
            out.frames[f] = drive(2.0 * x, 2.5);
        }
        break;
    }
    case 14: // anvil ride: a bright bar ringing long over hiss
    {
        ModeBank ping = struckBar(1900.0, 0.9, out.rate, 1.0 + 0.002 * out.channel);
        Biquad high = Biquad::highPass(7000.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            out.frames[f] = 0.5 * ping.next() + 0.3 * high.process(noise.next()) * decay(t, 0.3);
        }
        break;
    }
    default: // scrap: crushed noise with metal, dark and short
    {
        ModeBank metal = sheet(noise, 16, 400.0, 3000.0, 0.15, 0.4, out.rate);
        Biquad band = Biquad::bandPass(1600.0, 1.2, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double x = 0.15 * metal.next() + band.process(noise.next()) * decay(t, 0.25);
            out.frames[f] = std::round(drive(3.0 * x, 3.0) * 24.0) / 24.0;
        }
        break;
    }
    }
}
} // namespace

const KitDesign industrialKit = {
    "Industrial",
    {1.2, 0.6, 0.55, 0.8, 0.45, 1.1, 0.15, 0.95, 0.1, 0.8, 1.0, 1.5, 0.6, 1.9, 1.8, 1.1},
    render,
};
} // namespace democontent
