#pragma once

#include "effects/Effect.h"

// Copies or adds two channels of its bus into another bus or an instrument output: a send to a
// shared reverb bus, or a parallel path. With "Mute Source" the source channels leave this bus
// (a split rather than a send). The gain glides over 640 frames; after silence it starts at
// its target. No tail: the send only ever acts on sound that is there.
class EffectSend : public Effect
{
public:
    enum Row
    {
        RowOutput = FirstOwnRow,
        RowSendLevel,
        RowSourceChanL,
        RowSourceChanR,
        RowMuteSource,
    };

    explicit EffectSend(Module* parent);

    void renderAudio(Bus* bus, int frames) override;
    // It mixes into another bus, which must hear the block from its first frame; once the whole
    // block is there, it mixes each stretch at its frames.
    bool rendersInParts() const noexcept override { return false; }
    bool rendersInStretches() const noexcept override { return true; }

private:
    int32_t output = 0;
    double sendLevel = 0.629960525;
    int32_t sourceL = 1;
    int32_t sourceR = 2;
    int32_t muteSource = 0;

    float currentGain = 0.0f;
};
