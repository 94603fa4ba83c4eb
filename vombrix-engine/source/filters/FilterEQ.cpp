#include "filters/FilterEQ.h"

#include "filters/ElementLaws.h"
#include "filters/ElementRamps.h"
#include "filters/FilterCoefficients.h"
#include "filters/TwoStateKernel.h"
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
    const int n = std::clamp(channelCount, 0, config::busChannels);
    // The band-pass, fed u = x + x_prev, as a two-state recursion eight frames a step:
    //   bp' = (1 - m·o)·bp - m·lp + m·o·t·u + m·1e-8,  lp' = lp + m·bp'; the output is x + bp'.
    if (!kept.holds(s->t, s->o, s->m))
    {
        const double t = s->t, o = s->o, m = s->m, e = denormalOffset;
        TwoStateFilter f;
        f.a11 = 1.0 - m * o;
        f.a12 = -m;
        f.a21 = m * (1.0 - m * o);
        f.a22 = 1.0 - m * m;
        f.b1 = m * o * t;
        f.b2 = m * m * o * t;
        f.e1 = m * e;
        f.e2 = m * m * e;
        f.c1 = 1.0 - m * o;
        f.c2 = -m;
        f.d = m * o * t;
        f.f = m * e;
        kept.kernel.prepare(f);
    }
    constexpr int chunk = config::renderBlockSize;
    for (int done = 0; done < count; done += chunk)
    {
        const int frames = std::min(chunk, count - done);
        float band[config::busChannels][chunk];
        float* bands[config::busChannels];
        for (int ch = 0; ch < n; ++ch)
        {
            const float* __restrict x = channels[ch] + done;
            float* __restrict u = band[ch];
            bands[ch] = band[ch];
            u[0] = x[0] + s->channel[ch].previous;
            for (int i = 1; i < frames; ++i)
                u[i] = x[i] + x[i - 1];
            s->channel[ch].previous = x[frames - 1];
        }
        if (n == 2)
            kept.kernel.runPair(bands[0], bands[1], frames, &s->channel[0].bp, &s->channel[1].bp);
        else
            for (int ch = 0; ch < n; ++ch)
                kept.kernel.run(bands[ch], frames, &s->channel[ch].bp);
        for (int ch = 0; ch < n; ++ch)
        {
            float* __restrict x = channels[ch] + done;
            const float* __restrict y = band[ch];
            for (int i = 0; i < frames; ++i)
                x[i] += y[i];
        }
    }
}
