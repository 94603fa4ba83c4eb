#pragma once

#include "effects/AllpassSplit.h"
#include "effects/BlockRamp.h"
#include "effects/Effect.h"

// A multimode filter on channels 0 and 1: resonant state-variable low-pass (LP12), band-pass
// (BP6) and high-pass (HP12), a 24 dB low-pass (LP12 followed by two one-poles), and the steep
// low and high halves of an allpass-pair split (LP+, HP+; no resonance). Cutoff and resonance
// glide once per block. Switching among the state-variable modes keeps the filter running (a
// sweep from LP12 to LP24 does not click); entering another family starts it from silence.
//
// "EffectVocoder" is the same filter under a second type name (EffectVocoder below), kept for
// instruments that name it.
class EffectFilter : public Effect
{
public:
    enum Row
    {
        RowMode = FirstOwnRow,
        RowCutoff,
        RowResonance,
    };
    enum Mode
    {
        LP12 = 0,
        LP24,
        LPSplit,
        BP6,
        HP12,
        HPSplit,
    };

    explicit EffectFilter(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

protected:
    // For kinds that are this filter under another name: binds their own row table.
    EffectFilter(Module* parent, const Param* rows);

private:
    static bool isSplitMode(int mode) noexcept { return mode == LPSplit || mode == HPSplit; }
    void parameterChanged(int row) override;
    void wake() override;
    void runSplit(Bus& bus, int channels, int frames) noexcept;
    void runStateVariable(Bus& bus, int channels, int frames) noexcept;

    int32_t mode = LP12;
    double cutoff = 0.549;
    double resonance = 0.0;

    // pi f T; f T limited to 0.49 for the split; the resonance row.
    BlockRamp angle, splitFrequency, reso;
    // -1 after initAudio: the first block starts the states of its mode.
    int modeInUse = -1;
    float i1[2] = {}, i2[2] = {};
    float pole1[2] = {}, pole2[2] = {};
    AllpassSplit split[2];
};

class EffectVocoder : public EffectFilter
{
public:
    explicit EffectVocoder(Module* parent);
};
