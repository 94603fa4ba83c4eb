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
    // After parts (renderPart) it renders what the parts left of the block.
    virtual void renderAudio(int frames) = 0;
    // A value is about to change at frame `to` of the engine block, whose voices have rendered
    // the frames before it: the bus renders its frames from `from` (where the last part ended)
    // with the values in force, as far as its chain renders in parts. `held` says that a bus
    // before it in the list holds its output back to the block's end (this one may hear it);
    // the answer says whether this one does, or one before it. A bus that renders no parts takes
    // its block whole at the end.
    virtual bool renderPart(int from, int to, bool held)
    {
        (void)from, (void)to, (void)held;
        return true;
    }
    // The block's parts are void (its render was let go): the next block renders whole.
    virtual void dropParts() noexcept {}

    // -(i + 1) for list position i in the instrument's "FX Busses": the Output value that
    // addresses this bus. The instrument rewrites it after every change of the list.
    int32_t ownNumber = -1;
};
