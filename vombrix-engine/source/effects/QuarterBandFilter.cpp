#include "effects/QuarterBandFilter.h"

void QuarterBandFilter::reset() noexcept
{
    s0 = s1 = s2 = s3 = s4 = s5 = s6 = 0.0f;
}

void QuarterBandFilter::process(float* x, int count) noexcept
{
    // A local copy: the samples may alias the states.
    QuarterBandFilter filter = *this;
    for (int i = 0; i < count; i += 2)
        filter.pair(x[i], x[i + 1], x[i], x[i + 1]);
    *this = filter;
}
