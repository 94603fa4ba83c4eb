#pragma once

#include "filters/Filter.h"
#include "filters/Wavetable.h"

class ModuleList;

// Four operators in phase-modulation routings: each a shaped polynomial sine, or a wave of one of
// the instrument's wavetables. Operator 1 is the carrier; operators 2 to 4 go to the output or
// modulate a lower operator, and operator 4 can feed back on itself. Above the "HF Damping" note
// the modulators fall in proportion to 1/frequency. It adds its sound to the voice's first two
// channels and takes over the pitch.
class FilterFMOsc : public Filter
{
public:
    enum Row
    {
        RowTune = 3,
        RowHfDamping = 4,
        RowWavetable = 5,
        RowOp1 = 6,
        RowOp1Wave = 7,
        RowOp1Level = 8,
        RowOp2 = 9,
        RowOp2Ratio = 10,
        RowOp2Wave = 11,
        RowOp2Level = 12,
        RowOp2Dest = 13,
        RowOp3 = 14,
        RowOp3Ratio = 15,
        RowOp3Wave = 16,
        RowOp3Level = 17,
        RowOp3Dest = 18,
        RowOp4 = 19,
        RowOp4Ratio = 20,
        RowOp4Wave = 21,
        RowOp4Feedback = 22,
        RowOp4Level = 23,
        RowOp4Dest = 24,
    };
    enum Slot
    {
        SlotTune = 0,
        SlotOp1Level = 1,
        SlotOp2Ratio = 2,
        SlotOp2Level = 3,
        SlotOp3Ratio = 4,
        SlotOp3Level = 5,
        SlotOp4Ratio = 6,
        SlotOp4Level = 7,
        NumSlots = 8,
    };
    static constexpr int operators = 4;

    struct State
    {
        float slots[NumSlots];
        float amplitudes[operators]; // amplitudes[0] < 0: not yet started
        float phases[operators];
        float inputs[operators]; // modulation inputs of the last sample
        float feedback;
        float previousOp4;
        float dc;
        float dcCoeff;
        float* pitch;
        Wavetable::Waves* waves;
        int32_t wavetableRow; // the "Wavetable" row plus 1 the set was taken for; 0 after init
    };

    explicit FilterFMOsc(Module* parent);

    // Keeps the operator gains, shapes and the damping ratio in step with their rows.
    void setParameter(int row, ParamValue& value) override;
    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

private:
    void updateOperator(int op) noexcept;
    Wavetable* selected() const noexcept;

    double tune = 0.5;
    int32_t hfDamping = 72;
    int32_t wavetableIndex = -1;
    int32_t on[operators] = {1, 1, 1, 1};
    int32_t waveRows[operators] = {1, 1, 1, 1};
    double levels[operators] = {0.6935, 0.0, 0.0, 0.0};
    double ratios[operators] = {1.0, 1.0, 1.0, 1.0}; // entry 0 unused: operator 1 has no ratio
    int32_t dests[operators] = {0, 1, 0, 3};         // entry 0 unused
    double op4Feedback = 0.0;

    float incrementBase = 0.0f;
    float dampingRatio = 1.0f;
    float gains[operators] = {};
    float shapes[operators] = {};
    const ModuleList* wavetables = nullptr;
};
