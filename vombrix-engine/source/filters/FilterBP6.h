#pragma once

#include "filters/FilterLP12.h"

// Two-pole band-pass: the two-pole core's band output, 6 dB per octave either side of "Cutoff".
class FilterBP6 : public FilterLP12
{
public:
    explicit FilterBP6(Module* parent);

    void render(FilterState* state, float** channels, int count, int& channelCount) override;
};
