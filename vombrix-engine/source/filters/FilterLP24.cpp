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
    setDamping(c, FilterCoefficients::twoPoleDamping(static_cast<float>(resonance) + resonanceSlot));
    const float a = stageCoefficient(c.phi);
    const int n = channelsOf(channelCount);
    runCore(s, channels, count, n, c,
            [a](Channel& st, float, float, float low)
            {
                st.y1 = st.y1 + a * (low - st.y1);
                st.y2 = st.y2 + a * (st.y1 - st.y2);
                return st.y2;
            });
    flush(s, n, true);
}
