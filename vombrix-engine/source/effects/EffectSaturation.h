#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

// A saturator for channels 0 and 1: a one-pole split at "High Bypass" lets the highs above it
// pass clean, and the rest is driven through a cubic soft clipper between a pre-emphasis and the
// matching de-emphasis (a low shelf at 1 kHz and a high shelf at 8 kHz), so "Low Drive" and
// "High Drive" choose which part of the spectrum saturates first without changing the balance
// of a clean signal. "Thresh" sets the clip level, "Density" the clipper's knee (from a pure
// cube through a hard clip to an overshooting bend). Runs 0.25 s past silence.
class EffectSaturation : public Effect
{
public:
    enum Row
    {
        RowThresh = FirstOwnRow,
        RowDrive,
        RowLowDrive,
        RowHighDrive,
        RowDensity,
        RowHighBypass,
    };

    explicit EffectSaturation(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The emphasis shelves and the split from their rows. Need a context.
    void setLow() noexcept;
    void setHigh() noexcept;
    void setHighThru() noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    // A low-pass on the sum of two neighbouring inputs (its gain at 0 Hz is 2).
    struct TwoPoint
    {
        float state = 0.0f;
        float previous = 0.0f;
        float run(float x, float c) noexcept
        {
            state += c * (x + previous - state);
            previous = x;
            return state;
        }
    };

    struct Channel
    {
        float split = 0.0f;
        TwoPoint lowPre, highPre, lowDe, highDe;
    };

    double thresh = 0.5;
    double drive = 0.0;
    double lowDrive = 0.5;
    double highDrive = 0.5;
    double density = 0.75;
    double highBypass = 0.5;

    EffectRamp inputGain, highPreAmount, highDeFactor, outputGain;
    float lowPreAmount = 0.0f, lowDeAmount = 0.0f;
    float lowPreCoefficient = 0.0f, lowDeCoefficient = 0.0f;
    float highPreCoefficient = 0.0f, highDeCoefficient = 0.0f;
    float splitTarget = 1.0f, splitCurrent = 1.0f;
    float densityCurrent = 0.75f;
    Channel channels[2];
};
