#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cstdint>

// A tape-style echo of up to four seconds (or four beats): the delay time glides toward a new
// setting, so changing it bends the pitch of the echoes as a tape machine would. The feedback
// path is band-limited ("Low Cut", "High Cut"), smeared by eight allpass stages per side ("Blur",
// with the stage feedbacks from "Blur 1" to "Blur 2" and the stage lengths shrinking by "Ratio"),
// and its sides are crossed in mid/side ("Cross": 0 keeps them, 50 % feeds back mono, 100 % swaps
// them). Channels 0 and 1; the others pass untouched.
class EffectMultiTapDelay : public Effect
{
public:
    enum Row
    {
        RowTime = FirstOwnRow,
        RowSync,
        RowFeedback,
        RowCross,
        RowBlur,
        RowLowCut,
        RowHighCut,
        RowDry,
        RowWet,
        RowMix,
        RowBlur1,
        RowBlur2,
        RowRatio,
    };
    static constexpr int numStages = 16;

    explicit EffectMultiTapDelay(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The feedback path's filter laws (rows 8 and 9). Need a context.
    void setLowCut() noexcept;
    void setHighCut() noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    void computeStages() noexcept;

    // Row storage.
    double time = 0.5;
    int32_t sync = 0;
    double feedback = 0.5;
    double cross = 0.0;
    double blur = 0.0;
    double lowCut = 0.0;
    double highCut = 1.0;
    double dry = 1.0;
    double wet = 0.629960525;
    double mix = 0.5;
    double blur1 = 0.4;
    double blur2 = 0.6;
    double ratio = 0.6331;

    EffectRamp crossAmount;
    EffectRamp feedbackGain;
    EffectRamp dryGain;
    EffectRamp wetGain;
    EffectLaws::MixFactors mixFactors{1.0f, 1.0f};

    // Interleaved L R pairs of 2 M floats and a mirror of pair 0 after them for interpolation.
    DelayLine line;
    int maxDelay = 0;
    int writeIndex = 0;
    // In frames; the current delay is negative after a wake-up (it then starts at the target).
    float currentDelay = -1.0f;
    float targetDelay = 0.0f;
    float lowState[2] = {};
    float highState[2] = {};
    float lowCoef = 1.0f;
    float highCoef = 1.0f;
    // Stages 0..7 blur the left side, 8..15 the right.
    AllpassDelay stages[numStages];
    int stageLength = 0;
    bool stagesDirty = true;
};
