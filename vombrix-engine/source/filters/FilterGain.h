#pragma once

#include "filters/Filter.h"

// Level and polarity: "Level" by the element level law (unity at 0.629961, +12 dB at 1), a
// multiplicative destination, ramped across each block; at unity and at rest it does nothing.
class FilterGain : public Filter
{
public:
    enum Row
    {
        RowLevel = 3,
        RowInvertPhase = 4,
    };
    struct State
    {
        float levelSlot; // multiplicative: 1 is neutral
        float last;      // the last block's gain; -1 = none yet
    };

    explicit FilterGain(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double level = 0.629960525;
    int32_t invertPhase = 0;
};
