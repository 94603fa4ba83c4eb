/*
 * Turns the amplifier models' controls into loop coefficients and picks the compiled loop form for
 * a render. init works out the rates that hang on the period alone and clears the states, while
 * setParameter works out those that hang on a control. Since these use the period too, controls
 * have to be sent after init, and again when the period changes. A render copies the model into a
 * Loop, runs it in the form loopsInUse gives, and hands the states back through keepStates for the
 * next block.
 */
#include "effects/GuitarAmp.h"

#include "audio/WideKernels.h"
#include "effects/GuitarAmpLoops.h"

#include <atomic>

namespace
{

#if defined(VOMBRIX_FUSED_AMPS)
bool processorHasFusedMath() noexcept
{
    // May run before the compiler runtime has read the processor's features itself.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}

bool processorHas32Registers() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}

const bool hasFusedMath = processorHasFusedMath();
// Defined after hasFusedMath because it reads it: constants in one file are initialised in the
// order they stand. The 32-register loops are built for AVX2 and FMA as well, so AVX-512 alone is
// not enough.
const bool has32Registers = hasFusedMath && processorHas32Registers();
#endif

// The fused loops go with the engine's other AVX2 kernels: in use where those are (tests switch
// both forms through wide::use).
bool fusedMath() noexcept
{
#if defined(VOMBRIX_FUSED_AMPS)
    return hasFusedMath && wide::on();
#else
    return false;
#endif
}

// The most a render may use (GuitarAmp::useLoops).
std::atomic<GuitarAmp::Loops> loopsWanted{GuitarAmp::Loops::Fused32};

GuitarAmp::Loops loopsInUse() noexcept
{
#if defined(VOMBRIX_FUSED_AMPS)
    // Loaded once, so both tests below see the same value. Relaxed order is enough because no
    // other data is handed over with it.
    const GuitarAmp::Loops wanted = loopsWanted.load(std::memory_order_relaxed);
    if (!fusedMath() || wanted == GuitarAmp::Loops::Plain)
        return GuitarAmp::Loops::Plain;
    // With Fused32 wanted, a processor that has AVX2 and FMA but no AVX-512 gets Fused; with Fused
    // wanted, one that has AVX-512 still gets Fused.
    return has32Registers && wanted == GuitarAmp::Loops::Fused32 ? GuitarAmp::Loops::Fused32
                                                                 : GuitarAmp::Loops::Fused;
#else
    return GuitarAmp::Loops::Plain;
#endif
}

template <class Loop> void runInPlace(Loop& loop, float* x, int count) noexcept
{
#if defined(VOMBRIX_FUSED_AMPS)
    switch (loopsInUse())
    {
    case GuitarAmp::Loops::Fused32:
        AmpLoops::inPlaceFused32(loop, x, count);
        return;
    case GuitarAmp::Loops::Fused:
        AmpLoops::inPlaceFused(loop, x, count);
        return;
    case GuitarAmp::Loops::Plain:
        // Plain leaves the switch for the call below, which builds without fused loops reach
        // directly.
        break;
    }
#endif
    AmpLoops::inPlacePlain(loop, x, count);
}

template <class Loop>
void runOversampled(Loop& loop, const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                    QuarterBandFilter& down) noexcept
{
#if defined(VOMBRIX_FUSED_AMPS)
    switch (loopsInUse())
    {
    case GuitarAmp::Loops::Fused32:
        AmpLoops::oversampledFused32(loop, in, out, frames, factor, up, down);
        return;
    case GuitarAmp::Loops::Fused:
        AmpLoops::oversampledFused(loop, in, out, frames, factor, up, down);
        return;
    case GuitarAmp::Loops::Plain:
        break;
    }
#endif
    AmpLoops::oversampledPlain(loop, in, out, frames, factor, up, down);
}
} // namespace

GuitarAmp::Loops GuitarAmp::useLoops(Loops wanted) noexcept
{
    loopsWanted.store(wanted, std::memory_order_relaxed);
    return loopsInUse();
}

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
        // pD is the share taken directly and pL the share through the cG1 low-pass. Well below its
        // corner the two add up to 0.56 v^4 + 0.44 v: at v = 0.5, 0.8875 - 0.6325 = 0.255. At v =
        // 1 pL is 0 and the signal is all direct.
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
    // The leak of the bass accumulator s3, held to 1 so that a bass of 0 neither divides by zero
    // nor makes the accumulator unstable; at 1 it keeps nothing of its past.
    dB = b <= 250.0 * period ? 1.0 : 250.0 * period / b;
    fT = 0.0189 * mid + 0.32 * treble * (treble + 1.0);
    // Needs fT from the line above. A steady input a settles s3 at a / dB, so the period cancels
    // and the bass part comes to 0.64 b (1 - 0.2 fT) of it.
    cB = (1.0 - 0.2 * fT) * 160.0 * period;
}

void Fender::render(float* samples, int count) noexcept
{
    Loop loop(*this);
    runInPlace(loop, samples, count);
    // The push-pull pair keeps its biases and the coupling state c3 in its own members while the
    // loop runs; without this step the next block would start from the old ones.
    AmpLoops::keepStates(loop, state);
}

void Fender::renderOversampled(const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                               QuarterBandFilter& down) noexcept
{
    Loop loop(*this);
    // The fused forms cut frames to 256 / factor, so at factor 4 a call renders at most 64 frames
    // and leaves the rest of out unwritten.
    runOversampled(loop, in, out, frames, factor, up, down);
    AmpLoops::keepStates(loop, state);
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
        // The straight part brings the direct share to 0 at zero gain, where the cubic alone would
        // still pass 0.1. The two meet at v = 0.1, both giving 0.3196.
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
    // Above a bass of 0.9 the mid part shrinks, down to 0 at full bass, where 6 x 0.1 x 0.1 =
    // 0.06.
    tM = (3.0 * m * m + 0.25) * (b > 0.9 ? 0.06 - 6.0 * top * top : 0.06);
    // The accumulator s6 settles at its input / mB, so taking m mB off its weight removes m times
    // the low-passed signal. The weight may go negative.
    tL = 330.0 * period * (1.0 - 0.4 * t) - m * mB;
}

void Vox::render(float* samples, int count) noexcept
{
    Loop loop(*this);
    runInPlace(loop, samples, count);
    AmpLoops::keepStates(loop, state);
}

void Vox::renderOversampled(const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                            QuarterBandFilter& down) noexcept
{
    Loop loop(*this);
    runOversampled(loop, in, out, frames, factor, up, down);
    AmpLoops::keepStates(loop, state);
}

// ---- Marshall and MarshallHotRod ----

namespace
{
// The presence feedback: how much of the output returns, and how much of it is its high part.
constexpr double marshallFeedbackGain = -0.02835;
// Low frequencies return at the full gain, as the 400 Hz low-pass follows the output there; far
// above it only 1 - 0.99 = 0.01 of that gain returns.
constexpr double marshallFeedbackMix = -0.99;
} // namespace

// The values go by position, in Voicing's order. A shelf's mix is the share of its low-pass taken
// away: 0.602 leaves 0.398 of the level well below 170 Hz.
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
        // MarshallHotRod's setGain leaves cG alone, so its rate has to be set here.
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
    // The corner runs from 3200 Hz at g = 0 down to about 643 Hz near g = 0.68 and back up to 1200
    // Hz at g = 1.
    cG = k(5500.0 * g * g - 7500.0 * g + 3200.0);
    pD = g > 0.2 ? 1.0 : (10.0 - 25.0 * g) * g;
    pL = (g * g * g - 1.0) * 0.56 * g + g - pD;
}

void MarshallHotRod::setGain(double g) noexcept
{
    const double e = g * g;
    // The line through 0 silences the direct share at zero gain; it meets the curve at e = 0.295,
    // where both give about 0.543.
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
    // Uses bU and tB, so it comes last. bU is also the leak of s9, which makes the term taken off
    // 0.315 m times the low-passed signal.
    tT = period * (1400.0 - 420.0 * tB) - 0.315 * m * bU;
}

void Marshall::render(float* samples, int count) noexcept
{
    Loop loop(*this);
    runInPlace(loop, samples, count);
    AmpLoops::keepStates(loop, state);
}

void Marshall::renderOversampled(const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                                 QuarterBandFilter& down) noexcept
{
    Loop loop(*this);
    runOversampled(loop, in, out, frames, factor, up, down);
    AmpLoops::keepStates(loop, state);
}
