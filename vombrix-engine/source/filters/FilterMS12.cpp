/*
 * Filters up to two channels through a one-pole section followed by a clipped stage with resonant
 * feedback. Each block, MS12State::render derives one set of coefficients from the rows and slots,
 * and run applies the low- or high-pass step to every frame. The feedback loop has no delay: each
 * step solves it algebraically for the current frame before clipping, then moves its three
 * integrators on. Those integrators persist per voice, while phaseScale is set in init and shared
 * by all voices of the filter.
 */
#include "filters/FilterMS12.h"

#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterMS12"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Cutoff", "Hz", 20, 0.549, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Resonance", "%", 0, 0, 100, 0, 1, Param::Normalised, 0, nullptr, nullptr},
    {"Mode", nullptr, 0, 0, 1, 0, 1, Param::Int, 0, "LP|HP", nullptr},
    {"Tweak", "%", 0, 0, 100, 0, 1, Param::Normalised, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterMS12> reg("FilterMS12");

// About u for small u, ±2/3 from |u| = 1 on.
inline float clip(float u)
{
    // This is 2u held within ±2, so the curve needs no branch: u = 0.5 gives 0.458, and anything
    // from 1 up gives 0.666.
    const float d = std::fabs(u + 1.0f) - std::fabs(u - 1.0f);
    return (0.5f - 0.04175f * d * d) * d;
}

struct Coefficients
{
    float f, e, k, h, c;
    float invC; // 1/c, so no frame divides
};

// One frame of one channel's states (s1, s2, s3); the output sample.
inline float lowPassStep(float* s, float x, const Coefficients& q)
{
    const float twoF = 2.0f * q.f;
    const float u = x - s[0];
    // The old state is needed below, since the section's output for this frame is s1Old + f·u, not
    // the updated state.
    const float s1Old = s[0];
    s[0] = s[0] + twoF * u;
    // The feedback is e times the output, high-passed by the third state. Multiplying by h solves
    // the loop as if it were linear; the clip then bounds what enters the second integrator.
    const float t = clip(q.h * (s1Old + q.f * u + (s[1] * (q.e - q.k) - s[2]) * q.invC)) - s[1];
    const float s2Old = s[1];
    s[1] = s[1] + twoF * t;
    const float y = q.f * t + s2Old;
    // The slow outer integrator keeps its sum in double precision.
    s[2] = static_cast<float>(static_cast<double>(s[2]) +
                              static_cast<double>(twoF) * (static_cast<double>(q.e) * y - s[2]));
    return y;
}

inline float highPassStep(float* s, float x, const Coefficients& q)
{
    const float twoF = 2.0f * q.f;
    const float u = x - s[0];
    s[0] = s[0] + twoF * u;
    // Here the input is the first section's high-pass part, and the feedback is the clipped output
    // times e, passed through a high-pass and then a low-pass, so it is strongest around the
    // cutoff.
    const float m = clip(q.h * ((1.0f - q.f) * u + (s[2] - q.f * s[1]) * q.invC));
    const float t = q.e * m - s[1];
    s[1] = s[1] + twoF * t;
    s[2] = static_cast<float>(static_cast<double>(s[2]) +
                              static_cast<double>(twoF) * (static_cast<double>(t) - s[2] - q.f * t));
    return m;
}

// Both channels in one loop: their chains are independent and fill each other's latency.
template <float (*Step)(float*, float, const Coefficients&)>
void run(float* first, float* second, int count, float (*s)[3], const Coefficients& q)
{
    // The states are worked on in local copies and written back after the loop. For a mono voice
    // the second set returns unchanged.
    float a[3] = {s[0][0], s[0][1], s[0][2]};
    float b[3] = {s[1][0], s[1][1], s[1][2]};
    if (second != nullptr)
        for (int i = 0; i < count; ++i)
        {
            first[i] = Step(a, first[i], q);
            second[i] = Step(b, second[i], q);
        }
    else
        for (int i = 0; i < count; ++i)
            first[i] = Step(a, first[i], q);
    for (int k = 0; k < 3; ++k)
    {
        s[0][k] = a[k];
        s[1][k] = b[k];
    }
}
} // namespace

FilterMS12::FilterMS12(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &cutoff, &resonance, &mode, &tweak};
    initParams(elementRows, storage);
}

void FilterMS12::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    state->emplace<MS12State>();
    phaseScale = 20.0f * 3.14159265f * samplePeriod;
}

void FilterMS12::render(FilterState* state, float** channels, int count, int& channelCount)
{
    auto* s = state->get<MS12State>();
    if (!isBypassed() && channelCount > 0)
        s->render(channels[0], channelCount > 1 ? channels[1] : nullptr, count, *this);
    // Consumed even when bypassed, so old modulation isn't applied later.
    s->cutoffSlot = 0.0f;
    s->resonanceSlot = 0.0f;
}

void MS12State::render(float* first, float* second, int count, const FilterMS12& owner)
{
    const float phi =
        FilterCoefficients::cutoffRatio(static_cast<float>(owner.cutoff) + cutoffSlot) * owner.phaseScale;
    Coefficients q;
    // The tangent is cut off before its pole at π/2, beyond which it would turn negative. The
    // constant is 1 + tan(1.5), so there is no jump at the limit, and a NaN phase lands there too.
    q.c = phi < 1.5f ? 1.0f + std::tan(phi) : 15.10142f;
    q.invC = 1.0f / q.c;
    const float d = static_cast<float>(owner.resonance) + resonanceSlot;
    // Rises steeply first and flattens towards the top: 0.5 gives 1.5125 and 1 gives 2.05.
    q.e = d < 0.0f ? 0.0f : (d >= 1.0f ? 2.05f : (4.0f - 1.95f * d) * d);
    // A NaN resonance passes both comparisons above and would stay in the states for good, so it
    // becomes no resonance.
    if (!(q.e == q.e))
        q.e = 0.0f;
    q.f = 1.0f - 1.0f / q.c;
    q.k = q.e * q.f;
    // Equals 1 / (1 - e·f·(1 - f)). As f·(1 - f) is at most 0.25 and e at most 2.05, the divisor
    // stays above 0.48 and can't reach zero.
    q.h = 1.0f / (q.k * q.f + 1.0f - q.k);
    if (owner.mode == FilterMS12::HP)
        run<highPassStep>(first, second, count, s, q);
    else
        run<lowPassStep>(first, second, count, s, q);
}
