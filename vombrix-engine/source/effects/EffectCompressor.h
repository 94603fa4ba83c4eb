#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

// A feed-forward peak compressor on channels 0 and 1: the louder of the two channels, scaled by
// the threshold, drives an attack/release envelope, and above the threshold the gain follows the
// envelope to the power of the ratio's exponent. "Soft Knee" lifts the envelope so that the
// compression sets in gradually below the threshold; "Slam" compresses past unity, so that the
// output falls as the input rises. The gain reduction goes to the module's meter.
//
// No tail: once the input stops, the compressor keeps the bus running while its envelope
// releases and then sleeps.
class EffectCompressor : public Effect
{
public:
    enum Row
    {
        RowThreshold = FirstOwnRow,
        RowRatio,
        RowSoftKnee,
        RowSlam,
        RowAttack,
        RowRelease,
        RowOutput,
    };

    explicit EffectCompressor(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

protected:
    void parameterChanged(int row) override;

private:
    void updateTimes() noexcept;

    double threshold = 0.5;
    double ratio = 0.4;
    double softKnee = 0.0;
    int32_t slam = 0;
    double attack = 0.5;
    double release = 0.5;
    double output = 0.0;

    float thresholdGain = 1.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    EffectRamp knee;
    EffectRamp exponent;
    EffectRamp outputGain;

    float envelope = 0.0f;
    double meterValue = 0.0;
};
