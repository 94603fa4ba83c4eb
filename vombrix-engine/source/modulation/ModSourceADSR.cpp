/*
 * Turns the envelope's rows into five segments: attack, hold, decay, a looping sustain and
 * release. The constructor lays out the fixed levels, curves and input maps and then binds the
 * rows; after that setParameter rewrites just the record fields the changed row feeds. Each
 * record's level is also where the segment before it ends, so the sustain level is written to two
 * records.
 */
#include "modulation/ModSourceADSR.h"

#include "filters/ElementLaws.h"
#include "state/ModuleFactory.h"

namespace
{
const Param adsrRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ModSourceADSR", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, nullptr, nullptr},
    {"ModRoutings", nullptr, 0, 0, 0, Param::Structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Attack", "s", 0.01, 0, 16, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Attack Curve", "%", -100, 0, 100, 0, 1, Param::Real, 21, nullptr, nullptr},
    {"Hold", "s", 0.01, 0, 16, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Decay", "s", 0.01, 0.5, 16, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Decay Curve", "%", -100, 50, 100, 0, 1, Param::Real, 21, nullptr, nullptr},
    {"Sustain", "dB", 0.01, 0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Release", "s", 0.01, 0.25, 16, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};

// Straight segments that only hold or glide use a steep curve: they settle early and stay.
constexpr double holdCurve = -11.0;
// At rate 1 a held sustain restarts every 0.1 s, and each restart reads its target afresh, so a
// changed or modulated sustain level is picked up on the next pass.
constexpr double sustainSegmentTime = 0.1;

double unit(double v)
{
    if (!(v > 0.0))
        return 0.0;
    return v < 1.0 ? v : 1.0;
}

ModuleRegistrar<ModSourceADSR> reg("ModSourceADSR");
} // namespace

ModSourceADSR::ModSourceADSR(Module* parent) : ModSource(parent)
{
    records[SegAttack] = {0.0, 0.0, 0.001};
    records[SegHold] = {1.0, 0.0, holdCurve};
    records[SegDecay] = {1.0, 0.0, 0.001};
    records[SegSustain] = {0.0, sustainSegmentTime, holdCurve};
    records[SegRelease] = {0.0, 0.0, holdCurve};
    records[5] = {0.0, 0.0, 0.0};
    segments = records;
    count = 5;
    loopStart = SegSustain;
    loopEnd = SegRelease;
    loopFromCurrent = true;
    // Input 0 is "Rate"; then one input per row destination in row order.
    levelInputMap[SegSustain] = 4;
    // Both ends of the sustain segment take the same input, so modulation shifts the plateau as a
    // whole instead of tilting it.
    levelInputMap[SegRelease] = 4;
    timeInputMap[SegAttack] = 1;
    timeInputMap[SegHold] = 2;
    timeInputMap[SegDecay] = 3;
    timeInputMap[SegRelease] = 5;
    void* const storage[] = {&typeName, &name,  nullptr,     &attack,  &attackCurve,
                             &hold,     &decay, &decayCurve, &sustain, &release};
    initParams(adsrRows, storage);
}

double ModSourceADSR::timeOf(double v)
{
    if (v <= 0.01)
        return v > 0.0 ? v : 0.0;
    return ElementLaws::timeSeconds(v > 1.0 ? 1.0 : v);
}

void ModSourceADSR::setParameter(int row, ParamValue& value)
{
    ModSource::setParameter(row, value);
    ModCurve shape;
    switch (row)
    {
    case RowAttack:
        records[SegAttack].time = timeOf(attack);
        break;
    case RowAttackCurve:
        shape.setShape(attackCurve / 100.0);
        records[SegAttack].curve = shape.curve;
        break;
    case RowHold:
        records[SegHold].time = timeOf(hold);
        break;
    case RowDecay:
        records[SegDecay].time = timeOf(decay);
        break;
    case RowDecayCurve:
        shape.setShape(decayCurve / 100.0);
        records[SegDecay].curve = shape.curve;
        break;
    case RowSustain:
    {
        const double v = unit(sustain);
        // Cubing gives finer control near silence: a row value of 0.5 becomes a level of 0.125.
        const double s = v * v * v;
        records[SegSustain].level = s;
        records[SegRelease].level = s;
        // With this set, ModSrc marks the voice's copy finished as soon as the sustain loop starts
        // from a level of exactly 0, without waiting for release.
        finishAtSilentLoop = s == 0.0;
        break;
    }
    case RowRelease:
        // With an exponent of -11 a segment has covered about 99.6 % of its way at half its time,
        // so the doubled time makes the fall practically complete at the row's own time.
        records[SegRelease].time = 2.0 * timeOf(release);
        break;
    default:
        break;
    }
}
