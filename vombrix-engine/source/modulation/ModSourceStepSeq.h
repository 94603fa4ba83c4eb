#pragma once

#include "modulation/ModSource.h"

// A step sequence in time with the song: each step holds its level for one step length.
class ModSourceStepSeq : public ModSource
{
public:
    static constexpr int maxSteps = 32;
    enum Row
    {
        RowRate = 3,
        RowSteps = 4,
        RowSequence = 5,
        RowRetrigger = 6,
    };

    explicit ModSourceStepSeq(Module* parent);

    void setParameter(int row, ParamValue& value) override;

private:
    double rateRow = 0.25;
    int32_t steps = 16;
    double sequence[maxSteps] = {};
    ModSegment records[maxSteps + 1];
};
