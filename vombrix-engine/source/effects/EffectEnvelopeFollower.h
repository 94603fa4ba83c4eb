#pragma once

#include "effects/Effect.h"
#include "effects/EffectDynamics.h"

// Measures the level of its bus and publishes it, the audio passing untouched: as the bus's
// envelope value, which effect modulators with the envelope source read, and, with "Output CC",
// as an instrument controller, as if that MIDI controller had moved (routings, conditions and
// scripts that read the controller follow the bus). Lin publishes the level over the threshold,
// Log its decibels between the threshold (0) and full scale (1), Gate 1 above the threshold and
// 0 below; attack and release glide towards that once per block.
//
// Once the input stops, the follower keeps the bus running while its envelope releases and then
// sleeps, leaving the last published values in place.
class EffectEnvelopeFollower : public Effect
{
public:
    enum Row
    {
        RowMode = FirstOwnRow,
        RowThresh,
        RowAttack,
        RowRelease,
        RowOutputCC,
    };
    enum Mode
    {
        Lin = 0,
        Log = 1,
        Gate = 2,
    };

    explicit EffectEnvelopeFollower(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    float getEnvelope() const noexcept { return envelope; }

protected:
    void parameterChanged(int row) override;

private:
    void updateThreshold() noexcept;
    void updateTimes() noexcept;
    void publish() noexcept;

    int32_t mode = Lin;
    double thresh = 0.5;
    double attack = 0.25;
    double release = 0.25;
    int32_t outputCC = 0;

    // The threshold level t^3 (plus a floor) and the factor each mode applies to it.
    float thresholdLevel = 1.0f;
    float thresholdFactor = 1.0f;
    float attackRate = 1.0f / 64.0f;
    float releaseRate = 1.0f / 64.0f;
    float envelope = 0.0f;
    EffectDynamics::Allpass allpass42, allpass280;
    float a42 = 0.0f;
    float a280 = 0.0f;
};
