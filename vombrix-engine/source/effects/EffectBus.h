#pragma once

#include "audio/Bus.h"
#include "audio/EffectBusBase.h"

class Context;

// An effect bus of the instrument's "FX Busses" list: a chain of effects whose sum goes to an
// instrument output or into another bus. Voices mix into its input bus during the voice pass;
// once per engine block the instrument asks it to run its chain and pass the result on.
class EffectBus : public EffectBusBase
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
    static_assert(RowOutput == EffectBusBase::outputRow);

    explicit EffectBus(Module* parent);
    ~EffectBus() override;

    void setParameter(int row, ParamValue& value) override;
    bool acceptsChild(int row, const Module& child) const override;

    Bus* getInputBus() override { return &input; }
    void initAudio(Context* context) override;
    void renderAudio(int frames) override;
    // Lets the next block with silent input run the chain.
    void wakeUp() { asleep = false; }

    int numEffects() const { return effects.size(); }
    Module* getEffect(int index) const { return effects[index]; }

    // Bus volume law: 4 v^3, exactly unity around the default.
    static float volumeGain(double v);

private:
    const char* typeNameStorage = nullptr;
    const char* name = nullptr;
    double volume = 0.629960525;
    int32_t output = 0;
    ModuleList effects;

    Context* context = nullptr;
    Bus input{nullptr, Bus::maxOwnedChannels, 64};
    float currentVolume = 1.0f;
    float targetVolume = 1.0f;
    int silenceCount = 1000000;
    bool asleep = true;
};
