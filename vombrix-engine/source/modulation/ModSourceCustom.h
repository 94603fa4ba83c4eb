#pragma once

#include "modulation/ModSource.h"

// A drawn curve: up to 16 breakpoint segments with a loop, restarted at every note. Its "Curve"
// row holds the segment count, the loop start and end, then {level, time, curve} records.
class ModSourceCustom : public ModSource
{
public:
    static constexpr int maxSegments = 16;
    static constexpr int curveElements = 3 + 3 * (maxSegments + 1); // 54
    enum Row
    {
        RowSync = 3,
        RowCurve = 4,
    };

    explicit ModSourceCustom(Module* parent);

    void setParameter(int row, ParamValue& value) override;

private:
    void updateElement(int k);
    void updateLoop();

    double curveRow[curveElements] = {};
    ModSegment records[maxSegments + 1] = {};
};
