/*
 * Turns stereo input into a phased signal by sending each channel through a chain of allpass
 * sections and blending the result with the dry sound, so that phase differences cut moving
 * notches. Parameter changes only set targets; rendering moves the working values toward them once
 * per block, turns the shared sweep angle into one coefficient per channel, and glides that
 * coefficient over the samples. Section history and the last chain output carry over between
 * blocks, so audio setup clears them and a wake-up restarts the glides at their targets.
 */
#include "effects/EffectPhaser.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param phaserRows[] = {
    Effect::moduleRow("EffectPhaser"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Rate", "Hz", 0.1, 0.5, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Depth", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Feedback", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Center", "Hz", 100, 0.5, 10000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Spread", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Poles", nullptr, 0, 1, 3, 0, 1, Param::Int, 21, "2|4|6|8", nullptr},
    {"Invert Feedback", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectPhaser> registrar("EffectPhaser");

constexpr float twoPi = 6.2831853f;

// The section coefficient for a corner at u = f T: a cubic fit of the bilinear allpass's
// (1 - tan(pi u)) / (1 + tan(pi u)), falling from 1 at 0 Hz; held above -0.99 so that the
// corner never reaches the Nyquist frequency.
float allpassCoefficient(float u) noexcept
{
    // Example: 1000 Hz at 48 kHz gives u = 0.0208 and a of about 0.88. At u = 0.5 the cubic would
    // give -1.675, which the floor turns into -0.99.
    const float a = ((16.0f - 29.0f * u) * u - 6.1f) * u + 1.0f;
    return a > -0.99f ? a : -0.99f;
}
} // namespace

EffectPhaser::EffectPhaser(Module* parent) : Effect(parent)
{
    // These pointers pair with phaserRows entry by entry, and the Row enum follows the same order.
    // A row added, removed or moved in one place must change in the others too; the null slot
    // belongs to effectModsRow.
    void* const storage[] = {&typeNameStorage, &bypass,    nullptr, &rateRow, &depthRow,      &feedbackRow,
                             &centerRow,       &spreadRow, &mixRow, &poles,   &invertFeedback};
    addRamp(feedback);
    addRamp(mix);
    initParams(phaserRows, storage);
    depth = depthTarget;
    frequency[0] = frequencyTarget[0];
    frequency[1] = frequencyTarget[1];
}

void EffectPhaser::parameterChanged(int row)
{
    switch (row)
    {
    case RowRate:
        // An exponential law: 0.1 Hz at 0, 1 Hz at 0.5 and 10 Hz at 1.
        rateHz = static_cast<float>(std::exp(4.6052 * unitValue(rateRow) - 2.3026));
        break;
    case RowDepth:
    {
        const double v = unitValue(depthRow);
        // Squaring gives finer control at small depths. A row value of 0.5 yields 0.875, so the
        // corner moves by a factor of up to 2.4 each way.
        depthTarget = static_cast<float>(3.5 * v * v + 1e-8);
        break;
    }
    case RowFeedback:
    case RowInvertFeedback:
    {
        const double v = unitValue(feedbackRow);
        // Rises quickly, then flattens: 0.5 gives 0.7425 and 1 gives 0.99. Staying below 1 lets
        // the loop decay, since the allpass chain itself has unity gain.
        const float g = static_cast<float>((2.0 - v) * v * 0.99);
        feedback.target = invertFeedback != 0 ? -g : g;
        break;
    }
    case RowCenter:
    case RowSpread:
    {
        const double c = unitValue(centerRow);
        const double s = unitValue(spreadRow);
        // 100 .. 10000 Hz; Spread 100 % puts each side an octave from the centre.
        frequencyTarget[0] = static_cast<float>(100.0 * std::exp(4.605 * c - 0.693 * s));
        // With Center at 0.5 and Spread at 1, the two sides land at about 500 and 2000 Hz.
        frequencyTarget[1] = static_cast<float>(100.0 * std::exp(4.605 * c + 0.693 * s));
        break;
    }
    case RowMix:
        mix.target = static_cast<float>(unitValue(mixRow));
        break;
    default:
        // "Poles" is read while rendering.
        break;
    }
}

void EffectPhaser::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    setTailSeconds(1.0);
    angle = 0.0f;
    freshStart = true;
    for (int c = 0; c < 2; ++c)
    {
        coefficient[c] = 0.0f;
        chainOut[c] = 0.0f;
        std::fill(lastIn[c], lastIn[c] + maxSections, 0.0f);
        std::fill(lastOut[c], lastOut[c] + maxSections, 0.0f);
    }
}

void EffectPhaser::wake()
{
    // Settings changed during sleep take effect at once instead of sweeping audibly from the old
    // values.
    depth = depthTarget;
    frequency[0] = frequencyTarget[0];
    frequency[1] = frequencyTarget[1];
    freshStart = true;
}

void EffectPhaser::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2 || frames <= 0)
        return;
    const float t = context->invSampleRate;
    const float n = static_cast<float>(frames);

    const float k = rampRate * n;
    depth += (depthTarget - depth) * k;
    frequency[0] += (frequencyTarget[0] - frequency[0]) * k;
    frequency[1] += (frequencyTarget[1] - frequency[1]) * k;

    angle += rateHz * n * twoPi * t;
    // One subtraction suffices while a block covers no more than one turn, which at 10 Hz is 0.1
    // s.
    if (angle > twoPi)
        angle -= twoPi;
    const float g = std::exp(std::sin(angle) * depth);

    float step[2];
    for (int c = 0; c < 2; ++c)
    {
        const float a = allpassCoefficient(frequency[c] * g * t);
        // The first block after a start has no valid previous coefficient to glide from, so it
        // holds the new one throughout.
        if (freshStart)
        {
            coefficient[c] = a;
            step[c] = 0.0f;
        }
        else
            step[c] = (a - coefficient[c]) / n;
    }
    freshStart = false;

    // Values 0 to 3 give 2, 4, 6 or 8 sections; the clamp keeps the loop inside the history
    // arrays.
    const int sections = 2 * (std::clamp(poles, 0, 3) + 1);
    float* io[2] = {bus->channels[0], bus->channels[1]};
    for (int i = 0; i < frames; ++i)
    {
        // Both ramps advance once per frame, outside the channel loop, so left and right get the
        // same values.
        const float fb = feedback.next();
        const float m = mix.next();
        for (int c = 0; c < 2; ++c)
        {
            const float x = io[c][i];
            const float a = coefficient[c];
            float* in = lastIn[c];
            float* out = lastOut[c];
            // The feedback uses the chain output of the previous sample, because the current one
            // is not known yet. The tiny offset keeps decaying state out of the denormal range.
            float e = x + 1e-8f + fb * chainOut[c];
            for (int s = 0; s < sections; ++s)
            {
                // A section passes 0 Hz unchanged and inverts the Nyquist frequency, turning the
                // phase by 90 degrees at its corner. Without feedback, two sections therefore
                // cancel the dry signal at the corner when Mix is 0.5.
                const float y = a * (out[s] - e) + in[s];
                in[s] = e;
                out[s] = y;
                e = y;
            }
            chainOut[c] = e;
            io[c][i] = x + (e - x) * m;
            coefficient[c] = a + step[c];
        }
    }
    // Sections that join later start from rest.
    for (int c = 0; c < 2; ++c)
        for (int s = sections; s < maxSections; ++s)
            lastIn[c][s] = lastOut[c][s] = 0.0f;
    endTailBlock(*bus, frames, false);
}
