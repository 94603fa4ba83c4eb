#pragma once

#include <cmath>

// Transfer curves of the amplifier models' triode stages: one table per stage type, falling
// monotonically from a ceiling at strongly negative grid voltages (the valve cut off) through
// about 0.01 at rest with a slope near -1, flattening toward large positive inputs (grid
// conduction). A stage input u is read at table position 33.3 u + 333.333 with linear
// interpolation; positions outside the table read its ends.
//
// The curves are made by our own code: a shape-preserving cubic through a few characteristic
// points of each stage, built once when the first amplifier is made. Beside them sits the
// models' tanh: their loops run it three times per oversampled sample, two of them on the
// chain from one output sample to the next, where the library's tanh would take most of the
// time. A table of cubic pieces, one per 1/32, holds it to within 1e-7.
namespace TriodeTables
{
enum Stage
{
    FenderAX7_2 = 0,
    VoxAX7_2,
    MarshallAX7_2,
    MarshallAX7_3,
    stageCount,
};

constexpr int size = 3668;
constexpr int lastPosition = size - 2;

// The table of a stage; the first call builds all four (never on the audio thread: the
// amplifier effect asks for them when it is made).
const float* table(Stage stage);

// Table position of a stage input.
inline double position(double u) noexcept
{
    return 33.3 * u + 333.333;
}

// The curve at a table position, clamped to the table (a position that is not a number reads
// the start).
inline double at(const float* t, double p) noexcept
{
    if (!(p > 0.0))
        p = 0.0;
    else if (p > lastPosition)
        p = lastPosition;
    const int i = static_cast<int>(p);
    const double f = p - i;
    return t[i] + (static_cast<double>(t[i + 1]) - t[i]) * f;
}

inline double transfer(const float* t, double u) noexcept
{
    return at(t, position(u));
}

// The tanh table: per step of 1/32 from 0 to tanhLimit, the cubic around that point (four
// coefficients in powers of the distance in steps). Built with the triode tables.
constexpr int tanhSteps = 32;
constexpr double tanhLimit = 9.0;
constexpr int tanhPoints = static_cast<int>(tanhLimit * tanhSteps) + 1;
const double* tanhTable();

// tanh x from the table: within 1e-7 everywhere (beyond 9 it reads 0.99999997).
inline double tanh(const double* table, double x) noexcept
{
    double a = std::fabs(x);
    // Also takes a value that is not a number to the end of the table.
    a = a < tanhLimit ? a : tanhLimit;
    const double steps = a * tanhSteps;
    const int i = static_cast<int>(steps + 0.5);
    const double f = steps - i;
    const double* c = table + 4 * i;
    const double y = (c[0] + c[1] * f) + f * f * (c[2] + c[3] * f);
    return std::copysign(y, x);
}
} // namespace TriodeTables
