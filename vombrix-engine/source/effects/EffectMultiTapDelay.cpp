/*
 * Delays a stereo signal by up to four seconds and feeds it back through a low cut, a high cut and
 * a chain of eight allpass stages per side that smears the repeats. Row changes reach
 * parameterChanged, which only sets ramp targets, filter coefficients or a dirty flag. initAudio
 * sizes the buffers and recomputes whatever depends on the sample rate. renderAudio then applies a
 * pending stage change, works out the delay in frames and runs the loop, carrying indexes and
 * filter states over from block to block.
 */
#include "effects/EffectMultiTapDelay.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param tapeRows[] = {
    Effect::moduleRow("EffectMultiTapDelay"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Time", nullptr, 0, 0.5, 4, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Sync", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "sec|beats", nullptr},
    {"Feedback", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Cross", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Blur", "ms", 0, 0, 100, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Low Cut", "Hz", 20, 0, 2000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Cut", "kHz", 1, 1.0, 25, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Dry", "dB", -100, 1.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.629960525, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Blur 1", "%", 0, 0.4, 0.8, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Blur 2", "%", 0, 0.6, 0.8, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Ratio", "%", 0.5, 0.6331, 1, 0, 1, Param::Normalised, 25, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectMultiTapDelay> registrar("EffectMultiTapDelay");

// In frames, not seconds.
constexpr double shortestDelay = 10.0;
// The glide of the delay time: 6.4 per second, once per block for the target and once per frame
// for the read position.
constexpr float glideRate = 6.4f;
constexpr float denormalGuard = 1e-8f;
// Floors of the left stages' delays, stage 0 first.
constexpr float stageFloors[8] = {9, 8, 7, 6, 5, 4, 3, 2};
} // namespace

EffectMultiTapDelay::EffectMultiTapDelay(Module* parent) : Effect(parent)
{
    // One pointer per row of tapeRows, in the same order: a row added or moved there must be added
    // or moved here too. The EffectMods row has no storage, hence the null.
    void* const storage[] = {&typeNameStorage, &bypass,  nullptr, &time, &sync, &feedback, &cross, &blur,
                             &lowCut,          &highCut, &dry,    &wet,  &mix,  &blur1,    &blur2, &ratio};
    initParams(tapeRows, storage);
    addRamp(crossAmount);
    addRamp(feedbackGain);
    addRamp(dryGain);
    addRamp(wetGain);
}

void EffectMultiTapDelay::parameterChanged(int row)
{
    switch (row)
    {
    case RowBypass:
    case RowFeedback:
    {
        const float f = static_cast<float>(unitValue(feedback));
        // Squaring gives finer control at the low end: 0.5 becomes a loop gain of 0.25. Bypass
        // ramps the gain to 0, so nothing more recirculates.
        feedbackGain.target = bypass != 0 ? 0.0f : f * f;
        break;
    }
    case RowCross:
        // The row's 0..1 becomes a side gain of 0.5..-0.5 for the cross mix in renderAudio.
        crossAmount.target = static_cast<float>(0.5 - unitValue(cross));
        break;
    case RowBlur:
    case RowBlur1:
    case RowBlur2:
    case RowRatio:
        // The stages are recomputed at the next rendered block, so several row changes in between
        // cost one computeStages.
        stagesDirty = true;
        break;
    case RowLowCut:
        setLowCut();
        break;
    case RowHighCut:
        setHighCut();
        break;
    case RowDry:
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        break;
    case RowWet:
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * mixFactors.wet;
        break;
    case RowMix:
        // Set before both targets, and kept because later Dry and Wet changes multiply by the same
        // factors.
        mixFactors = EffectLaws::mixFactors(unitValue(mix));
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * mixFactors.wet;
        break;
    default:
        break;
    }
}

void EffectMultiTapDelay::setLowCut() noexcept
{
    // Without a context there is no sample rate; initAudio calls this again once there is one.
    if (context == nullptr)
        return;
    const double v = unitValue(lowCut);
    // At the bottom of the range a 2 Hz high-pass still keeps offsets out of the loop.
    const float hz = v < 0.001 ? 2.0f : static_cast<float>(20.0 * std::exp(4.60517 * v));
    lowCoef = EffectLaws::onePoleCoefficient(hz, context->invSampleRate);
}

void EffectMultiTapDelay::setHighCut() noexcept
{
    if (context == nullptr)
        return;
    const double v = unitValue(highCut);
    // At the top of the range the low-pass is out of the way altogether (coefficient 1).
    const float hz = v <= 0.999 ? static_cast<float>(1000.0 * std::exp(3.2188 * v)) : 1.0e6f;
    highCoef = EffectLaws::onePoleCoefficient(hz, context->invSampleRate);
}

void EffectMultiTapDelay::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const double sr = context != nullptr ? context->sampleRate : 44100.0;
    maxDelay = std::max(static_cast<int>(4.0 * sr), static_cast<int>(shortestDelay));
    tailLength = maxDelay;
    // The ring holds maxDelay interleaved left/right pairs. renderAudio also writes two floats
    // just past it, a copy of pair 0.
    line.init(2 * maxDelay, 2);
    writeIndex = 0;
    lowState[0] = lowState[1] = highState[0] = highState[1] = 0.0f;
    setLowCut();
    setHighCut();
    stagesDirty = true;
    stageLength = std::max(static_cast<int>(0.05 * sr), 1);
    for (AllpassDelay& stage : stages)
        stage.init(stageLength, 0.0f);
    // Negative means no read position yet: the next block starts at its delay at once instead of
    // gliding there.
    currentDelay = -1.0f;
}

void EffectMultiTapDelay::wake()
{
    currentDelay = -1.0f;
}

void EffectMultiTapDelay::computeStages() noexcept
{
    const float b1 = static_cast<float>(unitValue(blur1));
    const float b2 = static_cast<float>(unitValue(blur2));
    // Gains run geometrically from 0.8 * b1 at stage 0 to 0.8 * b2 at stage 7: with 0.4 and 0.6,
    // from 0.32 to 0.48. A b1 of 0 would divide by zero, so the ratio is then 1 and every gain
    // stays 0.
    const float spread = b1 > 0.0f ? std::pow(b2 / b1, 1.0f / 7.0f) : 1.0f;
    float g = 0.8f * b1;
    const float m = 0.5f + 0.5f * static_cast<float>(unitValue(ratio));
    const float bl = static_cast<float>(unitValue(blur));
    const float length = static_cast<float>(stageLength);
    float d[numStages];
    // Blur is squared: 0.5 gives a quarter of the 50 ms. Each later stage is m times the one
    // before, m lying in 0.5..1, but not below its floor.
    d[0] = std::max(bl * bl * length, stageFloors[0]);
    for (int i = 1; i < 8; ++i)
        d[i] = std::max(d[i - 1] * m, stageFloors[i]);
    // The right side detunes its first two stages against the left.
    d[8] = 0.9317f * d[0];
    // With Blur and Ratio at the top this exceeds stageLength by 7 %, which the limit below cuts
    // back.
    d[9] = 1.0733069f * d[1];
    for (int i = 2; i < 8; ++i)
        d[8 + i] = d[i];
    for (int i = 0; i < 8; ++i)
    {
        stages[i].setFeedback(g);
        stages[i + 8].setFeedback(g);
        g *= spread;
    }
    for (int i = 0; i < numStages; ++i)
    {
        // A stage never reads beyond its own 50 ms, whatever its floor or detuning asks for.
        const int delay = std::min(static_cast<int>(d[i] + 0.5f), stageLength);
        stages[i].setDelay(delay);
    }
}

void EffectMultiTapDelay::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    // The dry signal is left as it is, but a block that was begun must still be ended.
    if (bus->numChannels < 2 || line.length < 2)
    {
        endTailBlock(*bus, frames, true);
        return;
    }
    // Must come before the read positions are copied out below, or the block would run with the
    // old delays.
    if (stagesDirty)
    {
        stagesDirty = false;
        computeStages();
    }

    const float invRate = context != nullptr ? context->invSampleRate : 1.0f / 44100.0f;
    // Full Time is four beats or maxDelay. Time is squared, so 0.5 gives one beat, or one second.
    const double beat = sync != 0 && context != nullptr ? 4.0 * context->samplesPerBeat : maxDelay;
    const double t = unitValue(time);
    double d = t * t * beat;
    // Written as a negation so that NaN is caught too; infinity would keep the halving below from
    // ending.
    if (!(d <= 1e12))
        d = maxDelay;
    // Halving keeps a synced delay in step with the beat: four beats of 12 s become 6 s, then 3 s.
    while (d > maxDelay)
        d *= 0.5;
    d = std::min(std::max(d, shortestDelay), static_cast<double>(maxDelay));
    const float glide = glideRate * invRate;
    if (currentDelay < 0.0f)
        currentDelay = targetDelay = static_cast<float>(d);
    else
        targetDelay += static_cast<float>(frames) * glide * (static_cast<float>(d) - targetDelay);
    // The read position stays on the buffer whatever the glide does in single precision.
    const float limit = static_cast<float>(maxDelay);

    float* buf = line.buffer;
    const int length = line.length; // 2 M
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const bool blurred = blur > 0.0;
    int w = writeIndex;
    float current = currentDelay;
    const float target = targetDelay;
    float l0 = lowState[0], l1 = lowState[1], h0 = highState[0], h1 = highState[1];
    const float cLow = lowCoef, cHigh = highCoef;
    float* buffers[numStages];
    float gains[numStages], keeps[numStages];
    int reads[numStages];
    int stageWrite = stages[0].line.writePos;
    for (int i = 0; i < numStages; ++i)
    {
        buffers[i] = stages[i].line.buffer;
        gains[i] = stages[i].feedback;
        keeps[i] = 1.0f - gains[i] * gains[i];
        reads[i] = stages[i].readPos;
    }
    for (int k = 0; k < frames; ++k)
    {
        const float a = left[k];
        const float b = right[k];
        current += (target - current) * glide;
        const float at = std::min(std::max(current, 0.0f), limit);
        const int whole = static_cast<int>(at);
        const float u = at - static_cast<float>(whole);
        // The write index moves down, so older pairs lie above it. A delay of maxDelay wraps back
        // to w itself, which still holds the oldest pair because the write comes later in the
        // frame.
        int j = w + 2 * whole;
        if (j >= length)
            j -= length;
        // For the last pair, j + 2 is past the ring and reads the copy of pair 0.
        const float rL = buf[j] + (buf[j + 2] - buf[j]) * u;
        const float rR = buf[j + 1] + (buf[j + 3] - buf[j + 1]) * u;

        // Subtracting the low-pass l0 leaves the high-pass, which h0 then low-passes. This sits
        // inside the loop, so every repeat is filtered again.
        l0 += (rL - l0) * cLow;
        h0 += ((rL - l0) - h0) * cHigh;
        l1 += (rR - l1) * cLow;
        h1 += ((rR - l1) - h1) * cHigh;

        // The sixteen allpass steps (y = g x + buf[read], buf[write] = x - g y), both sides side by
        // side and with the write taken as (1 - g^2) x - g buf[read], which keeps the stored value
        // off the chain from stage to stage. Every stage has the same length and steps once a
        // frame, so they share one write position.
        if (--stageWrite < 0)
            stageWrite += stageLength;
        float eL = h0, eR = h1;
        for (int s = 7; s >= 0; --s)
        {
            const int l = s, r = s + 8;
            if (--reads[l] < 0)
                reads[l] += stageLength;
            if (--reads[r] < 0)
                reads[r] += stageLength;
            const float oldL = buffers[l][reads[l]];
            const float oldR = buffers[r][reads[r]];
            buffers[l][stageWrite] = keeps[l] * eL - gains[l] * oldL;
            buffers[r][stageWrite] = keeps[r] * eR - gains[r] * oldR;
            eL = gains[l] * eL + oldL;
            eR = gains[r] * eR + oldR;
        }
        // The stages run even when unused, so their buffers hold recent signal when Blur is turned
        // up.
        if (!blurred)
        {
            eL = h0;
            eR = h1;
        }

        const float g = feedbackGain.next();
        const float c = crossAmount.next();
        const float p = a + g * eL;
        const float q = b + g * eR;
        // With c at 0.5 each side gets its own signal back, at 0 both get the mid, and at -0.5 the
        // sides swap, so repeats alternate.
        const float side = p - q;
        const float mid = (p + q) * 0.5f;
        buf[w] = mid + c * side + denormalGuard;
        buf[w + 1] = mid - c * side + denormalGuard;

        const float dg = dryGain.next();
        const float wg = wetGain.next();
        left[k] = wg * eL + dg * a;
        right[k] = wg * eR + dg * b;

        if (w < 2)
        {
            // Pair 0 was just written: its mirror after the ring follows it.
            buf[length] = buf[0];
            buf[length + 1] = buf[1];
            w += length - 2;
        }
        else
            w -= 2;
    }
    // All stages get the shared write position back, though only stage 0's is read at the start of
    // a block, so that they stay in step.
    for (int i = 0; i < numStages; ++i)
    {
        stages[i].line.writePos = stageWrite;
        stages[i].readPos = reads[i];
    }
    writeIndex = w;
    currentDelay = current;
    lowState[0] = l0;
    lowState[1] = l1;
    highState[0] = h0;
    highState[1] = h1;
    endTailBlock(*bus, frames, true);
}
