#pragma once

#include "filters/ElementRamps.h"
#include "filters/Filter.h"
#include "state/EngineConfig.h"

// A waveshaper: the driven signal passes a drawn curve of 101 points (inputs -1 to 1 in steps of
// 0.02, Catmull-Rom between them, the end values beyond), optionally at twice the sample rate,
// then a one-pole DC blocker. Inputs beyond ±1 after the drive take the curve's end values.
class FilterShaper : public Filter
{
public:
    enum Row
    {
        RowDrive = 3,
        RowCurve = 4,
        RowOversample = 5,
    };
    static constexpr int curvePoints = 101;

    struct State
    {
        float slots[1]; // Drive
        float gain;     // -1 until the first render
        float dc[config::busChannels];
        float history[2][3]; // the last three driven inputs of the first two channels
        TwoTimesReducer reducer;
    };

    explicit FilterShaper(Module* parent);

    // Keeps the drive gain, and the curve with its end entries, in step with the rows.
    void setParameter(int row, ParamValue& value) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    // The curve at a driven input.
    float lookup(float x) const noexcept;

private:
    double drive = 0.3334;
    double points[curvePoints];
    int32_t oversample = 0;

    // One entry before the points, the points, three after: the lookup's neighbours at the ends.
    double curve[curvePoints + 4];
    float driveGain = 1.0f;
    float dcCoeff = 0.0f;
};
