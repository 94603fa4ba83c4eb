#pragma once

#include "audio/RandomGenerator.h"
#include "state/Module.h"

#include <cstdint>

class Context;

// The curve law of envelope segments: a shape in -1..1 (a percentage / 100) becomes the
// exponent of a segment; 0 would be a step, so near-zero shapes become a straight line.
struct ModCurve
{
    double curve = 0.001;

    void setShape(double x);
};

// One breakpoint segment of a generator: it starts at this record's level and runs to the next
// record's level in `time` units (seconds, or beats when synced) with exponent `curve`.
struct ModSegment
{
    double level;
    double time;
    double curve;
};

// A modulation generator of a group: envelopes, LFOs, step sequences and drawn curves are all a
// list of breakpoint segments with a loop. Every voice runs its own copy in a ModSrc; this module
// holds what the kinds set from their rows. Row 1 is "Name", row 2 "ModRoutings".
class ModSource : public Module
{
public:
    enum CommonRow
    {
        RowModule = 0,
        RowName = 1,
        RowModRoutings = 2,
        FirstOwnRow = 3,
    };
    static constexpr int noInput = 99; // input map entry of a breakpoint nothing modulates
    static constexpr int inputMapSize = 5;

    explicit ModSource(Module* parent);
    ~ModSource() override;

    void setParameter(int row, ParamValue& value) override;
    bool acceptsChild(int row, const Module& child) const override;

    // Binds the table (defaults applied) and the routing list.
    void initParams(const Param* table, void* const* storage);

    // A length in beats read with musical fractions (0.37 is 3/8, 0.33 is 1/3, ...).
    static double musicalRatio(double beats);

    const ModuleList& modRoutings() const { return routings; }

    // Read by every voice's ModSrc on the audio thread.
    int32_t synced = 0;
    const ModSegment* segments = nullptr; // count + 1 records; the last holds only the final level
    int32_t count = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t retrigger = 1;
    double rate = 1.0;
    double cycleLength = 1.0;
    double startPhase = 0.0;
    double randomAmount = 0.0;
    bool loopFromCurrent = false;
    bool finishAtSilentLoop = false;
    int32_t version = 0;                 // raised when running voices must restart the generator
    Context* context = nullptr;          // seen at the last start, for restarts
    int32_t levelInputMap[inputMapSize]; // generator input that moves breakpoint i's level
    int32_t timeInputMap[inputMapSize];  // generator input that scales segment i's time

protected:
    static constexpr Param nameRow()
    {
        return Param{"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, nullptr, nullptr};
    }
    static constexpr Param modRoutingsRow()
    {
        return Param{"ModRoutings",    nullptr, 0,       0,      0, Param::Structural, 0,
                     Param::ModuleRow, 0,       nullptr, nullptr};
    }

    const char* name = nullptr; // storage of row 1
    ModuleList routings;
};
