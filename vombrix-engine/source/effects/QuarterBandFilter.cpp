/*
 * Runs the low-pass over a buffer two samples at a time, carrying seven states from call to call
 * until they are zeroed for a new signal. The arithmetic matches pair() in the class, so a change
 * to one belongs in both.
 */
#include "effects/QuarterBandFilter.h"

void QuarterBandFilter::reset() noexcept
{
    s0 = s1 = s2 = s3 = s4 = s5 = s6 = 0.0f;
}

void QuarterBandFilter::process(float* x, int count) noexcept
{
    // Local copies: the samples may alias the states.
    float s0 = this->s0, s1 = this->s1, s2 = this->s2, s3 = this->s3, s4 = this->s4, s5 = this->s5,
          s6 = this->s6;
    for (int i = 0; i < count; i += 2)
    {
        const float x0 = x[i];
        const float x1 = x[i + 1];

        const float a = s0;
        const float f = (x0 - s5) * 0.81874f + (s4 - a) * 1.60069f + s1;
        s5 = f;
        const float d = (x0 - s3) * 0.50769f + (s2 - a) * 1.32693f + s1;
        s3 = d;
        // Needs s4 from the previous odd sample, so it must run before s4 is overwritten below.
        // From cleared states, x0 = 1 gives f = 0.81874, s6 = -0.48861 and output 0.01908.
        s6 = (s6 - f) * 0.59678f + s4;
        x[i] = s6 + d;
        s1 = x0;

        const float b = (x1 - s4) * 0.81874f + (s5 - x0) * 1.60069f + s0;
        s4 = b;
        const float c = (x1 - s2) * 0.50769f + (s3 - x0) * 1.32693f + s0;
        s2 = c;
        s6 = (s6 - b) * 0.59678f + s5;
        x[i + 1] = s6 + c;
        s0 = x1;
    }
    this->s0 = s0;
    this->s1 = s1;
    this->s2 = s2;
    this->s3 = s3;
    this->s4 = s4;
    this->s5 = s5;
    this->s6 = s6;
}
