#pragma once

#include "filters/Filter.h"
#include "filters/FourStateKernel.h"

// Peaking band: "Gain" (about ±20 dB, unity at 0.5) around "Freq" over a band that "Width"
// widens, from a state-variable band-pass tuned exactly to the frequency and added to the dry
// signal. Boosts come out narrower than cuts of the same width.
class FilterEQ : public Filter
{
public:
    enum Row
    {
        RowFreq = 3,
        RowWidth = 4,
        RowGain = 5,
    };
    struct Channel
    {
        float bp, lp, previous;
        float unused; // the recursion's fourth state, always 0
    };
    struct State
    {
        float freqSlot, widthSlot, gainSlot;
        float t, o, m; // band gain, damping, frequency coefficient
        float sums[3]; // the frequency, width and gain they were worked out for
        Channel channel[config::busChannels];
    };

    explicit FilterEQ(Module* parent);

    void init(FilterState* state, VoiceInfo* voice, float samplePeriod) override;
    void render(FilterState* state, float** channels, int count, int& channelCount) override;

    double freq = 0.5;
    double width = 0.5;
    double gain = 0.5;

private:
    // The band with its input's previous frame as one recursion, kept with the coefficients it
    // was made for.
    KeptFourStateKernel kept;
    float frequencyScale = 40.0f / 44100.0f; // 40·dt
};
