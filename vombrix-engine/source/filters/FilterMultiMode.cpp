#include "filters/FilterMultiMode.h"

#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterMultiMode"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    FilterLP12::cutoffRow(),
    FilterLP12::resonanceRow(),
    {"Mode", nullptr, 0, 5, 5, 0, 1, Param::Int, 0, "HP|BP|LP6|LP12|LP18|LP24", nullptr},
    {"Peak Limit", "dB", 0, 0, 18, 0, 1, Param::Int, 0, "Off", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterMultiMode> reg("FilterMultiMode");

// A cubic soft clip about u for small u that reaches two thirds of h at |u| = h.
struct Limiter
{
    float h, lambda;
    float operator()(float u) const
    {
        const float d = std::fabs(u + h) - std::fabs(u - h);
        return (0.5f - lambda * d * d) * d;
    }
};

struct Step
{
    FilterLP12::Coefficients c;
    float a; // the one-pole stages
    Limiter limit;
};

// One frame of one channel: every output, the one of mode M kept; with Limited the resonating
// state passes the clip (the band state in mode BP, the low state in every other).
template <int M, bool Limited> inline float multiStep(FilterLP12::Channel& st, float x, const Step& p)
{
    const float band = p.c.a1 * st.s1 + p.c.a2 * (x - st.s2);
    const float low = st.s2 + p.c.g * band;
    st.y1 = st.y1 + p.a * (low - st.y1);
    st.y2 = st.y2 + p.a * (st.y1 - st.y2);
    st.s1 = 2.0f * band - st.s1;
    st.s2 = 2.0f * low - st.s2;
    if constexpr (Limited)
    {
        if constexpr (M == FilterMultiMode::BP)
            st.s1 = p.limit(st.s1);
        else
            st.s2 = p.limit(st.s2);
    }
    switch (M)
    {
    case FilterMultiMode::HP:
        return x - p.c.k * band - low;
    case FilterMultiMode::BP:
        return band;
    case FilterMultiMode::LP6:
        return low + band;
    case FilterMultiMode::LP12:
        return low;
    case FilterMultiMode::LP18:
        return st.y1;
    default:
        return st.y2;
    }
}

template <int M, bool Limited>
void run(FilterLP12::Channel* states, float** channels, int count, int n, const Step& p)
{
    // Band-pass runs channel by channel; the others take both channels of a pair in one loop.
    // Either loop computes the same sums.
    if (n == 2 && M != FilterMultiMode::BP)
    {
        float* __restrict l = channels[0];
        float* __restrict r = channels[1];
        FilterLP12::Channel cl = states[0], cr = states[1];
        for (int i = 0; i < count; ++i)
        {
            l[i] = multiStep<M, Limited>(cl, l[i], p);
            r[i] = multiStep<M, Limited>(cr, r[i], p);
        }
        states[0] = cl;
        states[1] = cr;
        return;
    }
    for (int ch = 0; ch < n; ++ch)
    {
        float* __restrict x = channels[ch];
        FilterLP12::Channel st = states[ch];
        for (int i = 0; i < count; ++i)
            x[i] = multiStep<M, Limited>(st, x[i], p);
        states[ch] = st;
    }
}

template <bool Limited>
void runMode(int mode, FilterLP12::Channel* states, float** channels, int count, int n, const Step& p)
{
    switch (mode)
    {
    case FilterMultiMode::HP:
        run<FilterMultiMode::HP, Limited>(states, channels, count, n, p);
        break;
    case FilterMultiMode::BP:
        run<FilterMultiMode::BP, Limited>(states, channels, count, n, p);
        break;
    case FilterMultiMode::LP6:
        run<FilterMultiMode::LP6, Limited>(states, channels, count, n, p);
        break;
    case FilterMultiMode::LP12:
        run<FilterMultiMode::LP12, Limited>(states, channels, count, n, p);
        break;
    case FilterMultiMode::LP18:
        run<FilterMultiMode::LP18, Limited>(states, channels, count, n, p);
        break;
    default:
        run<FilterMultiMode::LP24, Limited>(states, channels, count, n, p);
        break;
    }
}
} // namespace

FilterMultiMode::FilterMultiMode(Module* parent) : FilterLP12(parent, elementRows) {}

void FilterMultiMode::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float cutoffSlot, resonanceSlot;
    if (!takeSlots(s, cutoffSlot, resonanceSlot))
        return;
    // An unmodulated resonance is used as the row holds it; a modulated one stays within 0..1.
    float r = static_cast<float>(resonance);
    if (resonanceSlot != 0.0f)
        r = FilterCoefficients::unit(r + resonanceSlot);
    const int limit = std::clamp(peakLimit, 0, 18);
    const float t = limit == 0 ? 1.95f : 1.85f;
    Coefficients c = cutoffCoefficients(cutoffSlot);
    c.k = 2.0f - 3.9f * r + t * r * r;
    const float a = stageCoefficient(c.phi);
    const int n = channelsOf(channelCount);
    const int m = std::clamp(mode, 0, static_cast<int>(LP24));
    if (limit > 0)
    {
        // The clip on the state makes the filter non-linear: it runs frame by frame.
        Step p{c, a, Limiter{1.0f, 0.0f}};
        setDamping(p.c, c.k);
        const float h = 2.0f - 0.072f * static_cast<float>(limit);
        p.limit.h = h * h;
        p.limit.lambda = 0.04175f / (p.limit.h * p.limit.h);
        runMode<true>(m, s->channel, channels, count, n, p);
    }
    else
    {
        // Linear without a limit: the core and its stages as one recursion with the chosen
        // output. The stages follow the low output in every mode, so a change of mode goes on
        // from where they are.
        KeptFourStateKernel& k = kept[m];
        if (!k.holds(c.g, c.k, a))
            k.kernel.prepare(fourPole(c, a, m));
        runFourPole(k.kernel, s, channels, count, n);
    }
    flush(s, n, true);
}
