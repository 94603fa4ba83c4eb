#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cstdint>

// Places the two input channels on the stereo line: a 2-by-2 matrix from a width, a pan
// position, a channel swap, a phase inversion and a gain. Each input sits at a position between
// left (0) and right (1) and reaches the outputs by a constant-power law (0.7071 each at the
// centre); widths above 100 % push the inputs beyond the ends, where the cross terms turn
// negative and widen the image. The four coefficients glide, so automation never clicks. No tail.
class EffectPan : public Effect
{
public:
    enum Row
    {
        RowWidth = FirstOwnRow,
        RowPan,
        RowSwapChannels,
        RowInvertPhase,
        RowGain,
    };

    enum Invert
    {
        InvertOff = 0,
        InvertBoth = 1,
        InvertLeft = 2,
        InvertRight = 3,
    };

    explicit EffectPan(Module* parent);

    void renderAudio(Bus* bus, int frames) override;

protected:
    void parameterChanged(int row) override;

private:
    double width = 0.6666667;
    double pan = 0.5;
    int32_t swapChannels = 0;
    int32_t invertPhase = InvertOff;
    double gain = 0.629960525;

    EffectRamp leftToLeft, leftToRight, rightToLeft, rightToRight;
};
