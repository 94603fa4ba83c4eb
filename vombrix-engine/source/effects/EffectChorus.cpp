/*
 * Turns the stereo input into a mono sum, writes it to one delay line and reads it back at four
 * moving taps, two for each output channel. Parameter changes set targets and scales; initAudio
 * then sizes the line and places the taps, and renderAudio does the rest block by block. Each
 * block moves the delay, the depth and the LFO phases one step, turns the phases into four tap
 * positions, and then glides, filters and mixes frame by frame. The phases and the two low-pass
 * states carry over from block to block, so blocks must be rendered in order.
 */
#include "effects/EffectChorus.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "effects/GlidingTap.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// The order here is also that of the storage list in the constructor and, from "Rate" on, of the
// Row enum; a row added or moved must change in all three.
constexpr Param chorusRows[] = {
    Effect::moduleRow("EffectChorus"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Rate", "Hz", 0.1, 0.5, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Depth", "ms", 0, 0.5, 32, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Delay", "ms", 0, 0.5, 32, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Voices", nullptr, 1, 2, 4, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Dry", "dB", -100, 1.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.89, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Damping", "kHz", 1, 1.0, 25, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Modulation", nullptr, 0, 0, 1, 0, 1, Param::Int, 0, "Square|Sine", nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectChorus> registrar("EffectChorus");

// Where each tap starts, in units of the depth: its Square-mode LFO value at phase 0, by voices.
constexpr float startOffsets[4][4] = {
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 1.0f, 1.0f},
    {0.0f, 0.25f, 0.25f, 1.0f},
    {0.0f, 1.0f, 0.5f, 0.5f},
};

// The two LFO shapes: a triangle and its smoothstep.
float tri(float x) noexcept
{
    // With a phase of -1 .. 1 this falls from 1 to 0 and rises back to 1, so a tap sweeps from the
    // delay outwards and never below it.
    return std::fabs(x);
}

float sm(float x) noexcept
{
    // Runs over the same 0 .. 1 as the triangle but flattens at both ends, so the sweep turns
    // without a corner; 0.5 still gives 0.25 * 2 = 0.5.
    return x * x * (3.0f - 2.0f * std::fabs(x));
}

// Half a period later on the -1 .. 1 phase.
float halfLater(float x) noexcept
{
    // Adds 0.5 and wraps by 2 to stay on the phase's range: 0 becomes 0.5, and 0.75 becomes -0.75.
    return x < 0.5f ? x + 0.5f : x - 1.5f;
}

// 10^(2v - 1): 0.1 .. 10 Hz.
float rateOf(double v) noexcept
{
    return static_cast<float>(std::exp(4.6052 * unitValue(v) - 2.3026));
}

// 25 v^2 ms, whatever the 32 ms of the display says.
float secondsOf(double v) noexcept
{
    const double u = unitValue(v);
    // The middle setting gives 0.025 * 0.25 = 0.00625 s, that is 6.25 ms.
    return static_cast<float>(0.025 * u * u);
}
} // namespace

EffectChorus::EffectChorus(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &rateRow,    &depthRow,   &delayRow,
                             &voices,          &dryRow, &wetRow, &dampingRow, &modulation, &mixRow};
    // Dry and wet are registered as ramps, while renderAudio advances depth and delay itself, once
    // per block.
    addRamp(dry);
    addRamp(wet);
    initParams(chorusRows, storage);
    depth.snap();
    delay.snap();
}

void EffectChorus::parameterChanged(int row)
{
    switch (row)
    {
    case RowRate:
        rateHz = rateOf(rateRow);
        break;
    case RowDepth:
        depth.target = secondsOf(depthRow);
        break;
    case RowDelay:
        delay.target = secondsOf(delayRow);
        break;
    case RowMix:
    {
        // The chorus's own balance: wet rises linearly to the middle and dry falls from 1.414.
        const float m = static_cast<float>(unitValue(mixRow));
        // The halves mirror each other and meet at 0.5, where both scales are 1 (1.414 - 1.656 *
        // 0.25). At 0 the wet scale is 0 and at 1 the dry scale is 0.
        if (m <= 0.5f)
        {
            wetScale = 2.0f * m;
            dryScale = 1.414f - 1.656f * m * m;
        }
        else
        {
            const float a = 1.0f - m;
            wetScale = 1.414f - 1.656f * a * a;
            dryScale = 2.0f * a;
        }
        dry.target = EffectLaws::dryWetGain(dryRow) * dryScale;
        break;
    }
    case RowDry:
        dry.target = EffectLaws::dryWetGain(dryRow) * dryScale;
        break;
    case RowDamping:
        // The coefficient depends on the sample rate, so without a context it waits for initAudio,
        // which works it out again.
        if (context != nullptr)
            setHighCut();
        break;
    default:
        break;
    }
    // Three or four voices sum four reads per channel, one or two voices two.
    wet.target = EffectLaws::dryWetGain(wetRow) * wetScale * (voices >= 3 ? 0.25f : 0.13f);
}

void EffectChorus::setHighCut() noexcept
{
    // 1 .. 25 kHz. The fit runs past unity toward the top; above about 23 kHz at 44.1 kHz the
    // filter is fully open (1.33, still stable).
    const float phi =
        static_cast<float>(1000.0 * std::exp(3.2189 * unitValue(dampingRow))) * context->invSampleRate;
    // For low cutoffs this is close to 2 pi phi: 1 kHz at 48 kHz has phi 0.0208 and gives about
    // 0.125. The polynomial reaches 1.33 at phi 0.5234, so the switch to the constant makes no
    // step.
    dampCoefficient = phi > 0.5234f ? 1.33f : ((phi * phi - phi) * 15.0f + 6.2831853f) * phi;
}

void EffectChorus::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const float sr = context->sampleRate;
    // Delay and depth reach 25 ms each, so the farthest tap lies 50 ms and one frame back, within
    // the 70 ms of the line.
    const int length = std::max(static_cast<int>(0.07f * sr), 2);
    tailLength = length;
    line.init(length, 1);
    phaseE = phaseP = 0.0f;
    lowLeft = lowRight = 0.0f;
    setHighCut();
    // The clamp keeps the table index within 0 .. 3 whatever number of voices is stored.
    const float* offsets = startOffsets[std::clamp(voices, 1, 4) - 1];
    for (int t = 0; t < 4; ++t)
    {
        taps[t].init(line, delay.target * sr + 1.0f + offsets[t] * depth.target * sr);
        taps[t].half = 0.5f;
    }
}

void EffectChorus::wake()
{
    depth.snap();
    delay.snap();
}

void EffectChorus::lfoValues(float values[4]) const noexcept
{
    // Values 0 and 1 steer the left pair of taps, 2 and 3 the right pair.
    const float e = phaseE;
    const float e2 = halfLater(e);
    const bool sine = modulation != 0;
    const float p = phaseP;
    const float p2 = halfLater(p);
    switch (voices)
    {
    case 1:
        values[0] = values[1] = values[2] = values[3] = sine ? sm(e) : tri(e);
        break;
    case 2:
        values[0] = values[1] = sine ? sm(e) : tri(e);
        // In Square mode the right side mirrors the left, so the two always add up to 1; in Sine
        // mode it follows the slower phase and drifts against the left.
        values[2] = values[3] = sine ? sm(p) : 1.0f - tri(e);
        break;
    case 3:
        values[0] = sine ? sm(e) : tri(e);
        // Taps 1 and 2 share one value, which puts the middle voice into both channels.
        values[1] = values[2] = sine ? sm(p) : 0.5f * tri(e2);
        values[3] = sine ? sm(e2) : 1.0f - tri(e);
        break;
    default:
        values[0] = sine ? sm(e) : tri(e);
        values[1] = sine ? sm(p) : 1.0f - tri(e);
        values[2] = sine ? sm(e2) : tri(e2);
        values[3] = sine ? sm(p2) : 1.0f - tri(e2);
        break;
    }
}

void EffectChorus::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2 || frames <= 0)
        return;
    const float t = context->invSampleRate;
    const float sr = context->sampleRate;

    // Both must move before the tap positions below are worked out from their current values.
    depth.advance(frames, 0.1f * rampRate);
    delay.advance(frames, 0.1f * rampRate);

    // A full LFO cycle is 2 long, hence the factor 2: 64 frames at 48 kHz and 1 Hz advance the
    // phase by about 0.00267, or 750 blocks per cycle.
    const float increment = 2.0f * t * static_cast<float>(frames) * rateHz;
    phaseE += increment;
    if (phaseE >= 1.0f)
        phaseE -= 2.0f;
    if (modulation != 0)
    {
        phaseP += 0.63622f * increment;
        if (phaseP > 1.0f)
            phaseP -= 2.0f;
    }
    float lfo[4];
    lfoValues(lfo);
    // Positions are in frames and never less than 1. At 48 kHz, 6.25 ms of delay and of depth with
    // an LFO value of 0.5 give 300 + 1 + 150 = 451.
    for (int k = 0; k < 4; ++k)
        GlidingTap::glideTo(taps[k], delay.current * sr + 1.0f + lfo[k] * depth.current * sr, frames);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float c = dampCoefficient;
    const bool four = voices >= 3;
    for (int i = 0; i < frames; ++i)
    {
        // Both inputs are copied first, since the outputs are written over them in the same
        // buffers.
        const float l = left[i];
        const float r = right[i];
        GlidingTap::write(line, l + r);
        const float d = dry.next();
        const float a = GlidingTap::read(taps[0]);
        const float b = GlidingTap::read(taps[1]);
        const float cc = GlidingTap::read(taps[2]);
        const float dd = GlidingTap::read(taps[3]);
        if (four)
        {
            lowLeft += c * (a + b - lowLeft);
            lowRight += c * (cc + dd - lowRight);
        }
        else
        {
            // With one or two voices both taps of a pair get the same LFO value, so twice one read
            // stands for the sum of the pair.
            lowLeft += c * (2.0f * a - lowLeft);
            lowRight += c * (2.0f * cc - lowRight);
        }
        const float w = wet.next();
        left[i] = w * lowLeft + d * l;
        right[i] = w * lowRight + d * r;
    }
    endTailBlock(*bus, frames, false);
}
