/*
 * Computes one carrier value per frame, a sine or an edge-smoothed square, and then adds it to the
 * channels or multiplies them by it. Phase, signed amplitude, increment and level live in the
 * per-voice State and carry on from block to block, with increment and level ramped across the
 * block. The pitch is read through a pointer taken in init, so a change of pitch reaches the next
 * render without another init.
 */
#include "filters/FilterSineOsc.h"

#include "filters/ElementLaws.h"
#include "filters/OscillatorLaws.h"
#include "state/EngineConfig.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param sineOscRows[] = {
    Filter::moduleRow("FilterSineOsc"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Tune", "Hz", 2, 0.52916251, 20000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Keytrack", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Ring Mod", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Off|On|Hard", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterSineOsc> reg("FilterSineOsc");

constexpr float amplitude = 74.498f; // makes x·(x⁴ − 0.5523188·x² + 0.084306195) a unit sine
constexpr float unit = 0.013423179f; // 1 / amplitude
constexpr float ln2 = 0.69314718f;
constexpr float ln10000 = 9.210341f;
} // namespace

FilterSineOsc::FilterSineOsc(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &tune, &keytrack, &mix, &ringMod};
    initParams(sineOscRows, storage);
}

void FilterSineOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    // The pointer is kept and read at render, so what it points to has to outlive this state.
    s->pitch = voice->getPitch(true);
    s->amplitude = amplitude;
    incrementScale = 2.0f * samplePeriod;
}

void FilterSineOsc::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float* slots = s->slots;
    const float tuneSlot = slots[SlotTune], mixSlot = slots[SlotMix];
    // Cleared even when bypassed, so the sums start afresh for the next block.
    slots[SlotTune] = slots[SlotMix] = 0.0f;
    if (isBypassed())
        return;

    float b = (static_cast<float>(tune) + tuneSlot) * ln10000;
    // Pitch counts in octaves: adding 1 doubles the frequency. At pitch 0 the default tune gives
    // 2·exp(4.874), about 261.6 Hz.
    if (keytrack != 0)
        b += *s->pitch * ln2;
    // A half cycle is 0.5 wide. With the step held to that, x reaches 0.75 at most and one
    // subtraction brings it back to 0.25 or below.
    const float targetInc = std::min(std::exp(ElementLaws::boundedExponent(b, 80.0f)) * incrementScale, 0.5f);
    const float targetLevel = OscillatorLaws::squareLevel(static_cast<float>(mix) + mixSlot);
    if (s->increment == 0.0f)
    {
        s->increment = targetInc;
        s->level = targetLevel;
    }
    const float n = static_cast<float>(count > 0 ? count : 1);
    float inc = s->increment, level = s->level;
    const float incStep = (targetInc - inc) / n, levelStep = (targetLevel - level) / n;
    float x = s->x, amp = s->amplitude;

    // One carrier value per frame, applied to every channel afterwards.
    float carrier[config::voiceScratchFrames];
    float levels[config::voiceScratchFrames];
    const int frames = std::min(count, config::voiceScratchFrames);
    for (int i = 0; i < frames; ++i)
    {
        if (ringMod == RingHard)
        {
            float q = level * unit * amp;
            if (x > 0.25f)
            {
                // A half-cycle edge lies within the last step: spread it.
                const float j = (x - 0.25f) / inc;
                // j is the part of a step since the edge. At j = 0 the sample keeps the old sign,
                // at 0.5 it is 0 and at 1 it has the new sign.
                q *= 1.0f - 2.0f * j;
                // The sample before the edge is raised slightly, by 1.25 at j = 0.5. At i = 0 that
                // sample went out with the previous block.
                if (inc < 0.025f && i > 0)
                    carrier[i - 1] *= 1.0f + j - j * j;
                x -= 0.5f;
                amp = -amp;
            }
            carrier[i] = q;
            levels[i] = level;
        }
        else
        {
            if (x > 0.25f)
            {
                x -= 0.5f;
                amp = -amp;
            }
            const float x2 = x * x;
            const float sine = amp * x * (x2 * x2 - 0.5523188f * x2 + 0.084306195f);
            // As a multiplier the carrier fades towards 1, so level 0 leaves the channels
            // unchanged.
            carrier[i] = ringMod == RingOff ? level * sine : 1.0f - level + level * sine;
        }
        x += inc;
        inc += incStep;
        level += levelStep;
    }
    s->x = x;
    s->amplitude = amp;
    // Storing the target itself drops the rounding gathered by the steps; an empty block keeps the
    // old values.
    s->increment = count > 0 ? targetInc : inc;
    s->level = count > 0 ? targetLevel : level;
    // The dry share is added last, because the edge smoothing above may scale only the square's
    // part of an earlier frame.
    if (ringMod == RingHard)
        for (int i = 0; i < frames; ++i)
            carrier[i] += 1.0f - levels[i];

    for (int c = 0; c < channelCount; ++c)
    {
        float* ch = channels[c];
        if (ringMod == RingOff)
            for (int i = 0; i < frames; ++i)
                ch[i] += carrier[i];
        else
            for (int i = 0; i < frames; ++i)
                ch[i] *= carrier[i];
    }
}
