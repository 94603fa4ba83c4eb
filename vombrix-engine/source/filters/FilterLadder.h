#pragma once

#include "filters/Filter.h"

// Two-times oversampled four-stage ladder with a shaped, asymmetric feedback path and a low cut
// inside the resonance loop ("Reso Low Cut"), so heavy resonance thins the bass rather than
// swamping it. Near full resonance it self-oscillates at its cutoff; the shaper bounds the
// level. "Mode" taps the stages for high-pass, band-pass and the four low-pass slopes. It
// filters the first two channels; further channels pass unchanged.
class FilterLadder : public Filter
{
public:
    enum Row
    {
        RowCutoff = 3,
        RowResonance = 4,
        RowResoLowCut = 5,
        RowMode = 6,
    };
    enum Mode
    {
        HP = 0,
        BP,
        LP6,
        LP12,
        LP18,
        LP24,
    };

    explicit FilterLadder(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double cutoff = 0.549;
    double resonance = 0.0;
    double resoLowCut = 20.0;
    int32_t mode = LP24;
    float frequencyScale = 10.0f / 44100.0f; // 10·dt: the cutoff law's frequency per sub-step
};

// The per-voice record of FilterLadder.
struct LadderState
{
    float cutoffSlot, resonanceSlot;
    float g;  // stage coefficient; 0 = none yet
    float fb; // feedback, negative
    struct Channel
    {
        float s[4];
        float lowCut;
        float allpass[4]; // 0.682 and 0.208 for the first sub-step's input, then for the second's
        float previous;   // the second feedback value of the frame before
    } channel[2];

    // `random` seeds the stages near full resonance.
    void render(float* first, float* second, int count, const FilterLadder& owner, RandomGenerator& random);
};
