#include "filters/FilterEQ.h"

#include "filters/ElementLaws.h"
#include "filters/ElementRamps.h"
#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterEQ"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Freq", "Hz", 40, 0.5, 16000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Width", "oct", 0.333, 0.5, 3, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Gain", "dB", -20, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterEQ> reg("FilterEQ");

struct Band
{
    float t, o, m;
};

// The band-pass is fed the sum of two inputs (a half-sample average) and keeps out of denormal
// range by a constant offset, so the loop needs no flushing.
inline float peak(FilterEQ::Channel& st, float x, const Band& b)
{
    st.bp = st.bp + b.m * (denormalOffset - st.lp + b.o * (b.t * (x + st.previous) - st.bp));
    const float out = x + st.bp;
    st.lp = st.lp + b.m * st.bp;
    st.previous = x;
    return out;
}
} // namespace

FilterEQ::FilterEQ(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &freq, &width, &gain};
    initParams(elementRows, storage);
}

void FilterEQ::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->sums[0] = -1.0f; // no coefficients yet
    frequencyScale = 40.0f * samplePeriod;
}

void FilterEQ::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    const float f = FilterCoefficients::unit(static_cast<float>(freq) + s->freqSlot);
    const float w = FilterCoefficients::unit(static_cast<float>(width) + s->widthSlot);
    const float gn = FilterCoefficients::unit(static_cast<float>(gain) + s->gainSlot);
    s->freqSlot = s->widthSlot = s->gainSlot = 0.0f;
    if (isBypassed())
        return;
    // The coefficients follow the three sums; unchanged sums keep them.
    if (f != s->sums[0] || w != s->sums[1] || gn != s->sums[2])
    {
        s->sums[0] = f;
        s->sums[1] = w;
        s->sums[2] = gn;
        s->t = (std::exp((gn - 0.5f) * 4.6f) - 1.0f) * 0.5f;
        s->o = (5.38f * w + 0.67f) * w * (0.185f / (0.65f + s->t) + 0.075f);
        s->m = ElementLaws::svfExactFreq(std::exp(f * 5.99146f) * frequencyScale, s->o);
    }
    const Band b{s->t, s->o, s->m};
    const int n = std::clamp(channelCount, 0, config::busChannels);
    if (n == 2)
    {
        float* __restrict l = channels[0];
        float* __restrict r = channels[1];
        Channel cl = s->channel[0], cr = s->channel[1];
        for (int i = 0; i < count; ++i)
        {
            l[i] = peak(cl, l[i], b);
            r[i] = peak(cr, r[i], b);
        }
        s->channel[0] = cl;
        s->channel[1] = cr;
    }
    else
        for (int ch = 0; ch < n; ++ch)
        {
            float* __restrict x = channels[ch];
            Channel st = s->channel[ch];
            for (int i = 0; i < count; ++i)
                x[i] = peak(st, x[i], b);
            s->channel[ch] = st;
        }
}
