/*
 * Common ground of the modulation generators: each starts on one silent record with no modulated
 * breakpoints, and edits of the routing list go to ModRouting. A kind's constructor points
 * segments at its own records and then calls initParams to bind its rows. setShape and
 * musicalRatio turn row values into segment exponents and beat lengths.
 */
#include "modulation/ModSource.h"

#include "modulation/ModRouting.h"

#include <cmath>

void ModCurve::setShape(double x)
{
    // tan has poles just outside the shape range, so the shape is held to it.
    if (!(x > -1.0))
        x = -1.0;
    if (x > 1.0)
        x = 1.0;
    // Positive shapes give negative exponents, which move fast and then settle: 0.5 becomes about
    // -3.82, and the ends -1 and 1 become about 15.95 and -15.95.
    curve = 5.3 * std::tan(-1.25 * x);
    if (std::fabs(curve) < 0.001)
        curve = 0.001;
}

namespace
{
// What a generator holds before its kind sets its segments: a silent final level.
const ModSegment silentSegments[1] = {{0.0, 0.0, 0.0}};
} // namespace

ModSource::ModSource(Module* parent) : Module(parent)
{
    segments = silentSegments;
    for (int i = 0; i < inputMapSize; ++i)
    {
        levelInputMap[i] = noInput;
        timeInputMap[i] = noInput;
    }
}

ModSource::~ModSource() = default;

void ModSource::setParameter(int row, ParamValue& value)
{
    if (row == RowModRoutings)
    {
        ModRouting::editList(routings, value);
        return;
    }
    Module::setParameter(row, value);
}

bool ModSource::acceptsChild(int row, const Module& child) const
{
    if (row == RowModRoutings)
        return ModRouting::isRouting(child);
    return Module::acceptsChild(row, child);
}

void ModSource::initParams(const Param* table, void* const* storage)
{
    Module::initParams(table, storage, true);
    routings.init(getParameterValues()[RowModRoutings]);
}

double ModSource::musicalRatio(double beats)
{
    if (!std::isfinite(beats))
        return 1.0;
    const double n = std::floor(beats);
    // Rounding can give 100, as for 1.996, and the default case then yields 1 + 1.0 = 2. Some
    // fractions have two cases so that cut and rounded hundredths both match: 0.12 and 0.13 both
    // read as 1/8.
    const int p = static_cast<int>(std::lround(100.0 * (beats - n)));
    double fraction;
    switch (p)
    {
    case 12:
    case 13:
        fraction = 1.0 / 8.0;
        break;
    case 16:
    case 17:
        fraction = 1.0 / 6.0;
        break;
    case 33:
        fraction = 1.0 / 3.0;
        break;
    case 37:
    case 38:
        fraction = 3.0 / 8.0;
        break;
    case 62:
    case 63:
        fraction = 5.0 / 8.0;
        break;
    case 66:
    case 67:
        fraction = 2.0 / 3.0;
        break;
    case 83:
        fraction = 5.0 / 6.0;
        break;
    case 87:
    case 88:
        fraction = 7.0 / 8.0;
        break;
    default:
        fraction = p / 100.0;
        break;
    }
    return n + fraction;
}
