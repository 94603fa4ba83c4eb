#pragma once

// The fixed low-pass around the amplifier models' oversampled rate: run over the zero-stuffed
// input it removes the images above the host's band, and over the model's output it removes
// what the model's curves put above it before every F-th sample is kept. A polyphase pair of
// allpass branches, two samples per step: a gain of 2 at 0 Hz (which makes up for half of the
// zero stuffing), the pass band to about 0.1 of its rate and at least about 39 dB of rejection
// from 0.15 of its rate up.
class QuarterBandFilter
{
public:
    void reset() noexcept;
    // Filters `count` samples in place. Pairs are always processed whole, so an odd count reads
    // and writes one sample beyond it: the buffer must hold count + 1 samples then.
    void process(float* samples, int count) noexcept;

    // One pair of samples, the step `process` takes; inline so that the amplifier's own loop
    // can run the filters on either side of its model sample by sample (on a local copy, kept
    // in registers).
    void pair(float x0, float x1, float& y0, float& y1) noexcept
    {
        const float a = s0;
        const float f = (x0 - s5) * 0.81874f + (s4 - a) * 1.60069f + s1;
        s5 = f;
        const float d = (x0 - s3) * 0.50769f + (s2 - a) * 1.32693f + s1;
        s3 = d;
        s6 = (s6 - f) * 0.59678f + s4;
        y0 = s6 + d;
        s1 = x0;

        const float b = (x1 - s4) * 0.81874f + (s5 - x0) * 1.60069f + s0;
        s4 = b;
        const float c = (x1 - s2) * 0.50769f + (s3 - x0) * 1.32693f + s0;
        s2 = c;
        s6 = (s6 - b) * 0.59678f + s5;
        y1 = s6 + c;
        s0 = x1;
    }

    // The seven states s0 .. s6, for a caller that runs this step on several filters at once.
    void saveStates(float* states) const noexcept
    {
        states[0] = s0, states[1] = s1, states[2] = s2, states[3] = s3;
        states[4] = s4, states[5] = s5, states[6] = s6;
    }
    void loadStates(const float* states) noexcept
    {
        s0 = states[0], s1 = states[1], s2 = states[2], s3 = states[3];
        s4 = states[4], s5 = states[5], s6 = states[6];
    }

private:
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f, s6 = 0.0f;
};
