#pragma once

#include "effects/QuarterBandFilter.h"

// The guitar amplifier models of EffectGuitarAmps. Each runs mono at the oversampled rate, in
// double precision over float samples: input coupling and shelves, a gain pot, triode stages
// read from their transfer tables (TriodeTables.h) with their coupling capacitors, the model's
// tone stack, and a push-pull output stage whose bias shifts with the signal (the sag and
// crossover grit of a driven power amp). The output stays within a few units whatever the input,
// because every path to it ends in a tanh or a clamped table.
//
// Coefficients: k(f) is the effects' one-pole coefficient without its upper limit, w(f) = 2 pi f T.
// A coupling stage y = x - c, c += r y is a one-pole high-pass whose state moves after the
// sample's output is formed.
//
// Each render works on local copies of the states and coefficients (a model's Loop): the loop is
// one long chain of dependent steps per sample, and values kept in the object would go through
// memory at every sample (the float samples may alias the object's float members). Fender and
// both Marshalls feed their output back into their power stage, so the time a sample takes is the
// chain from one output through two tanh to the next; its steps are gathered into as few
// multiply-adds as the algebra allows. Where the processor has them (AVX2 with FMA) the loops run
// with fused multiply-adds, which shortens that chain; the two forms differ only in rounding.
class GuitarAmp
{
public:
    enum Control
    {
        Gain = 0,
        Bass,
        Mid,
        Treble,
        Volume,
    };

    virtual ~GuitarAmp() = default;

    // Clears every state and sets the bias floor; works out the fixed coefficients again only
    // when the period differs from the one they were made for.
    virtual void init(float period) noexcept = 0;
    // Processes `count` samples in place.
    virtual void render(float* samples, int count) noexcept = 0;
    // The oversampled run of `frames` host samples at `factor` (1, 2 or 4) times their rate, as
    // one pass: each input + 1e-8 followed by factor - 1 zeros, through `up`, the model and
    // `down`, every factor-th result kept in `out` (which may be `in`). The same numbers as those
    // three passes over a buffer; frames * factor must be even.
    virtual void renderOversampled(const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                                   QuarterBandFilter& down) noexcept = 0;
    // One control, 0 .. 1.
    virtual void setParameter(int control, float value) noexcept = 0;

    // The compiled forms of the models' loops: for the baseline processor, with fused
    // multiply-adds (AVX2 and FMA), and the fused form again for AVX-512's 32 registers.
    enum class Loops
    {
        Plain,
        Fused,
        Fused32,
    };
    // From now on the models render in the best form the processor has, at most `wanted` (the
    // fused forms only while the engine's wide kernels are on, wide::use); returns that form.
    // For tests and benchmarks that compare the forms; not for the audio thread.
    static Loops useLoops(Loops wanted) noexcept;

protected:
    GuitarAmp() = default;
    GuitarAmp(const GuitarAmp&) = delete;
    GuitarAmp& operator=(const GuitarAmp&) = delete;

    double k(double hz) const noexcept
    {
        const double phi = hz * period;
        return ((phi * phi - phi) * 18.0 + 6.283185307179586) * phi;
    }
    double w(double hz) const noexcept { return 6.283185307179586 * hz * period; }

    // Stores a tone control; true for Bass, Mid and Treble.
    bool storeTone(int control, float value) noexcept;

    // The bias floor of the push-pull pair and how fast its bias follows the drive.
    double biasFloor = -4.0;
    double biasRate = 0.0;

    // The oversampled period; 0 until the first init.
    double period = 0.0;
    float bass = 0.5f, mid = 0.5f, treble = 0.5f;
};

// A clean American combo: the tone stack sits before the gain stages, a second triode at a fixed
// drive, and a push-pull pair with negative feedback.
class Fender : public GuitarAmp
{
public:
    void init(float period) noexcept override;
    void render(float* samples, int count) noexcept override;
    void renderOversampled(const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                           QuarterBandFilter& down) noexcept override;
    void setParameter(int control, float value) noexcept override;

private:
    struct Loop;

    void updateTone() noexcept;

    // Fixed coefficients.
    double k7000 = 0, integrate = 0, toneLow = 0, k5 = 0, w5 = 0, k6000 = 0, w35 = 0, w70 = 0, k25 = 0,
           w50 = 0;
    // Controls.
    double cG1 = 0, cG2 = 0, pD = 0, pL = 0, dB = 1, fT = 0, cB = 0, volumeGain = 0;
    struct State
    {
        double s1, s2, s3, s4, s5, s6, s7, s8, s9;
        double i1, c1, c2, c3, zPrev, out;
        double b0, b1;
    };
    State state{};
};

// A chiming British combo: one triode into the tone stack, a driven phase inverter and the
// power pair.
class Vox : public GuitarAmp
{
public:
    void init(float period) noexcept override;
    void render(float* samples, int count) noexcept override;
    void renderOversampled(const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                           QuarterBandFilter& down) noexcept override;
    void setParameter(int control, float value) noexcept override;

private:
    struct Loop;

    void updateTone() noexcept;

    double k9000 = 0, w550 = 0, k5 = 0, couple1 = 0, toneHigh = 0, w3 = 0, w8 = 0, k100 = 0;
    double cG1 = 0, cG2 = 0, pD = 0, pL = 0, mB = 0, tT = 0, tM = 0, tL = 0, volumeGain = 0;
    struct State
    {
        double s1, s2, s3, s4, s5, s6, s7, s8;
        double i1, c1, c2, c3;
        double b0, b1;
    };
    State state{};
};

// A British stack: input shelves, two cascaded triodes, the tone stack after them, a phase
// inverter with presence feedback and the power pair. MarshallHotRod is the same circuit with
// a hotter first stage and a fixed gain-pot filter.
class Marshall : public GuitarAmp
{
public:
    Marshall();

    void init(float period) noexcept override;
    void render(float* samples, int count) noexcept override;
    void renderOversampled(const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                           QuarterBandFilter& down) noexcept override;
    void setParameter(int control, float value) noexcept override;

protected:
    // The values where the two versions differ.
    struct Voicing
    {
        double shelf1Hz, shelf1Mix;
        double shelf2Hz, shelf2Mix;
        double stageGain, stageHz;
        double couplingHz, driveHz;
        bool fixedGainPot;
    };

    explicit Marshall(const Voicing& voicing);
    // The gain pot: the part of the signal taken directly and the part taken through its
    // low-pass, and that low-pass's coefficient.
    virtual void setGain(double g) noexcept;

    Voicing voicing;
    double cG = 0, pD = 1, pL = 0;

private:
    struct Loop;
    void updateTone() noexcept;

    double kA1 = 0, kA2 = 0, kA3 = 0, kA4 = 0, kA5 = 0, k5 = 0, w5 = 0, w4 = 0, k400 = 0, w7 = 0, w50 = 0,
           k10 = 0;
    double bU = 0, tB = 0, tT = 0, volumeGain = 0;
    double feedbackGain = 0, feedbackMix = 0;
    struct State
    {
        double s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11;
        double c1, c2, c3, c4, c5, hPrev, out;
        double b0, b1;
    };
    State state{};
};

class MarshallHotRod : public Marshall
{
public:
    MarshallHotRod();

private:
    void setGain(double g) noexcept override;
};
