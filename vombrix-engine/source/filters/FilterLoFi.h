#pragma once

#include "filters/Filter.h"

class FilterLoFi;

// Per-voice state of the lo-fi element: sample-rate reduction with jitter, then bit-depth
// reduction with bias and slew limiting. Each capture takes the input interpolated at its exact
// time and spreads its step over three output samples, so the output is one sample behind the
// captures.
struct LoFiState
{
    // Sample Rate and Jitter, then three slots that routings to "Bit Depth", "Bit Bias" and
    // "Slew Rate" write into and the element ignores: those rows are read without modulation,
    // and keeping their slots keeps every stored routing's destination number.
    float slots[5];
    float* pitch;
    float counter; // samples since the last capture time; a capture is due while positive
    struct Channel
    {
        float previous, held, pending, next;
    } channel[2];

    void process(float** channels, int count, int channelCount, FilterLoFi* owner, RandomGenerator& random);
};

class FilterLoFi : public Filter
{
public:
    enum Row
    {
        RowSampleRate = 3,
        RowJitter = 4,
        RowKeytrack = 5,
        RowBitDepth = 6,
        RowBitBias = 7,
        RowSlewRate = 8,
    };
    enum Slot
    {
        SlotSampleRate = 0,
        SlotJitter = 1,
        NumSlots = 5,
    };

    explicit FilterLoFi(Module* parent);

    // Keeps the quantisation scale in step with "Bit Depth".
    void setParameter(int row, ParamValue& value) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

private:
    friend struct LoFiState;

    double sampleRate = 0.5, jitter = 0.0;
    int32_t keytrack = 1;
    double bitDepth = 1.0, bitBias = 0.0, slewRate = 1.0;

    float scale = 32768.0f;    // quantisation steps per unit: 2^(14·v + 1)
    float periodBase = 176.4f; // samples per cycle at 250 Hz
};
