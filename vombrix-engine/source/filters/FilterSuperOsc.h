#pragma once

#include "filters/Filter.h"

// One to seven detuned saws, each with its own square one octave down, spread evenly in pitch
// around the tuned frequency (saw 0 highest). Each saw's reset is spread over three samples by a
// polynomial correction. It adds its sound to the voice's first two channels and takes over the
// pitch.
class FilterSuperOsc : public Filter
{
public:
    enum Row
    {
        RowOscillators = 3,
        RowTune = 4,
        RowDetune = 5,
        RowMix = 6,
        RowSub = 7,
    };
    enum Slot
    {
        SlotTune = 0,
        SlotDetune = 1,
        SlotMix = 2,
        SlotSub = 3,
        NumSlots = 4,
    };
    static constexpr int maxSaws = 7;

    struct State
    {
        float slots[NumSlots];
        float* pitch;
        float sawLevel; // -1 until the first render
        float subLevel;
        int32_t subBits; // bit j: saw j's sub square is positive
        float correction, nextCorrection;
        float phases[maxSaws]; // each in -0.5..0.5
    };

    explicit FilterSuperOsc(Module* parent);

    // "Oscillators" and "Detune" rewrite the ratio table for the current saw count.
    void setParameter(int row, ParamValue& value) override;
    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    const float* ratioTable() const noexcept { return ratios; }

private:
    int32_t oscillators = 4;
    double tune = 0.5, detune = 0.25, mix = 0.5, sub = 0.0;

    float incrementBase = 0.0f;
    // Pitch steps between neighbouring saws beyond the even spread. Set to 1 at construction,
    // so content that never sets "Oscillators" or "Detune" plays the plain even spread.
    float ratios[maxSaws];
    // Saw 0's phase relative to saw 1, carried from voice to voice.
    float phaseOffset = 0.0f;
};
