#pragma once

#include "filters/Filter.h"

// Two-pole low- or high-pass whose feedback passes a soft clipper, so resonance saturates
// rather than grows. It filters the first two channels, each with its own states, so a stereo
// voice stays balanced; further channels pass unchanged. "Tweak" is a row and a destination
// without an effect on the sound.
class FilterMS12 : public Filter
{
public:
    enum Row
    {
        RowCutoff = 3,
        RowResonance = 4,
        RowMode = 5,
        RowTweak = 6,
    };
    enum Mode
    {
        LP = 0,
        HP = 1,
    };

    explicit FilterMS12(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double cutoff = 0.549;
    double resonance = 0.0;
    int32_t mode = LP;
    double tweak = 0.0;
    float phaseScale = 20.0f * 3.14159265f / 44100.0f; // 20π·dt
};

// The per-voice record of FilterMS12: its slots, then three integrator states per channel.
struct MS12State
{
    float cutoffSlot, resonanceSlot, tweakSlot;
    float s[2][3];

    void render(float* first, float* second, int count, const FilterMS12& owner);
};
