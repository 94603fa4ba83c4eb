#pragma once

#include "filters/Filter.h"

class FilterFreqShifter;

// Per-voice state of the frequency shifter: two chains of six first-order allpass sections per
// channel (a Hilbert pair, 90° apart over the audio band) and a quadrature oscillator that turns
// them into one sideband.
struct FreqShifterState
{
    static constexpr int lanes = 4; // chain A left, chain B left, chain A right, chain B right
    static constexpr int sections = 6;

    float slots[4]; // Range, Depth, Feedback, Mix (neutral 1: it scales "Mix")
    float lastShifted[2];
    float mix;
    float feedback;
    float* pitch;
    double cosine, sine;
    float dt;                      // stored negated by init: the mark of the first block
    float input[lanes];            // the previous input of each lane's first section
    float output[sections][lanes]; // the previous output of each section

    void render(float* left, float* right, int count, int& channelCount, FilterFreqShifter* owner);
};

// Single-sideband frequency shifting with feedback and an up/down stereo mode.
class FilterFreqShifter : public Filter
{
public:
    enum Row
    {
        RowMode = 3,
        RowRange = 4,
        RowKeytrack = 5,
        RowDepth = 6,
        RowFeedback = 7,
        RowMix = 8,
    };
    enum Slot
    {
        SlotRange = 0,
        SlotDepth = 1,
        SlotFeedback = 2,
        SlotMix = 3,
        NumSlots = 4,
    };
    enum Mode
    {
        ModeUp = 0,
        ModeDown = 1,
        ModeUpDown = 2,
        ModeDownUp = 3,
    };

    explicit FilterFreqShifter(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

private:
    friend struct FreqShifterState;

    int32_t mode = ModeUp;
    double range = 0.6;
    int32_t keytrack = 1;
    double depth = 1.0, feedback = 0.0, mix = 1.0;
};
