#pragma once

#include <cmath>

// A parameter that glides once per block instead of once per sample: filter angles, band
// frequencies and coefficients whose recomputation per sample would cost more than the glide is
// worth. At every processed block the value moves the fraction frames * rate (60 T per frame, as
// EffectRamp) of the remaining distance toward its target, and snaps once it is within 1e-4.
struct BlockRamp
{
    float current = 0.0f;
    float target = 0.0f;

    bool moving() const noexcept { return current != target; }
    void snap() noexcept { current = target; }
    // One block of `frames` at `rate` per frame; true when the value changed.
    bool advance(int frames, float rate) noexcept
    {
        if (current == target)
            return false;
        if (std::fabs(target - current) < 1e-4f)
            current = target;
        else
            current += (target - current) * static_cast<float>(frames) * rate;
        return true;
    }
};
