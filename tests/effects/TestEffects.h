#pragma once

#include "effects/Effect.h"
#include "effects/EffectLaws.h"

// A small effect of the tests, registered as "EffectTestGain" in the test program only: a ramped
// gain with a one-pole echo ("Decay": y = gain x + decay y[-1]) and a tail, on channels 0 and 1.
// It counts its calls so that tests can see when a bus runs its chain and when an effect wakes.
// With "Whole" on it takes the engine block whole, as a convolution does, and sounds the same.
class TestGainEffect : public Effect
{
public:
    enum Row
    {
        RowGain = FirstOwnRow, // gain 2 v: 0.5 is unity
        RowTail,               // tail in seconds (0..1)
        RowDecay,
        RowRearm, // 1: the output re-arms the tail
        RowMode,  // an integer row, not a modulation destination
        RowWhole, // 1: cannot render a block in parts
    };

    explicit TestGainEffect(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;
    bool rendersInParts() const noexcept override { return whole == 0; }

    double gain = 0.5;
    double tail = 0.1;
    double decay = 0.0;
    int32_t rearm = 0;
    int32_t mode = 0;
    int32_t whole = 0;

    EffectRamp gainRamp;
    float echo[2] = {};
    int renders = 0;
    int processed = 0;
    int wakes = 0;
    int gainChanges = 0;

protected:
    void parameterChanged(int row) override;
    void wake() override;
};
