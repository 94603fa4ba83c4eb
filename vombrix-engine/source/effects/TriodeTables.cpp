#include "effects/TriodeTables.h"

#include <cmath>

namespace
{
constexpr int knotCount = 9;

// Stage inputs of the characteristic points; the first is the table's start.
constexpr double knotInputs[knotCount] = {-10.0, -2.0, -1.0, 0.0, 1.0, 2.0, 5.0, 10.0, 100.0};

// Each stage's output at those inputs: the ceiling on the left, about 0.01 at rest, and how far
// grid conduction lets each valve swing on the right.
constexpr double knotValues[TriodeTables::stageCount][knotCount] = {
    {1.90986, 1.66720, 0.94192, 0.01000, -1.00985, -1.77151, -1.98922, -2.20661, -3.72305},
    {2.31959, 1.77399, 0.95442, 0.01000, -1.01370, -2.27968, -4.71613, -5.14202, -7.91611},
    {2.87431, 1.88844, 0.97568, 0.00999, -0.99671, -2.02868, -5.24324, -10.75418, -27.94152},
    {2.19726, 1.73069, 0.94390, 0.00999, -1.17918, -2.49998, -2.83379, -3.10971, -5.00950},
};

struct Tables
{
    float data[TriodeTables::stageCount][TriodeTables::size];
    double value[TriodeTables::stageCount][TriodeTables::size];
    double step[TriodeTables::stageCount][TriodeTables::size];
    double tanh[4 * TriodeTables::tanhStride];

    Tables()
    {
        for (int s = 0; s < TriodeTables::stageCount; ++s)
        {
            build(knotValues[s], data[s]);
            for (int i = 0; i < TriodeTables::size; ++i)
            {
                value[s][i] = data[s][i];
                step[s][i] =
                    i + 1 < TriodeTables::size ? static_cast<double>(data[s][i + 1]) - data[s][i] : 0.0;
            }
        }
        buildTanh();
    }

    // The Taylor cubic of tanh around every point, in powers of the distance in steps (at most
    // half a step, where the next term is below 1e-8); beyond the ends, the ends' values alone.
    void buildTanh()
    {
        using TriodeTables::tanhStride;
        const double h = 1.0 / TriodeTables::tanhSteps;
        const double ends[2] = {std::tanh(-9.0), std::tanh(9.0)};
        for (int i = -TriodeTables::tanhGuard; i < TriodeTables::tanhPoints + TriodeTables::tanhGuard; ++i)
        {
            double* c = tanh + TriodeTables::tanhGuard + i;
            if (i < 0 || i >= TriodeTables::tanhPoints)
            {
                c[0] = ends[i < 0 ? 0 : 1];
                c[tanhStride] = c[2 * tanhStride] = c[3 * tanhStride] = 0.0;
                continue;
            }
            const double t = std::tanh((i - TriodeTables::tanhOrigin) * h);
            const double d1 = 1.0 - t * t;
            const double d2 = -2.0 * t * d1;
            const double d3 = -2.0 * (d1 * d1 + t * d2);
            c[0] = t;
            c[tanhStride] = d1 * h;
            c[2 * tanhStride] = d2 * h * h / 2.0;
            c[3 * tanhStride] = d3 * h * h * h / 6.0;
        }
    }

    // A monotone piecewise cubic (Fritsch-Carlson slopes, Brodlie's weighting) through the
    // knots, in table positions, sampled at every entry; past the last knot it goes on along
    // its end slope.
    static void build(const double* values, float* out)
    {
        double x[knotCount], secant[knotCount - 1], slope[knotCount];
        for (int k = 0; k < knotCount; ++k)
            x[k] = k == 0 ? 0.0 : TriodeTables::position(knotInputs[k]);
        for (int k = 0; k + 1 < knotCount; ++k)
            secant[k] = (values[k + 1] - values[k]) / (x[k + 1] - x[k]);
        for (int k = 1; k + 1 < knotCount; ++k)
        {
            const double h0 = x[k] - x[k - 1];
            const double h1 = x[k + 1] - x[k];
            if (secant[k - 1] * secant[k] <= 0.0)
                slope[k] = 0.0;
            else
            {
                const double w0 = 2.0 * h1 + h0;
                const double w1 = h1 + 2.0 * h0;
                slope[k] = (w0 + w1) / (w0 / secant[k - 1] + w1 / secant[k]);
            }
        }
        slope[0] = endSlope(x[1] - x[0], x[2] - x[1], secant[0], secant[1]);
        slope[knotCount - 1] =
            endSlope(x[knotCount - 1] - x[knotCount - 2], x[knotCount - 2] - x[knotCount - 3],
                     secant[knotCount - 2], secant[knotCount - 3]);
        int k = 0;
        for (int i = 0; i < TriodeTables::size; ++i)
        {
            const double p = i;
            while (k + 2 < knotCount && p > x[k + 1])
                ++k;
            double y;
            if (p > x[knotCount - 1])
                y = values[knotCount - 1] + slope[knotCount - 1] * (p - x[knotCount - 1]);
            else
            {
                const double h = x[k + 1] - x[k];
                const double t = (p - x[k]) / h;
                const double t2 = t * t;
                const double t3 = t2 * t;
                y = (2.0 * t3 - 3.0 * t2 + 1.0) * values[k] + (t3 - 2.0 * t2 + t) * h * slope[k] +
                    (-2.0 * t3 + 3.0 * t2) * values[k + 1] + (t3 - t2) * h * slope[k + 1];
            }
            out[i] = static_cast<float>(y);
        }
        // A stage reads the table linearly between entries; the two entries around each point
        // move together by what that read misses, so the read passes through the point.
        for (int k = 1; k < knotCount; ++k)
        {
            const int i = static_cast<int>(x[k]);
            const double f = x[k] - i;
            const double read = out[i] + (static_cast<double>(out[i + 1]) - out[i]) * f;
            const float miss = static_cast<float>(values[k] - read);
            out[i] += miss;
            out[i + 1] += miss;
        }
    }

    // The three-point end slope, kept on the side of the data so that the ends stay monotone.
    static double endSlope(double h0, double h1, double s0, double s1)
    {
        double d = ((2.0 * h0 + h1) * s0 - h0 * s1) / (h0 + h1);
        if (d * s0 <= 0.0)
            d = 0.0;
        else if (s0 * s1 <= 0.0 && std::fabs(d) > std::fabs(3.0 * s0))
            d = 3.0 * s0;
        return d;
    }
};
} // namespace

namespace
{
const Tables& tables()
{
    static const Tables built;
    return built;
}
} // namespace

namespace TriodeTables
{
Curve curve(Stage stage)
{
    const Tables& t = tables();
    const int s = stage >= 0 && stage < stageCount ? stage : 0;
    return {t.data[s], t.value[s], t.step[s]};
}

Tanh tanhCurve()
{
    const Tables& t = tables();
    return {t.tanh + TriodeTables::tanhGuard};
}
} // namespace TriodeTables
