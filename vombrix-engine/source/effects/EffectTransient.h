#pragma once

#include "effects/Effect.h"

// A transient shaper on channels 0 and 1: a fast envelope of the high-passed mono sum races
// ahead of a slow one at every attack, and while it leads, the signal is scaled by up to
// "Attack" (+-15 dB at the ends, nothing in the middle). "Hold" sets how long the slow envelope
// takes to catch up, that is how long an attack stays lifted or softened.
//
// No tail: silence puts it to sleep in the same block; the next sound starts both envelopes
// afresh.
class EffectTransient : public Effect
{
public:
    enum Row
    {
        RowAttack = FirstOwnRow,
        RowHold,
    };

    explicit EffectTransient(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

protected:
    void parameterChanged(int row) override;

private:
    void updateHold() noexcept;

    double attack = 0.5;
    double hold = 0.5;

    // Natural-log gain at the strongest transient.
    float gainExponent = 0.0f;
    float holdCoefficient = 1.0f;
    float highPassCoefficient = 1.0f;
    float fastAttack = 1.0f;
    float fastRelease = 1.0f;
    float lowState = 0.0f;
    float fast = 0.001f;
    float slow = 0.001f;
};
