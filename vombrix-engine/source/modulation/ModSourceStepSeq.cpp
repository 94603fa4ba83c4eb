/*
 * Plays up to 32 levels in turn as segments of length 1 and curve 0, which ModSrc holds flat; the
 * rate, counted in steps per beat, sets how long each lasts. The step count doubles as segment
 * count, loop end and cycle length, so the three change together. As the loop runs to the list's
 * end, release does not stop the sequence.
 */
#include "modulation/ModSourceStepSeq.h"

#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
const Param stepSeqRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ModSourceStepSeq", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, nullptr, nullptr},
    {"ModRoutings", nullptr, 0, 0, 0, Param::Structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Rate", "beats", 0.125, 0.25, 32, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Steps", nullptr, 1, 16, 32, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Sequence", nullptr, -12, 0, 12, 0, ModSourceStepSeq::maxSteps, Param::Real, 23, nullptr, nullptr},
    {"Retrigger", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};

ModuleRegistrar<ModSourceStepSeq> reg("ModSourceStepSeq");
} // namespace

ModSourceStepSeq::ModSourceStepSeq(Module* parent) : ModSource(parent)
{
    for (ModSegment& r : records)
        r = {0.0, 1.0, 0.0};
    segments = records;
    synced = 1;
    count = steps;
    loopStart = 0;
    loopEnd = steps;
    cycleLength = steps;
    loopFromCurrent = false;
    void* const storage[] = {&typeName, &name, nullptr, &rateRow, &steps, sequence, &retrigger};
    initParams(stepSeqRows, storage);
}

void ModSourceStepSeq::setParameter(int row, ParamValue& value)
{
    ModSource::setParameter(row, value);
    switch (row)
    {
    case RowRate:
    {
        double v = rateRow;
        if (!(v > 0.0))
            v = 0.0;
        if (v > 1.0)
            v = 1.0;
        // The step length runs from 1/8 to 32 beats: a row value of 0.25 gives 4 / 8 = 0.5 beats,
        // hence a rate of 2.
        const double length = musicalRatio(std::pow(256.0, v) / 8.0);
        rate = length > 0.0 ? 1.0 / length : 1.0;
        break;
    }
    case RowSteps:
        // The step count is the segment count: it must stay within the records.
        if (steps < 1)
            steps = 1;
        if (steps > maxSteps)
            steps = maxSteps;
        count = steps;
        loopEnd = steps;
        cycleLength = steps;
        break;
    case RowSequence:
    {
        // On this multi-value row, count is the index of the changed element.
        const int k = value.count;
        if (k < 0 || k >= maxSteps)
            break;
        // Twelve units make a full level, so 6 becomes 0.5. Levels beyond the current step count
        // are stored too and play once Steps is raised.
        double level = sequence[k] / 12.0;
        if (!(level > -1.0))
            level = -1.0;
        if (level > 1.0)
            level = 1.0;
        records[k].level = level;
        break;
    }
    default:
        break;
    }
}
