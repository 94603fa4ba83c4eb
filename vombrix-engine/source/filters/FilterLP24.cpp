/*
 * Renders the 24 dB low-pass as one four-state recursion, using the helpers of the two-pole class.
 * Each block takes the modulation slots, rebuilds the kept kernel when its cutoff, resonance or
 * sample period no longer match, runs it over the channels in place and flushes their states.
 */
#include "filters/FilterLP24.h"

#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterLP24"), Filter::bypassRow(),
    Filter::modRoutingsRow(),        FilterLP12::cutoffRow(),
    FilterLP12::resonanceRow(),      {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterLP24> reg("FilterLP24");
} // namespace

// Passing a table leaves monoPairTap at -1, so the mono pair paths stay off for this filter.
FilterLP24::FilterLP24(Module* parent) : FilterLP12(parent, elementRows) {}

void FilterLP24::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float cutoffSlot, resonanceSlot;
    if (!takeSlots(s, cutoffSlot, resonanceSlot))
        return;
    const float resonanceSum = static_cast<float>(resonance) + resonanceSlot;
    if (!kept.holds(static_cast<float>(cutoff) + cutoffSlot, resonanceSum, phaseScale))
    {
        Coefficients c = cutoffCoefficients(cutoffSlot);
        c.k = FilterCoefficients::twoPoleDamping(resonanceSum);
        kept.kernel.prepare(fourPole(c, stageCoefficient(c.phi), 5));
    }
    const int n = channelsOf(channelCount);
    runFourPole(kept.kernel, s, channels, count, n);
    flush(s, n, true);
}
