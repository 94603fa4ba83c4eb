#include "effects/AllpassSplit.h"

#include <algorithm>

AllpassSplit::Coefficients AllpassSplit::coefficientsFor(float normalisedFrequency) noexcept
{
    // 1 - 4 f T runs from 1 at DC to -1 at the Nyquist frequency; the cubic term warps it toward
    // the allpass pole that puts the crossing of the two branches at f.
    const float x0 = 1.0f - 4.0f * normalisedFrequency;
    const float x = std::clamp(x0 + 0.24f * (x0 * x0 * x0 - x0), -0.9f, 0.9992f);
    const float x2 = x * x;
    Coefficients c;
    const float d1 = 0.185f * x2 + 1.0f;
    c.a1 = 2.37f * x / d1;
    c.b1 = -(x2 + 0.185f) / d1;
    const float d2 = 0.653f * x2 + 1.0f;
    c.a2 = 3.306f * x / d2;
    c.b2 = -(x2 + 0.653f) / d2;
    c.x = x;
    return c;
}

void AllpassSplit::reset() noexcept
{
    u1 = u2 = 0.0f;
    a1 = a2 = 0.0f;
    p1 = p2 = 0.0f;
    b1 = 0.0f;
}
