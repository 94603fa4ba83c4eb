/*
 * Shapes lows and highs with a single one-pole per channel, whose output is mixed with the input
 * so that one state yields both shelves. Each block, render turns the modulated rows into two
 * gains and a corner coefficient, kept in a memo on the element until an input changes. Blocks
 * with steady gains go through a prepared kernel, and blocks with moving gains through a
 * per-sample loop; both advance the same per-voice states, so a voice can change between them from
 * block to block.
 */
#include "filters/FilterShelf.h"

#include "filters/ElementRamps.h"
#include "filters/FilterCoefficients.h"
#include "filters/TwoStateKernel.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterShelf"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Freq", "Hz", 40, 0.5, 16000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Low Gain", "dB", -20, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Gain", "dB", -20, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterShelf> reg("FilterShelf");

// 10^(2x - 1): 0.1 at 0, 1 at 0.5, 10 at 1.
float shelfGain(float x)
{
    return std::exp(ElementLaws::boundedExponent(x, 10.0f) * 4.60517f - 2.302585f);
}

// With g = (a + b) / 2 and h = b, a constant input settles s at g·x and the output at (2g - h)·x =
// a·x, while at the highest frequency s and next cancel and -b·x is left. For a = 10 and b = 1, g
// is 5.5 and the low end gets 11 - 1 = 10.
inline float shelf(float& s, float x, float g, float h, float f)
{
    const float next = s + f * (g * x - s);
    const float out = s + next - h * x;
    s = next;
    return out;
}
} // namespace

FilterShelf::FilterShelf(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &freq, &lowGain, &highGain};
    initParams(elementRows, storage);
}

void FilterShelf::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    state->emplace<State>();
    cornerScale = 60.0f * samplePeriod;
}

void FilterShelf::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    const float freqSlot = s->freqSlot, lowSlot = s->lowSlot, highSlot = s->highSlot;
    // Taken and cleared ahead of the bypass test, so old modulation cannot leak into a later
    // block.
    s->freqSlot = s->lowSlot = s->highSlot = 0.0f;
    if (isBypassed())
        return;
    const float lowSum = static_cast<float>(lowGain) + lowSlot;
    const float highSum = static_cast<float>(highGain) + highSlot;
    const float freqSum = static_cast<float>(freq) + freqSlot;
    // The corner scale is compared too, as the memo's other inputs say nothing about a new sample
    // rate.
    if (!law.holds(lowSum, highSum, freqSum) || law.value[3] != cornerScale)
    {
        const float a = shelfGain(lowSum);
        const float b = shelfGain(highSum);
        float e = std::exp(ElementLaws::boundedExponent(freqSum, 10.0f) * 5.99146f) * cornerScale;
        // The factor runs without a jump from 1 at a = 0.7·b, through 0.6 at equal gains, to 0.2
        // at a = 1.3·b.
        if (a > 0.7f * b)
            e *= a > 1.3f * b ? 0.2f : 1.93333f - 1.33333f * a / b;
        law.value[0] = a;
        law.value[1] = b;
        // The limit meets the formula at e = 2, where 4π / 6.4 is 1.9635. Staying below 2 keeps
        // the pole 1 - f inside the unit circle.
        law.value[2] = e >= 2.0f ? 1.9634954f : FilterCoefficients::twoPi * e / (1.0f + 2.7f * e);
        law.value[3] = cornerScale;
    }
    const float a = law.value[0], b = law.value[1], f = law.value[2];
    // The first block starts on its targets instead of fading in from zero gains.
    if (s->coefficient == 0.0f)
    {
        s->lowMix = (a + b) * 0.5f;
        s->highGain = b;
    }
    s->coefficient = f;

    LinearRamp g{s->lowMix, 0.0f}, h{s->highGain, 0.0f};
    const float g0 = g.begin64((a + b) * 0.5f, count, -1.0f);
    const float h0 = h.begin64(b, count, -1.0f);
    const int n = std::clamp(channelCount, 0, config::busChannels);
    if (g.step == 0.0f && h.step == 0.0f)
    {
        // Steady gains: s' = (1 - f)·s + f·G·x and the output (2 - f)·s + (f·G - H)·x, eight
        // frames a step.
        if (!kept.holds(f, g0, h0))
        {
            TwoStateFilter k;
            k.a11 = 1.0 - f;
            k.b1 = static_cast<double>(f) * g0;
            k.c1 = 2.0 - f;
            k.d = static_cast<double>(f) * g0 - h0;
            kept.kernel.prepare(k);
        }
        runOneState(kept.kernel, s->s, channels, count, n);
    }
    else if (n == 2)
    {
        float* __restrict l = channels[0];
        float* __restrict r = channels[1];
        float sl = s->s[0], sr = s->s[1];
        for (int i = 0; i < count; ++i)
        {
            // Both gains come from the frame index, so the channels of a frame share the same
            // values. The restrict pointers require that the two buffers do not overlap.
            const float gi = g0 + g.step * static_cast<float>(i);
            const float hi = h0 + h.step * static_cast<float>(i);
            l[i] = shelf(sl, l[i], gi, hi, f);
            r[i] = shelf(sr, r[i], gi, hi, f);
        }
        s->s[0] = sl;
        s->s[1] = sr;
    }
    else
        for (int ch = 0; ch < n; ++ch)
        {
            float* __restrict x = channels[ch];
            float st = s->s[ch];
            for (int i = 0; i < count; ++i)
                x[i] = shelf(st, x[i], g0 + g.step * static_cast<float>(i),
                             h0 + h.step * static_cast<float>(i), f);
            s->s[ch] = st;
        }
    flushDenormals(s->s, n);
    // The next block's ramps start from here; the corner itself changes per block, without a ramp.
    s->lowMix = g.current;
    s->highGain = h.current;
}
