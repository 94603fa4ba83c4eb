#pragma once

#include "filters/Filter.h"
#include "filters/FilterCoefficients.h"
#include "filters/FourStateKernel.h"

// High-frequency damping: four one-pole low-passes in a row, each crossfaded with its input by
// the same mix, with corners spread above "Cutoff" so that "Damping" sets how steeply the highs
// fall away. At "Damping" 0 it is transparent and costs next to nothing.
class FilterDamping : public Filter
{
public:
    enum Row
    {
        RowCutoff = 3,
        RowDamping = 4,
    };
    struct State
    {
        float cutoffSlot, dampingSlot;
        float mix; // b, the crossfade; -1 = none yet
        float stages[config::busChannels][4];
    };

    explicit FilterDamping(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double cutoff = 0.549;
    double damping = 0.5;

private:
    FilterCoefficients::Memo law;            // the block's coefficients from their inputs
    KeptFourStateKernel kept;                // the four stages for a steady mix
    float frequencyScale = 10.0f / 44100.0f; // 10·dt: half the cutoff law's frequency
};
