#pragma once

#include "effects/Effect.h"
#include "effects/EffectDynamics.h"

// A limiter on channels 0 and 1 that holds the output near half of full scale. Soft bends the
// gain in from 0.75 of the detector's level on, Hard doubles the signal and clips it at full
// scale once the envelope passes two thirds, Clip shapes every sample above 0.5 by p/(p^2 + 1/4)
// with no envelope at all. "Maximize" puts a slow leveller in front that raises quiet material
// towards 0.5, by up to "Drive". The detectors look at each block's peak, including the peaks
// hidden between samples (two allpass copies), so every sample of a block sees the same level.
// The gain reduction goes to the module's meter.
//
// No tail: once the input stops, the limiter keeps the bus running while its envelopes release
// and then sleeps.
class EffectLimiter : public Effect
{
public:
    enum Row
    {
        RowRelease = FirstOwnRow,
        RowMode,
        RowMaximize,
        RowDrive,
    };
    enum Mode
    {
        Soft = 0,
        Hard = 1,
        Clip = 2,
    };

    explicit EffectLimiter(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

protected:
    void parameterChanged(int row) override;

private:
    void updateRelease() noexcept;
    void level(float* left, float* right, int frames) noexcept;

    double release = 0.5;
    int32_t mode = Soft;
    int32_t maximize = 0;
    double drive = 0.0;

    float releaseCoefficient = 1.0f;
    float fastAttack = 1.0f;
    float slowAttack = 1.0f;
    float levellerCoefficient = 0.0f;
    float softness = 1.0f;
    float softnessTarget = 1.0f;
    float envelope = 0.0f;
    float leveller1 = 0.0f;
    float leveller2 = 0.0f;
    EffectDynamics::Allpass allpassLeft, allpassRight;
    float a42 = 0.0f;
    float a280 = 0.0f;
    double meterValue = 0.0;
};
