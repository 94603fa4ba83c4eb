#pragma once

#include "effects/BlockRamp.h"
#include "effects/Effect.h"

// A four-band equaliser on channels 0 and 1: a low shelf (50 .. 800 Hz), two peaking bands
// (40 Hz .. 16 kHz, 0.333 .. 3 octaves wide) and a high shelf (1 .. 16 kHz), each +-20 dB, then an
// output gain. The contour rows add a resonant bump at each shelf's corner; "Type" II makes the
// peaking bands wider for the same width row. A band at 0 dB costs nothing once its glide has
// settled, and the trigonometry of a peaking band runs only while one of its rows glides.
class EffectEQ : public Effect
{
public:
    enum Row
    {
        RowLowGain = FirstOwnRow,
        RowLowFreq,
        RowMid1Gain,
        RowMid1Freq,
        RowMid1Width,
        RowMid2Gain,
        RowMid2Freq,
        RowMid2Width,
        RowHighGain,
        RowHighFreq,
        RowOutput,
        RowLowContour,
        RowHighContour,
        RowType,
    };

    explicit EffectEQ(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // A gain row's amount g: the band's linear gain is 1 + 2 g (+-20 dB at the ends), exactly 0
    // within 0.001 of the centre.
    static float gainAmount(double v) noexcept;

private:
    struct PeakBand
    {
        BlockRamp gain;  // amount g
        BlockRamp freq;  // the row's value; 40 exp(5.99146 v) Hz
        BlockRamp width; // 0.67 + 5.38 v^2
        bool dirty = true;
        float bandwidth = 0.0f;
        float k = 0.0f;
        float s1[2] = {}, s2[2] = {}, xp[2] = {};
    };

    void parameterChanged(int row) override;
    void wake() override;
    void updateShelfTargets() noexcept;
    void runShelves(float* const x[2], int frames) noexcept;
    void runPeak(PeakBand& band, float* const x[2], int frames) noexcept;

    double lowGainRow = 0.5, lowFreqRow = 0.25;
    double midGainRow[2] = {0.5, 0.5}, midFreqRow[2] = {0.5, 0.6902}, midWidthRow[2] = {0.5, 0.5};
    double highGainRow = 0.5, highFreqRow = 0.75;
    double outputRow = 0.5;
    double lowContour = 0.0, highContour = 0.0;
    int32_t type = 0;

    bool shelvesDirty = true;
    // The low shelf's amount and both shelf coefficients glide per block, the high shelf's
    // amount per sample.
    BlockRamp lowGain;
    EffectRamp highGain;
    BlockRamp lowCoef, highCoef;
    PeakBand bands[2];
    EffectRamp output;

    float shelfXp[2] = {};
    float p0[2] = {}, p1[2] = {}, q0[2] = {}, q1[2] = {};
};
