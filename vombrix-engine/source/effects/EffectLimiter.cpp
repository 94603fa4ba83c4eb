/*
 * Limits two channels with a gain taken from an envelope that chases the peak of each block, or,
 * in Clip mode, from each sample alone. A block first passes the optional leveller and then the
 * chosen mode, so the limiter measures the signal after it has been lifted. Without input the
 * envelopes are released block by block until they are small enough for the effect to rest. The
 * next input wakes it again through `tailCountdown`, whose negative value marks the resting state.
 * Each path ends by sending the gain reduction to the meter.
 */
#include "effects/EffectLimiter.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param limiterRows[] = {
    Effect::moduleRow("EffectLimiter"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Release", "s", 0.1, 0.5, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mode", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Soft|Hard|Clip", nullptr},
    {"Maximize", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Drive", "dB", 0, 0, 60, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectLimiter> registrar("EffectLimiter");

// Below this sum of the leveller's output envelope and the main envelope a limiter without
// input is at rest.
constexpr float restingEnvelope = 0.01f;
// The fraction of the way to its target the leveller's softness moves per block.
constexpr float softnessGlide = 0.03f;
} // namespace

EffectLimiter::EffectLimiter(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &release, &mode, &maximize, &drive};
    initParams(limiterRows, storage);
}

void EffectLimiter::parameterChanged(int row)
{
    switch (row)
    {
    case RowRelease:
        updateRelease();
        break;
    case RowDrive:
        // How far the leveller may lift quiet material: about 1 (nothing) at 0 dB, about
        // 1/2000 (+60 dB) at the top.
        softnessTarget = static_cast<float>(1.0 / (std::exp((drive + 0.1) * 6.9077549) - 0.999));
        break;
    default:
        break;
    }
}

// Runs on a change of "Release" and again from initAudio, as the coefficient depends on the sample
// rate. The rate falls from about 245 at 0 over 8.6 at the default 0.5 to 0.3 at 1, so higher
// values release more slowly.
void EffectLimiter::updateRelease() noexcept
{
    if (context != nullptr)
        releaseCoefficient =
            EffectDynamics::rateCoefficient(std::exp(5.5 - 6.7 * release), context->invSampleRate);
}

void EffectLimiter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float period = context != nullptr ? context->invSampleRate : 1.0f / 44100.0f;
    // The fast attack has about eleven times the rate of the slow one, which serves only Hard mode
    // with "Maximize" on.
    fastAttack = EffectDynamics::rateCoefficient(2981.0, period);
    slowAttack = EffectDynamics::rateCoefficient(270.0, period);
    updateRelease();
    envelope = leveller1 = leveller2 = 0.0f;
    levellerCoefficient = 235.2f * period;
    softness = softnessTarget;
    allpassLeft.state = allpassRight.state = 0.0f;
    a42 = EffectDynamics::allpass42Coefficient(period);
    a280 = EffectDynamics::allpass280Coefficient(period);
    meterValue = 0.0;
}

// The leveller: a slow envelope of the block peaks, and a gain that brings it to 0.5, softened
// below full scale so that quiet material is lifted only by as much as "Drive" allows.
void EffectLimiter::level(float* left, float* right, int frames) noexcept
{
    float peak = 1e-6f;
    for (int k = 0; k < frames; ++k)
        peak = std::max({peak, std::fabs(right[k]), std::fabs(left[k]) + 1e-6f});
    // Runs once per block, so the glide's duration depends on the block size.
    softness += (softnessTarget - softness) * softnessGlide;
    // "Release" affects the leveller only in Clip mode; in the other modes it falls at the same
    // rate as it rises.
    const float fall = mode == Clip ? 4.0f * releaseCoefficient : levellerCoefficient;
    const float e = softness;
    for (int k = 0; k < frames; ++k)
    {
        leveller1 += (peak - leveller1) * (leveller1 < peak ? levellerCoefficient : fall);
        leveller2 += (leveller1 - leveller2) * levellerCoefficient;
        // Both formulas give 0.5 at an envelope of 1, so the gain has no jump there. At an
        // envelope of 0.1, a softness of 1 gives a gain of 0.91, while 0.0005 gives 4.98 and so
        // brings the level close to 0.5.
        const float gain = leveller2 > 1.0f ? 0.5f / leveller2 : 0.5f * (1.0f + e) / (leveller2 + e);
        left[k] *= gain;
        right[k] *= gain;
    }
}

void EffectLimiter::renderAudio(Bus* bus, int frames)
{
    if ((bus->activeMask & 3u) == 0)
    {
        if (leveller2 + envelope > restingEnvelope)
        {
            // Does in one step what `frames` single releases towards zero would do, so the fade
            // does not depend on the block size.
            const float decay = std::pow(1.0f - releaseCoefficient, static_cast<float>(frames));
            envelope *= decay;
            leveller1 *= decay;
            leveller2 *= decay;
            meterValue *= decay;
            // Marks the channels as active so that the bus keeps running while the envelopes fall.
            bus->activeMask |= bus->numChannels >= 2 ? 3u : 1u;
        }
        else
        {
            meterValue = 0.0;
            tailCountdown = -1;
        }
        EffectDynamics::writeMeter(*this, meterValue);
        return;
    }
    if (tailCountdown < 0)
    {
        // First block after a rest: the softness jumps to its target instead of gliding from an
        // old value.
        tailCountdown = 0;
        softness = softnessTarget;
    }

    EffectDynamics::Channels io(*bus);
    float* left = io.left;
    float* right = io.right;
    if (maximize != 0)
        level(left, right, frames);
    else
    {
        // Keeps the leveller at the limiter's envelope while it is off, so that switching
        // "Maximize" on starts from the current level.
        leveller1 = leveller2 = envelope;
        softness = softnessTarget;
    }

    if (mode == Clip)
    {
        float gain = 1.0f;
        for (int k = 0; k < frames; ++k)
        {
            const float p = std::max(std::fabs(left[k] + 0.001f), std::fabs(right[k] + 1e-8f));
            // At 0.5 the formula gives 0.5 / 0.5 = 1, so it joins the untouched range smoothly. A
            // peak of 1 gets 0.8, and louder ones approach full scale without reaching it.
            gain = p >= 0.5f ? p / (p * p + 0.25f) : 1.0f;
            left[k] *= gain;
            right[k] *= gain;
        }
        // `gain` is that of the last sample, so the meter shows the end of the block and not its
        // loudest point.
        meterValue = 1.0 - gain;
        EffectDynamics::writeMeter(*this, meterValue);
        return;
    }

    // One detector value for the whole block: its peak, between samples included.
    float peak = 1e-6f;
    // The peak must be complete before any gain is applied, which is why this is a loop of its
    // own. It covers both channels, so left and right get the same gain and the stereo balance
    // holds.
    for (int k = 0; k < frames; ++k)
    {
        const float l = left[k] + 1e-6f;
        const float r = right[k] + 1e-8f;
        const float y0 = allpassLeft.process(l, a42);
        const float y1 = allpassRight.process(r, a280);
        peak = std::max({peak, std::fabs(l), std::fabs(y0), std::fabs(r), std::fabs(y1)});
    }
    float d = 1.0f;
    if (mode == Soft)
    {
        for (int k = 0; k < frames; ++k)
        {
            // The target is fixed for the block but the envelope moves with each sample, so the
            // gain glides. At 0.75 both formulas below give 0.667.
            envelope += (peak - envelope) * (peak > envelope ? fastAttack : releaseCoefficient);
            // 0.5 / envelope above 0.75, a parabola that meets it there below.
            d = envelope >= 0.75f ? 0.5f / envelope : 1.0f - 0.5925926f * envelope * envelope;
            left[k] *= d;
            right[k] *= d;
        }
        meterValue = 1.0 - d;
    }
    else
    {
        const float attack = maximize != 0 ? slowAttack : fastAttack;
        for (int k = 0; k < frames; ++k)
        {
            envelope += (peak - envelope) * (peak > envelope ? attack : releaseCoefficient);
            // At two thirds both cases give 0.5, which the doubling below turns into unity gain.
            // An envelope of 1 gives 0.333, so a peak of 1 leaves at about 0.667.
            d = envelope >= 0.666667f ? 0.333333f / envelope : 0.5f;
            // 2 d x, clamped to full scale.
            const float l = left[k] * d;
            const float r = right[k] * d;
            // For l = 0.3 this is 0.8 - 0.2 = 0.6, twice the value; for l = 0.7 it is 1.2 - 0.2 =
            // 1, the limit.
            left[k] = std::fabs(l + 0.5f) - std::fabs(l - 0.5f);
            right[k] = std::fabs(r + 0.5f) - std::fabs(r - 0.5f);
        }
        // Doubled like the signal, so that the meter reads 0 while the gain is at unity.
        meterValue = 1.0 - 2.0 * d;
    }
    EffectDynamics::writeMeter(*this, meterValue);
}
