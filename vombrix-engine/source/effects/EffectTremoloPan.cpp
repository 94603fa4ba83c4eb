/*
 * Works out one gain per channel for each block from a position in a repeating cycle, then glides
 * to it frame by frame. The phase is either advanced by the block's length or derived afresh from
 * the song position; levelAt turns it into a level through the two curves that parameterChanged
 * prepares. The previous gains and the smoother's state carry over between blocks, and negative
 * previous gains tell renderAudio to start without a glide.
 */
#include "effects/EffectTremoloPan.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
constexpr Param tremoloRows[] = {
    Effect::moduleRow("EffectTremoloPan"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Rate", nullptr, 0.05, 0.616, 20, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Sync", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Hz|per beat", nullptr},
    {"Depth", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Symmetry", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Attack", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Attack Curve", nullptr, -1, 0.667, 2, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Release", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Release Curve", nullptr, -1, 0.667, 2, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Phase", "deg", 0, 0, 360, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Spread", "deg", 0, 0, 360, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectTremoloPan> registrar("EffectTremoloPan");

// The four shapes a curve row blends between, as cubic coefficients c1, c2, c3: u^3, the line,
// 1 - (1 - u)^3 and the smoothstep 3u^2 - 2u^3 (shown as -1, 0, 1 and 2).
constexpr float curveTable[4][3] = {
    {0.0f, 0.0f, 1.0f},
    {1.0f, 0.0f, 0.0f},
    {3.0f, -3.0f, 1.0f},
    {0.0f, 3.0f, -2.0f},
};

// 1 / length, or 0 for a segment of no length (its curve then stays at its start).
float perLength(float length) noexcept
{
    return length > 0.0f ? 1.0f / length : 0.0f;
}

// Phase within a cycle, in [0, 1).
double wrapped(double x) noexcept
{
    const double f = x - std::floor(x);
    // A tiny negative x can round to exactly 1 after the subtraction; that counts as the start of
    // the cycle.
    return f < 1.0 ? f : 0.0;
}
} // namespace

EffectTremoloPan::EffectTremoloPan(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,      nullptr, &rate,        &sync,
                             &depth,           &symmetry,    &attack, &attackCurve, &release,
                             &releaseCurve,    &phaseOffset, &spread};
    initParams(tremoloRows, storage);
}

EffectTremoloPan::Curve EffectTremoloPan::curveAt(double v) noexcept
{
    // The factor stays just under 3 so that i is at most 2 and i + 1 stays in the table. The
    // default 0.667 gives 2.0003, which is almost exactly the third shape.
    const double b = unitValue(v) * 2.999;
    const int i = static_cast<int>(b);
    const float t = static_cast<float>(b - i);
    Curve c;
    // The coefficients of each table row add up to 1, so a blend of two rows still reaches 1 at u
    // = 1.
    c.c1 = curveTable[i][0] + (curveTable[i + 1][0] - curveTable[i][0]) * t;
    c.c2 = curveTable[i][1] + (curveTable[i + 1][1] - curveTable[i][1]) * t;
    c.c3 = curveTable[i][2] + (curveTable[i + 1][2] - curveTable[i][2]) * t;
    return c;
}

void EffectTremoloPan::parameterChanged(int row)
{
    switch (row)
    {
    case RowRate:
        // The default 0.616 gives about 2.004 Hz, which the grid below turns into 2 cycles per
        // beat. The lowest rate, 0.05, rounds to 1/24, so the synced cycle does not stop.
        rateHz = 0.05 * std::exp(5.99146455 * unitValue(rate));
        // The same number read per beat, on a grid of 1/24.
        cyclesPerBeat = std::floor(24.0 * rateHz + 0.5) / 24.0;
        break;
    case RowAttackCurve:
        attackShape = curveAt(attackCurve);
        break;
    case RowReleaseCurve:
        releaseShape = curveAt(releaseCurve);
        break;
    default:
        // The others are read while rendering.
        break;
    }
}

void EffectTremoloPan::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(1.0);
    phase = 0.0;
    previousLeft = previousRight = -1.0f;
    // About 0.09 per frame at 44.1 kHz.
    smoothing = context != nullptr ? 4000.0f * context->invSampleRate : 0.0f;
}

void EffectTremoloPan::wake()
{
    previousLeft = previousRight = -1.0f;
    // In hertz mode the Phase row enters only here; later blocks just advance from it.
    phase = unitValue(phaseOffset);
}

float EffectTremoloPan::levelAt(float o) const noexcept
{
    const float s = static_cast<float>(unitValue(symmetry));
    const float a = static_cast<float>(unitValue(attack));
    const float r = static_cast<float>(unitValue(release));
    // With all three rows at 0.5 the level is full up to 0.25, falls until 0.5, stays at the floor
    // until 0.75 and rises until 1. The fall cannot run into the rise, because the gap between
    // them is (1 - s) * (1 - r), which is not negative.
    const float fallStart = s * (1.0f - a);
    const float fallLength = r * (1.0f - s);
    const float riseStart = 1.0f - s * a;
    const float riseLength = s * a;
    // A fall of no length is skipped by these comparisons, so the level drops straight to the
    // floor.
    if (o < fallStart + fallLength)
        return o < fallStart ? 1.0f : 1.0f - releaseShape((o - fallStart) * perLength(fallLength));
    return o < riseStart ? 0.0f : attackShape((o - riseStart) * perLength(riseLength));
}

void EffectTremoloPan::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;

    if (sync == SyncPerBeat && context != nullptr)
    {
        // The script's bar start wins when it is set, that is not negative. At beat 9.25 with a
        // bar start of 8 and 2 cycles per beat, the product is 2.5 and the phase 0.5, before the
        // offset. Deriving it on each block keeps it in step when the song position jumps.
        const double reference = context->scriptBarStart >= 0.0 ? context->scriptBarStart : context->barStart;
        double position = context->beatPosition;
        if (position >= reference)
            position -= reference;
        // A position before the song's start (a host's pre-roll) still lands inside the cycle.
        phase = wrapped(position * cyclesPerBeat + unitValue(phaseOffset));
    }
    else if (context != nullptr)
    {
        // The phase moves by the whole block first, so the gains below belong to the block's end.
        phase += context->invSampleRate * frames * rateHz;
        if (phase > 1.0)
            phase -= 1.0;
    }

    const float d = static_cast<float>(unitValue(depth));
    const float o = static_cast<float>(phase);
    // Depth sets how far the floor lies below 1: at 25 % the gain runs between 0.75 and 1.
    const float left = (levelAt(o) - 1.0f) * d + 1.0f;
    float right = left;
    const float spreadCycles = static_cast<float>(unitValue(spread));
    if (spreadCycles > 0.0f)
    {
        // At phase 0.1 with a spread of 90 degrees (0.25) the right channel reads 0.85.
        float o2 = o - spreadCycles;
        if (o2 < 0.0f)
            o2 += 1.0f;
        right = (levelAt(o2) - 1.0f) * d + 1.0f;
    }

    // Starting at the target makes the steps zero, so the negative marker does not enter the ramp.
    if (previousLeft < 0.0f)
    {
        previousLeft = smoothLeft = left;
        previousRight = smoothRight = right;
    }
    // The block's gains move from the previous block's in 64 steps, and the smoother rounds off
    // the corners of square cycles.
    const float stepLeft = (left - previousLeft) * (1.0f / 64.0f);
    const float stepRight = (right - previousRight) * (1.0f / 64.0f);
    float gainLeft = previousLeft, gainRight = previousRight;
    float* l = bus->channels[0];
    float* r = bus->channels[1];
    const float c = smoothing;
    for (int k = 0; k < frames; ++k)
    {
        smoothLeft += (gainLeft - smoothLeft) * c;
        smoothRight += (gainRight - smoothRight) * c;
        l[k] *= smoothLeft;
        r[k] *= smoothRight;
        gainLeft += stepLeft;
        gainRight += stepRight;
    }
    // A 64-frame block ends on its target, which is stored exactly so that rounding does not build
    // up. A 16-frame block covers a quarter of the way and stores that point for the next block to
    // go on from.
    previousLeft = frames >= 64 ? left : gainLeft;
    previousRight = frames >= 64 ? right : gainRight;
    endTailBlock(*bus, frames, false);
}
