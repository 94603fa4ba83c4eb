#include "effects/EffectDelay.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param delayRows[] = {
    Effect::moduleRow("EffectDelay"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Time", nullptr, 0, 0.5, 4, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Sync", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "sec|beats", nullptr},
    {"Feedback", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Feedback Mode", nullptr, 0, 0, 4, 0, 1, Param::Int, 0, "Stereo|Cross|Left|Right|Ping Pong", nullptr},
    {"Ratio", nullptr, -50, 0.5, 50, 0, 1, Param::Normalised, 13, nullptr, nullptr},
    {"Dry", "dB", -100, 1.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.629960525, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Damping", "kHz", 1, 1.0, 20, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectDelay> registrar("EffectDelay");

// The shortest echo, in frames: below it the read would overtake the write.
constexpr double shortestDelay = 10.0;
// A time change crossfades over 50 ms.
constexpr float fadesPerSecond = 20.0f;
// Keeps silence in the feedback loop off the denormal range.
constexpr float denormalGuard = 1e-8f;

// Index i (at most one length too far) wrapped into [0, length).
int wrapped(int i, int length) noexcept
{
    return i >= length ? i - length : i;
}
} // namespace

EffectDelay::EffectDelay(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &time, &sync,    &feedback,
                             &feedbackMode,    &ratio,  &dry,    &wet,  &damping, &mix};
    initParams(delayRows, storage);
    addRamp(feedbackGain);
    addRamp(dryGain);
    addRamp(wetGain);
}

void EffectDelay::parameterChanged(int row)
{
    switch (row)
    {
    case RowBypass:
    case RowFeedback:
    {
        // A bypassed delay stops repeating at once while the bus fades it out.
        const float f = static_cast<float>(unitValue(feedback));
        feedbackGain.target = bypass != 0 ? 0.0f : f * f;
        break;
    }
    case RowDry:
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        break;
    case RowWet:
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * mixFactors.wet;
        break;
    case RowMix:
        mixFactors = EffectLaws::mixFactors(unitValue(mix));
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * mixFactors.wet;
        break;
    case RowDamping:
        setHighCut();
        break;
    default:
        // Time, Sync, Feedback Mode and Ratio are read at the next retarget (within 50 ms).
        break;
    }
}

void EffectDelay::setHighCut() noexcept
{
    if (context == nullptr)
        return;
    const float hz = static_cast<float>(1000.0 * std::exp(2.9957 * unitValue(damping)));
    coefLeft = coefRight = EffectLaws::onePoleCoefficient(hz, context->invSampleRate);
}

void EffectDelay::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const double sr = context != nullptr ? context->sampleRate : 44100.0;
    // At least the shortest echo, so that every read position lies inside the buffer.
    maxDelay = std::max(static_cast<int>(4.0 * sr), static_cast<int>(shortestDelay));
    tailLength = maxDelay;
    line.init(2 * maxDelay, 0);
    writeIndex = 0;
    dampLeft = dampRight = 0.0f;
    setHighCut();
    oldLeft = oldRight = newLeft = newRight = -1;
    fade = 1.0f;
}

void EffectDelay::wake()
{
    // The first block retargets.
    fade = 1.0f;
}

void EffectDelay::retarget() noexcept
{
    const double beat = sync != 0 && context != nullptr ? 4.0 * context->samplesPerBeat : maxDelay;
    const double t = unitValue(time);
    double d = t * t * beat;
    const double e = std::fabs(unitValue(ratio) - 0.5);
    if (feedbackMode == PingPong)
        d *= 2.0 / (2.0 - e);
    // Longer than the buffer: halved until it fits (8 s asked for in beats at 30 bpm play 4 s).
    if (!(d <= 1e12))
        d = maxDelay;
    while (d > maxDelay)
        d *= 0.5;
    if (d < shortestDelay)
        d = shortestDelay;
    d = std::min(d, static_cast<double>(maxDelay));

    double left = d, right = d;
    const double shorter = static_cast<double>(static_cast<int>((1.0 - e) * d));
    if (unitValue(ratio) < 0.5)
        left = shorter;
    else
        right = shorter;

    const int length = line.length;
    newLeft = wrapped(writeIndex + 2 * static_cast<int>(left), length);
    newRight = wrapped(writeIndex + 2 * static_cast<int>(right), length);
    // Each index names the slot its side reads: the right one its pair's right slot, except in
    // Cross, where each side reads the other side's history.
    if (feedbackMode == Cross)
        newLeft += 1;
    else
        newRight += 1;
    if (oldLeft < 0)
    {
        oldLeft = newLeft;
        oldRight = newRight;
    }
}

void EffectDelay::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2 || line.length < 2)
    {
        endTailBlock(*bus, frames, true);
        return;
    }
    if (fade >= 1.0f)
    {
        fade = 0.0f;
        oldLeft = newLeft;
        oldRight = newRight;
        retarget();
    }
    const float invRate = context != nullptr ? context->invSampleRate : 1.0f / 44100.0f;
    float step = fadesPerSecond * invRate;
    if (frames > 0 && fade + step * static_cast<float>(frames) > 1.0f)
        step = (1.0001f - fade) / static_cast<float>(frames);

    float* buf = line.buffer;
    const int length = line.length;
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const int mode = feedbackMode;
    int w = writeIndex;
    int oL = oldLeft, oR = oldRight, nL = newLeft, nR = newRight;
    float x = fade;
    float dL = dampLeft, dR = dampRight;
    const float cL = coefLeft, cR = coefRight;
    auto down = [length](int i) { return i < 2 ? i + length - 2 : i - 2; };
    for (int k = 0; k < frames; ++k)
    {
        const float a = left[k];
        const float b = right[k];
        x += step;
        const float rL = buf[oL] + (buf[nL] - buf[oL]) * x;
        const float rR = buf[oR] + (buf[nR] - buf[oR]) * x;
        dL += (rL - dL) * cL;
        dR += (rR - dR) * cR;
        const float g = feedbackGain.next();
        if (mode == PingPong)
        {
            // The echo alternates sides; g^2 once per two echoes, one on each side.
            buf[w] = (a + b) * 0.5f + denormalGuard + g * g * dR;
            buf[w + 1] = dL;
        }
        else
        {
            buf[w] = a + denormalGuard + g * (mode == Right ? dR : dL);
            buf[w + 1] = b + denormalGuard + g * (mode == Left ? dL : dR);
        }
        const float dg = dryGain.next();
        const float wg = wetGain.next();
        left[k] = dg * a + wg * dL;
        right[k] = dg * b + wg * dR;
        w = down(w);
        oL = down(oL);
        oR = down(oR);
        nL = down(nL);
        nR = down(nR);
    }
    writeIndex = w;
    oldLeft = oL;
    oldRight = oR;
    newLeft = nL;
    newRight = nR;
    fade = x;
    dampLeft = dL;
    dampRight = dR;
    endTailBlock(*bus, frames, true);
}
