#include "modulation/ModSourceCustom.h"

#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
const Param customRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ModSourceCustom", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, nullptr, nullptr},
    {"ModRoutings", nullptr, 0, 0, 0, Param::Structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Sync", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "sec|beats", nullptr},
    {"Curve", nullptr, -1, 0, 1, 0, ModSourceCustom::curveElements, Param::Real, 18, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};

// The drawn curve of a new generator: a short rise, a fall to a sustain loop and a release.
const double defaultCurve[] = {3, 1, 2, 0, 0.25, 0.01, 1, 0.5, -5, 0.5, 0.5, -5, 0, 0.5, -5};

// Bounds for record values read from text: they only keep the laws finite.
constexpr double maxLevel = 1.0e3;
constexpr double maxTime = 1.0e6;
constexpr double maxCurve = 50.0;
constexpr double maxIndex = 1.0e3;

double bounded(double x, double low, double high)
{
    if (!(x > low)) // NaN too
        return low;
    return x < high ? x : high;
}

ModuleRegistrar<ModSourceCustom> reg("ModSourceCustom");
} // namespace

ModSourceCustom::ModSourceCustom(Module* parent) : ModSource(parent)
{
    segments = records;
    retrigger = 1;
    for (int i = 0; i < 4; ++i)
    {
        // Inputs 1, 3, 5, 7 move the first four levels; 2, 4, 6, 8 scale the first four times.
        levelInputMap[i] = 1 + 2 * i;
        timeInputMap[i] = 2 + 2 * i;
    }
    void* const storage[] = {&typeName, &name, nullptr, &synced, curveRow};
    initParams(customRows, storage);
    for (int k = 0; k < static_cast<int>(sizeof(defaultCurve) / sizeof(defaultCurve[0])); ++k)
    {
        double v = defaultCurve[k];
        ParamValue pv{&v, k};
        setParameter(RowCurve, pv);
    }
}

void ModSourceCustom::setParameter(int row, ParamValue& value)
{
    ModSource::setParameter(row, value);
    if (row == RowSync)
        ++version;
    else if (row == RowCurve && value.count >= 0 && value.count < curveElements)
        updateElement(value.count);
}

void ModSourceCustom::updateElement(int k)
{
    const double v = curveRow[k];
    if (k < 3)
    {
        // Segment count and loop points index the records: the count is held to them and the
        // loop points to the non-negative (a loop end past the count loops through the end).
        const int n = static_cast<int>(bounded(v, 0.0, maxIndex));
        if (k == 0)
            count = n < maxSegments ? n : maxSegments;
        else if (k == 1)
            loopStart = n;
        else
            loopEnd = n;
        updateLoop();
        return;
    }
    const int r = (k - 3) / 3;
    switch ((k - 3) % 3)
    {
    case 0:
        records[r].level = bounded(v, -maxLevel, maxLevel);
        break;
    case 1:
        records[r].time = bounded(v, 0.0, maxTime);
        break;
    default:
        records[r].curve = bounded(v, -maxCurve, maxCurve);
        break;
    }
}

void ModSourceCustom::updateLoop()
{
    loopFromCurrent = loopStart < loopEnd && loopEnd < count;
}
