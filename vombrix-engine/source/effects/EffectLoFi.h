#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

// A sample-rate reducer for channels 0 and 1: the input is captured and held at "Sample Rate"
// (2 .. 50 kHz, every sample at the top), each hold period stretched at random by up to
// "Jitter", optionally quantised to a bit depth with a rounding bias and slowed by a slew
// limit on the held value. "Mix" crossfades from the input to the held signal. No tail: it
// sleeps in the first silent block and starts from zero when sound returns.
class EffectLoFi : public Effect
{
public:
    enum Row
    {
        RowSampleRate = FirstOwnRow,
        RowJitter,
        RowMix,
        RowBitDepth,
        RowBitBias,
        RowSlewRate,
    };

    explicit EffectLoFi(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The hold step from "Sample Rate". Needs a context.
    void setRate() noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    double sampleRate = 0.5;
    double jitter = 0.0;
    double mix = 1.0;
    double bitDepth = 1.0;
    double bitBias = 0.0;
    double slewRate = 1.0;

    // Fraction of a hold period per sample (1: every sample is captured).
    float holdStep = 1.0f;
    float jitterScale = 0.0f;
    float levels = 32768.0f;
    EffectRamp mixAmount;
    float holdPhase = 0.0f;
    float currentStep = 1.0f;
    float heldLeft = 0.0f, heldRight = 0.0f;
};
