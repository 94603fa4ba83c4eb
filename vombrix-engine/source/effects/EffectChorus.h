#pragma once

#include "effects/BlockRamp.h"
#include "effects/DelayLine.h"
#include "effects/Effect.h"

// A chorus of one to four voices: gliding taps on one delay line of the mono sum, swept by a
// triangle ("Square") or smoothed ("Sine") LFO around "Delay" by "Depth", averaged in pairs into
// the left and right channels through a damping low-pass. Voices 1 is mono, 2 moves the right
// tap against the left, 3 and 4 spread four taps over two LFO phases. The sweep is worked out
// once per block; the taps glide to it sample by sample.
class EffectChorus : public Effect
{
public:
    enum Row
    {
        RowRate = FirstOwnRow,
        RowDepth,
        RowDelay,
        RowVoices,
        RowDry,
        RowWet,
        RowDamping,
        RowModulation,
        RowMix,
    };

    explicit EffectChorus(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

private:
    void parameterChanged(int row) override;
    void wake() override;
    void setHighCut() noexcept;
    // The four taps' LFO values for the current phases.
    void lfoValues(float values[4]) const noexcept;

    double rateRow = 0.5, depthRow = 0.5, delayRow = 0.5;
    int32_t voices = 2;
    double dryRow = 1.0, wetRow = 0.89, dampingRow = 1.0;
    int32_t modulation = 0;
    double mixRow = 0.5;

    float rateHz = 1.0f;
    // Seconds; they follow their targets once per block.
    BlockRamp depth, delay;
    // "Mix" scales; until "Mix" arrives the chorus is dry.
    float wetScale = 0.0f, dryScale = 1.0f;
    EffectRamp dry, wet;
    float dampCoefficient = 1.33f;

    // LFO phases, -1 .. 1; P runs slower and only in Sine mode.
    float phaseE = 0.0f, phaseP = 0.0f;
    float lowLeft = 0.0f, lowRight = 0.0f;
    DelayLine line;
    DelayMod taps[4];
};
