#pragma once

#include "state/Module.h"

#include <cstdint>

class Bus;
class Context;

// What the instrument and its groups need of an effect bus, the entries of the instrument's
// "FX Busses". The effect layer's EffectBus implements it; the instrument never sees more.
class EffectBusBase : public Module
{
public:
    // Row 3 of every effect bus: 0 the instrument's output, -n effect bus n, n > 0 output n.
    static constexpr int outputRow = 3;

    explicit EffectBusBase(Module* parent) : Module(parent) {}

    // The bus's owned input (8 channels x 64 frames); groups and elements mix into it at the
    // current render offset and set its activity bits.
    virtual Bus* getInputBus() = 0;
    // Binds the context, silences the input and initialises the chain. Cannot fail.
    virtual void initAudio(Context* context) = 0;
    // Renders one engine block: the chain processes the input, the result goes to the output.
    virtual void renderAudio(int frames) = 0;

    // -(i + 1) for list position i in the instrument's "FX Busses": the Output value that
    // addresses this bus. The instrument rewrites it after every change of the list.
    int32_t ownNumber = -1;
};
