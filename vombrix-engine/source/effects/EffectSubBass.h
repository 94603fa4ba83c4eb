#pragma once

#include "effects/AllpassSplit.h"
#include "effects/Effect.h"

// An octave-down generator: the low band of the mono sum (below "Max Freq") drives a divider
// that inverts every second cycle, which puts the band's fundamental an octave lower; the
// "Tone" split smooths the result, which is added to both channels of the dry signal. Dry and
// Wet are cubic levels (their decibel display), balanced by "Mix".
class EffectSubBass : public Effect
{
public:
    enum Row
    {
        RowMaxFreq = FirstOwnRow,
        RowTone,
        RowDry,
        RowWet,
        RowMix,
    };

    explicit EffectSubBass(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

private:
    void parameterChanged(int row) override;
    void wake() override;
    void updateSplits() noexcept;

    double maxFreqRow = 0.5, toneRow = 0.5, dryRow = 1.0, wetRow = 0.7937, mixRow = 0.5;

    float dryFactor = 1.0f, wetFactor = 1.0f;
    EffectRamp dry, wet;
    AllpassSplit input, tone;
    float previousLow = 0.0f;
    float sign = 1.0f;
};
