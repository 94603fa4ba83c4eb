#pragma once

#include "filters/Filter.h"

// An analog-style oscillator: a falling saw, a pulse, a triangle and a square one octave down,
// summed with noise, behind a DC blocker. Every step and corner of the waveform is spread over
// the samples around it by cubic corrections (band-limited steps and ramps), so the output is one
// sample late. It adds its sound to the voice's first two channels and takes over the pitch.
class FilterAnalogOsc : public Filter
{
public:
    enum Row
    {
        RowTune = 3,
        RowSaw = 4,
        RowPulse = 5,
        RowPulseWidth = 6,
        RowMinWidth = 7,
        RowTriangle = 8,
        RowSub = 9,
        RowNoise = 10,
        RowDcBlocking = 11,
        RowPhaseMode = 12,
    };
    enum Slot
    {
        SlotTune = 0,
        SlotSaw = 1,
        SlotPulse = 2,
        SlotPulseWidth = 3,
        SlotTriangle = 4,
        SlotSub = 5,
        SlotNoise = 6,
        NumSlots = 7,
    };
    enum PhaseMode
    {
        PhaseReset = 0,
        PhaseFree = 1,
        PhaseRandom = 2,
    };

    struct State
    {
        float slots[NumSlots];
        float* pitch;
        float phase;     // cycles; -1 until the first render
        float nextEvent; // phase of the next corner or step
        float value;     // the uncorrected waveform at the phase
        float slope;     // change of the value per cycle
        float triangle;  // triangle level in effect
        float pulse;     // pulse polarity
        float sub;       // sub square polarity
        float dc;        // DC estimate
        float dcCoeff;
        float pending;    // the next output sample with its corrections
        float correction; // correction for the sample after it
        float shelf;      // output filter state
    };

    explicit FilterAnalogOsc(Module* parent);

    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;
    void free(FilterState* state) override;

private:
    double tune = 0.5, saw = 1.0, pulse = 0.0, pulseWidth = 0.5, minWidth = 1.0;
    double triangle = 0.0, sub = 0.0, noise = 0.0, dcBlocking = 20.0;
    int32_t phaseMode = PhaseRandom;

    float incrementBase = 0.0f;
    int32_t noiseHold = 1;
    // The phase the last ended voice left in "Free" mode (-1: none), the clock it ended at and
    // the audio start it ended after (Context::audioStarts).
    float savedPhase = -1.0f;
    int32_t savedClock = 0;
    uint32_t savedStart = 0;
    Context* context = nullptr;
};
