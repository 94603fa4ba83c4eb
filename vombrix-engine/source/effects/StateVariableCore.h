#pragma once

#include <cmath>

// The resonant state-variable filter of the filter effects (trapezoidal integrators, so the
// cutoff is exact up to the Nyquist frequency). For an angle a = pi f T and a resonance r in
// 0..1, per sample with states (i1, i2):
//     bp = (x - i2) d + i1 u;  lp = i2 + g bp;  i1 = 2 bp - i1;  i2 = 2 lp - i2;
//     low-pass lp, band-pass bp, high-pass x - k bp - lp.
struct StateVariableCore
{
    float g = 0.0f; // tan(a), held at 32.46114 from a = 1.54 on (just below pi / 2)
    float k = 2.0f; // damping: 2 at resonance 0, 0.05 at resonance 1
    float u = 0.0f; // 1 / ((k + g) g + 1)
    float d = 0.0f; // u g

    static StateVariableCore at(float angle, float resonance) noexcept
    {
        StateVariableCore c;
        c.g = angle >= 1.54f ? 32.46114f : std::tan(angle);
        const float q = 1.0f - resonance;
        c.k = 1.95f * q * q + 0.05f;
        c.u = 1.0f / ((c.k + c.g) * c.g + 1.0f);
        c.d = c.u * c.g;
        return c;
    }
};
