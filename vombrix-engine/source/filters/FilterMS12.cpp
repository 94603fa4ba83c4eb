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
    const float d = std::fabs(u + 1.0f) - std::fabs(u - 1.0f);
    return (0.5f - 0.04175f * d * d) * d;
}

struct Coefficients
{
    float f, e, k, h, c;
};

void lowPass(float* x, int count, float* s, const Coefficients& q)
{
    float s1 = s[0], s2 = s[1], s3 = s[2];
    const float twoF = 2.0f * q.f;
    for (int i = 0; i < count; ++i)
    {
        const float u = x[i] - s1;
        const float s1Old = s1;
        s1 = s1 + twoF * u;
        const float t = clip(q.h * (s1Old + q.f * u + (s2 * (q.e - q.k) - s3) / q.c)) - s2;
        const float s2Old = s2;
        s2 = s2 + twoF * t;
        const float y = q.f * t + s2Old;
        x[i] = y;
        // The slow outer integrator keeps its sum in double precision.
        s3 = static_cast<float>(static_cast<double>(s3) +
                                static_cast<double>(twoF) * (static_cast<double>(q.e) * y - s3));
    }
    s[0] = s1;
    s[1] = s2;
    s[2] = s3;
}

void highPass(float* x, int count, float* s, const Coefficients& q)
{
    float s1 = s[0], s2 = s[1], s3 = s[2];
    const float twoF = 2.0f * q.f;
    for (int i = 0; i < count; ++i)
    {
        const float u = x[i] - s1;
        s1 = s1 + twoF * u;
        const float m = clip(q.h * ((1.0f - q.f) * u + (s3 - q.f * s2) / q.c));
        x[i] = m;
        const float t = q.e * m - s2;
        s2 = s2 + twoF * t;
        s3 = static_cast<float>(static_cast<double>(s3) +
                                static_cast<double>(twoF) * (static_cast<double>(t) - s3 - q.f * t));
    }
    s[0] = s1;
    s[1] = s2;
    s[2] = s3;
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
    s->cutoffSlot = 0.0f;
    s->resonanceSlot = 0.0f;
}

void MS12State::render(float* first, float* second, int count, const FilterMS12& owner)
{
    const float phi =
        FilterCoefficients::cutoffRatio(static_cast<float>(owner.cutoff) + cutoffSlot) * owner.phaseScale;
    Coefficients q;
    q.c = phi < 1.5f ? 1.0f + std::tan(phi) : 15.10142f;
    const float d = static_cast<float>(owner.resonance) + resonanceSlot;
    q.e = d < 0.0f ? 0.0f : (d >= 1.0f ? 2.05f : (4.0f - 1.95f * d) * d);
    if (!(q.e == q.e))
        q.e = 0.0f;
    q.f = 1.0f - 1.0f / q.c;
    q.k = q.e * q.f;
    q.h = 1.0f / (q.k * q.f + 1.0f - q.k);
    auto* run = owner.mode == FilterMS12::HP ? &highPass : &lowPass;
    run(first, count, s[0], q);
    if (second != nullptr)
        run(second, count, s[1], q);
}
