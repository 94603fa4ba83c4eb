#pragma once

#include "effects/BandNetwork.h"
#include "effects/Effect.h"

// Splits channels 0 and 1 of its bus into three bands so that each can run through its own
// chain: the low band stays on this bus, the mid band is added into the input of the next bus of
// the instrument's "FX Busses" list and the high band into the one after it (by list position,
// whatever their Output rows say); where the list ends, a band goes to the instrument's default
// output at the instrument's volume, ramped as the buses' own mix there ramps it, so that turning
// the instrument down turns every band down alike. At 6 dB per octave the three bands sum back
// to the input exactly.
class EffectCrossover : public Effect
{
public:
    enum Row
    {
        RowLowFreq = FirstOwnRow,
        RowHighFreq,
        RowSlope,
    };

    explicit EffectCrossover(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;
    // Its bands go into other buses, which must hear the block from its first frame; once the
    // whole block is there, it splits each stretch into their frames.
    bool rendersInParts() const noexcept override { return false; }
    bool rendersInStretches() const noexcept override { return true; }

private:
    void parameterChanged(int row) override;
    // A band's road: its destination's channels (null where it has none), whether each already
    // holds signal, and the gain at the start of the block with its per-sample step.
    struct Road
    {
        float* channel[2] = {};
        bool add[2] = {};
        float gain = 1.0f;
        float step = 0.0f;
    };
    template <int slope>
    void split(Bus& bus, int channels, int frames, const Road& mid, const Road& high) noexcept;

    double lowFreqRow = 0.5, highFreqRow = 0.5;
    int32_t slope = BandNetwork::Slope12;

    // The rate the coefficients were worked out for: 44.1 kHz until audio starts.
    float samplePeriod = 1.0f / 44100.0f;
    int slopeInUse = -1;
    BandNetwork::Coefficients coefficients;
    BandNetwork network[2];
    // The gains the mid and high bands reach their destinations at: 1 into an effect bus, the
    // instrument's volume into an output.
    float roadGain[2] = {1.0f, 1.0f};
};
