/*
 * Compresses channels 0 and 1 in place with one gain for both, taken from the louder one.
 * Parameter changes turn the rows into a threshold factor, envelope coefficients and ramp targets,
 * which renderAudio uses frame by frame. The envelope lives on between blocks, and without input
 * it is released a whole block at a time until it is low enough to sleep. A negative tailCountdown
 * marks that sleep, and the next block with input then starts from the current settings.
 */
#include "effects/EffectCompressor.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectDynamics.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param compressorRows[] = {
    Effect::moduleRow("EffectCompressor"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Threshold", "dB", -60, 0.5, 0, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Ratio", ": 1", 1, 0.4, 20, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Soft Knee", "dB", 0, 0, 20, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Slam", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Attack", "s", 0.001, 0.5, 1, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Release", "s", 0.01, 0.5, 10, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Output", "dB", 0, 0, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectCompressor> registrar("EffectCompressor");

// Below this envelope (in multiples of the threshold) a compressor without input is at rest.
constexpr float restingEnvelope = 0.001f;
} // namespace

EffectCompressor::EffectCompressor(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &threshold, &ratio,
                             &softKnee,        &slam,   &attack, &release,   &output};
    initParams(compressorRows, storage);
}

void EffectCompressor::parameterChanged(int row)
{
    switch (row)
    {
    // The middle setting gives exp(3.454), about 31.6, so a peak of 0.0316 (-30 dB) counts as 1.
    case RowThreshold:
        // 0 dB at 1, -60 dB at 0: the envelope counts in multiples of the threshold.
        thresholdGain = static_cast<float>(std::exp(6.908 * (1.0 - threshold)));
        break;
    case RowRatio:
    case RowSlam:
    {
        // The ratio is 19 r^2 + 1, from 1 to 20. At r = 0.4 it is 4.04 and the exponent 0.2475 - 1
        // = -0.7525; "Slam" takes off another 1, so the output falls above the threshold.
        const double r = ratio;
        exponent.target = static_cast<float>(1.0 / (19.0 * r * r + 1.0) - 1.0 - (slam != 0 ? 1.0 : 0.0));
        break;
    }
    case RowSoftKnee:
        // Runs from 0 to 0.9. It is added to the envelope, so at 0.9 compression sets in at an
        // envelope of 0.1, 20 dB below the threshold.
        knee.target = static_cast<float>(1.0 - std::exp(-2.303 * softKnee * softKnee));
        break;
    case RowAttack:
    case RowRelease:
        updateTimes();
        break;
    case RowOutput:
        outputGain.target = static_cast<float>(std::exp(2.303 * output));
        break;
    default:
        break;
    }
}

void EffectCompressor::updateTimes() noexcept
{
    if (context == nullptr)
        return;
    const double period = context->invSampleRate;
    // The rates fall as the settings rise: attack from about 2441 to 3 per second, release from
    // about 245 to 0.3.
    attackCoefficient = EffectDynamics::rateCoefficient(std::exp(7.8 - 6.7 * attack), period);
    releaseCoefficient = EffectDynamics::rateCoefficient(std::exp(5.5 - 6.7 * release), period);
}

void EffectCompressor::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    // Comes after the base call, because the coefficients need the new context's sample period.
    updateTimes();
    envelope = 0.0f;
    meterValue = 0.0;
}

void EffectCompressor::renderAudio(Bus* bus, int frames)
{
    if ((bus->activeMask & 3u) == 0)
    {
        // The input stopped: the envelope releases block by block, and the bus keeps running
        // (on silence) until it has.
        if (envelope <= restingEnvelope)
        {
            meterValue = 0.0;
            EffectDynamics::writeMeter(*this, meterValue);
            tailCountdown = -1;
            return;
        }
        // The release step with a peak of 0, taken for all frames at once: a coefficient of 0.001
        // over 64 frames leaves 0.999^64, about 0.938.
        const float decay = std::pow(1.0f - releaseCoefficient, static_cast<float>(frames));
        envelope *= decay;
        meterValue *= decay;
        EffectDynamics::writeMeter(*this, meterValue);
        bus->activeMask |= bus->numChannels >= 2 ? 3u : 1u;
        return;
    }
    if (tailCountdown < 0)
    {
        // After a sleep the ramps start at their targets, so settings changed meanwhile don't
        // glide in over the new sound.
        knee.snap();
        exponent.snap();
        outputGain.snap();
    }
    tailCountdown = 0;
    knee.beginBlock(rampRate);
    exponent.beginBlock(rampRate);
    outputGain.beginBlock(rampRate);

    EffectDynamics::Channels io(*bus);
    float* left = io.left;
    float* right = io.right;
    float c = 1.0f;
    for (int k = 0; k < frames; ++k)
    {
        // The 1e-8 gives a silent left sample a tiny peak, so the envelope settles there instead
        // of shrinking towards zero.
        const float peak = std::max(std::fabs(left[k] + 1e-8f), std::fabs(right[k])) * thresholdGain;
        envelope += (peak - envelope) * (peak > envelope ? attackCoefficient : releaseCoefficient);
        float gain = outputGain.next();
        const float level = knee.next() + envelope;
        if (level > 1.0f)
        {
            // A level of 4 with an exponent of -0.7525 gives a gain of about 0.35. Just above 1
            // the gain is still almost 1, so compression sets in without a jump.
            c = static_cast<float>(
                std::pow(static_cast<double>(level), static_cast<double>(exponent.next())));
            gain *= c;
        }
        left[k] *= gain;
        right[k] *= gain;
    }
    // Shows the last frame that was compressed, or 0 when the level never passed 1 in this block.
    meterValue = 1.0 - c;
    EffectDynamics::writeMeter(*this, meterValue);
}
