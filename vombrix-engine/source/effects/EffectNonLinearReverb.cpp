#include "effects/EffectNonLinearReverb.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectBus.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr Param gatedRows[] = {
    Effect::moduleRow("EffectNonLinearReverb"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Time", "ms", 0, 0.4, 500, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Low Cut", "Hz", 20, 0.25, 2000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Cut", "kHz", 2, 0.75, 20, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Dry", "dB", -100, 1.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.629960525, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectNonLinearReverb> registrar("EffectNonLinearReverb");

constexpr float denormalGuard = 1e-8f;
constexpr float fixedScale = 16777216.0f; // 2^24
// The output level of the four summed trains, back from fixed point.
constexpr float outputScale = 0.176f / fixedScale;
// Train spacings and tap offsets in frames up to 64 kHz; twice these up to 128 kHz, four times
// above.
constexpr int baseSpacing[EffectNonLinearReverb::numTrains] = {959, 1131, 1271, 1477};
constexpr int baseOffset[EffectNonLinearReverb::numTrains] = {99, 123, 171, 203};
// Ints cleared per frame of a block while the ring clears for a new Time.
constexpr int clearedPerFrame = 32;
// The largest floats inside the int32 range: the fixed-point input is clamped to them before
// it is converted.
constexpr float fixedMax = 2147483520.0f;
constexpr float fixedMin = -2147483520.0f;

int rateFactor(float sr)
{
    return sr <= 64000.0f ? 1 : (sr > 128000.0f ? 4 : 2);
}

int32_t toFixed(float v)
{
    // Not-a-number compares false both ways and lands on the lower end.
    const float c = v > fixedMin ? (v < fixedMax ? v : fixedMax) : fixedMin;
    return static_cast<int32_t>(c);
}

int64_t asSigned(uint32_t v)
{
    return static_cast<int32_t>(v);
}
} // namespace

EffectNonLinearReverb::EffectNonLinearReverb(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &time, &lowCut, &highCut, &dry, &wet, &mix};
    initParams(gatedRows, storage);
    addRamp(dryGain);
    scale.current = scale.target = fixedScale;
}

void EffectNonLinearReverb::parameterChanged(int row)
{
    switch (row)
    {
    case RowTime:
        // A new train length needs a cleared ring; the bus runs the clearing even in silence.
        clearPos = 0;
        if (EffectBus* owner = getBus())
            owner->wakeUp();
        break;
    case RowLowCut:
    case RowHighCut:
        setFreqs();
        break;
    case RowDry:
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        break;
    case RowMix:
        mixFactors = EffectLaws::mixFactors(unitValue(mix));
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        break;
    default:
        // Wet is read every block: its target depends on whether the ring is clearing.
        break;
    }
}

void EffectNonLinearReverb::setFreqs() noexcept
{
    if (context == nullptr)
        return;
    const float low = static_cast<float>(20.0 * std::exp(4.60517 * unitValue(lowCut)));
    const float high = static_cast<float>(2000.0 * std::exp(2.52573 * unitValue(highCut)));
    lowCoef = EffectLaws::onePoleCoefficient(low, context->invSampleRate);
    highCoef = EffectLaws::onePoleCoefficient(high, context->invSampleRate);
}

void EffectNonLinearReverb::setTaps() noexcept
{
    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    const int f = rateFactor(sr);
    int start = 0;
    for (int k = 0; k < numTrains; ++k)
    {
        spacing[k] = f * baseSpacing[k];
        offset[k] = f * baseOffset[k];
        segment[k] = start;
        start += spacing[k];
    }
    segment[numTrains] = start;
    trainLength = static_cast<int>(sr * std::max(0.5f * static_cast<float>(unitValue(time)), 0.035f));
    // The ring is sized for the longest train; this keeps the reads inside it whatever the rate.
    trainLength = std::clamp(trainLength, 0, ringLength - 1 - segment[numTrains]);
    for (int k = 0; k < numTrains; ++k)
    {
        tap[k] = segment[k + 1] - offset[k];
        const int whole = spacing[k] > 0 ? trainLength - trainLength % spacing[k] : 0;
        cancel[k] = segment[numTrains] + whole;
    }
}

int EffectNonLinearReverb::echoes(int train) const noexcept
{
    return train >= 0 && train < numTrains && spacing[train] > 0 ? trainLength / spacing[train] : 0;
}

void EffectNonLinearReverb::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    // 0.7 s, and at low rates (24 kHz and below) whatever the longest train and the segments
    // before it need, so that every position lies inside the ring.
    const int segments = rateFactor(sr) * (baseSpacing[0] + baseSpacing[1] + baseSpacing[2] + baseSpacing[3]);
    const int longest = static_cast<int>(sr * 0.5f);
    ringLength = std::max(static_cast<int>(0.7f * sr), segments + longest + 1);
    if (ringLength > capacity || ring == nullptr)
    {
        ring = std::make_unique<uint32_t[]>(static_cast<size_t>(ringLength));
        capacity = ringLength;
    }
    std::memset(ring.get(), 0, sizeof(uint32_t) * static_cast<size_t>(ringLength));
    tailLength = ringLength;
    diffuser1.init(std::max(static_cast<int>(0.01f * sr), 1), 0.45f);
    diffuser2.init(std::max(static_cast<int>(0.00585f * sr), 1), 0.55f);
    lowState = highState = 0.0f;
    setFreqs();
    setTaps();
    scale.current = scale.target = fixedScale;
    scale.step = 0.0f;
    clearPos = -1;
}

void EffectNonLinearReverb::wake()
{
    wetGain.target = clearPos >= 0 ? 0.0f : EffectLaws::dryWetGain(unitValue(wet)) * mixFactors.wet;
    wetGain.snap();
}

float EffectNonLinearReverb::filterInput(float x) noexcept
{
    const float diffused = diffuser2.process(diffuser1.process(x));
    const float h = diffused - lowState;
    lowState += lowCoef * h;
    highState += (h - highState) * highCoef;
    return highState;
}

void EffectNonLinearReverb::clearStep(Bus& bus, int frames, bool awake) noexcept
{
    if (clearPos == 0)
    {
        setTaps();
        scale.current = 0.0f;
        scale.step = 0.0f;
    }
    const int end = std::min(clearPos + clearedPerFrame * frames, ringLength);
    std::memset(ring.get() + clearPos, 0, sizeof(uint32_t) * static_cast<size_t>(end - clearPos));
    clearPos = end >= ringLength ? -1 : end;

    float* left = bus.channels[0];
    float* right = bus.channels[1];
    for (int k = 0; k < frames; ++k)
    {
        const float a = awake ? left[k] : 0.0f;
        const float b = awake ? right[k] : 0.0f;
        (void)filterInput(a + denormalGuard + b);
        const float dg = awake ? dryGain.next() : 0.0f;
        left[k] = dg * a;
        right[k] = dg * b;
    }
}

void EffectNonLinearReverb::renderAudio(Bus* bus, int frames)
{
    const bool awake = beginTailBlock(*bus, frames);
    if (bus->numChannels < 2 || ring == nullptr)
    {
        if (awake)
            endTailBlock(*bus, frames, false);
        return;
    }
    if (!awake)
    {
        // A Time change while everything is silent still clears the ring now, so that the next
        // sound finds the new trains ready.
        if (clearPos >= 0)
        {
            wetGain.current = wetGain.target = 0.0f;
            wetGain.step = 0.0f;
            clearStep(*bus, frames, false);
            // Nothing sounds, so the trains may start at full scale.
            scale.current = scale.target;
            bus->activeMask |= 3u;
        }
        return;
    }
    // The output counts as present from the start: the effect sleeps one ring length after its
    // input stopped, when every train has ended.
    endTailBlock(*bus, frames, false);

    if (clearPos < 0)
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * mixFactors.wet;
    else
    {
        wetGain.target = 0.0f;
        if (wetGain.current < 0.001f)
        {
            clearStep(*bus, frames, true);
            return;
        }
    }
    scale.beginBlock(rampRate);
    wetGain.beginBlock(rampRate);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    uint32_t* buf = ring.get();
    const int n = ringLength;
    int b[numTrains + 1], t[numTrains], c[numTrains];
    std::copy(segment, segment + numTrains + 1, b);
    std::copy(tap, tap + numTrains, t);
    std::copy(cancel, cancel + numTrains, c);
    auto down = [n](int& p) { p = p > 0 ? p - 1 : n - 1; };
    for (int k = 0; k < frames; ++k)
    {
        const float a = left[k];
        const float r = right[k];
        const float s = scale.next();
        const uint32_t fixed = static_cast<uint32_t>(toFixed(filterInput(a + denormalGuard + r) * s));

        const auto w = static_cast<float>(asSigned(buf[t[0]]) + asSigned(buf[b[2]]) + asSigned(buf[b[3]]) +
                                          asSigned(buf[t[3]]));
        const auto z = static_cast<float>(asSigned(buf[b[1]]) + asSigned(buf[t[1]]) + asSigned(buf[t[2]]) +
                                          asSigned(buf[b[4]]));

        // Each segment is a comb of its spacing whose input, a whole number of spacings later, is
        // taken out again: it sums exactly that many echoes and then stops.
        buf[b[0]] = fixed + buf[b[1]] - buf[c[0]];
        buf[b[1]] = fixed + buf[b[2]] - buf[c[1]];
        buf[b[2]] = fixed + buf[b[3]] - buf[c[2]];
        buf[b[3]] = fixed + buf[b[4]] - buf[c[3]];
        buf[b[4]] = fixed;

        for (int& p : b)
            down(p);
        for (int& p : t)
            down(p);
        for (int& p : c)
            down(p);

        const float dg = dryGain.next();
        const float wg = wetGain.next() * outputScale;
        left[k] = z * wg + dg * a;
        right[k] = w * wg + dg * r;
    }
    std::copy(b, b + numTrains + 1, segment);
    std::copy(t, t + numTrains, tap);
    std::copy(c, c + numTrains, cancel);
}
