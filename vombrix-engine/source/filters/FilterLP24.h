#pragma once

#include "filters/FilterLP12.h"

// Four-pole low-pass: the two-pole core followed by two one-pole stages at the same corner, 24 dB per octave.
class FilterLP24 : public FilterLP12
{
public:
    explicit FilterLP24(Module* parent);

    void render(FilterState* state, float** channels, int count, int& channelCount) override;

private:
    // The core and its stages as one recursion, kept with the row-and-slot sums of cutoff and
    // resonance (and the sample period's factor) it was made for.
    KeptFourStateKernel kept;
};
