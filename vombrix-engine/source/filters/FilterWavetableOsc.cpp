#include "filters/FilterWavetableOsc.h"

#include "audio/Context.h"
#include "filters/ElementLaws.h"
#include "filters/InstrumentLinks.h"
#include "modulation/ModRandom.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param wavetableOscRows[] = {
    Filter::moduleRow("FilterWavetableOsc"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Tune", nullptr, -36, 0.5, 36, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Wavetable", nullptr, 0, 0, 999, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Wave", "%", 0, 0.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Index", nullptr, 0, 0, 9999, 0, 1, Param::Int, 4, nullptr, nullptr},
    {"Smooth", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Random Phase", "%", 0, 0, 100, Param::ModSpecial, 1, Param::Real, 21, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterWavetableOsc> reg("FilterWavetableOsc");

constexpr float tuneBase = 32.703197f;

struct WaveChoice
{
    int wave;        // the table to read (0-based)
    float crossfade; // toward the next wave
    int shown;       // the 1-based number of the wave heard
};

// The wave, or the pair to crossfade, for a "Wave" position v of m waves: beyond the last plays
// the last, below 0 the first.
WaveChoice chooseWave(float v, int m, bool smooth)
{
    if (m < 2)
        return {0, 0.0f, 1};
    // Held at m - 1 before the conversion, so no position can overflow the wave number.
    const float position = std::min(std::max(0.0f, v * static_cast<float>(m)), static_cast<float>(m - 1));
    const int w = static_cast<int>(position);
    if (w > m - 2)
        return {m - 2, 1.0f, m};
    return {w, smooth ? position - static_cast<float>(w) : 0.0f, w + 1};
}
constexpr float maxTableRate = 64000.0f;
} // namespace

FilterWavetableOsc::FilterWavetableOsc(Module* parent) : Filter(parent)
{
    if (Instrument* instrument = owningInstrument(this))
        wavetables = &instrument->getWavetables();
    void* const storage[] = {&typeName, &bypass, nullptr, &tune,        &wavetableIndex,
                             &wave,     &index,  &smooth, &randomPhase, &mix};
    initParams(wavetableOscRows, storage);
}

Wavetable* FilterWavetableOsc::selected() const noexcept
{
    // The index is checked on both sides: rows set by path or script are not clamped to the
    // row's range as instrument text is.
    if (wavetables == nullptr || wavetableIndex < 0 || wavetableIndex >= wavetables->size())
        return nullptr;
    return dynamic_cast<Wavetable*>((*wavetables)[wavetableIndex]);
}

void FilterWavetableOsc::setParameter(int row, ParamValue& value)
{
    Filter::setParameter(row, value);
    if (row != RowWave)
        return;
    // "Index" shows the wave that plays, by the rule the render uses.
    // The wave count is the built set's: data that were refused describe no waves.
    if (const Wavetable* table = selected())
        if (const Wavetable::Waves* set = table->currentWaves())
            index = chooseWave(static_cast<float>(wave), set->count, smooth != 0).shown;
}

void FilterWavetableOsc::initAudio(Context* audioContext, int)
{
    context = audioContext;
    voices = 0;
    lastClock = -1;
    if (Instrument* instrument = owningInstrument(this))
        wavetables = &instrument->getWavetables();
}

void FilterWavetableOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->pitch = voice->getPitch(true);
    s->incrementBase = tuneBase * samplePeriod;
    s->maxTableRate = maxTableRate * samplePeriod;
    ++voices;
}

void FilterWavetableOsc::free(FilterState*)
{
    if (voices > 0)
        --voices;
    if (voices == 0 && meter != nullptr)
        meter->setValue(0.0);
}

void FilterWavetableOsc::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float* slots = s->slots;
    if (isBypassed())
    {
        slots[SlotTune] = slots[SlotWave] = slots[SlotMix] = 0.0f;
        return;
    }
    const float ratio = std::exp2(
        ElementLaws::boundedExponent(*s->pitch + slots[SlotTune] + 6.0f * static_cast<float>(tune), 30.0f));
    const float mixed = std::clamp(static_cast<float>(mix) + slots[SlotMix], 0.0f, 1.0f);
    const float targetLevel = mixed * mixed;
    const float wavePosition = static_cast<float>(wave) + slots[SlotWave];
    slots[SlotTune] = slots[SlotWave] = slots[SlotMix] = 0.0f;

    // Take the wavetable's current set at the first block and whenever ours has been replaced.
    bool pickUp = false;
    if (s->waves == nullptr || s->waves->stale.load(std::memory_order_acquire))
    {
        Wavetable* table = selected();
        Wavetable::Waves* set = table != nullptr ? table->currentWaves() : nullptr;
        if (set == nullptr)
        {
            s->waves = nullptr;
            return;
        }
        s->waves = set;
        table->pickUps.fetch_add(1, std::memory_order_relaxed);
        s->level = targetLevel;
        pickUp = true;
    }
    const Wavetable::Waves& set = *s->waves;
    const int m = set.count;

    const WaveChoice choice = chooseWave(wavePosition, m, smooth != 0);
    const int w = choice.wave;
    const float crossfade = choice.crossfade;
    const int shown = choice.shown;
    if (context != nullptr && context->sampleClock != lastClock)
    {
        lastClock = context->sampleClock;
        index = shown;
        // A table of one wave has no positions to move through: it shows the start.
        if (meter != nullptr)
            meter->setValue(m >= 2 ? (crossfade + static_cast<float>(w)) / static_cast<double>(m - 1) : 0.0);
    }

    // Table level: halve until the table is read no faster than 64000 samples per second.
    int size = set.size;
    float inc = ratio * s->incrementBase * static_cast<float>(size);
    while (inc > s->maxTableRate && size > 1)
    {
        const bool fromFour = size == 4;
        inc *= 0.5f;
        size /= 2;
        if (fromFour && inc >= 0.9f)
            inc = 0.9f;
    }
    // The first block, or a new set with smaller tables than the one it replaced.
    if (s->tableSize == 0 || s->tableSize > set.size)
    {
        s->increment = inc;
        s->tableSize = size;
        s->readIndex = std::min(s->readIndex, size - 1);
    }
    if (pickUp)
    {
        s->crossfade = crossfade;
        s->row = set.table(s->tableSize, w);
        if (randomPhase > 0.0 && s->position == 0.0f)
        {
            // Plain rows from text keep what they are given: the amount is held to its 0..100%.
            const float r = ModRandom::unipolar(state->random) * static_cast<float>(s->tableSize) *
                            static_cast<float>(std::min(randomPhase, 100.0)) * 0.0099f;
            s->readIndex = std::min(static_cast<int32_t>(r), s->tableSize - 1);
            s->position = r - std::floor(r);
            s->lastValue = s->row[s->readIndex];
        }
    }

    float* left = channels[0];
    float* right = channelCount >= 2 ? channels[1] : nullptr;
    const float levelStep = count > 0 ? (targetLevel - s->level) / static_cast<float>(count) : 0.0f;
    float level = s->level;
    float pos = s->position, last = s->lastValue, corr = s->correction, next = s->nextCorrection;
    float filter = s->filter, curInc = s->increment, curFade = s->crossfade;
    int32_t readIndex = s->readIndex, tableSize = s->tableSize;
    const float* row = s->row;
    for (int i = 0; i < count; ++i)
    {
        float after = 0.0f;
        while (pos >= 1.0f)
        {
            pos -= 1.0f;
            if (++readIndex >= tableSize)
            {
                // A cycle ends: the pending pitch, level and wave take effect.
                if (size != tableSize)
                {
                    pos *= inc / curInc;
                    tableSize = size;
                }
                curInc = inc;
                curFade = crossfade;
                row = set.table(tableSize, w);
                readIndex = 0;
            }
            float v = row[readIndex];
            if (curFade != 0.0f)
                v += (row[readIndex + tableSize] - v) * curFade;
            const float d = v - last;
            last = v;
            const float t = pos / curInc;
            const float h = t * t * t * (1.0f / 6.0f);
            corr += d * h;
            next += ((t * t + t) * 0.5f - 5.0f / 6.0f - 2.0f * h) * d;
            after += (h - 1.0f / 6.0f + (t - t * t) * 0.5f) * d;
        }
        const float y = filter + 1.51f * (corr * level - filter);
        filter = y;
        left[i] += y;
        if (right != nullptr)
            right[i] += y;
        corr = last + next;
        next = after;
        level += levelStep;
        pos += curInc;
    }
    s->level = count > 0 ? targetLevel : level;
    s->position = pos;
    s->lastValue = last;
    s->correction = corr;
    s->nextCorrection = next;
    s->filter = filter;
    s->increment = curInc;
    s->crossfade = curFade;
    s->readIndex = readIndex;
    s->tableSize = tableSize;
    s->row = row;
}
