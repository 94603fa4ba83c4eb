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

FilterLP24::FilterLP24(Module* parent) : FilterLP12(parent, elementRows) {}

void FilterLP24::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float cutoffSlot, resonanceSlot;
    if (!takeSlots(s, cutoffSlot, resonanceSlot))
        return;
    Coefficients c = cutoffCoefficients(cutoffSlot);
    c.k = FilterCoefficients::twoPoleDamping(static_cast<float>(resonance) + resonanceSlot);
    const float a = stageCoefficient(c.phi);
    const int n = channelsOf(channelCount);
    runKernel(coreKernel(c, Tap::Low), s, channels, count, n, false);
    runKernel(stageKernel(a, false), s, channels, count, n, true);
    flush(s, n, true);
}
