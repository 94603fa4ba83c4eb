#pragma once

#include "state/Module.h"

class Context;

// An effect bus of the instrument's "FX Busses" list: a chain of effects whose sum goes to an
// instrument output or into another bus.
class EffectBus : public Module
{
public:
    enum Row
    {
        RowModule = 0,
        RowName = 1,
        RowVolume = 2,
        RowOutput = 3,
        RowEffects = 4,
    };

    explicit EffectBus(Module* parent);
    ~EffectBus() override;

    void setParameter(int row, ParamValue& value) override;
    bool acceptsChild(int row, const Module& child) const override;

    int numEffects() const { return effects.size(); }
    Module* getEffect(int index) const { return effects[index]; }

    // -(i + 1) for list position i in the instrument's bus list: the Output value that
    // addresses this bus. The instrument keeps it up to date.
    int ownNumber = -1;

private:
    const char* typeNameStorage = nullptr;
    const char* name = nullptr;
    double volume = 0.629960525;
    int32_t output = 0;
    ModuleList effects;
};
