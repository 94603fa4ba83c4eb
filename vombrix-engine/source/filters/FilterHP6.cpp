/*
 * Removes low frequencies by subtracting a one-pole low-pass from the input. Each block turns the
 * cutoff and its slot into a coefficient, then takes a prepared kernel if the coefficient is
 * steady or a per-sample ramp if it moves. Both paths work on the same low-pass states, so a voice
 * can switch between them at a block boundary.
 */
#include "filters/FilterHP6.h"

#include "filters/ElementRamps.h"
#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

#include <algorithm>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterHP6"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Cutoff", "Hz", 20, 0.549, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterHP6> reg("FilterHP6");

// The input less the mean of the low-pass state before and after the step: the half-sample
// average keeps the high-pass exact at Nyquist.
inline float highPass(float& y, float x, float c)
{
    // With y = 0, x = 1 and c = 0.5 the state becomes 0.5 and the output 1 - 0.25 = 0.75, the same
    // as the steady form's 1 - c/2.
    const float next = y + c * (x - y);
    const float out = x - (y + next) * 0.5f;
    y = next;
    return out;
}
} // namespace

FilterHP6::FilterHP6(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &cutoff};
    initParams(elementRows, storage);
}

void FilterHP6::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    state->emplace<State>();
    frequencyScale = 20.0f * samplePeriod;
}

void FilterHP6::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    const float slot = s->cutoffSlot;
    // Cleared before the bypass test, so an offset is used for one block at most.
    s->cutoffSlot = 0.0f;
    if (isBypassed())
        return;
    const float sum = static_cast<float>(cutoff) + slot;
    if (!law.holds(sum, frequencyScale))
    {
        const float w = FilterCoefficients::cutoffRatio(sum) * frequencyScale;
        // The curve reaches about 2 at w = 2.26, so the limit joins it without a jump. It also
        // keeps the pole 1 - c from going below -1.
        law.value[0] = w >= 2.26f ? 2.0f : FilterCoefficients::twoPi * w / (1.0f + 2.7f * w);
    }
    const float c = law.value[0];
    // The first block has no earlier coefficient and starts at its own, which makes the step 0.
    const float start = s->previous > 0.0f ? s->previous : c;
    const float step = count > 0 ? (c - start) / static_cast<float>(count) : 0.0f;
    // An empty block leaves the previous coefficient alone, so the next ramp still starts from
    // what was last heard.
    if (count > 0)
        s->previous = c;
    const int n = std::clamp(channelCount, 0, config::busChannels);
    if (step == 0.0f)
    {
        // A steady cutoff: y' = (1 - c)·y + c·x and the output (1 - c/2)·(x - y), eight frames
        // a step.
        if (!kept.holds(c))
        {
            TwoStateFilter f;
            f.a11 = 1.0 - c;
            f.b1 = c;
            f.c1 = -(1.0 - 0.5 * c);
            f.d = 1.0 - 0.5 * c;
            kept.kernel.prepare(f);
        }
        runOneState(kept.kernel, s->y, channels, count, n);
    }
    else if (n == 2)
    {
        float* __restrict l = channels[0];
        float* __restrict r = channels[1];
        float yl = s->y[0], yr = s->y[1];
        for (int i = 0; i < count; ++i)
        {
            const float ci = start + step * static_cast<float>(i);
            l[i] = highPass(yl, l[i], ci);
            r[i] = highPass(yr, r[i], ci);
        }
        s->y[0] = yl;
        s->y[1] = yr;
    }
    else
        for (int ch = 0; ch < n; ++ch)
        {
            float* __restrict x = channels[ch];
            float y = s->y[ch];
            for (int i = 0; i < count; ++i)
                x[i] = highPass(y, x[i], start + step * static_cast<float>(i));
            s->y[ch] = y;
        }
    // States decaying after the input falls silent would otherwise linger in the denormal range,
    // where arithmetic can be slow.
    flushDenormals(s->y, n);
}
