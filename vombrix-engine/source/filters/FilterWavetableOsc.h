#pragma once

#include "filters/Filter.h"
#include "filters/Wavetable.h"

class ModuleList;

// Plays one wave of a wavetable of the instrument, or a crossfade between two neighbouring waves,
// and adds it to the voice's first two channels. The table level is chosen from the pitch so that
// a table is never read faster than 64000 samples per second (its partials stay below 32 kHz),
// and the table is resampled by holding each value and spreading its step over three output
// samples. Pitch, level, wave and crossfade changes wait for the end of the table cycle. An
// attached meter shows the wave position heard, 0 at the first wave and 1 at the last.
class FilterWavetableOsc : public Filter
{
public:
    enum Row
    {
        RowTune = 3,
        RowWavetable = 4,
        RowWave = 5,
        RowIndex = 6,
        RowSmooth = 7,
        RowRandomPhase = 8,
        RowMix = 9,
    };
    enum Slot
    {
        SlotTune = 0,
        SlotWave = 1,
        SlotMix = 2,
        NumSlots = 3,
    };

    struct State
    {
        float slots[NumSlots];
        float increment; // table samples per output sample at the current level
        float level;
        float incrementBase; // 32.703197 · dt
        float maxTableRate;  // 64000 · dt
        float crossfade;
        int32_t readIndex;
        int32_t tableSize; // 0 until the first render
        float lastValue;
        float position; // fraction of a table sample since the last read
        float correction, nextCorrection;
        float filter;
        float* pitch;
        Wavetable::Waves* waves;
        const float* row;
    };

    explicit FilterWavetableOsc(Module* parent);

    void setParameter(int row, ParamValue& value) override;
    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;
    void free(FilterState* state) override;

    int playingVoices() const noexcept { return voices; }

private:
    // The wavetable the "Wavetable" row names, or null when the index is outside the list.
    Wavetable* selected() const noexcept;

    double tune = 0.5;
    int32_t wavetableIndex = 0;
    double wave = 0.0;
    int32_t index = 0;
    int32_t smooth = 0;
    double randomPhase = 0.0;
    double mix = 0.5;

    Context* context = nullptr;
    int32_t voices = 0;
    int64_t lastClock = -1;
    const ModuleList* wavetables = nullptr;
};
