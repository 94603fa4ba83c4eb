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

FilterBP6::FilterBP6(Module* parent) : FilterLP12(parent, elementRows) {}

void FilterBP6::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float cutoffSlot, resonanceSlot;
    if (!takeSlots(s, cutoffSlot, resonanceSlot))
        return;
    Coefficients c = cutoffCoefficients(cutoffSlot);
    c.k = FilterCoefficients::twoPoleDamping(static_cast<float>(resonance) + resonanceSlot);
    const int n = channelsOf(channelCount);
    runKernel(coreKernel(c, Tap::Band), s, channels, count, n, false);
    flush(s, n, false);
}
