#pragma once

#include <algorithm>
#include <cmath>

// The arithmetic of image strips, whose frames are stacked vertically: which frame shows a value,
// and how many frames a stepped range needs.
namespace SpriteFrames
{
// (frames - 1) * (value - minimum) / (maximum - minimum), rounded to the nearest frame with halves
// to even and kept within the strip. An empty range, or a strip of one frame or none, shows the
// first frame.
inline int frameIndex(int frames, double value, double minimum, double maximum) noexcept
{
    if (frames <= 1 || !(maximum > minimum))
        return 0;
    const double position = (frames - 1) * (value - minimum) / (maximum - minimum);
    if (!std::isfinite(position))
        return 0;
    // nearbyint rounds halves to even in the default rounding mode.
    const double rounded = std::nearbyint(std::clamp(position, 0.0, static_cast<double>(frames - 1)));
    return static_cast<int>(rounded);
}

// The frames of a stepped range: one per step value, ends included; 0 when the range has no step.
inline int framesOfSteps(double minimum, double maximum, double interval) noexcept
{
    if (!(interval > 0.0) || !(maximum > minimum))
        return 0;
    const double steps = std::round((maximum - minimum) / interval);
    return steps < 1.0e6 ? static_cast<int>(steps) + 1 : 0;
}
} // namespace SpriteFrames
