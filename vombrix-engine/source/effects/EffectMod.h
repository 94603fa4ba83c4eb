#pragma once

#include "state/Module.h"

#include <string>

// Drives one normalised row of its parent effect from a source, optionally shaped by a step
// pattern. Each instance owns a copy of the row table, since its "Dest" choices are the names of
// its parent's normalised rows.
class EffectMod : public Module
{
public:
    enum Row
    {
        RowModule = 0,
        RowActive,
        RowSource,
        RowCC,
        RowSmooth,
        RowLFO,
        RowSteps,
        RowStart,
        RowLength,
        RowRate,
        RowSync,
        RowRetrig,
        RowRandomize,
        RowRamp,
        RowRateMod,
        RowDepthMod,
        RowInvert,
        RowDepth,
        RowDest,
        NumRows
    };

    static constexpr int maxSteps = 128;

    explicit EffectMod(Module* parent);
    ~EffectMod() override;

    void setParameter(int row, ParamValue& value) override;

    // Sets the step count, clamped to 1..128.
    void setNumSteps(int n);
    int numSteps() const { return values[RowSteps].count; }
    double step(int index) const { return steps[index]; }

private:
    Param ownTable[NumRows + 1];
    std::string destOptions;

    const char* typeNameStorage = nullptr;
    int32_t active = 1, source = 0, cc = 1, lfo = 0, start = 0, length = 16, sync = 0, retrig = 1, invert = 0,
            dest = 0;
    double smooth = 0, rate = 0.5, randomize = 0, ramp = 1, rateMod = 0.5, depthMod = 0.5, depth = 0.5;
    double steps[maxSteps] = {};
};
