#include "filters/FilterLP12.h"

#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterLP12"), Filter::bypassRow(),
    Filter::modRoutingsRow(),        FilterLP12::cutoffRow(),
    FilterLP12::resonanceRow(),      {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterLP12> reg("FilterLP12");
} // namespace

FilterLP12::FilterLP12(Module* parent, const Param* table) : Filter(parent)
{
    // Tables without the multimode rows end before their storage.
    void* const storage[] = {&typeName, &bypass, nullptr, &cutoff, &resonance, &mode, &peakLimit};
    initParams(table != nullptr ? table : elementRows, storage);
}

void FilterLP12::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    state->emplace<State>();
    phaseScale = 20.0f * 3.14159265f * samplePeriod;
}

FilterLP12::Coefficients FilterLP12::cutoffCoefficients(float cutoffSlot) const
{
    Coefficients c{};
    c.phi = FilterCoefficients::cutoffRatio(static_cast<float>(cutoff) + cutoffSlot) * phaseScale;
    c.g = c.phi < 1.54f ? std::tan(c.phi) : 32.46114f;
    return c;
}

void FilterLP12::setDamping(Coefficients& c, float k)
{
    c.k = k;
    c.a1 = 1.0f / (1.0f + c.g * (c.g + k));
    c.a2 = c.g * c.a1;
}

float FilterLP12::stageCoefficient(float phi)
{
    return phi >= 1.727f ? 1.0f : phi * (2.0f - 1.5f * phi + 0.39213f * phi * phi);
}

bool FilterLP12::takeSlots(State* s, float& cutoffSlot, float& resonanceSlot) const
{
    cutoffSlot = s->cutoffSlot;
    resonanceSlot = s->resonanceSlot;
    s->cutoffSlot = 0.0f;
    s->resonanceSlot = 0.0f;
    return !isBypassed();
}

void FilterLP12::flush(State* s, int n, bool stages)
{
    for (int ch = 0; ch < n; ++ch)
    {
        Channel& st = s->channel[ch];
        flushDenormals(&st.s1, 2);
        if (stages)
            flushDenormals(&st.y1, 2);
    }
}

void FilterLP12::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float cutoffSlot, resonanceSlot;
    if (!takeSlots(s, cutoffSlot, resonanceSlot))
        return;
    Coefficients c = cutoffCoefficients(cutoffSlot);
    setDamping(c, FilterCoefficients::twoPoleDamping(static_cast<float>(resonance) + resonanceSlot));
    const int n = channelsOf(channelCount);
    runCore(s, channels, count, n, c, [](Channel&, float, float, float low) { return low; });
    flush(s, n, false);
}
