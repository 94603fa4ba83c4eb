#pragma once

#include "filters/Filter.h"

// A polynomial sine that is added to the voice's channels or ring-modulates them, or a
// band-limited square that ring-modulates them. It treats every channel and takes over the
// pitch.
class FilterSineOsc : public Filter
{
public:
    enum Row
    {
        RowTune = 3,
        RowKeytrack = 4,
        RowMix = 5,
        RowRingMod = 6,
    };
    enum Slot
    {
        SlotTune = 0,
        SlotMix = 1,
        NumSlots = 2,
    };
    enum RingMod
    {
        RingOff = 0,
        RingOn = 1,
        RingHard = 2,
    };

    struct State
    {
        float slots[NumSlots];
        float* pitch;
        float increment; // 0 until the first render
        float level;
        float x;         // phase within a half cycle, -0.25..0.25
        float amplitude; // ±74.498; the sign flips every half cycle
    };

    explicit FilterSineOsc(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

private:
    double tune = 0.52916251;
    int32_t keytrack = 1;
    double mix = 0.5;
    int32_t ringMod = RingOff;
    float incrementScale = 0.0f; // 2·dt
};
