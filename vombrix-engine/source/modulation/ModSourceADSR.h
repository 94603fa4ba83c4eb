#pragma once

#include "modulation/ModSource.h"

// The attack-hold-decay-sustain-release envelope. Its sustain segment loops from the current
// value toward the sustain level until the voice leaves the loop at release, so routed to a
// group's volume it is the voice's amplitude envelope.
class ModSourceADSR : public ModSource
{
public:
    enum Row
    {
        RowAttack = 3,
        RowAttackCurve = 4,
        RowHold = 5,
        RowDecay = 6,
        RowDecayCurve = 7,
        RowSustain = 8,
        RowRelease = 9,
    };
    enum Segment
    {
        SegAttack = 0,
        SegHold = 1,
        SegDecay = 2,
        SegSustain = 3,
        SegRelease = 4,
    };

    explicit ModSourceADSR(Module* parent);

    void setParameter(int row, ParamValue& value) override;

    // Segment time of a time row: the time law, or the row value itself in seconds at and below
    // 0.01 (so 0 is an instant segment).
    static double timeOf(double v);

private:
    double attack = 0.0;
    double attackCurve = 0.0;
    double hold = 0.0;
    double decay = 0.5;
    double decayCurve = 50.0;
    double sustain = 0.0;
    double release = 0.25;
    ModSegment records[6];
};
