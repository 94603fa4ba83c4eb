#pragma once

#include "filters/Filter.h"

// A two-by-two channel matrix fixed at note start: crossfade each output between the inputs
// ("Mix"), pan each input between the outputs ("Pan"), mid-side, or fold to one channel of the
// sum or the difference ("L+R", "L-R"). The identity costs nothing; a mono voice passes.
class FilterMatrix : public Filter
{
public:
    enum Row
    {
        RowMode = 3,
        RowLeft = 4,
        RowRight = 5,
    };
    enum Mode
    {
        Mix = 0,
        Pan,
        MidSide,
        Sum,
        Difference,
    };
    struct State
    {
        float leftSlot, rightSlot;
        float ll, lr, rl, rr; // input to output: left to left, left to right, and so on
        bool compute;         // the first block works the matrix out
        bool identity;
        bool mono; // the output is one channel
    };

    explicit FilterMatrix(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    int32_t mode = Mix;
    double left = 0.0;
    double right = 1.0;
};
