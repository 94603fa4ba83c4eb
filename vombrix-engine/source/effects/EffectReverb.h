#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cstdint>

// A plate-like reverb: the sum of channels 0 and 1 passes a pre-delay, a low cut and a ramped
// high cut and two input diffusers into a tank of four damped allpass lines that feed each other
// through one common sum; two differences of the line outputs make the stereo result. "Time"
// sets the tank's feedback and diffusion, "Damping" the low-pass inside the tank and "Low
// Damping" a high-pass on two of its lines. Settings are recomputed once per block after any
// change; a pre-delay change fades the reverb's input out and back in around the switch.
// Channels 0 and 1; the others pass untouched.
class EffectReverb : public Effect
{
public:
    enum Row
    {
        RowTime = FirstOwnRow,
        RowPreDelay,
        RowLowCut,
        RowHighCut,
        RowDamping,
        RowDry,
        RowWet,
        RowLowDamping,
        RowMix,
    };
    static constexpr int numLines = 4;

    explicit EffectReverb(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The tank's feedback g, diffusion d and input diffusion e that Time (and Bypass) give.
    struct Tank
    {
        float feedback;
        float diffusion;
        float inputDiffusion;
    };
    static Tank tankFor(double time, bool bypassed) noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    void recompute() noexcept;

    // Row storage.
    double time = 0.5;
    double preDelay = 0.283;
    double lowCut = 0.5;
    double highCut = 0.7;
    double damping = 0.7;
    double dry = 1.0;
    double wet = 0.629960525;
    double lowDamping = 0.0;
    double mix = 0.5;

    // Raised by every setter; the next block recomputes once when it moved.
    int32_t changes = 1;
    int32_t changesSeen = 0;
    double preDelaySeconds = 0.0;
    float lowCutHz = 20.0f, highCutHz = 20000.0f, dampingHz = 20000.0f, lowDampingHz = 20.0f;
    Tank tank{0.0f, 0.0f, 0.2f};

    EffectRamp dryGain;
    EffectRamp wetGain;
    EffectLaws::MixFactors mixFactors{1.0f, 1.0f};

    DelayLine preDelayLine;
    int currentPreDelay = 0;
    float lowState = 0.0f, lowCoef = 1.0f;
    float highState = 0.0f;
    // The high cut's coefficient, ramped by hand: a pre-delay change fades it to 0 and back.
    EffectRamp highCoef;
    AllpassDelay diffuser1, diffuser2;
    // Each tank line: an allpass of d_k frames, then a plain delay that makes up the line's
    // length L_k and carries the allpass's output; the tap is the delay's oldest sample.
    AllpassDelay lines[numLines];
    DelayLine lineDelays[numLines];
    float dampState[numLines] = {};
    float dampCoef = 1.0f;
    float lowDampState[2] = {};
    float lowDampCoef = 1.0f;
    float lineOut[numLines] = {};
};
