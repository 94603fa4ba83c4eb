#pragma once

#include "filters/Filter.h"

// A tuned comb resonator: a delay line in the voice's memory block, read through a one-pole
// low-pass (damping) and a first-order allpass that supplies the fractional delay and, with
// "Stiffness", dispersion; the loop's output is mixed bipolarly with the input before or after
// the feedback. Delay changes crossfade between read positions once per 64 frames. The type name
// "FilterPhaseMod" denotes the same element.
class FilterComb : public Filter
{
public:
    enum Row
    {
        RowTune = 3,
        RowKeytrack = 4,
        RowFeedback = 5,
        RowDamping = 6,
        RowStiffness = 7,
        RowMix = 8,
        RowMixMode = 9,
    };
    enum Slot
    {
        SlotTune = 0,
        SlotFeedback = 1,
        SlotDamping = 2,
        SlotMix = 3,
        NumSlots = 4,
    };
    enum MixMode
    {
        MixPre = 0,
        MixPost = 1,
    };
    static constexpr int memoryBytes = 51208;
    static constexpr int lineFloats = 12802;

    struct State
    {
        float slots[NumSlots];
        float allpassCoeff; // -8 until the first render
        float feedbackGain;
        float mix;
        float crossfade;
        float damped[2], allpass[2], dc[2];
        int32_t write, read, target; // in floats of the line
        int32_t filled;
        int32_t frames;
        float* pitch;
        float* line; // the voice's memory block, or null: the voice passes unprocessed
    };

    FilterComb(Module* parent, const char* typeName);
    explicit FilterComb(Module* parent) : FilterComb(parent, "FilterComb") {}

    // Asks the voice pool for every voice's memory block (audio is not running here).
    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;
    int getRequiredMemoryBufferBytes() const override { return memoryBytes; }

private:
    double tune = 0.3728118;
    int32_t keytrack = 0;
    double feedback = 0.5, damping = 1.0, stiffness = 0.0, mix = 1.0;
    int32_t mixMode = MixPost;

    float delayBase = 0.0f;  // samples per cycle at 30 Hz
    float rateFactor = 0.0f; // 20·dt
    float samplePeriod = 1.0f / 44100.0f;
};
