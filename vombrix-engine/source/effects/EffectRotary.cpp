/*
 * Simulates a rotating speaker by splitting the mono input into a bass and a treble band and
 * modulating each from the phase of its own rotor. Row changes become per-sample values as soon as
 * a sample rate is known; until then they are marked as pending and audio setup derives them. Each
 * block first advances the rotors, then sets level and delay targets from their phases, and the
 * sample loop glides toward these while it filters and mixes. Setup must derive the delay before
 * it initialises the two taps, which start from it.
 */
#include "effects/EffectRotary.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "effects/GlidingTap.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param rotaryRows[] = {
    Effect::moduleRow("EffectRotary"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Speed", nullptr, 0, 1, 2, 0, 1, Param::Int, 0, "Stop|Slow|Fast", nullptr},
    {"Crossover", "Hz", 0, 0.5, 2000, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Balance", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mic Angle", "deg", 0, 0.5, 180, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Bass Accel", "%", 0, 25, 100, 0, 1, Param::Real, 21, nullptr, nullptr},
    {"Bass Slow", "Hz", 0.1, 0.5733, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Bass Fast", "Hz", 0.1, 0.9117, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Bass Amp Mod", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Horn Accel", "%", 0, 60, 100, 0, 1, Param::Real, 21, nullptr, nullptr},
    {"Horn Slow", "Hz", 0.1, 0.4644, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Horn Fast", "Hz", 0.1, 0.9376, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Horn Amp Mod", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Horn Freq Mod", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectRotary> registrar("EffectRotary");

// A parabolic sine over one rotation (-1 .. 1): peaks of +-0.25 at +-0.5.
float par(float p) noexcept
{
    // Valid for phases from -1 to 1 and zero at -1, 0 and 1, so callers wrap their phase by 2 to
    // stay on the curve.
    return (1.0f - std::fabs(p)) * p;
}

// Phase increment per sample of a rotation at 10^(2v - 1) Hz (0.1 .. 10 Hz).
float rotationIncrement(double v, float t) noexcept
{
    // The factor 2 is there because one rotation spans two phase units. At 0.5 the rate is 1 Hz,
    // or about 0.0000417 per sample at 48 kHz.
    return 2.0f * t * static_cast<float>(std::exp(4.6052 * unitValue(v) - 2.3026));
}

// A rate of 10^(a/50 - 1) per second (0.1 at 0 %, 10 at 100 %), per sample.
float accelerationOf(double percent, float t) noexcept
{
    // These rows hold plain percentages rather than 0 to 1 values, so the range is limited here.
    // 25 % gives 0.32 per second and 60 % gives 1.58, time constants of about 3.2 and 0.63
    // seconds.
    const double a = percent > 0.0 ? (percent < 100.0 ? percent : 100.0) : 0.0;
    return static_cast<float>(std::exp(0.046052 * a - 2.3026)) * t;
}
} // namespace

EffectRotary::EffectRotary(Module* parent) : Effect(parent)
{
    // Must list the fields in the order of rotaryRows; the null slot stands for effectModsRow.
    void* const storage[] = {&typeNameStorage, &bypass,      nullptr,        &speed,
                             &crossoverRow,    &balanceRow,  &micAngleRow,   &bassAccelRow,
                             &bassSlowRow,     &bassFastRow, &bassAmpModRow, &hornAccelRow,
                             &hornSlowRow,     &hornFastRow, &hornAmpModRow, &hornFreqModRow};
    initParams(rotaryRows, storage);
}

void EffectRotary::parameterChanged(int row)
{
    // The derived values are per sample: they wait for a rate, and the next context derives
    // them all.
    if (context != nullptr)
        deriveRow(row);
    else
        derivedRate = 0.0f;
}

void EffectRotary::deriveRow(int row) noexcept
{
    const float t = context->invSampleRate;
    const float sr = context->sampleRate;
    switch (row)
    {
    case RowCrossover:
    {
        // The state-variable coefficient for 2 .. 2002 Hz.
        const double w = 6.283185307179586 * (2000.0 * unitValue(crossoverRow) + 2.0) * t;
        const double y = (1.0 - std::cos(w)) * 0.5;
        // At row value 0.5 and 48 kHz, the corner is 1002 Hz and the coefficient about 0.127.
        crossover = static_cast<float>(std::sqrt(2.0 * (1.0 - std::cos(w)) + y * y) - y);
        break;
    }
    case RowBalance:
    {
        const float v = static_cast<float>(unitValue(balanceRow));
        // Both parts play at full level in the middle and one is turned down on either side: 0.25
        // halves the horn, 0.75 halves the bass.
        bassGain = v < 0.5f ? 1.0f : 2.0f - 2.0f * v;
        hornGain = v < 0.5f ? 2.0f * v : 1.0f;
        break;
    }
    case RowBassAccel:
        rotors[Bass].acceleration = accelerationOf(bassAccelRow, t);
        break;
    case RowHornAccel:
        rotors[Horn].acceleration = accelerationOf(hornAccelRow, t);
        break;
    case RowBassSlow:
        // Indices 1 and 2 match Slow and Fast in the Speed row. Index 0 is not assigned, so it
        // keeps its initial 0 and means Stop.
        rotors[Bass].speeds[1] = rotationIncrement(bassSlowRow, t);
        break;
    case RowBassFast:
        rotors[Bass].speeds[2] = rotationIncrement(bassFastRow, t);
        break;
    case RowHornSlow:
        rotors[Horn].speeds[1] = rotationIncrement(hornSlowRow, t);
        break;
    case RowHornFast:
        rotors[Horn].speeds[2] = rotationIncrement(hornFastRow, t);
        break;
    case RowHornFreqMod:
    {
        const float v = static_cast<float>(unitValue(hornFreqModRow));
        // 1.75 .. 2.45 ms at rest, swung by up to +-0.875 ms: well inside the 10 ms line.
        baseDelay = (0.0007f * v + 0.00175f) * sr + 1.0f;
        // The rotor curve peaks at 0.25, so the real swing is a quarter of this. At row value 0.5
        // and 48 kHz the depth is 84 samples, a swing of 21 either way around a resting delay of
        // 101.8.
        dopplerDepth = 0.0035f * v * sr;
        break;
    }
    default:
        // "Speed", "Mic Angle" and the two amplitude modulations are read while rendering.
        break;
    }
}

void EffectRotary::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    const float sr = context->sampleRate;
    // While a context exists, row changes are derived at once, so the values stay valid for that
    // rate. A changed rate, or the 0 left by a change without a context, derives them again.
    if (derivedRate != sr)
    {
        // Relies on the enum values being consecutive; rows without a derived value fall through
        // to the default case.
        for (int row = RowCrossover; row <= RowHornFreqMod; ++row)
            deriveRow(row);
        derivedRate = sr;
    }
    const int length = std::max(static_cast<int>(0.01f * sr), 2);
    tailLength = 10 * length;
    low = band = 0.0f;
    line.init(length, 1);
    leftTap.init(line, baseDelay);
    rightTap.init(line, baseDelay);
    leftTap.half = rightTap.half = 0.5f;
    for (EffectRamp* level : {&bassLevel, &leftLevel, &rightLevel})
    {
        level->current = level->target = 1.0f;
        level->step = 0.0f;
    }
    const int s = std::clamp(speed, 0, 2);
    for (Rotor& rotor : rotors)
    {
        // The rotors start at the selected speed instead of spinning up from rest.
        rotor.phase = 0.0f;
        rotor.increment = rotor.speeds[s];
    }
}

float EffectRotary::rotorRate(RotorIndex rotor) const noexcept
{
    // Halved because a rotation covers two phase units.
    return context != nullptr ? 0.5f * rotors[rotor].increment * context->sampleRate : 0.0f;
}

void EffectRotary::renderAudio(Bus* bus, int frames)
{
    if (context == nullptr || frames <= 0)
        return;
    // The cabinet keeps turning while it is silent, so sound that resumes finds the rotors where
    // they would be.
    const float n = static_cast<float>(frames);
    const int s = std::clamp(speed, 0, 2);
    for (Rotor& rotor : rotors)
    {
        // Closes a share of the gap that grows with the block length: at 60 % acceleration, 48 kHz
        // and 512 frames, about 1.7 %. The approach is exponential, fast at first and then slower.
        rotor.increment += (rotor.speeds[s] - rotor.increment) * (rotor.acceleration * n);
        rotor.phase += rotor.increment * n;
        // One subtraction is enough as long as a block covers no more than one rotation.
        if (rotor.phase > 1.0f)
            rotor.phase -= 2.0f;
    }

    // The levels are not registered ramps: they glide on from where they stood when sound
    // resumes.
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2)
        return;

    const float bassMod = static_cast<float>(unitValue(bassAmpModRow));
    const float hornMod = static_cast<float>(unitValue(hornAmpModRow));
    // At full modulation the bass level swings between 0 and 1 times its gain; at 0 it rests at
    // 0.5.
    bassLevel.target = (2.0f * par(rotors[Bass].phase) * bassMod + 0.5f) * bassGain;
    const float l = par(rotors[Horn].phase);
    // The horn levels swing between 0 and 2 times their gain at full modulation and rest at 1.
    leftLevel.target = (4.0f * l * hornMod + 1.0f) * hornGain;
    // Mic Angle 1 is half a turn.
    float q = rotors[Horn].phase + static_cast<float>(unitValue(micAngleRow));
    // The microphone offset can push the phase past 1, where the parabola no longer follows a
    // rotation.
    if (q > 1.0f)
        q -= 2.0f;
    const float r = par(q);
    rightLevel.target = (4.0f * r * hornMod + 1.0f) * hornGain;
    // The three targets have to be in place first, as the glides for this block are set up from
    // them.
    for (EffectRamp* level : {&bassLevel, &leftLevel, &rightLevel})
        level->beginBlock(rampRate);
    // The phase values that set the horn levels also set the delays, so loudness and pitch move
    // together on each side.
    GlidingTap::glideTo(leftTap, baseDelay + l * dopplerDepth, frames);
    GlidingTap::glideTo(rightTap, baseDelay + r * dopplerDepth, frames);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float c = crossover;
    for (int i = 0; i < frames; ++i)
    {
        // The treble is what remains of the mono sum after the previous low and band states are
        // taken away. It feeds band, and band then feeds low, so these lines must keep their
        // order.
        const float h = left[i] + 1e-8f + right[i] - low - band;
        band += c * h;
        low += c * band;
        // The new sample goes into the line before either tap reads it, and both taps share this
        // one line.
        GlidingTap::write(line, 0.25f * h);
        // Computed once per frame so that the ramp advances a single step, and added equally to
        // both sides, which keeps the bass centred.
        const float bass = bassLevel.next() * low;
        left[i] = GlidingTap::read(leftTap) * leftLevel.next() + bass;
        right[i] = GlidingTap::read(rightTap) * rightLevel.next() + bass;
    }
    endTailBlock(*bus, frames, false);
}
