// The acoustic kit: struck skins, wood and metal by their modes. A drum head rings at the
// unevenly spaced frequencies of a circular membrane, each dying at its own rate; the snare adds
// its wires, a rattle of band-limited noise; hats and cymbals are clouds of many inharmonic
// partials over noise; the bass is a plucked string. Every sound then gets the early reflections
// of a small room, different on each side, which is most of what makes a close-miked kit sound
// like it stands somewhere.

#include "Kits.h"
#include "SynthParts.h"

#include <array>

namespace democontent
{
namespace
{
using namespace synth;

// Frequencies of a circular membrane's modes over its fundamental.
constexpr std::array<double, 8> membrane = {1.0, 1.594, 2.136, 2.296, 2.653, 2.918, 3.156, 3.501};

// The modes of a head at f0: amplitudes fall by `rolloff` per mode, decays shorten by `damping`.
ModeBank head(double f0, double seconds, double rolloff, double damping, double rate, int count = 8)
{
    ModeBank bank;
    double amplitude = 1.0, length = seconds;
    for (int i = 1; i < count; ++i) // the fundamental is played apart, so that its pitch can fall
    {
        amplitude *= rolloff;
        length *= damping;
        bank.add(f0 * membrane[static_cast<size_t>(i)], length, amplitude, rate, 0.3 * i);
    }
    return bank;
}

// A cloud of `count` partials between lowHz and highHz, placed at random on a log scale, with
// decays between shortest and longest; lower partials ring longer, as on a real cymbal.
ModeBank partials(Noise& noise, int count, double lowHz, double highHz, double shortest, double longest,
                  double rate)
{
    ModeBank bank;
    for (int i = 0; i < count; ++i)
    {
        const double x = noise.unit();
        const double hz = lowHz * std::pow(highHz / lowHz, x);
        const double length = longest + (shortest - longest) * x * (0.6 + 0.4 * noise.unit());
        bank.add(hz, length, 0.4 + 0.6 * noise.unit(), rate, twoPi * noise.unit());
    }
    return bank;
}

// The stick's contact: a millisecond or two of bright noise.
double stick(Noise& noise, Biquad& colour, double t, double seconds)
{
    return colour.process(noise.next()) * burst(t, 0.0002, seconds);
}

void kick(SoundChannel& out, double f0, double drop, double length, double beater, double thump)
{
    Noise noise(out.seed);
    Phase phase;
    ModeBank overtones = head(f0, length * 0.4, 0.45, 0.7, out.rate, 4);
    Biquad beaterTone = Biquad::bandPass(3200.0, 0.8, out.rate);
    Biquad air = Biquad::lowPass(140.0, 0.7, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double body =
            sine(phase.advance(f0 * (1.0 + drop * decay(t, 0.022)), out.rate)) * decay(t, length);
        const double x = body + 0.6 * overtones.next() * decay(t, 0.05) +
                         beater * stick(noise, beaterTone, t, 0.003) +
                         thump * air.process(noise.next()) * burst(t, 0.001, 0.03);
        out.frames[f] = drive(x, 1.3);
    }
}

void snare(SoundChannel& out, double f0, double ring, double crack, double wires, double wireLength)
{
    Noise noise(out.seed);
    Phase phase;
    ModeBank heads = head(f0, 0.09, 0.75, 0.82, out.rate);
    Resonator rimLow(910.0, 0.1, out.rate), rimHigh(1730.0, 0.06, out.rate);
    Biquad crackTone = Biquad::highPass(2200.0, 0.7, out.rate);
    Biquad wireBand = Biquad::bandPass(4300.0, 0.55, out.rate);
    Biquad wireHigh = Biquad::highPass(1400.0, 0.7, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double hit = f < 2 ? 1.0 : 0.0;
        const double body =
            sine(phase.advance(f0 * (1.0 + 0.06 * decay(t, 0.01)), out.rate)) * decay(t, 0.11) +
            0.7 * heads.next();
        // The wires answer the head: they buzz hardest while it swings widest.
        const double rattle = wireHigh.process(wireBand.process(noise.next())) *
                              burst(t, 0.0015, wireLength) * (0.7 + 0.3 * std::fabs(body));
        const double rim = ring * (rimLow.process(hit) + 0.6 * rimHigh.process(hit));
        out.frames[f] = 0.8 * body + wires * rattle + rim + crack * stick(noise, crackTone, t, 0.0015);
    }
}

void tom(SoundChannel& out, double f0, double length)
{
    Noise noise(out.seed);
    Phase phase;
    ModeBank overtones = head(f0, length * 0.55, 0.5, 0.75, out.rate, 5);
    Biquad stickTone = Biquad::highPass(1800.0, 0.7, out.rate);
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        const double body =
            sine(phase.advance(f0 * (1.0 + 0.09 * decay(t, 0.06)), out.rate)) * decay(t, length);
        out.frames[f] = drive(body + 0.9 * overtones.next() + 0.5 * stick(noise, stickTone, t, 0.002), 1.2);
    }
}

// A hat or cymbal: partials, noise through a high-pass, and the stick.
void metal(SoundChannel& out, int count, double lowHz, double highHz, double shortest, double longest,
           double noiseLevel, double noiseLength, double highPass)
{
    Noise noise(out.seed);
    ModeBank cloud = partials(noise, count, lowHz, highHz, shortest, longest, out.rate);
    Biquad high = Biquad::highPass(highPass, 0.7, out.rate);
    Biquad stickTone = Biquad::bandPass(5200.0, 1.0, out.rate);
    const double scale = 1.0 / std::sqrt(static_cast<double>(count));
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        out.frames[f] = scale * cloud.next() +
                        noiseLevel * high.process(noise.next()) * decay(t, noiseLength) +
                        0.4 * stick(noise, stickTone, t, 0.001);
    }
}

// A plucked string: a burst of soft noise circulating in a delay of one period, losing its
// highs on every pass; a palm on the strings shortens it.
void pluckedBass(SoundChannel& out, double hz)
{
    Noise noise(out.seed);
    const int period = static_cast<int>(std::lround(out.rate / hz));
    std::vector<double> loop(static_cast<size_t>(period));
    OnePole pick(700.0, out.rate);
    for (double& x : loop)
        x = pick.low(noise.next());
    Biquad tone = Biquad::lowPass(1400.0, 0.6, out.rate);
    Phase thumpPhase;
    double previous = 0.0;
    for (int f = 0; f < out.size(); ++f)
    {
        const double t = out.time(f);
        double& slot = loop[static_cast<size_t>(f % period)];
        const double y = slot;
        slot = 0.996 * 0.5 * (y + previous);
        previous = y;
        const double thump = sine(thumpPhase.advance(hz, out.rate)) * decay(t, 0.08);
        out.frames[f] = tone.process(2.0 * y + 0.5 * thump) * decay(t, 0.55);
    }
}

// Early reflections of a small room: six delayed, darkened copies, placed differently on each
// side.
void room(SoundChannel& out)
{
    static constexpr double ms[2][6] = {{5.3, 8.9, 13.1, 19.7, 27.4, 36.2},
                                        {6.1, 10.2, 14.8, 21.5, 29.9, 38.8}};
    static constexpr double gain[6] = {0.3, 0.24, 0.19, 0.14, 0.1, 0.07};
    std::vector<double> dark(out.frames.size());
    OnePole walls(4500.0, out.rate);
    for (size_t i = 0; i < dark.size(); ++i)
        dark[i] = walls.low(out.frames[i]);
    const int side = out.channel & 1;
    for (int k = 0; k < 6; ++k)
    {
        const size_t delay = static_cast<size_t>(ms[side][k] * 0.001 * out.rate);
        for (size_t i = delay; i < out.frames.size(); ++i)
            out.frames[i] += gain[k] * dark[i - delay];
    }
}

void render(int sound, SoundChannel& out)
{
    switch (sound)
    {
    case 0: // an open kick drum: deep, with the beater and the air it pushes
        kick(out, 54.0, 0.2, 0.24, 0.5, 0.9);
        break;
    case 1: // a muffled, tight kick
        kick(out, 63.0, 0.35, 0.09, 0.9, 0.5);
        break;
    case 2: // snare, centre hit
        snare(out, 188.0, 0.0, 0.35, 0.75, 0.15);
        break;
    case 3: // snare, rim shot: louder crack and the ring of the rim
        snare(out, 206.0, 0.3, 0.9, 0.85, 0.19);
        break;
    case 4: // side stick: the stick laid on the head clicks on the rim
    {
        Noise noise(out.seed);
        Resonator wood1(1850.0, 0.012, out.rate), wood2(3120.0, 0.008, out.rate),
            shell(520.0, 0.02, out.rate);
        Resonator headTone(190.0, 0.03, out.rate);
        Biquad wires = Biquad::bandPass(4200.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double hit = f < 2 ? 1.0 : 0.0;
            out.frames[f] = wood1.process(hit) + 0.6 * wood2.process(hit) + 0.25 * shell.process(hit) +
                            0.2 * headTone.process(hit) +
                            0.12 * wires.process(noise.next()) * burst(t, 0.002, 0.04);
        }
        break;
    }
    case 5:
        tom(out, 82.0, 0.33);
        break;
    case 7:
        tom(out, 118.0, 0.27);
        break;
    case 9:
        tom(out, 166.0, 0.22);
        break;
    case 6: // closed hat
        metal(out, 70, 3000.0, 15000.0, 0.02, 0.05, 0.9, 0.02, 6000.0);
        break;
    case 8: // pedal hat: the two cymbals clap shut under the foot
        metal(out, 30, 1500.0, 9000.0, 0.012, 0.035, 0.5, 0.015, 2500.0);
        break;
    case 10: // open hat
        metal(out, 90, 2500.0, 16000.0, 0.18, 0.55, 0.5, 0.3, 6000.0);
        break;
    case 11: // bass: a plucked low A
        pluckedBass(out, 55.0);
        break;
    case 12: // tambourine: jingles striking each other four times as the frame shakes
    {
        Noise noise(out.seed);
        Resonator j1(7200.0, 0.05, out.rate), j2(9600.0, 0.04, out.rate), j3(11800.0, 0.035, out.rate);
        Resonator frame(420.0, 0.02, out.rate);
        Biquad high = Biquad::highPass(4000.0, 0.7, out.rate);
        static constexpr double at[4] = {0.0, 0.007, 0.015, 0.026}, level[4] = {1.0, 0.6, 0.4, 0.25};
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            double env = 0.0;
            for (int k = 0; k < 4; ++k)
                env += level[k] * burst(t - at[k], 0.0003, 0.03);
            const double n = high.process(noise.next()) * env;
            out.frames[f] = 0.5 * n + 3.0 * (j1.process(n) + j2.process(n) + j3.process(n)) +
                            0.6 * frame.process(f < 2 ? 1.0 : 0.0);
        }
        break;
    }
    case 13: // crash
        metal(out, 100, 500.0, 15000.0, 0.35, 1.2, 0.7, 0.55, 4000.0);
        break;
    case 14: // ride: the stick's ping on a long, quiet wash
    {
        Noise noise(out.seed);
        ModeBank bell;
        static constexpr double hz[4] = {2350.0, 3480.0, 4910.0, 6230.0};
        for (int k = 0; k < 4; ++k)
            bell.add(hz[k] * (1.0 + 0.0015 * out.channel), 0.75 - 0.1 * k, 0.5, out.rate, k);
        ModeBank wash = partials(noise, 60, 2000.0, 14000.0, 0.5, 1.3, out.rate);
        Biquad tick = Biquad::highPass(5000.0, 0.7, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            out.frames[f] = bell.next() + 0.35 * wash.next() / std::sqrt(60.0) +
                            0.5 * tick.process(noise.next()) * burst(t, 0.0002, 0.002);
        }
        break;
    }
    default: // china: beating pairs of partials through a hard edge
    {
        Noise noise(out.seed);
        ModeBank cloud;
        for (int i = 0; i < 35; ++i)
        {
            const double hz = 1000.0 * std::pow(12.0, noise.unit()), length = 0.3 + 0.4 * noise.unit();
            cloud.add(hz, length, 1.0, out.rate, twoPi * noise.unit());
            cloud.add(hz * 1.013, length, 0.8, out.rate, twoPi * noise.unit());
        }
        Biquad band = Biquad::bandPass(3000.0, 0.8, out.rate);
        for (int f = 0; f < out.size(); ++f)
        {
            const double t = out.time(f);
            const double x =
                cloud.next() / std::sqrt(70.0) + 0.5 * band.process(noise.next()) * decay(t, 0.4);
            out.frames[f] = drive(2.0 * x, 2.0);
        }
        break;
    }
    }
    room(out);
}
} // namespace

const KitDesign acousticKit = {
    "Acoustic",
    {1.0, 0.5, 0.65, 0.7, 0.25, 1.3, 0.25, 1.1, 0.3, 0.95, 1.3, 1.5, 0.45, 2.2, 1.9, 1.5},
    render,
};
} // namespace democontent
