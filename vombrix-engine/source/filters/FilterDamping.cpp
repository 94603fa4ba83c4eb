/*
 * Darkens each channel by running it through four chained one-pole low-pass stages, each blended
 * with its own input. Once per block the modulated settings become a blend target and four
 * coefficients; a moving blend is worked out frame by frame, while a steady one goes through a
 * prepared kernel. Both roads continue from the same per-voice stage memories, so they must
 * compute the same recursion. Coefficients and kernel belong to the filter and are shared by its
 * voices.
 */
#include "filters/FilterDamping.h"

#include "filters/ElementRamps.h"
#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cstring>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterDamping"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Cutoff", "Hz", 20, 0.549, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Damping", "dB/oct", 0, 0.5, 24, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterDamping> reg("FilterDamping");

struct Stages
{
    float f[4];
};

// Each stage moves toward its input by f, then passes on a blend of input and state. With s 0, x
// 1, f 0.5 and b 0.65, s becomes 0.5 and u becomes 1 + 0.65 · (0.5 - 1) = 0.675.
inline float damp(float* s, float x, const Stages& c, float b)
{
    float u = x;
    for (int j = 0; j < 4; ++j)
    {
        s[j] = s[j] + c.f[j] * (u - s[j]);
        u = u + b * (s[j] - u);
    }
    return u;
}
} // namespace

FilterDamping::FilterDamping(Module* parent) : Filter(parent)
{
    // One pointer per table row, in the same order; the routings row has no field here.
    void* const storage[] = {&typeName, &bypass, nullptr, &cutoff, &damping};
    initParams(elementRows, storage);
}

void FilterDamping::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->mix = -1.0f;
    frequencyScale = 10.0f * samplePeriod;
}

void FilterDamping::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    const float a = FilterCoefficients::unit(static_cast<float>(damping) + s->dampingSlot);
    const float cutoffSlot = s->cutoffSlot;
    // Cleared even under bypass, so that this block's offsets are not carried into the next.
    s->cutoffSlot = s->dampingSlot = 0.0f;
    if (isBypassed())
        return;
    const int n = std::clamp(channelCount, 0, config::busChannels);
    // Rises from 0 to 1 with a: 0.5 gives 1.3 · 0.5 = 0.65.
    const float target = (1.6f - 0.6f * a) * a;
    // A negative stored mix marks a new voice, which starts on the target instead of ramping to
    // it.
    LinearRamp mix{s->mix < 0.0f ? target : s->mix, 0.0f};
    const float b0 = mix.begin64(target, count, -1.0f);
    if (b0 == 0.0f && mix.step == 0.0f)
    {
        // Fully dry and staying so: nothing to hear, and the stages start afresh later.
        for (int ch = 0; ch < n; ++ch)
            std::memset(s->stages[ch], 0, sizeof s->stages[ch]);
        s->mix = 0.0f;
        return;
    }
    if (!law.holds(static_cast<float>(cutoff) + cutoffSlot, a, frequencyScale))
    {
        const float w = FilterCoefficients::cutoffRatio(law.key[0]) * frequencyScale;
        float* f = law.value;
        // The curve reaches about 1.0 at w = 0.548, so the switch to 1 makes no jump; a
        // coefficient above 1 would overshoot the input.
        f[3] = w > 0.548f ? 1.0f : w * (FilterCoefficients::twoPi + 18.0f * (w * w - w));
        // At a = 1 each earlier stage has 1.75 times the next one's coefficient, at a = 0.5 3.25
        // times; at the cap of 1 a stage equals its input.
        const float spread = 4.75f - 3.0f * a;
        f[2] = std::min(f[3] * spread, 1.0f);
        f[1] = std::min(f[2] * spread, 1.0f);
        f[0] = std::min(f[1] * spread, 1.0f);
    }
    Stages c;
    std::memcpy(c.f, law.value, sizeof c.f);
    if (mix.step == 0.0f)
    {
        // A steady mix: the four crossfaded stages are one four-state recursion of the input,
        // eight frames a step.
        if (!kept.holds(law.key[0], a, frequencyScale, b0))
        {
            const double f1 = c.f[0], f2 = c.f[1], f3 = c.f[2], f4 = c.f[3], b = b0;
            kept.kernel.prepare(FourStateFilter::fromStep(
                [=](const double* st, double x, double* next)
                {
                    const double f[4] = {f1, f2, f3, f4};
                    double u = x;
                    for (int j = 0; j < 4; ++j)
                    {
                        next[j] = st[j] + f[j] * (u - st[j]);
                        u = u + b * (next[j] - u);
                    }
                    return u;
                }));
        }
        if (n == 2)
            kept.kernel.runPair(channels[0], channels[1], count, s->stages[0], s->stages[1]);
        else
            for (int ch = 0; ch < n; ++ch)
                kept.kernel.run(channels[ch], count, s->stages[ch]);
    }
    else if (n == 2)
    {
        float* __restrict l = channels[0];
        float* __restrict r = channels[1];
        float sl[4], sr[4];
        std::memcpy(sl, s->stages[0], sizeof sl);
        std::memcpy(sr, s->stages[1], sizeof sr);
        for (int i = 0; i < count; ++i)
        {
            const float bi = b0 + mix.step * static_cast<float>(i);
            l[i] = damp(sl, l[i], c, bi);
            r[i] = damp(sr, r[i], c, bi);
        }
        std::memcpy(s->stages[0], sl, sizeof sl);
        std::memcpy(s->stages[1], sr, sizeof sr);
    }
    else
        for (int ch = 0; ch < n; ++ch)
        {
            float* __restrict x = channels[ch];
            float st[4];
            std::memcpy(st, s->stages[ch], sizeof st);
            for (int i = 0; i < count; ++i)
                x[i] = damp(st, x[i], c, b0 + mix.step * static_cast<float>(i));
            std::memcpy(s->stages[ch], st, sizeof st);
        }
    // Decaying stages would otherwise sink into denormal numbers, which can be slow to compute
    // with.
    for (int ch = 0; ch < n; ++ch)
        flushDenormals(s->stages[ch], 4);
    s->mix = mix.current;
}
