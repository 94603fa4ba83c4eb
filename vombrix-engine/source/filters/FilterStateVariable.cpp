/*
 * Filters one or two channels with a state-variable loop run twice per sample, mixing its low,
 * band and high outputs by gains that morph with two rows. The element's render checks bypass,
 * hands the channels to StateVariableState::render and then clears the modulation slots. That
 * method turns rows and slots into targets, ramps towards them over the block and corrects the
 * damping per sample from the energy in the states. The two channels share one damping value, so
 * they ring alike.
 */
#include "filters/FilterStateVariable.h"

#include "filters/ElementRamps.h"
#include "filters/FilterCoefficients.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterStateVariable"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Cutoff", "Hz", 20, 0.549, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Resonance", "%", 0, 0, 100, 0, 1, Param::Normalised, 0, nullptr, nullptr},
    {"Low/High", "%", -100, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Notch/Peak", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterStateVariable> reg("FilterStateVariable");

struct Frame
{
    float f, qEff, low, band, high;
};

// Two Chamberlin steps for one input sample, reduced to one output by the allpass pair.
inline float oversampled(StateVariableState::Channel& c, float x, const Frame& p)
{
    c.bp = c.bp + p.f * c.hp;
    c.lp = c.lp + p.f * c.bp;
    c.hp = x + denormalOffset - c.lp - p.qEff * c.bp;
    const float y1 = p.high * c.hp + p.low * c.lp + p.band * c.bp;
    c.bp = c.bp + p.f * c.hp;
    c.lp = c.lp + p.f * c.bp;
    c.hp = -c.lp - p.qEff * c.bp;
    const float y2 = p.high * c.hp + p.low * c.lp + p.band * c.bp;
    return TwoTimesReducer::section(TwoTimesReducer::coeffA, y1, c.allpassA) +
           TwoTimesReducer::section(TwoTimesReducer::coeffB, y2, c.allpassB);
}
} // namespace

FilterStateVariable::FilterStateVariable(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &cutoff, &resonance, &lowHigh, &notchPeak};
    initParams(elementRows, storage);
}

void FilterStateVariable::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    state->emplace<StateVariableState>();
    // The phase of 20 Hz per half-sample step, as the loop runs at twice the rate.
    phaseScale = 20.0f * 3.14159265f * samplePeriod;
}

void FilterStateVariable::render(FilterState* state, float** channels, int count, int& channelCount)
{
    auto* s = state->get<StateVariableState>();
    if (!isBypassed() && channelCount > 0)
        s->render(channels[0], channelCount > 1 ? channels[1] : nullptr, count, *this);
    // Cleared after the render, which reads them, and also when bypass or a lack of channels
    // skipped it.
    s->cutoffSlot = s->resonanceSlot = s->lowHighSlot = s->notchPeakSlot = 0.0f;
}

void StateVariableState::render(float* first, float* second, int count, const FilterStateVariable& owner)
{
    using FilterCoefficients::unit;
    const float r = unit(static_cast<float>(owner.lowHigh) + lowHighSlot);
    const float np = static_cast<float>(owner.notchPeak) + notchPeakSlot;
    const float p = unit(np * np * np);
    // With p = 1, r = 0.5 gives low 0, high 0 and band 1, a band-pass. With p = 0 it gives low and
    // high 0.5 and band 0, a notch. At r = 0 the result is low 1 alone, at r = 1 high 1 alone.
    const float highTarget = std::max(0.0f, r * (1.0f + p) - p);
    const float lowTarget = std::max(0.0f, 1.0f - r * (1.0f + p));
    const float bandTarget = 1.2f - 0.24f / (1.2f - lowTarget - highTarget);

    // The limit of 1.1938 is 0.38·π, a cutoff of 0.38 times the sample rate, or 16758 Hz at 44100
    // Hz.
    const float phi = std::min(
        FilterCoefficients::cutoffRatio(static_cast<float>(owner.cutoff) + cutoffSlot) * owner.phaseScale,
        1.1938f);
    float damping = 1.0f - static_cast<float>(owner.resonance);
    if (resonanceSlot != 0.0f)
        damping = unit(damping - resonanceSlot);
    // Resonance 0 gives 2.0 and resonance 1 gives -0.1; the sign turns at a resonance of about
    // 0.78.
    float qTarget = 2.1f * damping * damping - 0.1f;
    const float fTarget = (1.0f - 0.00696583f * phi * qTarget) * phi;
    // This loop becomes unstable when frequency and damping are both high, so the damping limit
    // falls as the frequency rises.
    const float qMax = 3.0f - 1.77f * fTarget;
    qTarget = std::min(qTarget, qMax);
    const float cap = std::min(1.0f, qMax);

    if (f == 0.0f)
    {
        f = fTarget;
        q = qEff = qTarget;
        low = lowTarget;
        band = bandTarget;
        high = highTarget;
        // Past self-oscillation the states start from a seed, so the note rings from its start.
        if (qTarget < 0.0f)
            for (Channel& c : channel)
            {
                // At full resonance 0.1 - q is 0.2: a low-pass starts with bp = -0.2 and lp = 0, a
                // band-pass with bp = 0 and lp = 0.2.
                c.bp = (high - low) * (0.1f - qTarget);
                c.lp = (0.1f - qTarget) * band;
            }
    }
    LinearRamp rf{f, 0.0f}, rq{q, 0.0f}, rl{low, 0.0f}, rb{band, 0.0f}, rh{high, 0.0f};
    Frame frame;
    frame.f = rf.begin64(fTarget, count, -1.0f);
    float qNow = rq.begin64(qTarget, count, -1.0f);
    frame.low = rl.begin64(lowTarget, count, -1.0f);
    frame.band = rb.begin64(bandTarget, count, -1.0f);
    frame.high = rh.begin64(highTarget, count, -1.0f);
    frame.qEff = qEff;
    Channel& a = channel[0];
    Channel& b = channel[1];
    for (int i = 0; i < count; ++i)
    {
        if (qNow >= cap)
            frame.qEff = qNow;
        else
        {
            const float energy = second != nullptr
                                     ? 0.5f * (a.lp * a.lp + a.bp * a.bp + b.lp * b.lp + b.bp * b.bp)
                                     : a.lp * a.lp + a.bp * a.bp;
            // The damping moves 1% a sample towards the target plus the energy. With a target of
            // -0.1 the ringing stops growing once the energy averages 0.1, where the damping is 0.
            // The cap keeps a loud signal from pushing it into the unstable range.
            frame.qEff = std::min(frame.qEff + 0.01f * (qNow + energy - frame.qEff), cap);
        }
        first[i] = oversampled(a, first[i], frame);
        if (second != nullptr)
            second[i] = oversampled(b, second[i], frame);
        frame.f += rf.step;
        qNow += rq.step;
        frame.low += rl.step;
        frame.band += rb.step;
        frame.high += rh.step;
    }
    // Kept apart from q, so the correction carries on in the next block instead of starting from
    // the row's damping.
    qEff = frame.qEff;
    f = rf.current;
    q = rq.current;
    low = rl.current;
    band = rb.current;
    high = rh.current;
}
