#pragma once

#include "filters/Filter.h"

// One-pole high-pass, 6 dB per octave below "Cutoff". The coefficient moves linearly across each
// block from the last block's value, so a modulated cutoff does not step.
class FilterHP6 : public Filter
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

    explicit FilterHP6(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double cutoff = 0.549;

private:
    float frequencyScale = 20.0f / 44100.0f; // 20·dt: the cutoff law's frequency per sample
};
