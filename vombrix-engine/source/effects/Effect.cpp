#include "effects/Effect.h"

#include <cstring>

const Param Effect::bypassRow = {"Bypass", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr};
const Param Effect::effectModsRow = {"EffectMods", nullptr, 0, 0, 0, Param::Structural, 0, Param::ModuleRow, 0,
                                     nullptr, nullptr};

Param Effect::moduleRow(const char* typeName)
{
    return Param{"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, typeName, nullptr};
}

Effect::Effect(Module* parent) : Module(parent) {}

Effect::~Effect()
{
    // Modulators must not reconnect to rows of an effect that is going away.
    destroying = true;
}

void Effect::initEffectParams(const Param* effectTable, void* const* storage)
{
    initParams(effectTable, storage, true);
    modulators.init(values[RowEffectMods]);
}

void Effect::setParameter(int row, ParamValue& value)
{
    if (row == RowEffectMods)
    {
        Module* removed = modulators.insertDelete(value.count, static_cast<Module*>(value.data));
        hasModulators = modulators.size() > 0;
        delete removed;
        return;
    }
    Module::setParameter(row, value);
}

bool Effect::acceptsChild(int row, const Module& child) const
{
    if (row == RowEffectMods)
        return std::strcmp(child.getTypeName(), "EffectMod") == 0;
    return true;
}
