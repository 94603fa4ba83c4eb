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

private:
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f, s6 = 0.0f;
};
