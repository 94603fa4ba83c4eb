/*
 * Runs the two-pole core inherited from FilterLP12 with its band output selected, adding only
 * cutoff and resonance to the common rows.
 */
#include "filters/FilterBP6.h"

#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterBP6"), Filter::bypassRow(),
    Filter::modRoutingsRow(),       FilterLP12::cutoffRow(),
    FilterLP12::resonanceRow(),     {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterBP6> reg("FilterBP6");
} // namespace

FilterBP6::FilterBP6(Module* parent) : FilterLP12(parent, elementRows)
{
    // Names the same tap that render passes below; change the two together.
    monoPairTap = static_cast<int>(Tap::Band);
}

void FilterBP6::render(FilterState* state, float** channels, int count, int& channelCount)
{
    renderTwoPole(state, channels, count, channelCount, Tap::Band);
}
