#pragma once

#include "filters/FilterLP12.h"

// Two-pole high-pass: the input less the two-pole core's damped band and low outputs, 12 dB per octave below
// "Cutoff".
class FilterHP12 : public FilterLP12
{
public:
    explicit FilterHP12(Module* parent);

    void render(FilterState* state, float** channels, int count, int& channelCount) override;
};
