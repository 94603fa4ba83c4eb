#pragma once

#include "filters/Filter.h"

class Context;
class Instrument;
class Voice;

// Sends a copy of the voice into an output or an effect bus at "Send Level" (a multiplicative
// destination), optionally following the voice's volume, or its volume and pan, as the voice's
// own mix does. "Output" numbers buses as the group's "Output" does: -n effect bus n, +n output
// n, anything else the instrument's output. Whatever the scaling, the send takes the voice's
// fades (its end fade, a steal, a script's fade), so it ends as the voice's own sound ends. The
// voice's own audio passes unchanged.
class FilterSend : public Filter
{
public:
    enum Row
    {
        RowOutput = 3,
        RowSendLevel = 4,
        RowScaling = 5,
    };
    enum Scaling
    {
        None = 0,
        Volume,
        VolumePan,
    };
    struct State
    {
        float levelSlot; // multiplicative: 1 is neutral
        float last;      // the last block's send gain; -1 = none yet
        float lastLeft, lastRight;
        Voice* voice; // null when the element runs outside a voice
    };

    explicit FilterSend(Module* parent);

    void initAudio(Context* context, int voiceSlots) override;
    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;
    bool sendsPastTheVoicesGain() const noexcept override { return !isBypassed() && scaling == None; }

    int32_t output = 0;
    double sendLevel = 0.5;
    int32_t scaling = VolumePan;

private:
    Context* context = nullptr;
    Instrument* instrument = nullptr;
};
