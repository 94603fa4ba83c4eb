/*
 * Mixes two channels through a 2-by-2 gain matrix. parameterChanged rebuilds all four targets from
 * the rows, and renderAudio applies the gliding coefficients in place, choosing the cheapest of
 * three loops for each block. The ramps are registered with the base class in the constructor, and
 * beginTailBlock has to run before their steps are examined.
 */
#include "effects/EffectPan.h"

#include "audio/Bus.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
constexpr Param panRows[] = {
    Effect::moduleRow("EffectPan"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Width", "%", 0, 0.6666667, 150, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Pan", nullptr, -100, 0.5, 100, 0, 1, Param::Normalised, 9, nullptr, nullptr},
    {"Swap Channels", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Invert Phase", nullptr, 0, 0, 3, 0, 1, Param::Int, 0, "Off|On|Left Only|Right Only", nullptr},
    {"Gain", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectPan> registrar("EffectPan");

// How far the equal-gain line bulges towards constant power: 0.5 + 0.8284 * 0.25 = 0.7071.
constexpr float powerBulge = 0.8284f;

// Moves a position on the 0 (left) .. 1 (right) line by the pan value: towards 0 below the
// centre, towards 1 above it. Positions already beyond the end they move to stay.
float panned(float q, float p) noexcept
{
    // At p = 0.5 both branches leave q unchanged, so the law is continuous at the centre. With p =
    // 0.25 a position of 1 moves to 0.5; with p = 0.75 a position of 0 does.
    if (p <= 0.5f)
        return q > 0.0f ? q * 2.0f * p : q;
    return q < 1.0f ? q + (1.0f - q) * (2.0f * p - 1.0f) : q;
}
} // namespace

EffectPan::EffectPan(Module* parent) : Effect(parent)
{
    // Same order as the row table; the modulation row has no storage here and takes a null.
    void* const storage[] = {&typeNameStorage, &bypass,      nullptr, &width, &pan,
                             &swapChannels,    &invertPhase, &gain};
    initParams(panRows, storage);
    addRamp(leftToLeft);
    addRamp(leftToRight);
    addRamp(rightToLeft);
    addRamp(rightToRight);
}

void EffectPan::parameterChanged(int)
{
    // Every row shapes all four coefficients.
    const float g = static_cast<float>(unitValue(gain));
    // The default gain of 0.63 cubes to 0.25, so the level is 1; a full row gives 4, about 12 dB,
    // and 0 gives silence.
    const float level = 4.0f * g * g * g;
    // The sign belongs to the input, not the output: with the channels swapped, an inverted left
    // input is heard inverted on the right.
    const float leftSign = invertPhase == InvertBoth || invertPhase == InvertLeft ? -level : level;
    const float rightSign = invertPhase == InvertBoth || invertPhase == InvertRight ? -level : level;

    // The default width of 2/3 gives w = 0.5, which puts the inputs exactly at 0 and 1. Full width
    // gives 0.75, so they sit at -0.25 and 1.25.
    const float w = 0.75f * static_cast<float>(unitValue(width));
    float qLeft = swapChannels != 0 ? 0.5f + w : 0.5f - w;
    float qRight = swapChannels != 0 ? 0.5f - w : 0.5f + w;
    const float p = static_cast<float>(unitValue(pan));
    qLeft = panned(qLeft, p);
    qRight = panned(qRight, p);

    // At q = 0 the pair is 1 and 0. At q = -0.25 it is about 0.99 and -0.51, the negative part
    // being the widening cross term.
    const auto toLeft = [](float q) { return 1.0f - q + powerBulge * q * (1.0f - q); };
    const auto toRight = [](float q) { return q + powerBulge * q * (1.0f - q); };
    leftToLeft.target = toLeft(qLeft) * leftSign;
    leftToRight.target = toRight(qLeft) * leftSign;
    rightToLeft.target = toLeft(qRight) * rightSign;
    rightToRight.target = toRight(qRight) * rightSign;
}

void EffectPan::renderAudio(Bus* bus, int frames)
{
    if ((bus->activeMask & 3u) == 0)
    {
        // Nothing rings on: asleep at once, and the next sound starts at the targets.
        tailCountdown = -1;
        return;
    }
    beginTailBlock(*bus, frames);
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const bool moving = leftToLeft.step != 0.0f || leftToRight.step != 0.0f || rightToLeft.step != 0.0f ||
                        rightToRight.step != 0.0f;
    if (moving)
    {
        for (int k = 0; k < frames; ++k)
        {
            // Both inputs are read before either output is written, because each output needs
            // both. All four ramps advance once per frame and so stay in step.
            const float l = left[k], r = right[k];
            left[k] = leftToLeft.next() * l + rightToLeft.next() * r;
            right[k] = leftToRight.next() * l + rightToRight.next() * r;
        }
    }
    else if (std::abs(leftToRight.current) + std::abs(rightToLeft.current) >= 1e-6f)
    {
        // Nothing glides in this block, so constant copies of the coefficients serve for all its
        // frames.
        const float ll = leftToLeft.current, lr = leftToRight.current;
        const float rl = rightToLeft.current, rr = rightToRight.current;
        for (int k = 0; k < frames; ++k)
        {
            const float l = left[k], r = right[k];
            left[k] = ll * l + rl * r;
            right[k] = lr * l + rr * r;
        }
    }
    else
    {
        // Cross terms summing below 1e-6 count as zero, which absorbs rounding at the default
        // width and centre pan. Each channel then needs only its own gain.
        const float ll = leftToLeft.current, rr = rightToRight.current;
        for (int k = 0; k < frames; ++k)
        {
            left[k] *= ll;
            right[k] *= rr;
        }
    }
    endTailBlock(*bus, frames, false);
}
