#pragma once

#include "effects/Effect.h"

// A stereo phaser: per channel a chain of 2, 4, 6 or 8 first-order allpass sections whose
// corner sweeps exponentially around "Center" (left and right spread apart by "Spread"), with
// feedback around the chain, mixed with the dry signal. The sweep and the coefficients are
// worked out once per block and glide linearly across it; the per-sample loop is allpasses only.
class EffectPhaser : public Effect
{
public:
    enum Row
    {
        RowRate = FirstOwnRow,
        RowDepth,
        RowFeedback,
        RowCenter,
        RowSpread,
        RowMix,
        RowPoles,
        RowInvertFeedback,
    };

    static constexpr int maxSections = 8;

    explicit EffectPhaser(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

private:
    void parameterChanged(int row) override;
    void wake() override;

    double rateRow = 0.5, depthRow = 0.5, feedbackRow = 0.5, centerRow = 0.5, spreadRow = 0.0, mixRow = 0.5;
    int32_t poles = 1;
    int32_t invertFeedback = 0;

    float rateHz = 0.0f;
    // Sweep depth (the corners move by exp(+-depth)) and the two corners in hertz: their
    // current values follow the targets once per block.
    float depth = 0.0f, depthTarget = 0.0f;
    float frequency[2] = {}, frequencyTarget[2] = {};
    EffectRamp feedback, mix;

    float angle = 0.0f;
    // Whether the block starts after a sleep: the coefficients then start at their values.
    bool freshStart = true;
    float coefficient[2] = {};
    float chainOut[2] = {};
    // Per channel and section: the section's previous input and output.
    float lastIn[2][maxSections] = {};
    float lastOut[2][maxSections] = {};
};
