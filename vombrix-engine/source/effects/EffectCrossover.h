#pragma once

#include "effects/BandNetwork.h"
#include "effects/Effect.h"

// Splits channels 0 and 1 of its bus into three bands so that each can run through its own
// chain: the low band stays on this bus, the mid band is added into the input of the next bus of
// the instrument's "FX Busses" list and the high band into the one after it (by list position,
// whatever their Output rows say); where the list ends, a band goes to the instrument's default
// output. At 6 dB per octave the three bands sum back to the input exactly.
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

private:
    void parameterChanged(int row) override;
    template <int slope>
    void split(Bus& bus, int channels, int frames, float* const mid[2], bool addMid[2], float* const high[2],
               bool addHigh[2]) noexcept;

    double lowFreqRow = 0.5, highFreqRow = 0.5;
    int32_t slope = BandNetwork::Slope12;

    // The rate the coefficients were worked out for: 44.1 kHz until audio starts.
    float samplePeriod = 1.0f / 44100.0f;
    int slopeInUse = -1;
    BandNetwork::Coefficients coefficients;
    BandNetwork network[2];
};
