#pragma once

#include "filters/Filter.h"

// Two-times oversampled state-variable filter that morphs from low-pass through notch (or
// band-pass) to high-pass with "Low/High" and "Notch/Peak". Its resonance can go past
// self-oscillation; the energy in its states then raises the damping again, which holds the
// ringing at a bounded level. It filters the first two channels together; further channels pass
// unchanged.
class FilterStateVariable : public Filter
{
public:
    enum Row
    {
        RowCutoff = 3,
        RowResonance = 4,
        RowLowHigh = 5,
        RowNotchPeak = 6,
    };

    explicit FilterStateVariable(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double cutoff = 0.549;
    double resonance = 0.0;
    double lowHigh = 0.0;
    double notchPeak = 1.0;
    float phaseScale = 20.0f * 3.14159265f / 44100.0f; // 20π·dt
};

// The per-voice record of FilterStateVariable.
struct StateVariableState
{
    float cutoffSlot, resonanceSlot, lowHighSlot, notchPeakSlot;
    float f;               // frequency coefficient; 0 = none yet
    float q;               // damping
    float qEff;            // the damping in use, raised by the states' energy
    float low, band, high; // output gains
    struct Channel
    {
        float lp, bp, hp;
        float allpassA, allpassB; // the two reduction sections
    } channel[2];

    void render(float* first, float* second, int count, const FilterStateVariable& owner);
};
