#include "effects/EffectMod.h"

#include "state/ModuleFactory.h"

#include <cstring>

namespace
{
const Param effectModTable[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "EffectMod", nullptr},
    {"Active", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Source", nullptr, 0, 0, 5, 0, 1, Param::Int, 0,
     "Constant|Pitch Bend|Aftertouch|MIDI CC|Env Follower|Prev Mod", nullptr},
    {"CC", nullptr, 0, 1, 127, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Smooth", "s", 0.01, 0, 10, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"LFO", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Steps", nullptr, -1, 0, 1, 0, 0, Param::Real, 23, nullptr, nullptr},
    {"Start", nullptr, 0, 0, 128, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Length", nullptr, 1, 16, 128, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Rate", nullptr, 0.01, 0.5, 100, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Sync", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "per sec|per beat", nullptr},
    {"Retrig", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Randomize", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Ramp", "%", 0, 1, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Rate Mod", "x", 0.01, 0.5, 100, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Depth Mod", "%", -100, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Invert", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Depth", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Dest", nullptr, 0, 0, 0, 0, 1, Param::Int, 0, "", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
};
static_assert(sizeof(effectModTable) / sizeof(effectModTable[0]) == EffectMod::NumRows + 1);

// One sine cycle, as single-precision values.
const float defaultPattern[16] = {0.0f,  0.38268f,  0.70711f,  0.92388f,  1.0f,  0.92388f,  0.70711f,  0.38268f,
                                  -0.0f, -0.38268f, -0.70711f, -0.92388f, -1.0f, -0.92388f, -0.70711f, -0.38268f};

const ModuleRegistrar<EffectMod> registrar("EffectMod");
} // namespace

EffectMod::EffectMod(Module* parent) : Module(parent)
{
    std::memcpy(ownTable, effectModTable, sizeof(ownTable));
    // The destinations are the parent effect's normalised rows, in table order.
    int count = 0;
    if (parent != nullptr && parent->getParameterList() != nullptr)
    {
        const Param* rows = parent->getParameterList();
        for (int r = 0; rows[r].name != nullptr; ++r)
            if (rows[r].type == Param::Normalised && rows[r].elementCount == 1)
            {
                if (count > 0)
                    destOptions += '|';
                destOptions += rows[r].name;
                ++count;
            }
    }
    ownTable[RowDest].options = destOptions.c_str();
    ownTable[RowDest].maximum = count > 0 ? count - 1 : 0;

    void* const storage[] = {&typeNameStorage, &active, &source, &cc,      &smooth,   &lfo,      &steps,
                             &start,           &length, &rate,   &sync,    &retrig,   &randomize, &ramp,
                             &rateMod,         &depthMod, &invert, &depth, &dest};
    initParams(ownTable, storage, true);
    for (int i = 0; i < 16; ++i)
        steps[i] = defaultPattern[i];
    values[RowSteps].count = 16;
}

EffectMod::~EffectMod() = default;

void EffectMod::setNumSteps(int n)
{
    values[RowSteps].count = n < 1 ? 1 : (n > maxSteps ? maxSteps : n);
}

void EffectMod::setParameter(int row, ParamValue& value)
{
    if (row == RowSteps)
    {
        // The element index decides the count; indexes past the last slot are ignored.
        const int index = value.count;
        if (index < 0 || index >= maxSteps)
            return;
        steps[index] = *static_cast<const double*>(value.data);
        if (index >= values[RowSteps].count)
            values[RowSteps].count = index + 1;
        return;
    }
    Module::setParameter(row, value);
}
