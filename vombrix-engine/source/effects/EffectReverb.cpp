/*
 * Builds a stereo reverb tail by circulating a filtered mono sum through four delay lines of
 * unequal length. Parameter changes store seconds, hertz and gains and raise a counter; the next
 * block or wake-up compares it with the last value seen and derives the rate-dependent
 * coefficients in one go. Audio setup sizes the buffers and must come before rendering, which
 * indexes them directly. Filter states and write positions persist between blocks, so the tail
 * continues across block borders.
 */
#include "effects/EffectReverb.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param reverbRows[] = {
    Effect::moduleRow("EffectReverb"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Time", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Pre Delay", "ms", 0, 0.283, 200, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Low Cut", "Hz", 20, 0.5, 2000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Cut", "kHz", 2, 0.7, 20, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Damping", "kHz", 2, 0.7, 20, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Dry", "dB", -100, 1.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.629960525, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Low Damping", "Hz", 20, 0, 2000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectReverb> registrar("EffectReverb");

constexpr float denormalGuard = 1e-8f;
// The wet sum of two line outputs stands about 3 dB above the input.
constexpr float wetScale = 0.707f;
// Each tank line is this much shorter than the one before it.
constexpr float lineRatio = 0.8409f;

float lowLawHz(double v)
{
    // Gives 20 Hz at 0, 200 Hz at 0.5 and 2000 Hz at 1.
    return static_cast<float>(20.0 * std::exp(4.60517 * unitValue(v)));
}

float highLawHz(double v)
{
    // Gives 2000 Hz at 0, about 7070 Hz at 0.5 and 25000 Hz at 1.
    return static_cast<float>(2000.0 * std::exp(2.52573 * unitValue(v)));
}

// At least one slot: at very low rates the stated lengths round to nothing.
int slots(float length)
{
    return std::max(static_cast<int>(length), 1);
}
} // namespace

EffectReverb::EffectReverb(Module* parent) : Effect(parent)
{
    // The order must match reverbRows entry by entry, with the null slot standing for
    // effectModsRow.
    void* const storage[] = {&typeNameStorage, &bypass,  nullptr, &time, &preDelay,   &lowCut,
                             &highCut,         &damping, &dry,    &wet,  &lowDamping, &mix};
    initParams(reverbRows, storage);
    addRamp(dryGain);
    addRamp(wetGain);
}

EffectReverb::Tank EffectReverb::tankFor(double timeValue, bool bypassed) noexcept
{
    const float c = bypassed ? 0.0f : static_cast<float>(unitValue(timeValue));
    // Time 0.5 gives a = 0.75, and from it feedback 0.722, diffusion 0.654 and input diffusion
    // 0.6. At Time 1 the feedback comes to about 1, leaving the decay to the losses inside the
    // tank.
    const float a = (2.0f - c) * c;
    // Below this point the tank has no feedback. Both branches meet at a = 0.1 with feedback 0,
    // diffusion 0.1 and input diffusion 0.2, so moving Time through it causes no jump.
    if (a < 0.1f)
        return {0.0f, a, 0.2f};
    const float g = 1.1111f * (a - 0.1f);
    const float d = (2.0f - g) * (a - 0.1f) * 0.66666f + 0.1f;
    const float e = a < 0.5f ? a + 0.1f : 0.6f;
    return {g, d, e};
}

void EffectReverb::parameterChanged(int row)
{
    ++changes;
    switch (row)
    {
    case RowBypass:
    case RowTime:
        // Bypass empties the tank's feedback as well, so the tail dies while the bus fades.
        tank = tankFor(time, bypass != 0);
        break;
    case RowPreDelay:
    {
        const double v = unitValue(preDelay);
        // The square gives finer steps at short delays: 0.283 becomes 16 ms and 1 becomes 200 ms.
        preDelaySeconds = 0.2 * v * v;
        break;
    }
    case RowLowCut:
        lowCutHz = lowLawHz(lowCut);
        break;
    case RowLowDamping:
        lowDampingHz = lowLawHz(lowDamping);
        break;
    case RowHighCut:
        highCutHz = highLawHz(highCut);
        break;
    case RowDamping:
        dampingHz = highLawHz(damping);
        break;
    case RowDry:
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        break;
    case RowWet:
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * wetScale * mixFactors.wet;
        break;
    case RowMix:
        // The factors must be updated before the two targets, which are both products with them;
        // Dry and Wet changes reuse the stored factors.
        mixFactors = EffectLaws::mixFactors(unitValue(mix));
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * wetScale * mixFactors.wet;
        break;
    default:
        break;
    }
}

void EffectReverb::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    setTailSeconds(0.25);
    // Unequal counters force a recompute before the first sound, since the coefficients depend on
    // the sample rate.
    changes = 1;
    changesSeen = 0;
    // Slightly longer than the largest pre-delay of 0.2 s: at 48 kHz about 9648 slots for a delay
    // of 9600.
    preDelayLine.init(slots(0.201f * sr), 0);
    currentPreDelay = 0;
    diffuser1.init(slots(0.01f * sr), 0.0f);
    diffuser2.init(slots(0.00585f * sr), 0.0f);
    const float l1 = 0.2f * sr;
    // The ratio is close to the fourth root of one half, so a fifth line would be half as long as
    // the first. At 48 kHz the lengths are about 9600, 8072, 6788 and 5708 frames, which keeps the
    // echoes from coinciding.
    const float lengths[numLines] = {l1, lineRatio * l1, lineRatio * lineRatio * l1,
                                     lineRatio * lineRatio * lineRatio * l1};
    const float taps[numLines] = {0.217503f, 0.27417f, 0.217503f, 0.217503f};
    for (int k = 0; k < numLines; ++k)
    {
        const int length = slots(lengths[k]);
        // The allpass takes this share of the line and the plain delay gets the rest: about 2088
        // and 7512 of 9600 frames in the first line. Both keep at least one slot at very low
        // rates.
        const int allpass = std::clamp(static_cast<int>(taps[k] * lengths[k]), 1, length);
        lines[k].init(allpass, 0.0f);
        lines[k].setDelay(allpass);
        lineDelays[k].init(std::max(length - allpass, 1), 0);
        dampState[k] = 0.0f;
        lineOut[k] = 0.0f;
    }
    lowState = highState = 0.0f;
    lowDampState[0] = lowDampState[1] = 0.0f;
    highCoef.current = highCoef.target = 1.0f;
    highCoef.step = 0.0f;
}

void EffectReverb::recompute() noexcept
{
    changesSeen = changes;
    const float invRate = context != nullptr ? context->invSampleRate : 1.0f / 44100.0f;
    dampCoef = EffectLaws::onePoleCoefficient(dampingHz, invRate);
    lowDampCoef = EffectLaws::onePoleCoefficient(lowDampingHz, invRate);
    lowCoef = EffectLaws::onePoleCoefficient(lowCutHz, invRate);
    highCoef.target = EffectLaws::onePoleCoefficient(highCutHz, invRate);
    // The two longest lines diffuse a little less than the others: 0.589 against 0.7 at full Time.
    lines[0].setFeedback(lineRatio * tank.diffusion);
    lines[1].setFeedback(lineRatio * tank.diffusion);
    lines[2].setFeedback(tank.diffusion);
    lines[3].setFeedback(tank.diffusion);
    diffuser1.setFeedback(tank.inputDiffusion);
    // Input diffusion peaks at 0.6, so this coefficient stays at or below 0.72, under the limit of
    // 1 for a decaying allpass.
    diffuser2.setFeedback(1.2f * tank.inputDiffusion);
}

void EffectReverb::wake()
{
    // Settings changed while asleep are in force from the first frame, the pre-delay included.
    if (changes != changesSeen)
        recompute();
    highCoef.snap();
    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    // The largest offset that still reads a stored sample is one less than the buffer length.
    currentPreDelay = std::min(static_cast<int>(sr * preDelaySeconds), preDelayLine.length - 1);
}

void EffectReverb::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2)
    {
        endTailBlock(*bus, frames, true);
        return;
    }
    if (changes != changesSeen)
        recompute();

    // A new pre-delay fades the reverb's input out through the high cut, switches, and fades
    // back in, so that the jump in the delay line is never heard.
    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    // Worked out afresh each block, so if the setting moves again during a fade, the switch lands
    // on the newest value.
    const int wanted = std::min(static_cast<int>(sr * preDelaySeconds), preDelayLine.length - 1);
    if (wanted == currentPreDelay)
    {
        const float gap = highCoef.target - highCoef.current;
        // Each block closes part of the gap in a straight line; once the gap is tiny the
        // coefficient lands exactly on its target instead of creeping toward it.
        if (std::fabs(gap) >= rampRate)
            highCoef.step = gap * rampRate;
        else
        {
            highCoef.current = highCoef.target;
            highCoef.step = 0.0f;
        }
    }
    else
    {
        // The coefficient shrinks toward 0, where the high cut's state stands still and a jump in
        // its input cannot reach the diffusers. After the switch, the next block finds the delays
        // equal and opens the filter again.
        highCoef.step = -highCoef.current * rampRate;
        if (highCoef.current < rampRate)
            currentPreDelay = wanted;
    }

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    float* pre = preDelayLine.buffer;
    const int preLength = preDelayLine.length;
    int preWrite = preDelayLine.writePos;
    const int p = currentPreDelay;
    const float g = tank.feedback;
    float sLow = lowState, sHigh = highState;
    const float cLow = lowCoef, cDamp = dampCoef, cLowDamp = lowDampCoef;
    for (int k = 0; k < frames; ++k)
    {
        const float a = left[k];
        const float b = right[k];
        const float x = a + denormalGuard + b;
        // The buffer is written downwards, so a sample p frames old lies p slots above the write
        // position. With p = 0 the read returns the sample just stored.
        if (--preWrite < 0)
            preWrite += preLength;
        pre[preWrite] = x;
        int read = preWrite + p;
        if (read >= preLength)
            read -= preLength;
        const float r = pre[read];

        const float h = r - sLow;
        sLow += cLow * h;
        sHigh += (h - sHigh) * highCoef.current;
        const float in = diffuser2.process(diffuser1.process(sHigh));

        float t[numLines];
        for (int n = 0; n < numLines; ++n)
        {
            // The oldest sample of the line, the one its next write replaces.
            DelayLine& l = lineDelays[n];
            // The position moves only here, once per frame. The write further down uses the same
            // slot, so the read has to come first.
            if (--l.writePos < 0)
                l.writePos += l.length;
            t[n] = l.buffer[l.writePos];
        }
        for (int n = 0; n < 2; ++n)
        {
            lowDampState[n] += (t[n] - lowDampState[n]) * cLowDamp;
            t[n] -= lowDampState[n];
        }
        // Half the sum minus each line's own output is an energy-preserving mix, scaled by g. With
        // g = 1 and outputs 1, 0, 0, 0, the sum is 0.5 and the lines receive -0.5, 0.5, 0.5, 0.5,
        // whose squares still add up to 1.
        const float sum = 0.5f * (g * (t[0] + t[1] + t[2] + t[3]) + in) + denormalGuard;
        for (int n = 0; n < numLines; ++n)
        {
            dampState[n] += ((sum - g * t[n]) - dampState[n]) * cDamp;
            lineOut[n] = lines[n].process(dampState[n]);
            lineDelays[n].buffer[lineDelays[n].writePos] = lineOut[n];
        }

        const float dg = dryGain.next();
        const float wg = wetGain.next();
        // Left and right draw on separate pairs of lines, which makes the two sides differ
        // although the tank's input is mono.
        left[k] = dg * a + wg * (lineOut[0] - lineOut[3]);
        right[k] = dg * b + wg * (lineOut[1] - lineOut[2]);
        highCoef.current += highCoef.step;
    }
    // The loop worked on local copies; without storing them back, the next block would resume from
    // stale positions and filter states.
    preDelayLine.writePos = preWrite;
    lowState = sLow;
    highState = sHigh;
    endTailBlock(*bus, frames, true);
}
