#include "filters/FilterLP12.h"

#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
    // The subclasses bind their own tables and say for themselves whether they pair.
    if (table == nullptr)
        monoPairTap = static_cast<int>(Tap::Low);
}

void FilterLP12::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    state->emplace<State>();
    phaseScale = 20.0f * 3.14159265f * samplePeriod;
}

FilterLP12::Coefficients FilterLP12::cutoffCoefficients(float cutoffSlot)
{
    const float sum = static_cast<float>(cutoff) + cutoffSlot;
    if (sum != cutoffCache.sum || phaseScale != cutoffCache.scale)
    {
        cutoffCache.sum = sum;
        cutoffCache.scale = phaseScale;
        cutoffCache.phi = FilterCoefficients::cutoffRatio(sum) * phaseScale;
        cutoffCache.g = cutoffCache.phi < 1.54f ? std::tan(cutoffCache.phi) : 32.46114f;
    }
    Coefficients c{};
    c.phi = cutoffCache.phi;
    c.g = cutoffCache.g;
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

const TwoStateKernel& FilterLP12::coreKernel(const Coefficients& c, Tap tap)
{
    CoreCache& cache = coreCache[static_cast<int>(tap)];
    if (c.g == cache.g && c.k == cache.k)
        return cache.kernel;
    cache.g = c.g;
    cache.k = c.k;
    sumKeys[static_cast<int>(tap)] = SumKey{};
    // band = a1·s1 + a2·(x - s2), low = s2 + g·band, s1' = 2·band - s1, s2' = 2·low - s2.
    const double g = c.g, k = c.k;
    const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1;
    TwoStateFilter f;
    f.a11 = 2.0 * a1 - 1.0;
    f.a12 = -2.0 * a2;
    f.a21 = 2.0 * g * a1;
    f.a22 = 1.0 - 2.0 * g * a2;
    f.b1 = 2.0 * a2;
    f.b2 = 2.0 * g * a2;
    switch (tap)
    {
    case Tap::Low:
        f.c1 = g * a1;
        f.c2 = 1.0 - g * a2;
        f.d = g * a2;
        break;
    case Tap::Band:
        f.c1 = a1;
        f.c2 = -a2;
        f.d = a2;
        break;
    case Tap::High:
        f.c1 = -a1 * (k + g);
        f.c2 = a2 * (k + g) - 1.0;
        f.d = 1.0 - a2 * (k + g);
        break;
    case Tap::LowPlusBand:
        f.c1 = a1 * (1.0 + g);
        f.c2 = 1.0 - a2 * (1.0 + g);
        f.d = a2 * (1.0 + g);
        break;
    }
    cache.kernel.prepare(f);
    return cache.kernel;
}

FourStateFilter FilterLP12::fourPole(const Coefficients& c, float stage, int mode)
{
    const double g = c.g, k = c.k, a = stage;
    const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1;
    return FourStateFilter::fromStep(
        [=](const double* s, double x, double* next)
        {
            const double band = a1 * s[0] + a2 * (x - s[1]);
            const double low = s[1] + g * band;
            next[0] = 2.0 * band - s[0];
            next[1] = 2.0 * low - s[1];
            next[2] = s[2] + a * (low - s[2]);
            next[3] = s[3] + a * (next[2] - s[3]);
            switch (mode)
            {
            case 0:
                return x - k * band - low;
            case 1:
                return band;
            case 2:
                return low + band;
            case 3:
                return low;
            case 4:
                return next[2];
            default:
                return next[3];
            }
        });
}

void FilterLP12::runFourPole(const FourStateKernel& kernel, State* s, float** channels, int count, int n)
{
    static_assert(sizeof(Channel) == 4 * sizeof(float));
    if (n == 2)
    {
        kernel.runPair(channels[0], channels[1], count, &s->channel[0].s1, &s->channel[1].s1);
        return;
    }
    for (int ch = 0; ch < n; ++ch)
        kernel.run(channels[ch], count, &s->channel[ch].s1);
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
    static_assert(sizeof(Channel) == 4 * sizeof(float));
    if (!stages)
    {
        // The two-state kernel has just stored each channel's pair: read back pair by pair, as
        // written, rather than as one vector over both channels that would wait for them.
        for (int ch = 0; ch < n; ++ch)
            flushDenormals(&s->channel[ch].s1, 2);
        return;
    }
    if (n == 2)
        flushDenormals(&s->channel[0].s1, 8); // a stereo pair's in one vector
    else
        flushDenormals(&s->channel[0].s1, 4 * n);
}

void FilterLP12::runCore(const TwoStateKernel& kernel, State* s, float** channels, int count, int n)
{
    if (n == 2)
        kernel.runPair(channels[0], channels[1], count, &s->channel[0].s1, &s->channel[1].s1, true);
    else if (n == 1)
        kernel.run(channels[0], count, &s->channel[0].s1, true);
    else
        runChannels(kernel, s, channels, count, n);
}

void FilterLP12::runChannels(const TwoStateKernel& kernel, State* s, float** channels, int count, int n)
{
    // Each channel's pair flushed as the kernel leaves it.
    for (int ch = 0; ch < n; ++ch)
        kernel.run(channels[ch], count, &s->channel[ch].s1, true);
}

const TwoStateKernel& FilterLP12::kernelFor(const SumKey& sums, float cutoffSlot, float resonanceSum, Tap tap)
{
    Coefficients c = cutoffCoefficients(cutoffSlot);
    c.k = FilterCoefficients::twoPoleDamping(resonanceSum);
    const TwoStateKernel& kernel = coreKernel(c, tap);
    sumKeys[static_cast<int>(tap)] = sums;
    return kernel;
}

void FilterLP12::renderAnew(const SumKey& sums, float cutoffSlot, float resonanceSum, Tap tap, State* s,
                            float** channels, int count, int n)
{
    runCore(kernelFor(sums, cutoffSlot, resonanceSum, tap), s, channels, count, n);
}

void FilterLP12::renderTwoPole(FilterState* state, float** channels, int count, int channelCount, Tap tap)
{
    State* s = state->get<State>();
    const float cutoffSlot = s->cutoffSlot, resonanceSlot = s->resonanceSlot;
    s->cutoffSlot = 0.0f;
    s->resonanceSlot = 0.0f;
    if (isBypassed())
        return;
    // Most blocks (and the other voices of the element) repeat the last cutoff and resonance:
    // their kernel is the one kept.
    const float cutoffSum = static_cast<float>(cutoff) + cutoffSlot;
    const float resonanceSum = static_cast<float>(resonance) + resonanceSlot;
    const int t = static_cast<int>(tap);
    const SumKey now{cutoffSum, resonanceSum, phaseScale};
    const int n = channelsOf(channelCount);
    if (sumKeys[t].sameAs(now))
        runCore(coreCache[t].kernel, s, channels, count, n);
    else
        renderAnew(now, cutoffSlot, resonanceSum, tap, s, channels, count, n);
}

void FilterLP12::render(FilterState* state, float** channels, int count, int& channelCount)
{
    renderTwoPole(state, channels, count, channelCount, Tap::Low);
}

// Inline (both are private and used here only): each pair of voices runs them every block.
inline bool FilterLP12::sharesPairKernel(const State* a, const State* b) const
{
    static_assert(offsetof(State, resonanceSlot) == offsetof(State, cutoffSlot) + sizeof(float));
    // Slots of the same bits give the same kernel.
    return !isBypassed() && std::memcmp(&a->cutoffSlot, &b->cutoffSlot, 2 * sizeof(float)) == 0;
}

inline const TwoStateKernel& FilterLP12::pairKernel(State* a, State* b, Tap tap)
{
    const float cutoffSlot = a->cutoffSlot, resonanceSlot = a->resonanceSlot;
    a->cutoffSlot = 0.0f;
    a->resonanceSlot = 0.0f;
    b->cutoffSlot = 0.0f;
    b->resonanceSlot = 0.0f;
    const float resonanceSum = static_cast<float>(resonance) + resonanceSlot;
    const SumKey now{static_cast<float>(cutoff) + cutoffSlot, resonanceSum, phaseScale};
    const int t = static_cast<int>(tap);
    return sumKeys[t].sameAs(now) ? coreCache[t].kernel : kernelFor(now, cutoffSlot, resonanceSum, tap);
}

void FilterLP12::renderMonoPair(FilterState* first, FilterState* second, float* x, float* y, int count)
{
    if (monoPairTap < 0)
    {
        Filter::renderMonoPair(first, second, x, y, count);
        return;
    }
    const Tap tap = static_cast<Tap>(monoPairTap);
    State* a = first->get<State>();
    State* b = second->get<State>();
    // A pair of one kernel runs through it in one go, with the sums of two runs. Otherwise (and
    // bypassed) one voice after the other.
    if (!sharesPairKernel(a, b))
    {
        renderTwoPole(first, &x, count, 1, tap);
        renderTwoPole(second, &y, count, 1, tap);
        return;
    }
    pairKernel(a, b, tap).runPair(x, y, count, &a->channel[0].s1, &b->channel[0].s1, true);
}

bool FilterLP12::renderMonoPairMixed(FilterState* first, FilterState* second, const float* x, const float* y,
                                     int count, const PairMix& mix)
{
    if (monoPairTap < 0 || !TwoStateKernel::mixesPairs(count))
        return false;
    State* a = first->get<State>();
    State* b = second->get<State>();
    if (!sharesPairKernel(a, b))
        return false;
    pairKernel(a, b, static_cast<Tap>(monoPairTap))
        .runPairMixed(x, y, count, &a->channel[0].s1, &b->channel[0].s1, mix);
    return true;
}

bool FilterLP12::renderMonoLanesMixed(FilterState* const* states, const float* const* x, int voices,
                                      int count, const LaneMix& mix)
{
    if (monoPairTap < 0 || isBypassed() || !TwoStateKernel::mixesPairs(count) || voices < 2 ||
        voices > LaneMix::maxVoices || voices % 2 != 0)
        return false;
    static_assert(offsetof(State, resonanceSlot) == offsetof(State, cutoffSlot) + sizeof(float));
    // One kernel for all of them (every voice's slots of the first one's bits, as sharesPairKernel
    // asks of a pair), or the pairs take their own roads. The voices are looked at once, their
    // states' places taken on the way.
    State* first = states[0]->get<State>();
    uint64_t slots;
    std::memcpy(&slots, &first->cutoffSlot, sizeof slots);
    float* st[LaneMix::maxVoices];
    st[0] = &first->channel[0].s1;
    for (int v = 1; v < voices; ++v)
    {
        State* s = states[v]->get<State>();
        uint64_t own;
        std::memcpy(&own, &s->cutoffSlot, sizeof own);
        if (own != slots)
            return false;
        st[v] = &s->channel[0].s1;
    }
    // The slots are taken (zeroed) as a pair's are; slots all of zero bits (nothing writes them
    // while the voices' modulation rests) are left as they are.
    const TwoStateKernel& kernel = pairKernel(first, first, static_cast<Tap>(monoPairTap));
    if (slots != 0)
        for (int v = 1; v < voices; ++v)
        {
            State* s = states[v]->get<State>();
            s->cutoffSlot = 0.0f;
            s->resonanceSlot = 0.0f;
        }
    kernel.runLanesMixed(x, voices, count, st, mix);
    return true;
}
