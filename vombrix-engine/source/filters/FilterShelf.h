#pragma once

#include "filters/Filter.h"
#include "filters/FilterCoefficients.h"
#include "filters/TwoStateKernel.h"

// First-order low and high shelf: "Low Gain" below the corner and "High Gain" above it (each
// ±20 dB, unity at 0.5), from one one-pole split. The high band comes out with inverted
// polarity, as the split gives it. The corner follows "Freq" and moves down as the low shelf
// rises above the high one, which keeps a boost from reaching into the highs.
class FilterShelf : public Filter
{
public:
    enum Row
    {
        RowFreq = 3,
        RowLowGain = 4,
        RowHighGain = 5,
    };
    struct State
    {
        float freqSlot, lowSlot, highSlot;
        float coefficient; // 0 = none yet
        float lowMix;      // G, the one-pole's input gain
        float highGain;    // H
        float s[config::busChannels];
    };

    explicit FilterShelf(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double freq = 0.5;
    double lowGain = 0.5;
    double highGain = 0.5;

private:
    FilterCoefficients::Memo law;         // the block's coefficients from their inputs
    KeptTwoStateKernel kept;              // for steady gains
    float cornerScale = 60.0f / 44100.0f; // 60·dt
};
