#include "effects/EffectGrunge.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param grungeRows[] = {
    Effect::moduleRow("EffectGrunge"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Bandwidth", "kHz", 4, 1.0, 16, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Noise", "%", 0, 0, 100, 0, EffectGrunge::noiseLayers, Param::Real, 21, nullptr, nullptr},
    {"Hum", "%", 0, 0, 100, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Frequency", "Hz", 50, 60, 400, 0, 1, Param::Real, 0, nullptr, nullptr},
    {"Harmonics", "%", -100, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Buzz", "%", 0, 0, 100, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Modulate", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Dry", "dB", -100, 1.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectGrunge> registrar("EffectGrunge");

// The noise floor's level while sound plays, before Modulate takes its share.
constexpr float floorLevel = 0.1f;
// Below this the floor no longer holds the tail countdown.
constexpr float floorQuiet = 1e-4f;
} // namespace

EffectGrunge::EffectGrunge(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,    nullptr, &bandwidth, &noise[0], &hum,
                             &frequency,       &harmonics, &buzz,   &modulate,  &dry};
    initParams(grungeRows, storage);
    // The first layer sounds by default; the row's default is that of the other seven.
    noise[0] = 50.0;
    addRamp(humLevel);
    addRamp(dryGain);
}

void EffectGrunge::parameterChanged(int row)
{
    switch (row)
    {
    case RowBandwidth:
        setRate();
        break;
    case RowHum:
    {
        const float v = static_cast<float>(unitValue(hum));
        humLevel.target = v * v * v;
        setFrequency();
        break;
    }
    case RowFrequency:
        setFrequency();
        break;
    case RowDry:
    {
        const float v = static_cast<float>(unitValue(dry));
        dryGain.target = v * v * v;
        break;
    }
    default:
        // Noise, Harmonics and Modulate are read while rendering; Buzz is only stored.
        break;
    }
}

void EffectGrunge::setRate() noexcept
{
    if (context == nullptr)
        return;
    holdStep = std::min(
        static_cast<float>(6000.0 * std::exp(1.38629 * unitValue(bandwidth))) * context->invSampleRate, 1.0f);
}

void EffectGrunge::setFrequency() noexcept
{
    // The hum's cycle spans the phase interval -1 .. 1.
    if (context != nullptr)
        humIncrement = 2.0 * frequency * context->invSampleRate;
}

void EffectGrunge::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    setRate();
    humPrevious = 0.0;
    humPhase = 0.0;
    setFrequency();
    decayFactor = 0.9999f;
}

void EffectGrunge::wake()
{
    holdPhase = 0.0f;
    walk = 0.0f;
    rightNoise = 0.0f;
    heldLeft = heldRight = 0.0f;
}

void EffectGrunge::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    const float mod = static_cast<float>(unitValue(modulate));
    float decay = 1.0f;
    if (inputPresent)
        noiseFloor = (1.0f - mod) * floorLevel;
    else
    {
        decay = decayFactor;
        // The dirt keeps sounding while its floor fades; the tail runs once it is quiet.
        if (noiseFloor >= floorQuiet)
            tailCountdown += frames;
    }

    float layers[noiseLayers];
    for (int k = 0; k < noiseLayers; ++k)
    {
        const float v = static_cast<float>(noise[k] / 100.0);
        layers[k] = v * v;
    }
    const double m = 2.0 * unitValue(harmonics) - 1.0;
    const float step = holdStep;
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    for (int n = 0; n < frames; ++n)
    {
        const float l = left[n], r = right[n];
        // The hum: a parabola over the phase, its previous value fed back into the phase to
        // bend it (odd harmonics for positive Harmonics, even ones for negative).
        const double u = m > 0.0 ? m * humPrevious : -m * std::fabs(humPrevious);
        const double p = std::fmod(humPhase + 3.0 + humIncrement + u, 2.0) - 1.0;
        const double w = (1.0 - std::fabs(p)) * p;
        humPhase = p - u;
        humPrevious = w;
        const float humNow = humLevel.next();

        holdPhase -= step;
        if (holdPhase < 0.0f)
        {
            holdPhase += 1.0f;
            const float e = std::fabs(walk) + 1e-5f;
            walk += (randomBipolar(random()) - walk) * 0.99f;
            rightNoise = std::fmod(e, 0.1f) * 20.0f - 1.0f;
            // Layer k joins while 4^-k lies above the walk's size: the higher the rarer.
            float level = layers[0];
            float chance = 0.25f;
            for (int k = 1; k < noiseLayers && chance > e; ++k, chance *= 0.25f)
                level += layers[k];
            const float h = humNow * static_cast<float>(w);
            heldLeft = (l * mod + noiseFloor) * (walk * level + h);
            heldRight = (r * mod + noiseFloor) * (rightNoise * level + h);
        }
        noiseFloor *= decay;
        const float d = dryGain.next();
        left[n] = d * l + heldLeft;
        right[n] = d * r + heldRight;
    }
    endTailBlock(*bus, frames, false);
}
