#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cstdint>

// Shifts every frequency of channels 0 and 1 by the same number of hertz (single-sideband
// modulation, unlike a pitch shift, which scales them): two chains of six first-order allpass
// sections per channel turn the input into a pair 90 degrees apart over the audio band, and a
// quadrature oscillator rotates that pair. "Mode" chooses the direction, and in the split modes
// the right channel goes the other way; feedback sends the shifted output round again, a
// barber-pole sweep. Runs 0.25 s past silence.
class EffectFreqShifter : public Effect
{
public:
    enum Row
    {
        RowMode = FirstOwnRow,
        RowRange,
        RowDepth,
        RowFeedback,
        RowMix,
    };

    enum Mode
    {
        Up = 0,
        Down = 1,
        UpDown = 2,
        DownUp = 3,
    };

    static constexpr int sections = 6;

    explicit EffectFreqShifter(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The rotation per sample and the right channel's sign from Mode, Range and Depth. Needs a
    // context.
    void updateFreq() noexcept;

protected:
    void parameterChanged(int row) override;

private:
    // Six allpass sections in a row: input[0] is the lane's previous input, input[k + 1] the
    // previous output of section k (the next section's previous input).
    struct Lane
    {
        float previous[sections + 1] = {};
        float run(float x, const float* coefficients) noexcept
        {
            for (int k = 0; k < sections; ++k)
            {
                const float y = coefficients[k] * (previous[k + 1] - x) + previous[k];
                previous[k] = x;
                x = y;
            }
            previous[sections] = x;
            return x;
        }
    };

    int32_t mode = Up;
    double range = 0.6;
    double depth = 1.0;
    double feedback = 0.0;
    double mix = 1.0;

    EffectRamp mixAmount, feedbackGain, rotation;
    float rightSign = 1.0f;
    Lane leftA, leftB, rightA, rightB;
    float previousLeft = 0.0f, previousRight = 0.0f;
    float sine = 0.0f, cosine = 1.0f;
};
