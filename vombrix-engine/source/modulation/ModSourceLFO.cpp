/*
 * Builds one LFO cycle as four segments copied from a wave table and sets how fast ModSrc runs
 * through them. Wave and Unipolar rebuild the records, Rate and Sync recompute the rate, and
 * ModSrc reads Retrigger and Start Phase straight from the bound members. The loop spans the whole
 * list, so release does not stop the oscillator.
 */
#include "modulation/ModSourceLFO.h"

#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
const Param lfoRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ModSourceLFO", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, nullptr, nullptr},
    {"ModRoutings", nullptr, 0, 0, 0, Param::Structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Wave", nullptr, 0, 0, 7, 0, 1, Param::Int, 0, "Sine|Triangle|Square|Saw|Random|Drift|Saw Up|Saw Exp",
     nullptr},
    {"Rate", nullptr, 0.01, 0.5, 100, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Sync", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Hz|beats", nullptr},
    {"Retrigger", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Start Phase", "deg", 0, 0, 360, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Unipolar", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};

// One cycle per wave: segments 0..3 and the final level.
const ModSegment waveTable[ModSourceLFO::NumWaves][5] = {
    {{0, 0.25, -2.3}, {1, 0.25, 2.3}, {0, 0.25, -2.3}, {-1, 0.25, 2.3}, {0, 0, 0}},       // Sine
    {{0, 0.25, 0.001}, {1, 0.25, 0.001}, {0, 0.25, 0.001}, {-1, 0.25, 0.001}, {0, 0, 0}}, // Triangle
    {{1, 0.5, 0}, {1, 0, 0.001}, {-1, 0.5, 0.001}, {-1, 0, 0.001}, {1, 0, 0}},            // Square
    {{1, 1, 0.001}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}},                       // Saw
    {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},                              // Random
    {{0, 1, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},                              // Drift
    {{-1, 1, 0.001}, {1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}},                       // Saw Up
    {{1, 1, -3}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}},                          // Saw Exp
};

ModuleRegistrar<ModSourceLFO> reg("ModSourceLFO");
} // namespace

ModSourceLFO::ModSourceLFO(Module* parent) : ModSource(parent)
{
    segments = records;
    count = 4;
    loopStart = 0;
    loopEnd = 4;
    cycleLength = 1.0;
    // With this off, ModSrc starts each new cycle from the first record's level instead of the
    // last value, so a saw that ends at -1 jumps back to 1.
    loopFromCurrent = false;
    void* const storage[] = {&typeName, &name,      nullptr,     &wave,    &rateRow,
                             &synced,   &retrigger, &startPhase, &unipolar};
    // The records have no initial values of their own, so they are filled before the rows are
    // bound.
    updateWave();
    initParams(lfoRows, storage);
}

void ModSourceLFO::setParameter(int row, ParamValue& value)
{
    ModSource::setParameter(row, value);
    switch (row)
    {
    case RowWave:
        // The wave picks a table entry: a value outside the choices is held to them.
        if (wave < 0)
            wave = 0;
        if (wave >= NumWaves)
            wave = NumWaves - 1;
        updateWave();
        break;
    case RowUnipolar:
        updateWave();
        break;
    case RowRate:
        updateRate();
        break;
    case RowSync:
        // A voice notes the unit when it starts, so the raised version makes it restart with the
        // new one. The rate is recomputed because the same row value now means a length instead of
        // a frequency, or the reverse.
        ++version;
        updateRate();
        break;
    default:
        break;
    }
}

void ModSourceLFO::updateWave()
{
    const int w = wave < 0 ? 0 : (wave >= NumWaves ? NumWaves - 1 : wave);
    for (int i = 0; i < 5; ++i)
    {
        // Copying from the table on each call keeps the unipolar scaling from being applied twice.
        // It maps -1..1 to 0..1, so -1 becomes 0 and 0 becomes 0.5.
        records[i] = waveTable[w][i];
        if (unipolar != 0)
            records[i].level = 0.5 * records[i].level + 0.5;
    }
    if (w == Random || w == Drift)
        randomAmount = unipolar != 0 ? 0.5 : 1.0;
    else
        randomAmount = 0.0;
}

void ModSourceLFO::updateRate()
{
    double v = rateRow;
    if (!(v > 0.0))
        v = 0.0;
    if (v > 1.0)
        v = 1.0;
    // Exponential law: a row value of 0 gives 0.01, 0.5 gives 1 and 1 gives 100.
    const double hz = std::exp(9.2103405 * v - 4.6051702);
    if (synced != 0)
    {
        // When synced, the same figure is a length in beats, so a higher row value runs slower:
        // 0.75 gives 10 beats and a rate of 0.1 cycles per beat.
        const double beats = musicalRatio(hz);
        rate = beats > 0.0 ? 1.0 / beats : 1.0;
    }
    else
        rate = hz;
}
