#pragma once

#include "effects/BlockRamp.h"
#include "effects/Effect.h"

// One-knob DJ filter on channels 0 and 1, then a low and a high boost. "Cutoff" is bipolar: left
// of the centre a resonant low-pass closes from fully open down to 20 Hz, right of it a resonant
// high-pass opens from 20 Hz up to 25 kHz; around the centre the filter fades out, so the middle
// position passes the signal dry. Each side has its own resonance, which "Reso Track" makes rise
// or fall as the cutoff moves. The right channel's filter sits a touch lower than the left's
// below the top of the high-pass range, which widens a resonant sweep.
class EffectMasterFilter : public Effect
{
public:
    enum Row
    {
        RowCutoff = FirstOwnRow,
        RowLowReso,
        RowLowResoTrack,
        RowHighReso,
        RowHighResoTrack,
        RowLowBoost,
        RowLowFreq,
        RowHighBoost,
        RowHighFreq,
    };

    explicit EffectMasterFilter(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

private:
    void parameterChanged(int row) override;
    void wake() override;
    void updateFilterTargets() noexcept;
    void updateLowBoost() noexcept;
    void updateHighBoost() noexcept;
    void clearFilter() noexcept;
    template <bool highPass> void runFilter(float* const x[2], int frames) noexcept;
    void runBoosts(float* const x[2], int frames) noexcept;

    double cutoff = 0.5;
    double lowReso = 0.0, lowResoTrack = 0.5, highReso = 0.0, highResoTrack = 0.5;
    double lowBoostRow = 0.0, lowFreqRow = 0.333, highBoostRow = 0.0, highFreqRow = 0.6;

    bool highPassRequested = false;
    bool highPassInUse = false;
    EffectRamp mix;
    BlockRamp angle, reso;
    EffectRamp lowBoost, highBoost;
    float lowCoef = 0.0f;
    float highCoef1 = 0.0f, highCoef2 = 0.0f;

    float i1[2] = {}, i2[2] = {};
    float p1[2] = {}, p2[2] = {}, q1[2] = {}, q2[2] = {}, xp[2] = {};
};
