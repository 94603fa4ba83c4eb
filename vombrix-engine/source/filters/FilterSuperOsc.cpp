/*
 * Adds up to seven detuned saws, each with a square an octave below it, to the first one or two
 * channels. The row handler picks detune ratios for the number of saws; render spreads the
 * increments, advances the phases and smooths the jumps with corrections that reach two samples
 * ahead. Phases, square signs, levels and pending corrections are per voice. The element itself
 * keeps the phase distance between the first two saws, which a render leaves behind and a later
 * voice's first render takes up.
 */
#include "filters/FilterSuperOsc.h"

#include "filters/ElementLaws.h"
#include "filters/OscillatorLaws.h"
#include "modulation/ModRandom.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param superOscRows[] = {
    Filter::moduleRow("FilterSuperOsc"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Oscillators", nullptr, 1, 4, 7, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Tune", nullptr, -36, 0.5, 36, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Detune", "%", 0, 0.25, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, Param::ModSpecial, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Sub", "%", 0, 0.0, 100, Param::ModSpecial, 1, Param::Normalised, 21, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterSuperOsc> reg("FilterSuperOsc");

// Ratio table rows for 2 to 7 saws: the first n - 1 entries.
const float ratioRows[6][6] = {
    {1.0f},
    {0.9935f, 1.0065426f},
    {0.9923f, 1.01f, 0.99778193f},
    {0.9923f, 1.011f, 0.9941f, 1.0017203f},
    {0.9923f, 1.011f, 1.0f, 0.9941f, 1.0037038f},
    {1.0f, 0.9923f, 1.011f, 1.0f, 0.9941f, 1.0037038f},
};

constexpr float maxIncrement = 0.3501f; // cycles per sample of the highest saw

float unipolarDraw(RandomGenerator& random)
{
    return static_cast<float>(ModRandom::next(random) * (1.0 / 2147483648.0));
}
} // namespace

FilterSuperOsc::FilterSuperOsc(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &oscillators, &tune, &detune, &mix, &sub};
    initParams(superOscRows, storage);
    // The row defaults filled the table; stored content is voiced with the plain spread until a
    // row really changes.
    std::fill(ratios, ratios + maxSaws, 1.0f);
    // Centred on 0, like the phase difference that render stores here later.
    phaseOffset = unipolarDraw(random()) - 0.5f;
}

void FilterSuperOsc::initAudio(Context*, int)
{
    // Drawn again from the element's own stream, which starts again each time audio starts:
    // every render then begins with the same offset, whatever the one before left in it.
    phaseOffset = unipolarDraw(random()) - 0.5f;
}

void FilterSuperOsc::setParameter(int row, ParamValue& value)
{
    Filter::setParameter(row, value);
    if (row != RowOscillators && row != RowDetune)
        return;
    // Saw j + 1 uses entry j, so n saws need n - 1 entries. With n = 1 the loop body does not run,
    // and the row index n - 2 is not used.
    const int n = std::clamp(static_cast<int>(oscillators), 1, maxSaws);
    for (int j = 0; j < n - 1; ++j)
        ratios[j] = ratioRows[n - 2][j];
}

void FilterSuperOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    // These two slots multiply their rows, so their neutral value is 1; Tune and Detune add and
    // rest at 0.
    s->slots[SlotMix] = s->slots[SlotSub] = 1.0f;
    s->sawLevel = -1.0f;
    s->pitch = voice->getPitch(true);
    incrementBase = OscillatorLaws::tuneBase * samplePeriod;
}

void FilterSuperOsc::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float* slots = s->slots;
    const float tuneSlot = slots[SlotTune], detuneSlot = slots[SlotDetune];
    const float mixSlot = slots[SlotMix], subSlot = slots[SlotSub];
    slots[SlotTune] = slots[SlotDetune] = 0.0f;
    // Reset to neutral before the bypass test, so a bypassed block passes no modulation on.
    slots[SlotMix] = slots[SlotSub] = 1.0f;
    if (isBypassed())
        return;

    const float h = std::clamp(static_cast<float>(detune) + detuneSlot, 0.0f, 1.0f);
    const float beta = 1.0f - 0.0561258f * h * h; // one semitone down at full detune
    const float sawTarget = OscillatorLaws::squareLevel(static_cast<float>(mix) * mixSlot);
    const float subTarget = OscillatorLaws::squareLevel(static_cast<float>(sub) * subSlot);
    float inc = ElementLaws::tuneStep(incrementBase, static_cast<float>(tune), tuneSlot, *s->pitch);
    const int n = std::clamp(static_cast<int>(oscillators), 1, maxSaws);

    // The negative level from init marks the first render: levels start on target, and phases and
    // square signs are drawn here.
    if (s->sawLevel < 0.0f)
    {
        s->sawLevel = sawTarget;
        s->subLevel = subTarget;
        for (int j = 1; j < maxSaws; ++j)
            s->phases[j] = unipolarDraw(state->random) - 0.5f;
        // Wraps phases[1] + phaseOffset into -0.5 to 0.5, together with the subtraction below. For
        // 0.4 and 0.3 the sum is 2.2, the remainder 0.2 and the phase -0.3. The 1.5 also keeps the
        // sum positive, as fmod would keep a minus sign. Without detune the phase is drawn
        // independently.
        s->phases[0] = beta >= 1.0f ? unipolarDraw(state->random)
                                    : static_cast<float>(std::fmod(s->phases[1] + 1.5 + phaseOffset, 1.0));
        s->phases[0] -= 0.5f;
        s->subBits = ModRandom::next(state->random);
    }

    float incs[maxSaws];
    // Centres the spread: before the ratios, saw j runs at beta^(2j - (n - 1)) times the pitch.
    // Three saws at full detune sit at +2, 0 and -2 semitones.
    if (n >= 2)
        inc /= std::pow(beta, static_cast<float>(n - 1));
    incs[0] = std::min(inc, maxIncrement);
    float incSum = incs[0];
    for (int j = 1; j < n; ++j)
    {
        incs[j] = incs[j - 1] * beta * beta * ratios[j - 1];
        incSum += incs[j];
    }
    float subSum = 0.0f;
    int32_t bits = s->subBits;
    // Bit j is the sign of saw j's square. It flips once per saw cycle, so the square takes two
    // cycles for one of its own.
    for (int j = 0; j < n; ++j)
        subSum += (bits >> j & 1) != 0 ? 0.25f : -0.25f;
    // Shifts the saws back by 1.5 samples, which leaves room to shape a jump before it is due in
    // the output.
    const float offset = -1.5f * incSum;

    float sawLevel = s->sawLevel, subLevel = s->subLevel;
    // A block of 64 samples ends on the target; one of 16 covers a quarter of the way.
    const float sawStep = (sawTarget - sawLevel) * (1.0f / 64.0f);
    const float subStep = (subTarget - subLevel) * (1.0f / 64.0f);
    float corr = s->correction, next = s->nextCorrection;
    float* phases = s->phases;
    float* left = channels[0];
    float* right = channelCount >= 2 ? channels[1] : nullptr;
    for (int i = 0; i < count; ++i)
    {
        float after = 0.0f;
        float phaseSum = 0.0f;
        for (int j = 0; j < n; ++j)
        {
            float l = phases[j] + incs[j];
            if (l >= 0.5f)
            {
                bits ^= 1 << j;
                const bool up = (bits >> j & 1) != 0;
                // o is the jump with its sign reversed: the saw falls by its level while the
                // square rises or falls by half of its own.
                const float o = up ? sawLevel - subLevel * 0.5f : sawLevel + subLevel * 0.5f;
                subSum += up ? 0.5f : -0.5f;
                const float jj = (l - 0.5f) / incs[j];
                const float pp = (jj * jj - jj) * o * 0.25f;
                // The jump is first undone, then let through over the next samples. With o = 1 and
                // the wrap half a step back, pp is -0.0625, and the corrections are 1.0625 now,
                // 0.5 next and -0.0625 after that.
                corr += o - pp;
                next += o * (1.0f - jj);
                after += pp;
                l -= 1.0f;
            }
            phases[j] = l;
            phaseSum += l;
        }
        const float y = subSum * subLevel + (phaseSum + offset) * sawLevel + corr;
        left[i] += y;
        if (right != nullptr)
            right[i] += y;
        // The queue moves up one sample; what remains at the end is stored, so a jump near the
        // block's edge finishes in the next block.
        corr = next;
        next = after;
        sawLevel += sawStep;
        subLevel += subStep;
    }
    s->sawLevel = sawLevel;
    s->subLevel = subLevel;
    s->subBits = bits;
    s->correction = corr;
    s->nextCorrection = next;
    // Shared by the element's voices: the last one rendered sets the distance that a new voice
    // starts with.
    phaseOffset = phases[0] - phases[1];
}
