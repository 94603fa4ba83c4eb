/*
 * Runs a four-stage ladder twice per frame, with its feedback going through a soft clipper and a
 * low cut. For each block, LadderState::render turns cutoff and resonance plus their slots into a
 * stage gain and a feedback gain, then ramps both across the frames while ladder() filters each
 * channel. FilterLadder::render clears the slots once the block has used them. A stored g of zero
 * marks a voice without coefficients yet, whose first block jumps straight to its targets.
 */
#include "filters/FilterLadder.h"

#include "filters/ElementRamps.h"
#include "filters/FilterCoefficients.h"
#include "modulation/ModRandom.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterLadder"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Cutoff", "Hz", 20, 0.549, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Resonance", "%", 0, 0, 100, 0, 1, Param::Normalised, 0, nullptr, nullptr},
    {"Reso Low Cut", "Hz", 0, 20, 1000, 0, 1, Param::Real, 0, nullptr, nullptr},
    {"Mode", nullptr, 0, 5, 5, 0, 1, Param::Int, 0, "HP|BP|LP6|LP12|LP18|LP24", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterLadder> reg("FilterLadder");

// 2y + 0.1 between -0.55 and 0.45, then a soft knee to ±1: the asymmetry adds even harmonics.
inline float shape(float y)
{
    // Outside the linear span the two distances differ by exactly 1, so n stays at ±1. At y = 0, n
    // is 0.1 and the result 0.2 - 0.01 = 0.19.
    const float n = std::fabs(y + 0.55f) - std::fabs(y - 0.45f);
    return 2.0f * n - n * std::fabs(n);
}

struct Frame
{
    float g, fb, lowCut, inputFactor;
    int mode;
};

// s_j + g·(s_(j-1) - s_j) as (1 - g)·s_j + g·s_(j-1): the part that waits for the stage
// before is one multiply and one add.
inline void stages(float* s, float in, float g)
{
    // Each stage reads the one before it after its update, so the four lines must stay in this
    // order.
    const float r = 1.0f - g;
    s[0] = r * s[0] + g * in;
    s[1] = r * s[1] + g * s[0];
    s[2] = r * s[2] + g * s[1];
    s[3] = r * s[3] + g * s[2];
}

inline float ladder(LadderState::Channel& c, float input, const Frame& p)
{
    using R = TwoTimesReducer;
    const float x = input + denormalOffset;
    // lowCut slowly follows the shaped feedback and is subtracted from it, which takes the steady
    // part out of the loop.
    const float e1 = shape(p.fb * (c.s[3] - p.inputFactor * x)) - c.lowCut;
    c.lowCut = c.lowCut + p.lowCut * e1;
    const float a = x + e1;
    // The first sub-step pairs a with the feedback kept from the frame before, the second pairs a
    // with the new e2. previous may therefore be overwritten only after this line has read it.
    const float i1 = R::section(R::coeffA, c.previous, c.allpass[0]) + R::section(R::coeffB, a, c.allpass[1]);
    stages(c.s, i1, p.g);
    const float e2 = shape(p.fb * c.s[3]) - c.lowCut;
    c.lowCut = c.lowCut + p.lowCut * e2;
    const float i2 = R::section(R::coeffA, a, c.allpass[2]) + R::section(R::coeffB, e2, c.allpass[3]);
    c.previous = e2;
    stages(c.s, i2, p.g);
    switch (p.mode)
    {
    case FilterLadder::HP:
        return i2 - c.s[0] - c.s[1] + c.s[2];
    case FilterLadder::BP:
        return 3.0f * (2.0f * c.s[2] - c.s[1] - c.s[3]);
    case FilterLadder::LP6:
        return c.s[0];
    case FilterLadder::LP12:
        return c.s[1];
    case FilterLadder::LP18:
        return c.s[2];
    default:
        return c.s[3];
    }
}
} // namespace

FilterLadder::FilterLadder(Module* parent) : Filter(parent)
{
    // Entries match elementRows by position, with null for the routings row, so a row moved or
    // added there has to move here too.
    void* const storage[] = {&typeName, &bypass, nullptr, &cutoff, &resonance, &resoLowCut, &mode};
    initParams(elementRows, storage);
}

void FilterLadder::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    state->emplace<LadderState>();
    frequencyScale = 10.0f * samplePeriod;
}

void FilterLadder::render(FilterState* state, float** channels, int count, int& channelCount)
{
    auto* s = state->get<LadderState>();
    if (!isBypassed() && channelCount > 0)
        s->render(channels[0], channelCount > 1 ? channels[1] : nullptr, count, *this, state->random);
    // Cleared after the render, which reads them, and also when bypassed, so no modulation is left
    // over for a later block.
    s->cutoffSlot = s->resonanceSlot = 0.0f;
}

void LadderState::render(float* first, float* second, int count, const FilterLadder& owner,
                         RandomGenerator& random)
{
    const float w = std::min(FilterCoefficients::cutoffRatio(static_cast<float>(owner.cutoff) + cutoffSlot) *
                                 owner.frequencyScale,
                             0.181f);
    // With w capped at 0.181 this reaches at most about 1.001 (0.181 · 5.532), where a stage
    // almost copies its input.
    const float gTarget = w * (FilterCoefficients::twoPi - 13.2f * w + 50.0f * w * w);
    const float r = FilterCoefficients::unit(static_cast<float>(owner.resonance) + resonanceSlot);
    // The lower bound limits the resonance at high cutoffs, where the loop would run away.
    const float bound = gTarget < 0.853333f ? 0.55f * gTarget - 0.667f : 0.4f * gTarget - 0.539f;
    const float feedback = (0.162f * w * (7.4f + 86.8f * w - 180.0f * w * w) - 0.648f) * r;
    // The values are negative or zero, so the maximum is the weaker feedback. With w = 0.181 and r
    // = 1, feedback is -0.143 and bound -0.138, so the bound wins; at r = 0 the feedback is zero.
    const float fbTarget = std::max(bound, feedback);

    Frame p;
    p.mode = std::clamp(owner.mode, 0, static_cast<int>(FilterLadder::LP24));
    p.inputFactor = p.mode == FilterLadder::HP ? 0.0f : 2.0f;
    p.lowCut = 0.156f * owner.frequencyScale * static_cast<float>(std::clamp(owner.resoLowCut, 0.0, 1000.0));

    if (g == 0.0f)
    {
        g = gTarget;
        fb = fbTarget;
        // 0.19 is shape(0), so a voice with empty stages and no input starts without an offset in
        // its feedback.
        for (Channel& c : channel)
            c.lowCut = 0.19f;
        // Near full resonance the stages start from a small seed of alternating signs, so the
        // note rings from its start.
        if (r > 0.85f)
        {
            // The seed grows with the square of the excess over 0.85: its factor is 0.015 at r =
            // 0.9 and 0.135 at r = 1.
            const float n = 6.0f * (r - 0.85f) * (r - 0.85f) * ModRandom::bipolar(random);
            for (Channel& c : channel)
            {
                c.s[0] = c.s[2] = n;
                c.s[1] = c.s[3] = -n;
            }
        }
    }
    LinearRamp rg{g, 0.0f}, rfb{fb, 0.0f};
    p.g = rg.begin64(gTarget, count, -1.0f);
    p.fb = rfb.begin64(fbTarget, count, 1.0f);
    for (int i = 0; i < count; ++i)
    {
        first[i] = ladder(channel[0], first[i], p);
        if (second != nullptr)
            second[i] = ladder(channel[1], second[i], p);
        p.g += rg.step;
        p.fb += rfb.step;
    }
    g = rg.current;
    fb = rfb.current;
}
