#pragma once

#include "filters/Filter.h"

class Context;

// Turns the voice's level into a control value: the peak or RMS of each block (or, in "Mod
// Input", whatever the routings put into "Dest") is followed with the "Attack" and "Release"
// time constants, mapped linearly or over a "Range" in dB onto 0..1, and written into the
// voice's event parameter "Dest" and, with "Output CC", into that instrument controller, where
// the loudest voice of each block wins. The audio passes unchanged.
class FilterEnvFollower : public Filter
{
public:
    enum Row
    {
        RowAttack = 3,
        RowRelease = 4,
        RowMode = 5,
        RowRange = 6,
        RowDest = 7,
        RowOutputCC = 8,
    };
    enum Mode
    {
        Peak = 0,
        Rms,
        ModInput,
    };
    struct State
    {
        float attackSlot, releaseSlot;
        float destSlot;                              // multiplicative: 1 is neutral
        float lastAttack, lastRelease;               // the sums the coefficients were worked out for
        float attackCoefficient, releaseCoefficient; // per frame
        float envelope;
        VoiceInfo* voice;
    };

    explicit FilterEnvFollower(Module* parent);

    void setParameter(int row, ParamValue& value) override;
    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double attack = 0.5;
    double release = 0.5;
    int32_t mode = Peak;
    int32_t range = 0;
    int32_t dest = 0;
    int32_t outputCC = 0;

private:
    Context* context = nullptr;
    int32_t controller = -1; // the bound controller slot; -1 = none
    int32_t lastWriteClock = 999;
    float lastWritten = 0.0f;
    float negativePeriod = -1.0f / 44100.0f; // -dt
};
