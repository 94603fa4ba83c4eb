#pragma once

#include "filters/FilterLP12.h"

// The two-pole core with every output at once, "Mode" choosing which one is heard (high-pass,
// band-pass, the six-, twelve-, eighteen- and twenty-four-dB low-passes), and an optional
// "Peak Limit" that soft-clips the resonating state so that full resonance self-oscillates at a
// bounded level.
class FilterMultiMode : public FilterLP12
{
public:
    enum Mode
    {
        HP = 0,
        BP,
        LP6,
        LP12,
        LP18,
        LP24,
    };

    explicit FilterMultiMode(Module* parent);

    void render(FilterState* state, float** channels, int count, int& channelCount) override;

private:
    // Without a limit, for each mode: the core and its stages as one recursion, kept with the
    // coefficients it was made for.
    KeptFourStateKernel kept[LP24 + 1];
};
