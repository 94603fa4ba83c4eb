#pragma once

#include "effects/AllpassSplit.h"
#include "effects/Effect.h"

// A DJ-style three-band isolator on channels 0 and 1: two allpass-pair splits cut the signal at
// "High Freq" and then "Low Freq" into high, mid and low bands, and each band gets its own level
// (100 % passes it at unity, 0 % removes it). With every level at 100 % the bands rejoin to the
// input's magnitude with only a change of phase. The frequencies are not reordered: with Low Freq
// above High Freq the second split works inside the low part of the first.
class EffectIsolatorEQ : public Effect
{
public:
    enum Row
    {
        RowLow = FirstOwnRow,
        RowMid,
        RowHigh,
        RowLowFreq,
        RowHighFreq,
    };

    explicit EffectIsolatorEQ(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

private:
    void parameterChanged(int row) override;

    double lowRow = 1.0, midRow = 1.0, highRow = 1.0;
    double lowFreqRow = 0.33333, highFreqRow = 0.66667;

    // The splits deliver doubled bands; the levels carry the factor (0.25 for the two bands of
    // the second split, which doubles once more, 0.5 for the high band).
    EffectRamp low, mid, high;
    // Raised by every row but the levels; the splits follow at the next block.
    int32_t splitChanges = 0;
    int32_t splitsSeen = -1;
    AllpassSplit highSplit[2], lowSplit[2];
};
