#include "effects/EffectBus.h"

#include "state/ModuleFactory.h"

#include <cstring>

namespace
{
const Param effectBusTable[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "EffectBus", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, "", nullptr},
    {"Volume", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Output", nullptr, -999, 0, 999, 0, 1, Param::Int, 8, nullptr, nullptr},
    {"Effects", nullptr, 0, 0, 0, Param::NeedsLock, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
};

const ModuleRegistrar<EffectBus> registrar("EffectBus");
} // namespace

EffectBus::EffectBus(Module* parent) : Module(parent)
{
    void* const storage[] = {&typeNameStorage, &name, &volume, &output, nullptr};
    initParams(effectBusTable, storage, false);
    effects.init(values[RowEffects]);
}

EffectBus::~EffectBus() = default;

void EffectBus::setParameter(int row, ParamValue& value)
{
    if (row == RowEffects)
    {
        delete effects.insertDelete(value.count, static_cast<Module*>(value.data));
        return;
    }
    Module::setParameter(row, value);
}

bool EffectBus::acceptsChild(int row, const Module& child) const
{
    if (row != RowEffects)
        return true;
    const char* type = child.getTypeName();
    return std::strncmp(type, "Effect", 6) == 0 && std::strcmp(type, "EffectBus") != 0 &&
           std::strcmp(type, "EffectMod") != 0;
}
