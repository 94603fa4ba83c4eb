#pragma once

// A normalised row's value as the laws read it: inside [0, 1]. The text format and the path
// setter store what they are given, so a value outside the row's range (or not a number) is
// taken as the nearest end rather than reaching a law that would leave its buffers with it.
inline double unitValue(double v) noexcept
{
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}
