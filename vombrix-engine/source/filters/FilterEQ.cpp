/*
 * Adds a resonant band of the signal to the dry input, positive for a boost and negative for a
 * cut. Each block turns the modulated frequency, width and gain into three per-voice coefficients,
 * then runs a kernel shared by the voices over the voice's own channel memories. The kernel is
 * prepared again when the coefficients differ from those it was made for.
 */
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
        // At resonance the band adds about 2·t times the input, so the peak gain is 1 + 2·t =
        // exp((gn - 0.5) · 4.6): 0.5 gives 1, and 1 gives 9.97, about 20 dB.
        s->t = (std::exp((gn - 0.5f) * 4.6f) - 1.0f) * 0.5f;
        // For gn from 0 to 1, t is at least -0.45, which keeps the divisor at 0.2 or more.
        s->o = (5.38f * w + 0.67f) * w * (0.185f / (0.65f + s->t) + 0.075f);
        // f from 0 to 1 spans 40 to 16000 Hz; 0.5 gives 20 · 40 = 800 Hz.
        s->m = ElementLaws::svfExactFreq(std::exp(f * 5.99146f) * frequencyScale, s->o);
    }
    const int n = std::clamp(channelCount, 0, config::busChannels);
    // The band-pass fed u = x + x_prev and added to the dry signal, with the previous input as
    // a third state: one recursion of the input, four frames a step.
    if (!kept.holds(s->t, s->o, s->m))
    {
        const double t = s->t, o = s->o, m = s->m, e = denormalOffset;
        kept.kernel.prepare(FourStateFilter::fromStep(
            [=](const double* st, double x, double* next)
            {
                // With no input the constant e makes the second state settle at e instead of
                // decaying toward zero.
                next[0] = st[0] + m * (e - st[1] + o * (t * (x + st[2]) - st[0]));
                next[1] = st[1] + m * next[0];
                next[2] = x;
                next[3] = 0.0;
                return x + next[0];
            }));
    }
    // The kernel is handed four floats from bp on, so the field order must match next[0] to
    // next[3].
    static_assert(sizeof(Channel) == 4 * sizeof(float));
    if (n == 2)
        kept.kernel.runPair(channels[0], channels[1], count, &s->channel[0].bp, &s->channel[1].bp);
    else
        for (int ch = 0; ch < n; ++ch)
            kept.kernel.run(channels[ch], count, &s->channel[ch].bp);
}
