#include "effects/EffectSaturation.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
constexpr Param saturationRows[] = {
    Effect::moduleRow("EffectSaturation"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Thresh", "dB", -24, 0.5, 0, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Drive", "dB", 0, 0, 40, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Low Drive", "dB", -12, 0.5, 12, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Drive", "dB", -12, 0.5, 12, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Density", "%", -100, 0.75, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Bypass", "Hz", 40, 0.5, 16000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectSaturation> registrar("EffectSaturation");

constexpr float guard = 1e-8f;

// The saturator's one-pole coefficient for `hz`: a cubic fit without the shared law's limit, so
// the split still reaches 16 kHz at 44.1 kHz (about 1.06 there). A frequency above half the rate
// is taken as half the rate: past it the fit climbs towards 2, where a one-pole rings and then
// runs away, which low rates (a 16 kHz split at 22.05 kHz) would otherwise reach.
float coefficient(double hz, float samplePeriod) noexcept
{
    float phi = static_cast<float>(hz) * samplePeriod;
    if (phi > 0.5f)
        phi = 0.5f;
    return ((phi * phi - phi) * 14.5f + 6.2831853f) * phi;
}
} // namespace

EffectSaturation::EffectSaturation(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,    nullptr,  &thresh,    &drive,
                             &lowDrive,        &highDrive, &density, &highBypass};
    initParams(saturationRows, storage);
    addRamp(inputGain);
    addRamp(highPreAmount);
    addRamp(highDeFactor);
    addRamp(outputGain);
}

void EffectSaturation::parameterChanged(int row)
{
    switch (row)
    {
    case RowThresh:
    case RowDrive:
    {
        // The clip level is the threshold; the drive is divided by it, so a lower threshold
        // drives harder into a quieter clip and the output level stays put.
        const double a = 2.7631 * unitValue(thresh) - 2.7631;
        outputGain.target = static_cast<float>(std::exp(a));
        inputGain.target = static_cast<float>(0.5 * std::exp(4.60517 * unitValue(drive) - a));
        break;
    }
    case RowLowDrive:
        setLow();
        break;
    case RowHighDrive:
        setHigh();
        break;
    case RowHighBypass:
        setHighThru();
        break;
    default:
        // Density is read while rendering.
        break;
    }
}

void EffectSaturation::setLow() noexcept
{
    if (context == nullptr)
        return;
    const double a = std::exp(2.0 * unitValue(lowDrive) - 2.0);
    lowPreAmount = static_cast<float>((a - 1.0) * 0.5);
    lowDeAmount = static_cast<float>(0.5 / a - 0.5);
    lowPreCoefficient = coefficient(1000.0, context->invSampleRate);
    lowDeCoefficient = coefficient(1000.0 * a, context->invSampleRate);
}

void EffectSaturation::setHigh() noexcept
{
    if (context == nullptr)
        return;
    const double b = std::exp(-2.0 * unitValue(highDrive));
    highPreAmount.target = static_cast<float>(0.5 / b - 0.5);
    highDeFactor.target = static_cast<float>(b);
    highPreCoefficient = coefficient(8000.0, context->invSampleRate);
    highDeCoefficient = coefficient(8000.0 * b, context->invSampleRate);
}

void EffectSaturation::setHighThru() noexcept
{
    if (context == nullptr)
        return;
    splitTarget = coefficient(40.0 * std::exp(5.9915 * unitValue(highBypass)), context->invSampleRate);
}

void EffectSaturation::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    setLow();
    setHigh();
    setHighThru();
    splitCurrent = splitTarget;
    densityCurrent = static_cast<float>(unitValue(density));
    for (Channel& c : channels)
        c = Channel{};
}

void EffectSaturation::wake()
{
    densityCurrent = static_cast<float>(unitValue(density));
    splitCurrent = splitTarget;
}

void EffectSaturation::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    const float k = 0.3f * static_cast<float>(frames) * rampRate;
    densityCurrent += (static_cast<float>(unitValue(density)) + guard - densityCurrent) * k;
    splitCurrent += (splitTarget - splitCurrent) * k;

    const float u = 2.0f * densityCurrent;
    const float w = splitCurrent;
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    Channel& l = channels[0];
    Channel& r = channels[1];
    const auto saturate = [&](Channel& c, float x, float gainIn, float e, float xd, float gainOut)
    {
        const float in = x + guard;
        c.split += w * (in - c.split);
        const float z = c.split * gainIn;
        const float z1 = c.lowPre.run(lowPreAmount * z, lowPreCoefficient) + z;
        const float h2 = c.highPre.run(z1, highPreCoefficient);
        const float z2 = z1 + e * (2.0f * z1 - h2);
        const float clipped = std::fabs(z2 + 0.5f) - std::fabs(z2 - 0.5f);
        const float y = clipped * ((1.0f - u) * clipped * clipped + u);
        const float y1 = c.lowDe.run(lowDeAmount * y, lowDeCoefficient) + y;
        const float h4 = c.highDe.run(0.5f * y1, highDeCoefficient);
        const float y2 = (y1 - h4) * xd + h4;
        return gainOut * y2 + (in - c.split);
    };
    for (int n = 0; n < frames; ++n)
    {
        const float gainIn = inputGain.next();
        const float e = highPreAmount.next();
        const float xd = highDeFactor.next();
        const float gainOut = outputGain.next();
        left[n] = saturate(l, left[n], gainIn, e, xd, gainOut);
        right[n] = saturate(r, right[n], gainIn, e, xd, gainOut);
    }
    // Also after the input stopped: the filters' ring-out is written into channels 0 and 1, so
    // they must count as sounding.
    endTailBlock(*bus, frames, false);
}
