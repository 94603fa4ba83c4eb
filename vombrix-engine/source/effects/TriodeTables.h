#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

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

// Table position of a stage input.
inline double position(double u) noexcept
{
    return 33.3 * u + 333.333;
}

// A stage's curve as a model reads it.
struct Curve
{
    const float* table;

    // The curve at a table position, clamped to the table (a position that is not a number
    // reads the start).
    double at(double p) const noexcept
    {
        p = p > 0.0 ? p : 0.0;
        p = p < lastPosition ? p : lastPosition;
        const int i = static_cast<int>(p);
        const double f = p - i;
        return table[i] + (static_cast<double>(table[i + 1]) - table[i]) * f;
    }
    double transfer(double u) const noexcept { return at(position(u)); }
};

// A stage's curve; the first call builds all four tables and the tanh (never on the audio
// thread: the amplifier effect asks for them when it is made).
Curve curve(Stage stage);

// The models' tanh: per step of 1/32 from 0 to 9, the cubic around that point (four
// coefficients in powers of the distance in steps). Within 1e-7 everywhere; beyond 9 it reads
// 0.99999997.
constexpr int tanhSteps = 32;
constexpr int tanhPoints = 9 * tanhSteps + 1;

struct Tanh
{
    static constexpr double limit = tanhPoints - 1;

    const double* table;

    double operator()(double x) const noexcept
    {
        double steps = std::fabs(x) * tanhSteps;
        // Also takes a value that is not a number to the end of the table.
        steps = steps < limit ? steps : limit;
        // The nearest point by the float format's own rounding: added to 1.5 x 2^52, the
        // steps land in the low bits as a whole number. Quicker than converting to an integer
        // and back, and this runs twice on the chain from one output sample to the next.
        const double rounded = steps + 6755399441055744.0;
        const auto i = static_cast<uint32_t>(std::bit_cast<uint64_t>(rounded));
        const double f = steps - (rounded - 6755399441055744.0);
        const double* c = table + 4 * i;
        const double y = (c[0] + c[1] * f) + f * f * (c[2] + c[3] * f);
        return std::copysign(y, x);
    }
};

Tanh tanhCurve();
} // namespace TriodeTables
