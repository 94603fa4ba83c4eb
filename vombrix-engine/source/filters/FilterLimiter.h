#pragma once

#include "filters/Filter.h"

// Per-voice peak limiter without look-ahead: an envelope follows the loudest channel with the
// "Attack" and "Release" time constants, and frames where it exceeds 1 are scaled down by it.
// The time constants are e^(6.7·v - 7.8) s for the attack (about 12 ms at the default) and
// e^(6.7·v - 5.5) s for the release (about 0.12 s).
class FilterLimiter : public Filter
{
public:
    enum Row
    {
        RowAttack = 3,
        RowRelease = 4,
    };
    struct State
    {
        float attackSlot, releaseSlot;
        float envelope;
    };

    explicit FilterLimiter(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double attack = 0.5;
    double release = 0.5;

private:
    float negativePeriod = -1.0f / 44100.0f; // -dt
};
