/*
 * Captures two channels at a reduced rate and holds each capture until a countdown in holdPhase
 * runs out, then mixes the held value with the live input. parameterChanged turns most knobs into
 * ready factors, and renderAudio works from those. The hold step also depends on the sample rate,
 * so it is computed again in initAudio once a context exists. The hold state carries over from
 * block to block until wake clears it.
 */
#include "effects/EffectLoFi.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr Param loFiRows[] = {
    Effect::moduleRow("EffectLoFi"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Sample Rate", "kHz", 2, 0.5, 50, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Jitter", "%", 0, 0, 50, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mix", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Bit Depth", nullptr, 2, 1.0, 16, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Bit Bias", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Slew Rate", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectLoFi> registrar("EffectLoFi");

// 16 bits: quantisation this fine (with no slew limit) is a plain hold.
constexpr float finestLevels = 32768.0f;
} // namespace

EffectLoFi::EffectLoFi(Module* parent) : Effect(parent)
{
    // Entries pair with loFiRows by position, so both lists must change together; the modulators
    // row has no storage.
    void* const storage[] = {&typeNameStorage, &bypass,  nullptr,  &sampleRate, &jitter, &mix,
                             &bitDepth,        &bitBias, &slewRate};
    initParams(loFiRows, storage);
    addRamp(mixAmount);
}

void EffectLoFi::parameterChanged(int row)
{
    switch (row)
    {
    case RowSampleRate:
        setRate();
        break;
    case RowJitter:
    {
        // A generator value times the scale lies in [0, v^2 / 2).
        const float v = static_cast<float>(unitValue(jitter));
        // Squaring gives fine control at the low end: a setting of 0.5 shortens the step by less
        // than 0.125, the top setting by less than 0.5.
        jitterScale = 0.5f * v * v * 0x1p-31f;
        break;
    }
    case RowMix:
        mixAmount.target = static_cast<float>(unitValue(mix));
        break;
    case RowBitDepth:
        // 2 .. 32768 levels per unit of amplitude.
        levels = static_cast<float>(std::exp2(14.0 * unitValue(bitDepth) + 1.0));
        break;
    default:
        // Bit Bias and Slew Rate are read while rendering.
        break;
    }
}

void EffectLoFi::setRate() noexcept
{
    if (context == nullptr)
        return;
    // Exponential from 2 kHz to just over 50 kHz; the middle gives about 10 kHz, a step of 0.208
    // at a 48 kHz rate. The cap at 1 limits captures to one per sample.
    const double rate = 2000.0 * std::exp(3.2189 * unitValue(sampleRate));
    holdStep = rate >= 50000.0 ? 1.0f : std::min(static_cast<float>(rate) * context->invSampleRate, 1.0f);
}

void EffectLoFi::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    // Phase 0 with a full step goes negative on the first sample, so a capture happens at once.
    holdPhase = 0.0f;
    currentStep = 1.0f;
    setRate();
}

void EffectLoFi::wake()
{
    heldLeft = heldRight = 0.0f;
    holdPhase = 0.0f;
}

void EffectLoFi::renderAudio(Bus* bus, int frames)
{
    if ((bus->activeMask & 3u) == 0)
    {
        // Nothing is held over silence.
        tailCountdown = -1;
        return;
    }
    beginTailBlock(*bus, frames);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const bool plainHold = levels >= finestLevels && slewRate >= 0.99;
    const float q = levels;
    const float invQ = 1.0f / levels;
    // Rounding to the nearest level (bias 0) or down (bias 1); the offset of 1000 levels keeps
    // the floor of negative values where it belongs in single precision.
    const float rounding = 1000.5f - 0.5f * static_cast<float>(unitValue(bitBias));
    // The fourth power spreads the limit from 0.0016 at 0 through 0.13 at the middle to 1 at the
    // top. It applies per capture, not per sample.
    const float s = 0.8f * static_cast<float>(unitValue(slewRate)) + 0.2f;
    const float slew = s * s * s * s;
    const float jitterNow = jitterScale;
    const float step = holdStep;

    for (int k = 0; k < frames; ++k)
    {
        const float l = left[k], r = right[k];
        holdPhase -= currentStep;
        if (holdPhase < 0.0f)
        {
            // Jitter 0 leaves the generator alone.
            currentStep =
                jitterNow > 0.0f ? (1.0f - static_cast<float>(random().next()) * jitterNow) * step : step;
            // Adding 1 instead of resetting keeps the fractional remainder, so the average rate
            // stays exact. One addition is enough because currentStep never exceeds 1.
            holdPhase += 1.0f;
            if (plainHold)
            {
                heldLeft = l;
                heldRight = r;
            }
            else
            {
                // With 2 levels and an input of 0.3, bias 0 gives floor(1001.1) and so 0.5, while
                // bias 1 gives floor(1000.6) and so 0.
                const float ql = (std::floor(l * q + rounding) - 1000.0f) * invQ;
                const float qr = (std::floor(r * q + rounding) - 1000.0f) * invQ;
                heldLeft = std::clamp(ql, heldLeft - slew, heldLeft + slew);
                heldRight = std::clamp(qr, heldRight - slew, heldRight + slew);
            }
        }
        const float m = mixAmount.next();
        left[k] = l + (heldLeft - l) * m;
        right[k] = r + (heldRight - r) * m;
    }
    endTailBlock(*bus, frames, false);
}
