#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cstdint>

// A single-band distortion of channels 0 and 1 in three modes: "Transistor", an asymmetric hard
// clipper (slope 2, limits -1.2 and 0.8); "Tube", two asymmetric soft-clipping stages with a
// low-pass before each; and "Curve...", a user-drawn transfer curve of 101 points read with
// Catmull-Rom interpolation. A rectifier folds the negative half towards |x|; a one-pole low cut
// before the shaper and a one-pole high cut after it tame the result. "Mix" scales the dry and
// wet paths by 2 - 2m and 2m. Runs 0.25 s past silence.
class EffectDistortion : public Effect
{
public:
    enum Row
    {
        RowDrive = FirstOwnRow,
        RowMode,
        RowLowCut,
        RowHighCut,
        RowDry,
        RowWet,
        RowRectify,
        RowCurve,
        RowMix,
    };

    enum Mode
    {
        Transistor = 0,
        Tube = 1,
        CurveMode = 2,
    };

    static constexpr int curvePoints = 101;

    explicit EffectDistortion(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The low-cut and high-cut coefficients from their rows. Needs a context.
    void setFilters() noexcept;

protected:
    void parameterChanged(int row) override;

private:
    struct Channel
    {
        // Low-pass (high cut) states; the second and third serve "Tube" only.
        float low = 0.0f, low1 = 0.0f, low2 = 0.0f;
        // High-pass (low cut) states, as low-pass states whose difference is the output.
        float high = 0.0f, high1 = 0.0f, high2 = 0.0f;
    };

    void updateDryWet() noexcept;

    double drive = 0.5;
    int32_t mode = Transistor;
    double lowCut = 0.0;
    double highCut = 1.0;
    double dry = 0.0;
    double wet = 0.629960525;
    double rectify = 0.0;
    double curve[curvePoints] = {};
    double mix = 0.5;

    EffectRamp driveGain, dryGain, wetGain;
    float dryScale = 1.0f, wetScale = 1.0f;
    float rectifyAmount = 0.0f;
    int renderedMode = -1;
    float lowCutCoefficient = 1.0f, highCutCoefficient = 1.0f;
    Channel channels[2];
    // The curve with one point repeated before it and three after, so a Catmull-Rom read at
    // any position of 0 .. 100 finds its four points.
    double table[curvePoints + 4] = {};
};
