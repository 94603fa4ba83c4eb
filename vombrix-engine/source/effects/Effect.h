#pragma once

#include "state/Module.h"

class Context;

// The base of every bus effect. Rows 0 to 2 of every effect table are "Module", "Bypass" and
// "EffectMods"; the modulators hang in row 2.
class Effect : public Module
{
public:
    enum Row
    {
        RowModule = 0,
        RowBypass = 1,
        RowEffectMods = 2,
    };

    explicit Effect(Module* parent);
    ~Effect() override;

    void setParameter(int row, ParamValue& value) override;
    bool acceptsChild(int row, const Module& child) const override;

    bool isDestroying() const { return destroying; }
    Context* getContext() const { return context; }

    // The three rows every effect table starts with, for the effect tables to copy.
    static Param moduleRow(const char* typeName);
    static const Param bypassRow;
    static const Param effectModsRow;

protected:
    // Binds the table, applies every scalar default through setParameter and takes the
    // modulator list of row 2.
    void initEffectParams(const Param* table, void* const* storage);

    const char* typeNameStorage = nullptr;
    int32_t bypass = 0;
    float bypassGain = 1.0f;
    bool hasModulators = false;
    ModuleList modulators;
    Context* context = nullptr;
    int tailCountdown = -1;
    int tailLength = 0;
    float rampRate = 0.0f;
    bool destroying = false;
};
