#pragma once

#include "filters/ElementLaws.h"
#include "filters/Filter.h"

// A small per-voice element for exercising the element conventions: a gain stage with a
// multiplicative "Level", an additive "Cutoff" (25 kHz maximum), an integer "Mode" that
// modulation may reach, and an integer "Steps" that it may not.
class FilterTestProbe : public Filter
{
public:
    enum Row
    {
        RowLevel = 3,
        RowCutoff = 4,
        RowMode = 5,
        RowSteps = 6,
    };
    enum Slot
    {
        SlotLevel = 0,
        SlotCutoff = 1,
        SlotMode = 2,
        NumSlots = 3,
    };
    struct State
    {
        float slots[NumSlots];
        float lastGain;
        float lastCutoff;
    };

    explicit FilterTestProbe(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double level = ElementLaws::unityLevel;
    double cutoff = 0.549;
    int32_t mode = 0;
    int32_t steps = 0;
    float period = 0.0f;
};

// An oscillator-like element whose only destinations are "Tune" (-36..36) and "Shape".
class FilterTestTone : public Filter
{
public:
    explicit FilterTestTone(Module* parent);

    void init(FilterState*, VoiceInfo*, float) override {}
    void render(FilterState*, float**, int, int&) override {}

    double tune = 0.5;
    double shape = 0.0;
};
