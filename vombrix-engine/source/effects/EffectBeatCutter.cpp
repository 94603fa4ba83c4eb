#include "effects/EffectBeatCutter.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr Param beatCutterRows[] = {
    Effect::moduleRow("EffectBeatCutter"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Grid", nullptr, 0, 6, 8, 0, 1, Param::Int, 0, "2|2T|4|4T|8|8T|16|16T|32", nullptr},
    {"Swing", "%", -200, 0.5, 200, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Grid Per Beat", nullptr, 1, 4, 8, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Beat Mask", nullptr, 0, 77777777, 77777777, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Can Gate", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Gate Length", "%", 0, 0.7, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Gate Depth", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Gate Filter", "%", -100, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Filter Random", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Can Repeat", "%", 0, 0.25, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Can Reverse", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Reverse Offset", "beats", 0, 0.1, 1, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Can Repitch", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Smooth", "ms", 0, 0.25, 10, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Mix", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectBeatCutter> registrar("EffectBeatCutter");

// Slice lengths in beats, by "Grid": halves, quarters, eighths, ... and their triplets.
constexpr double gridLengths[] = {2.0, 4.0 / 3.0, 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

constexpr uint8_t mayGate = 1;
constexpr uint8_t mayRepeat = 2;
constexpr uint8_t mayTurn = 4;

constexpr float twoPi = 6.2831853f;

// Eight bits of the random value, read as a chance in [0, 1).
double chance(int c, int shift) noexcept
{
    return static_cast<double>((c >> shift) & 255) / 256.0;
}

// A count of frames for a span of beats, kept inside what an int holds (a tempo near 0 makes
// a beat endless).
int64_t framesOf(double frames) noexcept
{
    return frames > 0.0 ? static_cast<int64_t>(std::min(frames, 1e15)) : 0;
}
} // namespace

EffectBeatCutter::EffectBeatCutter(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,       nullptr,    &grid,       &swing,
                             &gridPerBeat,     &beatMask,     &canGate,   &gateLength, &gateDepth,
                             &gateFilter,      &filterRandom, &canRepeat, &canReverse, &reverseOffset,
                             &canRepitch,      &smooth,       &mixRow};
    addRamp(mix);
    initParams(beatCutterRows, storage);
}

void EffectBeatCutter::parameterChanged(int row)
{
    switch (row)
    {
    case RowGrid:
    case RowSwing:
        gridBeats = gridLengths[std::clamp(grid, 0, 8)];
        // A pair always spans two slices: swing moves the boundary between them.
        firstHalf = gridBeats * (4.0 * unitValue(swing) + 1.0) / 3.0;
        break;
    case RowBeatMask:
    {
        // Eight decimal digits, the leftmost for beat 0; missing leading digits are 0.
        int32_t rest = std::clamp(beatMask, 0, 99999999);
        for (int k = 7; k >= 0; --k)
        {
            beatFlags[k] = static_cast<uint8_t>((rest % 10) & 7);
            rest /= 10;
        }
        break;
    }
    case RowSmooth:
        if (context != nullptr)
            setFadeRate();
        break;
    case RowMix:
        mix.target = static_cast<float>(unitValue(mixRow));
        break;
    default:
        // The others are read when a slice starts.
        break;
    }
}

void EffectBeatCutter::setFadeRate() noexcept
{
    fadeLength = static_cast<int>(context->sampleRate * static_cast<float>(unitValue(smooth)) * 0.01f) + 1;
    fadeStep = 1.0f / static_cast<float>(fadeLength);
}

void EffectBeatCutter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const int second = std::max(static_cast<int>(context->sampleRate), 1);
    tailLength = 3 * second;
    // Three seconds of stereo frames and a guard frame for reads at the top slot.
    line.init(6 * second, 2);
    setFadeRate();
}

void EffectBeatCutter::wake()
{
    reference = context->beatPosition;
    current = Voice{};
    current.position = line.writePos;
    crossfade = 0.0f;
    gateActive = gateClosed = false;
    sliceStart = 0;
    repeatCount = 0;
}

int EffectBeatCutter::wrapped(int64_t position) const noexcept
{
    const int64_t n = line.length;
    int64_t p = position % n;
    if (p < 0)
        p += n;
    return static_cast<int>(p);
}

void EffectBeatCutter::writeFrame(float left, float right) noexcept
{
    // Downwards, right then left: a frame's left sample sits at p and its right at p + 1. On a
    // wrap the bottom frame is kept in the guard slots, where a read at the top slot finds it.
    float* b = line.buffer;
    for (const float x : {right, left})
    {
        if (line.writePos == 0)
        {
            b[line.length] = b[0];
            b[line.length + 1] = b[1];
            line.writePos = line.length - 1;
        }
        else
            --line.writePos;
        b[line.writePos] = x;
    }
}

void EffectBeatCutter::Voice::play(const float* samples, int length, float out[2]) noexcept
{
    const float* x = samples + position;
    const float c = coefficient;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float k = gain * x[ch] - s1[ch] - s2[ch];
        s1[ch] += c * k + 1e-8f;
        s2[ch] += c * s1[ch];
        const float f = highPass ? k : s2[ch];
        out[ch] = x[ch] + depth * (f - x[ch]);
    }
    position -= step;
    if (position < 0)
        position += length;
    else if (position >= length)
        position -= length;
}

void EffectBeatCutter::nextSlice(bool gateClosing) noexcept
{
    previous = current;
    current.gain = 1.0f;
    current.depth = static_cast<float>(unitValue(gateDepth));
    current.coefficient = 1.0f;
    current.highPass = false;
    current.s1[0] = current.s1[1] = current.s2[0] = current.s2[1] = 0.0f;
    crossfade = 1.0f;
    gateClosed = false;

    if (isBypassed())
    {
        // While the bus fades the effect out, every slice plays live.
        current.position = line.writePos;
        current.step = 2;
        repeatCount = 0;
        return;
    }

    const int c = random().next();
    if (gateClosing)
    {
        gateClosed = true;
        if (gateActive)
            current.gain = 0.0f;
        return;
    }

    const int perBeat = std::max(gridPerBeat, 1);
    uint8_t allowed = beatFlags[(sliceCounter / perBeat) % 8];
    const bool firstOfBeat = perBeat >= 2 && sliceCounter % perBeat == 0;
    // Input that stopped more than a beat ago leaves nothing worth repeating or turning.
    const bool longSilent = static_cast<double>(tailCountdown) < tailLength - context->samplesPerBeat;
    if (firstOfBeat || longSilent)
        allowed &= mayGate;
    // The frame about to be written: the slice starts live.
    current.position = wrapped(static_cast<int64_t>(line.writePos) - 2);
    current.step = 2;

    gateActive = (allowed & mayGate) != 0 && chance(c, 0) < unitValue(canGate);
    if (gateActive)
    {
        const double gf = unitValue(gateFilter);
        const double u = gf + randomUnipolar(random()) * unitValue(filterRandom) * 2.0 * (0.5 - gf);
        current.highPass = u > 0.5;
        // About 59 Hz .. 23.9 kHz for the low-pass, 32 Hz .. 13.1 kHz for the high-pass.
        const float phi = static_cast<float>(std::exp(12.0 * (current.highPass ? u - 0.21 : u + 0.34))) *
                          context->invSampleRate;
        current.coefficient = phi > 0.25f ? 1.0f : (twoPi - 9.8f * phi) * phi;
    }

    if ((allowed & mayRepeat) != 0 && chance(c, 3) < unitValue(canRepeat))
    {
        // An odd repeat starts one slot early, which swaps its channels.
        current.position = wrapped(static_cast<int64_t>(sliceStart) - (repeatCount % 2));
        ++repeatCount;
    }
    else
    {
        sliceStart = current.position;
        repeatCount = 0;
    }

    if ((allowed & mayTurn) != 0)
    {
        if (chance(c, 5) < unitValue(canReverse))
        {
            current.step = -current.step;
            const int64_t back = framesOf(unitValue(reverseOffset) * context->samplesPerBeat);
            current.position = wrapped(static_cast<int64_t>(current.position) + 2 * (back % line.length));
        }
        if (chance(c, 7) < unitValue(canRepitch))
            current.step = ((c >> 7) & 1) != 0 && (repeatCount > 0 || current.step < 0) ? 4 : 1;
    }
}

void EffectBeatCutter::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2 || frames <= 0)
        return;

    // The grid's origin: the script's bar start, else the host's while it plays, else where the
    // effect woke.
    const double position = context->beatPosition;
    double r = context->scriptBarStart;
    if (r < 0.0 || r > position)
    {
        if (context->playing)
            reference = context->barStart;
        r = reference;
    }
    else
        reference = r;

    const double q = position >= r ? position - r : position;
    const double pair = 2.0 * gridBeats;
    double pairs = std::floor(q / pair);
    if (!(pairs < 1e15))
        pairs = 0.0;
    double e = q - pairs * pair;
    double sliceLength = firstHalf;
    sliceCounter = 2 * static_cast<int64_t>(pairs) + 1;
    if (e >= firstHalf)
    {
        ++sliceCounter;
        e -= firstHalf;
        sliceLength = pair - firstHalf;
    }
    // Frames left in the slice; the next slice's voice starts one fade earlier, so that its
    // fade ends on the boundary. Song positions are sums of binary fractions of a beat, so a
    // boundary on a whole frame can come out a hair short of it: taken within a millionth of a
    // frame it counts as reached, or the slice would start a frame early (and, with its start
    // on a block's edge, be missed or started twice).
    const int64_t left = framesOf((sliceLength - e) * context->samplesPerBeat + 1e-6);
    const int64_t startAt = left - fadeLength;

    // The cut lands on the first block start past the gate length.
    if (!gateClosed && startAt > fadeLength && e / sliceLength > unitValue(gateLength) && crossfade <= 0.0f)
        nextSlice(true);

    float* io[2] = {bus->channels[0], bus->channels[1]};
    const int length = line.length;
    for (int i = 0; i < frames; ++i)
    {
        if (i == startAt)
            nextSlice(false);
        const float inL = io[0][i];
        const float inR = io[1][i];
        writeFrame(inL, inR);
        float y[2];
        current.play(line.buffer, length, y);
        if (crossfade > 0.0f)
        {
            float old[2];
            previous.play(line.buffer, length, old);
            crossfade = std::max(crossfade - fadeStep, 0.0f);
            const float w = crossfade * crossfade * (3.0f - 2.0f * crossfade);
            y[0] += w * (old[0] - y[0]);
            y[1] += w * (old[1] - y[1]);
        }
        const float m = mix.next();
        io[0][i] = inL + (y[0] - inL) * m;
        io[1][i] = inR + (y[1] - inR) * m;
    }
    endTailBlock(*bus, frames, false);
}
