#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Multiply and add, a * b + c: fused (rounded once) where the caller is compiled for it, two
// roundings otherwise. The models' loops come in both forms (GuitarAmpLoops.h).
template <bool Fused> inline double mulAdd(double a, double b, double c) noexcept
{
    if constexpr (Fused)
        return __builtin_fma(a, b, c);
    else
        return a * b + c;
}

// x limited to lo .. hi; a value that is not a number gives lo. Kept as minimum and maximum
// instructions: as branches (what a compiler may make of the plain form when the result picks a
// table entry) they go wrong whenever a driven stage swings past a table's end. Both forms are
// written out: the intrinsics would first clear the register's upper half, one more step on the
// models' chains, and an optimising compiler may fold them as if no value could be not a number
// (a not-a-number input then read the table far outside its ends).
template <bool Fused = false> inline double clampTo(double x, double lo, double hi) noexcept
{
#if defined(__SSE2__)
#if defined(__x86_64__) || defined(__i386__)
    double y;
    if constexpr (Fused)
        __asm__("vmaxsd %2, %1, %0\n\tvminsd %3, %0, %0" : "=&v"(y) : "v"(x), "vm"(lo), "vm"(hi));
    else
    {
        // maxsd gives its source operand, lo, where either side is not a number.
        y = x;
        __asm__("maxsd %1, %0\n\tminsd %2, %0" : "+x"(y) : "xm"(lo), "xm"(hi));
    }
    return y;
#else
    return _mm_cvtsd_f64(_mm_min_sd(_mm_max_sd(_mm_set_sd(x), _mm_set_sd(lo)), _mm_set_sd(hi)));
#endif
#else
    x = x > lo ? x : lo;
    return x < hi ? x : hi;
#endif
}

constexpr int size = 3668;
constexpr int lastPosition = size - 2;

// Table position of a stage input.
inline double position(double u) noexcept
{
    return 33.3 * u + 333.333;
}

// A stage's curve as a model reads it: the table itself, and beside it, for the read, each
// entry and its step to the next in double precision (the read's own sums, worked out once).
struct Curve
{
    const float* table;
    const double* value;
    const double* step;

    // The curve at a table position, clamped to the table (a position that is not a number
    // reads the start): table[i] + (table[i + 1] - table[i]) f.
    template <bool Fused = false> double at(double p) const noexcept
    {
        p = clampTo<Fused>(p, 0.0, lastPosition);
        const int i = static_cast<int>(p);
        const double f = p - i;
        return mulAdd<Fused>(step[i], f, value[i]);
    }
    template <bool Fused = false> double transfer(double u) const noexcept
    {
        return at<Fused>(mulAdd<Fused>(33.3, u, 333.333));
    }
};

// A stage's curve; the first call builds all four tables and the tanh (never on the audio
// thread: the amplifier effect asks for them when it is made).
Curve curve(Stage stage);

// The models' tanh: per step of 1/32 from -9 to 9, the cubic around that point (four
// coefficients in powers of the distance in steps). Within 1e-7 everywhere; beyond 9 it reads
// +-0.99999997.
//
// It is read at a position in steps from -9, 32 x + 288, which the models' loops work out in
// their own multiply-adds: the scale and offset cost nothing on the way in, and with no sign to
// take off and put back the read is short. That matters: each model runs it three times per
// oversampled sample, two of them on the chain from one output sample to the next.
//
// Beyond each end lie `tanhGuard` constant pieces that read the end's value, so that a position
// known to lie within them of the table needs no clamp on that chain (atNear).
constexpr int tanhSteps = 32;
constexpr double tanhOrigin = 9 * tanhSteps;
constexpr int tanhPoints = 2 * 9 * tanhSteps + 1;
constexpr int tanhGuard = 16;
// Coefficient k of point i (from -tanhGuard to tanhPoints + tanhGuard - 1) at k * tanhStride + i.
constexpr int tanhStride = tanhPoints + 2 * tanhGuard;

struct Tanh
{
    static constexpr double last = tanhPoints - 1;

    // The four coefficients one after the other, each over all points (coefficient k of point
    // i at k * tanhStride + i): a read takes all four from one index.
    const double* pieces;

    static constexpr double rounding = 6755399441055744.0; // 1.5 x 2^52

    // tanh at a table position within tanhGuard - 1/2 of the table: the end pieces read there.
    template <bool Fused = false> double atNear(double steps) const noexcept
    {
        // The nearest point by the float format's own rounding: added to 1.5 x 2^52, the steps
        // land in the low bits as a whole number, so the sum's bit pattern is the rounding
        // constant's plus the point. The address is taken from the pattern as it is, against
        // the table's address less the constant's share: quicker than converting to an integer
        // and back, or than cutting the pattern down to its low half.
        const double rounded = steps + rounding;
        const double f = steps - (rounded - rounding);
        const uintptr_t base = reinterpret_cast<uintptr_t>(pieces) -
                               sizeof(double) * static_cast<uintptr_t>(std::bit_cast<uint64_t>(rounding));
        const auto* c = reinterpret_cast<const double*>(
            base + sizeof(double) * static_cast<uintptr_t>(std::bit_cast<uint64_t>(rounded)));
        return mulAdd<Fused>(f * f, mulAdd<Fused>(c[3 * tanhStride], f, c[2 * tanhStride]),
                             mulAdd<Fused>(c[tanhStride], f, c[0]));
    }

    // tanh at a table position, clamped to the table (a position that is not a number reads
    // the start, -0.99999997).
    template <bool Fused = false> double atStep(double steps) const noexcept
    {
        return atNear<Fused>(clampTo<Fused>(steps, 0.0, last));
    }

    double operator()(double x) const noexcept { return atStep(x * tanhSteps + tanhOrigin); }
};

Tanh tanhCurve();
} // namespace TriodeTables
