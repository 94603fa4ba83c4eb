/*
 * Turns the peak level of a bus into an envelope once per block and hands it to the owning bus
 * and, if asked, to an instrument controller. renderAudio finds the peak over the active channels,
 * maps it through the mode and threshold, moves the envelope towards the result and calls publish.
 * The factors it uses are prepared in parameterChanged, and the rates again in initAudio because
 * they need the sample rate. tailCountdown serves here as a plain state: 0 while running, -1 while
 * asleep.
 */
#include "effects/EffectEnvelopeFollower.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "effects/EffectBus.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param followerRows[] = {
    Effect::moduleRow("EffectEnvelopeFollower"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Mode", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Lin|Log|Gate", nullptr},
    {"Thresh", "dB", -100, 0.5, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Attack", "s", 0.01, 0.25, 100, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Release", "s", 0.01, 0.25, 100, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Output CC", nullptr, 0, 0, 127, 0, 1, Param::Int, 0, "-", nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectEnvelopeFollower> registrar("EffectEnvelopeFollower");

// Below this envelope a follower without input has released and sleeps.
constexpr float restingEnvelope = 0.001f;
// Keeps the logarithm of the level finite on silence.
constexpr float floorLevel = 1e-8f;

// Frames an envelope takes for a row value v: exponential over four decades from `shortest`
// seconds, and linear down to nothing over the first 1 % of the row.
double glideFrames(double v, double shortest, double sampleRate)
{
    // e^9.21034 is 10000. A row value of 0.25 with a shortest time of 0.005 s gives 0.05 s, or
    // 2205 frames at 44100 Hz.
    double frames = std::exp(9.21034 * v) * shortest * sampleRate;
    // The factor reaches 1 at v = 0.01, so the two ranges join without a jump. At v = 0 the result
    // is 0, and the caller has to bound it before dividing.
    if (v < 0.01)
        frames *= 100.0 * v;
    return frames;
}
} // namespace

EffectEnvelopeFollower::EffectEnvelopeFollower(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr,  &mode,
                             &thresh,          &attack, &release, &outputCC};
    initParams(followerRows, storage);
}

void EffectEnvelopeFollower::parameterChanged(int row)
{
    switch (row)
    {
    case RowMode:
    case RowThresh:
        // The mode matters as well as the threshold, since each mode stores a different factor.
        updateThreshold();
        break;
    case RowAttack:
    case RowRelease:
        updateTimes();
        break;
    default:
        break;
    }
}

void EffectEnvelopeFollower::updateThreshold() noexcept
{
    const double t = thresh;
    // The added 1e-6 keeps the division and the logarithm finite when the row is at 0.
    const double c = t * t * t + 1e-6;
    thresholdLevel = static_cast<float>(c);
    switch (mode)
    {
    case Lin:
        // A row of 0.5 gives c = 0.125 and a factor of 8, so a peak of 0.125 publishes 1.
        thresholdFactor = static_cast<float>(1.0 / c);
        break;
    case Log:
        // With c = 0.125 the factor is about 0.48: a peak of 0.125 maps to 0, 0.5 to about 0.67
        // and 1 to 1.
        thresholdFactor = static_cast<float>(-1.0 / std::log(c));
        break;
    default:
        thresholdFactor = static_cast<float>(c);
        break;
    }
}

void EffectEnvelopeFollower::updateTimes() noexcept
{
    // Without a context the rates keep their earlier values; initAudio calls this again once the
    // sample rate is known.
    if (context == nullptr)
        return;
    // At most 1/block per frame: one block's step never overshoots the target.
    const double shortest = std::max(context->renderBlockSize, 1);
    const double sr = context->sampleRate;
    attackRate = static_cast<float>(1.0 / std::max(glideFrames(attack, 0.005, sr), shortest));
    releaseRate = static_cast<float>(1.0 / std::max(glideFrames(release, 0.01, sr), shortest));
}

void EffectEnvelopeFollower::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    updateTimes();
    envelope = 0.0f;
    allpass42.state = allpass280.state = 0.0f;
    const float period = context != nullptr ? context->invSampleRate : 1.0f / 44100.0f;
    a42 = EffectDynamics::allpass42Coefficient(period);
    a280 = EffectDynamics::allpass280Coefficient(period);
}

void EffectEnvelopeFollower::renderAudio(Bus* bus, int frames)
{
    const int channels = std::min(bus->numChannels, 8);
    // Bits of channels beyond the ones read here are dropped, so activity there does not count as
    // input.
    const uint32_t active = bus->activeMask & ((1u << channels) - 1u);
    float target = floorLevel;
    if (active != 0)
    {
        // Waking from sleep starts from zero, so neither an old envelope nor old detector states
        // leak into the new sound.
        if (tailCountdown < 0)
        {
            envelope = 0.0f;
            allpass42.state = allpass280.state = 0.0f;
        }
        tailCountdown = 0;

        float peak = floorLevel;
        bool first = true;
        for (int c = 0; c < channels; ++c)
        {
            if (!(active & (1u << c)))
                continue;
            const float* x = bus->channels[c];
            // There is one pair of detector states, so one channel alone may run through it; a
            // second would mix unrelated signals in the same memory.
            if (first)
            {
                // The lowest active channel also feeds the between-sample detectors.
                first = false;
                for (int k = 0; k < frames; ++k)
                {
                    const float s = x[k] + 1e-8f;
                    const float y1 = allpass42.process(s, a42);
                    const float y2 = allpass280.process(s, a280);
                    peak = std::max({peak, std::fabs(s), std::fabs(y1), std::fabs(y2)});
                }
            }
            else
                for (int k = 0; k < frames; ++k)
                    peak = std::max(peak, std::fabs(x[k]));
        }
        switch (mode)
        {
        case Lin:
            target = peak * thresholdFactor;
            break;
        case Log:
            // Peaks under the threshold would come out negative, so they are held at the floor.
            target = std::max(1.0f + std::log(peak) * thresholdFactor, floorLevel);
            break;
        default:
            target = peak > thresholdLevel ? 1.0f : 0.0f;
            break;
        }
    }
    else
    {
        // Sleeping returns before publish, which is why readers keep the last values. An envelope
        // still above 0.001 goes on falling towards floorLevel.
        if (tailCountdown < 0 || envelope <= restingEnvelope)
        {
            tailCountdown = -1;
            return;
        }
        // Keeps the bus running while the envelope releases.
        if (bus->numChannels > 0)
            bus->activeMask |= 1u;
    }

    // Lin exceeds 1 as soon as the peak passes the threshold: 0.5 with a factor of 8 gives 4, held
    // to 1 here.
    target = std::min(target, 1.0f);
    const float rate = target > envelope ? attackRate : releaseRate;
    // A step proportional to the remaining distance. With a rate of 1/2205 and 64 frames the
    // envelope covers about 2.9 % of the gap in this block.
    envelope += (target - envelope) * static_cast<float>(frames) * rate;
    publish();
}

void EffectEnvelopeFollower::publish() noexcept
{
    if (EffectBus* owner = getBus())
        owner->envelope = envelope;
    Instrument* owner = getInstrument();
    // Controller 0 means no output. The bus value above has been written by then, so it does not
    // depend on this setting or on an instrument.
    if (outputCC < 1 || outputCC > 127 || owner == nullptr)
        return;
    // 0..127; a level that is not a number (broken audio upstream) reads as 0.
    const float level = envelope >= 0.0f ? std::min(envelope, 1.0f) : 0.0f;
    // Truncation makes 0.5 come out as 63 and 1 as 127; a factor of 128 would turn full scale into
    // 128, outside the controller range.
    const auto value = static_cast<int32_t>(level * 127.999f);
    owner->controllers.floats[outputCC] = envelope;
    owner->controllers.ints[outputCC] = value;
    if (owner->scriptControllers != nullptr)
        owner->scriptControllers[outputCC] = value;
}
