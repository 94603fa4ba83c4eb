#pragma once

#include "filters/Filter.h"
#include "filters/FilterCoefficients.h"
#include "filters/TwoStateKernel.h"

// One-pole low-pass, 6 dB per octave above "Cutoff". The coefficient moves linearly across each
// block from the last block's value, so a modulated cutoff does not step.
class FilterLP6 : public Filter
{
public:
    enum Row
    {
        RowCutoff = 3,
    };
    struct State
    {
        float cutoffSlot;
        float previous; // the last block's coefficient; 0 = none yet
        float y[config::busChannels];
    };

    explicit FilterLP6(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double cutoff = 0.549;

private:
    FilterCoefficients::Memo law;            // the block's coefficients from their inputs
    KeptTwoStateKernel kept;                 // for a steady cutoff
    float frequencyScale = 20.0f / 44100.0f; // 20·dt: the cutoff law's frequency per sample
};
