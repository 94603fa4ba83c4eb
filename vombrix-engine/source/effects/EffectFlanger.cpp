/*
 * Mixes each of two channels with an inverted, swept and fed-back copy of itself. Once per block
 * renderAudio moves a shared sweep phase on and sends each channel's tap gliding to a new delay;
 * per sample it reads the tap, smooths it, writes input plus feedback to the line and blends the
 * result. initAudio allocates the lines and needs a context, and rendering relies on both.
 */
#include "effects/EffectFlanger.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "effects/GlidingTap.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param flangerRows[] = {
    Effect::moduleRow("EffectFlanger"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Rate", "Hz", 0.1, 0.25, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Depth", "ms", 0, 0.25, 12, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Delay", "ms", 0, 0.1, 12, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Feedback", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Phase", "deg", 0, 0, 180, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectFlanger> registrar("EffectFlanger");

// The fixed smoothing of the inverted tap (past unity: it leans on the newest read).
constexpr float tapSmoothing = 1.33f;

// 25 v^2 ms, whatever the 12 ms of the display says.
float secondsOf(double v) noexcept
{
    const double u = unitValue(v);
    // The row values 0.1, 0.25 and 1 give 0.25, 1.56 and 25 ms.
    return static_cast<float>(0.025 * u * u);
}
} // namespace

EffectFlanger::EffectFlanger(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,      nullptr,   &rateRow, &depthRow,
                             &delayRow,        &feedbackRow, &phaseRow, &mixRow};
    addRamp(feedback);
    addRamp(mix);
    initParams(flangerRows, storage);
}

void EffectFlanger::parameterChanged(int row)
{
    switch (row)
    {
    case RowRate:
        // Two decades: 0 gives 0.1 Hz, 0.5 gives 1 Hz and 1 gives 10 Hz.
        rateHz = static_cast<float>(std::exp(4.6052 * unitValue(rateRow) - 2.3026));
        break;
    case RowDepth:
        depthSeconds = secondsOf(depthRow);
        break;
    case RowDelay:
        delaySeconds = secondsOf(delayRow);
        break;
    case RowFeedback:
        // Full feedback stops at 0.95, so the row alone cannot ask for a gain of 1.
        feedback.target = static_cast<float>(0.95 * unitValue(feedbackRow));
        break;
    case RowMix:
        mix.target = static_cast<float>(unitValue(mixRow));
        break;
    default:
        // "Phase" is read while rendering.
        break;
    }
}

void EffectFlanger::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const float sr = context->sampleRate;
    // Depth and delay together reach 50 ms, so 70 ms leaves room for the longest sweep. At 44100
    // Hz that is 3087 samples against a largest delay of 2206. Raising the range in secondsOf
    // means raising this as well.
    const int length = std::max(static_cast<int>(0.07f * sr), 2);
    tailLength = 2 * length;
    phase = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        lines[c].init(length, 1);
        taps[c].init(lines[c], (depthSeconds + delaySeconds) * sr + 1.0f);
        taps[c].half = 0.5f;
        tapState[c] = 0.0f;
    }
}

void EffectFlanger::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2 || frames <= 0)
        return;
    const float sr = context->sampleRate;

    // A sweep cycle spans 2 units, from -1 to 1. A single subtraction wraps it because a block
    // covers far less than a cycle: 64 frames at 10 Hz and 44100 Hz add 0.029.
    phase += 2.0f * context->invSampleRate * static_cast<float>(frames) * rateHz;
    if (phase >= 1.0f)
        phase -= 2.0f;
    // A row value of 1 adds half a cycle, so the right channel is at its longest delay when the
    // left is at its shortest.
    float right = phase + static_cast<float>(unitValue(phaseRow));
    if (right >= 1.0f)
        right -= 2.0f;
    // The absolute value folds the ramp into a triangle between 0 and 1, which the cubic below
    // rounds at both ends. The extra sample of delay keeps the tap behind the write position even
    // with both rows at 0.
    const float sweep[2] = {std::fabs(phase), std::fabs(right)};
    for (int c = 0; c < 2; ++c)
    {
        const float w = sweep[c];
        GlidingTap::glideTo(taps[c], delaySeconds * sr + 1.0f + depthSeconds * sr * w * w * (3.0f - 2.0f * w),
                            frames);
    }

    float* io[2] = {bus->channels[0], bus->channels[1]};
    for (int i = 0; i < frames; ++i)
    {
        // Taken once per frame, outside the channel loop, so both channels share the values and
        // the ramps run at the right speed.
        const float fb = feedback.next();
        const float m = mix.next();
        for (int c = 0; c < 2; ++c)
        {
            const float x = io[c][i];
            float& s = tapState[c];
            // The smoothing has a gain of 1 for slow signals and nearly 2 at half the sample rate,
            // so it brightens the copy. It would stop settling at a coefficient of 2.
            s += tapSmoothing * (-0.5f * GlidingTap::read(taps[c]) - s);
            // Written after the read, so the feedback comes from earlier samples. The small offset
            // keeps the line from fading into denormals.
            GlidingTap::write(lines[c], x + 1e-8f + fb * s);
            io[c][i] = x + (s - x) * m;
        }
    }
    endTailBlock(*bus, frames, true);
}
