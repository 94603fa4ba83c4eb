#include "effects/GuitarAmp.h"

#include "effects/TriodeTables.h"

#include <algorithm>
#include <cmath>

namespace
{
// The push-pull pair: each half's bias follows its own drive, limited to 1 and floored (a drive
// at or below the floor takes the floor), which shifts the crossover point as the signal grows.
// This is the end of the chain from one output sample to the next, so the bias one-poles are
// written as keep b + rate t and each tanh's argument is gathered around the drive e, which
// then reaches it through one multiply and one add.
inline double pushPull(const TriodeTables::Tanh& tanhOf, double e, double& b0, double& b1, double floor,
                       double rate) noexcept
{
    const double keep = 1.0 - rate;
    const double t0 = std::max(std::min(-e, 1.0), floor);
    const double t1 = std::max(std::min(e, 1.0), floor);
    const double held0 = keep * b0;
    const double held1 = keep * b1;
    b0 = held0 + rate * t0;
    b1 = held1 + rate * t1;
    const double a1 = (e + 1.3 * held1) + (1.3 * rate) * t1;
    const double a0 = (1.3 * held0 - e) + (1.3 * rate) * t0;
    return tanhOf(a1) - tanhOf(a0);
}
} // namespace

bool GuitarAmp::storeTone(int control, float value) noexcept
{
    switch (control)
    {
    case Bass:
        bass = value;
        return true;
    case Mid:
        mid = value;
        return true;
    case Treble:
        treble = value;
        return true;
    default:
        return false;
    }
}

// ---- Fender ----

void Fender::init(float newPeriod) noexcept
{
    if (newPeriod != period)
    {
        period = newPeriod;
        k7000 = k(7000.0);
        integrate = 80.0 * period;
        toneLow = 16000.0 * period;
        k5 = k(5.0);
        w5 = w(5.0);
        k6000 = k(6000.0);
        w35 = w(35.0);
        w70 = w(70.0);
        k25 = k(25.0);
        w50 = w(50.0);
        biasRate = k(15.0);
    }
    biasFloor = -4.0;
    state = State{};
}

void Fender::setParameter(int control, float value) noexcept
{
    const double v = value;
    switch (control)
    {
    case Gain:
        cG1 = k(17000.0 - 13000.0 * v * v);
        cG2 = k(140.0 * std::exp(5.0 * (1.0 - v)) + 2800.0);
        pD = 1.7 * v * v * v + (3.4 - 4.1 * v) * v;
        pL = (v * v * v - 1.0) * 0.56 * v + v - pD;
        break;
    case Volume:
        volumeGain = 2.0 * v * v;
        break;
    default:
        if (storeTone(control, value))
            updateTone();
        break;
    }
}

void Fender::updateTone() noexcept
{
    const double b = bass;
    dB = b <= 250.0 * period ? 1.0 : 250.0 * period / b;
    fT = 0.0189 * mid + 0.32 * treble * (treble + 1.0);
    cB = (1.0 - 0.2 * fT) * 160.0 * period;
}

void Fender::render(float* samples, int count) noexcept
{
    const TriodeTables::Curve tube = TriodeTables::curve(TriodeTables::FenderAX7_2);
    const TriodeTables::Tanh tanhOf = TriodeTables::tanhCurve();
    const double kIn = k7000, kI = integrate, kTone = toneLow, kk5 = k5, ww5 = w5, k6 = k6000, ww35 = w35,
                 ww70 = w70, kk25 = k25, ww50 = w50;
    const double g1 = cG1, g2 = cG2, direct = pD, filtered = pL, bassLeak = dB, treblePart = fT,
                 bassPart = cB, midPart = 0.063 * mid, vol = volumeGain;
    const double floor = biasFloor, rate = biasRate;
    const double outputFeedback = 2.81 * 0.02535, keep25 = 1.0 - kk25;
    State s = state;
    for (int i = 0; i < count; ++i)
    {
        const double x = samples[i];
        s.s1 += kIn * (x - s.s1);
        const double a = -s.s1 - s.i1;
        s.i1 += kI * a;

        // The tone stack comes first in this amplifier.
        s.s2 += kTone * (a - s.s2);
        s.s3 += a - bassLeak * s.s3;
        const double ts = treblePart * (a - s.s2) + midPart * a + bassPart * s.s3;

        s.s4 += g1 * (ts - s.s4);
        const double d = 63.1 * (filtered * s.s4 + direct * ts);
        s.s5 += kk5 * (std::min(d, 2.0) - s.s5);
        s.s6 += g2 * (d + 2.0 * s.s5 - s.s6);

        const double y1 = tube.transfer(s.s6) - s.c1;
        s.c1 += ww5 * y1;

        s.s7 += k6 * (y1 - s.s7);
        const double y2 = tube.at(186.813 * (y1 - 0.5 * s.s7) + 333.333) * vol - s.c2;
        s.c2 += ww35 * y2;

        // Power stage with negative feedback from the output. The terms are gathered so that
        // the previous output reaches the tanh in as few steps as the algebra allows.
        const double z = 2.81 * (y2 - s.s8) - outputFeedback * s.out;
        s.s8 += ww70 * (y2 - s.s8);
        const double p = z + s.zPrev;
        s.zPrev = z;
        const double held9 = keep25 * s.s9;
        const double drive = kk25 * std::min(p, 2.0);
        s.s9 = held9 + drive;
        const double e = 6.31 * tanhOf((p + 2.0 * held9) + 2.0 * drive) - s.c3;
        s.c3 += ww50 * e;

        s.out = pushPull(tanhOf, e, s.b0, s.b1, floor, rate);
        samples[i] = static_cast<float>(s.out);
    }
    state = s;
}

// ---- Vox ----

void Vox::init(float newPeriod) noexcept
{
    if (newPeriod != period)
    {
        period = newPeriod;
        k9000 = k(9000.0);
        w550 = w(550.0);
        k5 = k(5.0);
        couple1 = 150.0 * period;
        toneHigh = 44000.0 * period;
        w3 = w(3.0);
        w8 = w(8.0);
        k100 = k(100.0);
        biasRate = k(10.0);
    }
    // Until a gain arrives.
    cG1 = k(8000.0);
    biasFloor = -4.0;
    state = State{};
}

void Vox::setParameter(int control, float value) noexcept
{
    const double v = value;
    switch (control)
    {
    case Gain:
    {
        const double r = 1.0 - v;
        cG1 = k(r * r * 12000.0 + 6500.0);
        cG2 = k(r * 20000.0 + 4000.0);
        const double h = v - 0.5;
        pD = v > 0.1 ? 3.6 * h * h * h + 0.55 : 3.196 * v;
        pL = (v * v * v - 1.0) * 0.56 * v + v - pD;
        break;
    }
    case Volume:
        volumeGain = 16.0 * v * v;
        break;
    default:
        if (storeTone(control, value))
            updateTone();
        break;
    }
}

void Vox::updateTone() noexcept
{
    const double b = bass;
    const double m = mid;
    const double t = treble;
    mB = 200.0 * period / (0.445 * b * (2.0 - b) + 0.035);
    tT = 0.3 * t * (1.0 + t);
    const double top = b - 0.9;
    tM = (3.0 * m * m + 0.25) * (b > 0.9 ? 0.06 - 6.0 * top * top : 0.06);
    tL = 330.0 * period * (1.0 - 0.4 * t) - m * mB;
}

void Vox::render(float* samples, int count) noexcept
{
    const TriodeTables::Curve tube = TriodeTables::curve(TriodeTables::VoxAX7_2);
    const TriodeTables::Tanh tanhOf = TriodeTables::tanhCurve();
    const double kIn = k9000, ww550 = w550, kk5 = k5, couple = couple1, kTone = toneHigh, ww3 = w3, ww8 = w8,
                 kk100 = k100;
    const double g1 = cG1, g2 = cG2, direct = pD, filtered = pL, bassLeak = mB, treblePart = tT, midPart = tM,
                 bassPart = tL, vol = volumeGain;
    const double floor = biasFloor, rate = biasRate;
    State s = state;
    for (int i = 0; i < count; ++i)
    {
        const double x = samples[i];
        s.s1 += kIn * (x - s.s1);
        const double a = -s.s1 - s.i1;
        s.i1 += ww550 * a;

        s.s2 += g1 * (a - s.s2);
        const double d = 63.1 * (filtered * s.s2 + direct * a);
        s.s3 += kk5 * (std::min(d, 2.0) - s.s3);
        s.s4 += g2 * (d + 2.0 * s.s3 - s.s4);

        const double y1 = tube.transfer(s.s4) - s.c1;
        s.c1 += couple * y1;

        s.s5 += kTone * (y1 - s.s5);
        s.s6 += y1 - bassLeak * s.s6;
        const double z = vol * (treblePart * (y1 - s.s5) + midPart * y1 + bassPart * s.s6) - s.c2;
        s.c2 += ww3 * z;

        // The phase inverter, driven into its own tanh.
        s.s7 += kk5 * (std::min(z, 2.0) - s.s7);
        const double q = tanhOf(2.0 * s.s7 + z) - s.c3;
        s.c3 += ww8 * q;
        s.s8 += kk100 * (q - s.s8);
        const double e = 20.0 * (q - 0.29 * s.s8);

        samples[i] = static_cast<float>(pushPull(tanhOf, e, s.b0, s.b1, floor, rate));
    }
    state = s;
}

// ---- Marshall and MarshallHotRod ----

namespace
{
// The presence feedback: how much of the output returns, and how much of it is its high part.
constexpr double marshallFeedbackGain = -0.02835;
constexpr double marshallFeedbackMix = -0.99;
} // namespace

Marshall::Marshall() : Marshall(Voicing{170.0, 0.602, 800.0, 0.369, 6.3, 10000.0, 800.0, 20000.0, false}) {}

Marshall::Marshall(const Voicing& v) : voicing(v) {}

MarshallHotRod::MarshallHotRod()
    : Marshall(Voicing{120.0, 0.5, 400.0, 0.5, 39.8, 5000.0, 400.0, 5000.0, true})
{
}

void Marshall::init(float newPeriod) noexcept
{
    if (newPeriod != period)
    {
        period = newPeriod;
        kA1 = k(voicing.shelf1Hz);
        kA2 = k(voicing.shelf2Hz);
        kA3 = k(voicing.stageHz);
        kA4 = k(voicing.couplingHz);
        kA5 = k(voicing.driveHz);
        k5 = k(5.0);
        w5 = w(5.0);
        w4 = w(4.0);
        k400 = k(400.0);
        w7 = w(7.0);
        w50 = w(50.0);
        biasRate = k(10.0);
        if (voicing.fixedGainPot)
            cG = k(1500.0);
    }
    biasFloor = -8.0;
    feedbackGain = marshallFeedbackGain;
    feedbackMix = marshallFeedbackMix;
    state = State{};
}

void Marshall::setGain(double g) noexcept
{
    cG = k(5500.0 * g * g - 7500.0 * g + 3200.0);
    pD = g > 0.2 ? 1.0 : (10.0 - 25.0 * g) * g;
    pL = (g * g * g - 1.0) * 0.56 * g + g - pD;
}

void MarshallHotRod::setGain(double g) noexcept
{
    const double e = g * g;
    pD = e > 0.295 ? 0.5 * e * e + 0.5 : 1.842 * e;
    pL = (e * e * e - 1.0) * 0.56 * e + e - pD;
}

void Marshall::setParameter(int control, float value) noexcept
{
    switch (control)
    {
    case Gain:
        setGain(value);
        break;
    case Volume:
        volumeGain = static_cast<double>(value) * value;
        break;
    default:
        if (storeTone(control, value))
            updateTone();
        break;
    }
}

void Marshall::updateTone() noexcept
{
    const double m = mid;
    const double t = treble;
    bU = 250.0 * period / (0.119 * bass + 0.053);
    tB = (1.0 - 0.45 * m) * 0.45 * t * (t + 1.0);
    tT = period * (1400.0 - 420.0 * tB) - 0.315 * m * bU;
}

void Marshall::render(float* samples, int count) noexcept
{
    const TriodeTables::Curve first = TriodeTables::curve(TriodeTables::MarshallAX7_2);
    const TriodeTables::Curve second = TriodeTables::curve(TriodeTables::MarshallAX7_3);
    const TriodeTables::Tanh tanhOf = TriodeTables::tanhCurve();
    const double m1 = voicing.shelf1Mix, m2 = voicing.shelf2Mix, stageGain = voicing.stageGain;
    const double k1 = kA1, k2 = kA2, k3 = kA3, k4 = kA4, kDrive = kA5, kk5 = k5, ww5 = w5, ww4 = w4,
                 kk400 = k400, ww7 = w7, ww50 = w50;
    const double pot = cG, direct = pD, filtered = pL;
    const double kTone = 14000.0 * period, midPart = 0.45 * mid, bassLeak = bU, couple2 = 0.12 * bU,
                 treblePart = tB, bassPart = tT, vol = volumeGain;
    const double fbGain = feedbackGain, fbMix = feedbackMix;
    // h = g (o + m (o - s10)) + z with s10 moved on first: the output's own share, and the rest.
    const double keep400 = 1.0 - kk400, keep5 = 1.0 - kk5;
    const double outGain = fbGain * (1.0 + fbMix - fbMix * kk400);
    const double floor = biasFloor, rate = biasRate;
    State s = state;
    for (int i = 0; i < count; ++i)
    {
        const double x = samples[i];
        // Input shelves.
        s.s1 += k1 * (-x - s.s1);
        double u = -x - m1 * s.s1;
        s.s2 += k2 * (u - s.s2);
        u -= m2 * s.s2;

        // Gain pot.
        s.s3 += pot * (u - s.s3);
        s.s4 += k3 * (stageGain * (direct * u + filtered * s.s3) - s.s4);

        const double y1 = first.transfer(s.s4) - s.c1;
        s.c1 += ww5 * y1;

        s.s5 += k4 * (y1 - s.s5);
        const double d = 39.8 * (y1 - 0.5 * s.s5);
        s.s6 += kk5 * (std::min(d, 2.0) - s.s6);
        s.s7 += kDrive * (d + 2.0 * s.s6 - s.s7);

        const double y2 = second.transfer(s.s7) - s.c2;
        s.c2 += couple2 * y2;

        // Tone stack after the preamp.
        s.s8 += kTone * (y2 - s.s8);
        s.s9 += y2 - bassLeak * s.s9;
        const double z = vol * (treblePart * (y2 - s.s8) + midPart * y2 + bassPart * s.s9) - s.c3;
        s.c3 += ww4 * z;

        // Presence feedback and the phase inverter, gathered so that the previous output
        // reaches the tanh in as few steps as the algebra allows.
        const double held10 = keep400 * s.s10;
        s.s10 = held10 + kk400 * s.out;
        const double h = (z - fbGain * fbMix * held10) + outGain * s.out;
        const double p = h + s.hPrev;
        s.hPrev = h;
        const double held11 = keep5 * s.s11;
        const double drive = kk5 * std::min(4.0 * p, 2.0);
        s.s11 = held11 + drive;
        const double e = 4.0 * tanhOf((4.0 * p + 2.0 * held11) + 2.0 * drive) - s.c4;
        s.c4 += ww7 * e;

        s.out = pushPull(tanhOf, e, s.b0, s.b1, floor, rate);
        // Output transformer coupling.
        const double y = s.out - s.c5;
        s.c5 += ww50 * (s.out - s.c5);
        samples[i] = static_cast<float>(y);
    }
    state = s;
}
