/*
 * Runs the inherited two-pole filter with its high tap as the output.
 */
#include "filters/FilterHP12.h"

#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterHP12"), Filter::bypassRow(),
    Filter::modRoutingsRow(),        FilterLP12::cutoffRow(),
    FilterLP12::resonanceRow(),      {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterHP12> reg("FilterHP12");
} // namespace

FilterHP12::FilterHP12(Module* parent) : FilterLP12(parent, elementRows)
{
    // This names the same tap that render passes to renderTwoPole, so the two must be changed
    // together.
    monoPairTap = static_cast<int>(Tap::High);
}

void FilterHP12::render(FilterState* state, float** channels, int count, int& channelCount)
{
    renderTwoPole(state, channels, count, channelCount, Tap::High);
}
