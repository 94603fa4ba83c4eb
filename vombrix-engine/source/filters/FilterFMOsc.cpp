/*
 * Renders a four-operator phase-modulation voice and adds it to what the channels already hold.
 * setParameter turns level, wave and damping rows into cached gains, shapes and a ratio, which
 * render combines with the voice's modulation slots once per block. init marks a voice as
 * unstarted, so its first block jumps to the targets and later blocks ramp toward them. Phases,
 * modulation inputs and the DC estimate carry from block to block in State, while incrementBase is
 * a module member that each init rewrites for all its voices.
 */
#include "filters/FilterFMOsc.h"

#include "filters/ElementLaws.h"
#include "filters/InstrumentLinks.h"
#include "filters/OscillatorLaws.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param fmOscRows[] = {
    Filter::moduleRow("FilterFMOsc"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Tune", "semi", -36, 0.5, 36, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"HF Damping", nullptr, 24, 72, 108, 0, 1, Param::Int, 10, nullptr, nullptr},
    {"Wavetable", nullptr, -1, -1, 999, 0, 1, Param::Int, 0, "-", nullptr},
    {"Op1", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Op1 Wave", nullptr, 1, 1, 999, 0, 1, Param::Int, 22, nullptr, nullptr},
    {"Op1 Level", "dB", -100, 0.6935, 9.54, Param::ModSpecial, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Op2", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Op2 Ratio", nullptr, 0, 1, 32, Param::ModTargetPlain, 1, Param::Real, 24, nullptr, nullptr},
    {"Op2 Wave", nullptr, 1, 1, 999, 0, 1, Param::Int, 22, nullptr, nullptr},
    {"Op2 Level", "dB", -100, 0.0, 9.54, Param::ModSpecial, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Op2 Dest", nullptr, 0, 1, 1, 0, 1, Param::Int, 0, "Out|Op1", nullptr},
    {"Op3", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Op3 Ratio", nullptr, 0, 1, 32, Param::ModTargetPlain, 1, Param::Real, 24, nullptr, nullptr},
    {"Op3 Wave", nullptr, 1, 1, 999, 0, 1, Param::Int, 22, nullptr, nullptr},
    {"Op3 Level", "dB", -100, 0.0, 9.54, Param::ModSpecial, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Op3 Dest", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Out|Op1|Op2", nullptr},
    {"Op4", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Op4 Ratio", nullptr, 0, 1, 32, Param::ModTargetPlain, 1, Param::Real, 24, nullptr, nullptr},
    {"Op4 Wave", nullptr, 1, 1, 999, 0, 1, Param::Int, 22, nullptr, nullptr},
    {"Op4 Feedback", "%", 0, 0, 100, Param::ModSpecial, 1, Param::Real, 21, nullptr, nullptr},
    {"Op4 Level", "dB", -100, 0.0, 9.54, Param::ModSpecial, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Op4 Dest", nullptr, 0, 3, 3, 0, 1, Param::Int, 0, "Out|Op1|Op2|Op3", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterFMOsc> reg("FilterFMOsc");

constexpr float unit = 0.013423179f;        // 1/74.498: tables hold unit amplitude, the polynomial does not
constexpr float dcCoefficient = 188.49556f; // 2π·30 Hz
// Increments are in cycles per sample, so half a cycle is the Nyquist limit.
constexpr float maxIncrement = 0.5f;

const int levelSlots[FilterFMOsc::operators] = {FilterFMOsc::SlotOp1Level, FilterFMOsc::SlotOp2Level,
                                                FilterFMOsc::SlotOp3Level, FilterFMOsc::SlotOp4Level};
// The -1 marks operator 1, which has no ratio slot; test for it before using an entry as an index.
const int ratioSlots[FilterFMOsc::operators] = {-1, FilterFMOsc::SlotOp2Ratio, FilterFMOsc::SlotOp3Ratio,
                                                FilterFMOsc::SlotOp4Ratio};

void resetSlots(float* slots)
{
    // Neutral values differ by use: tune and ratio slots are offsets and rest at 0, level slots
    // are factors and rest at 1.
    slots[FilterFMOsc::SlotTune] = 0.0f;
    for (int k = 0; k < FilterFMOsc::operators; ++k)
    {
        slots[levelSlots[k]] = 1.0f;
        if (ratioSlots[k] >= 0)
            slots[ratioSlots[k]] = 0.0f;
    }
}

// The fractional part; a phase that is no longer a number starts again from 0.
float fraction(float x)
{
    // Infinity gives NaN here, which fails both comparisons. A tiny negative x can round up to
    // exactly 1, which the upper test turns into 0, so the result stays below 1.
    const float f = x - std::floor(x);
    return f >= 0.0f && f < 1.0f ? f : 0.0f;
}
} // namespace

FilterFMOsc::FilterFMOsc(Module* parent) : Filter(parent)
{
    if (Instrument* instrument = owningInstrument(this))
        wavetables = &instrument->getWavetables();
    // One address per entry of fmOscRows, in the same order, so a row added there needs its
    // address at the same place here. Operator 1 has no ratio or destination row, which is why
    // ratios and dests start at entry 1.
    void* const storage[] = {&typeName,       &bypass,      nullptr,      &tune,      &hfDamping,
                             &wavetableIndex, &on[0],       &waveRows[0], &levels[0], &on[1],
                             &ratios[1],      &waveRows[1], &levels[1],   &dests[1],  &on[2],
                             &ratios[2],      &waveRows[2], &levels[2],   &dests[2],  &on[3],
                             &ratios[3],      &waveRows[3], &op4Feedback, &levels[3], &dests[3]};
    initParams(fmOscRows, storage);
}

void FilterFMOsc::updateOperator(int op) noexcept
{
    // The level law is cubic: 1.0 gives 223.494, which times unit is 3.0, or 9.54 dB, and the
    // default 0.6935 gives about 74.5, which is close to unity. An operator that is off gets gain
    // 0 but still runs its phase.
    const auto v = static_cast<float>(std::clamp(levels[op], 0.0, 1.0));
    gains[op] = on[op] != 0 ? 223.494f * v * v * v : 0.0f;
    // Wave rows below 100 bend the polynomial gradually, row 50 giving a = 0.5 and a shape of
    // about -0.677; from 100 upward the shape stays at the a = 1 end.
    const float a = waveRows[op] < 100 ? static_cast<float>(waveRows[op]) * 0.01f : 1.0f;
    shapes[op] = -0.5523188f - 0.5f * a * a;
}

void FilterFMOsc::setParameter(int row, ParamValue& value)
{
    // The base call goes first because the cases below read the member variables bound to the
    // rows, not the value passed in.
    Filter::setParameter(row, value);
    switch (row)
    {
    case RowHfDamping:
        // The exponent factor is ln 2 / 12, so 12 steps double the ratio: 24 gives 1 and the
        // default 72 gives 0.25 · 2^6 = 16.
        dampingRatio = 0.25f * std::exp(static_cast<float>(hfDamping) * 0.057762265f);
        break;
    case RowOp1:
    case RowOp1Wave:
    case RowOp1Level:
        updateOperator(0);
        break;
    case RowOp2:
    case RowOp2Wave:
    case RowOp2Level:
        updateOperator(1);
        break;
    case RowOp3:
    case RowOp3Wave:
    case RowOp3Level:
        updateOperator(2);
        break;
    case RowOp4:
    case RowOp4Wave:
    case RowOp4Level:
        updateOperator(3);
        break;
    default:
        break;
    }
}

Wavetable* FilterFMOsc::selected() const noexcept
{
    // No instrument, a negative row, a row past the end of the list or an entry of another type
    // all give null, and render then falls back to the polynomial.
    if (wavetables == nullptr || wavetableIndex < 0 || wavetableIndex >= wavetables->size())
        return nullptr;
    return dynamic_cast<Wavetable*>((*wavetables)[wavetableIndex]);
}

void FilterFMOsc::initAudio(Context*, int)
{
    if (Instrument* instrument = owningInstrument(this))
        wavetables = &instrument->getWavetables();
}

void FilterFMOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    resetSlots(s->slots);
    // A negative first amplitude is the unstarted mark; real targets are clamped to 0 or more so
    // that they cannot be mistaken for it.
    s->amplitudes[0] = -1.0f;
    s->dcCoeff = dcCoefficient * samplePeriod;
    s->pitch = voice->getPitch(true);
    incrementBase = OscillatorLaws::tuneBase * samplePeriod;
}

void FilterFMOsc::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float slots[NumSlots];
    // The slots are copied and set back to neutral before the bypass test, so modulation meant for
    // this block does not leak into a later one.
    std::copy(s->slots, s->slots + NumSlots, slots);
    resetSlots(s->slots);
    if (isBypassed())
        return;

    // The wave source: a stale set is dropped, and a changed row takes the wavetable's set.
    if (s->waves != nullptr && s->waves->stale.load(std::memory_order_acquire))
    {
        s->waves = nullptr;
        // Rows from -1 to 999 give 0 to 1000 below, so -2 matches none of them and forces a new
        // lookup.
        s->wavetableRow = -2;
    }
    // Row plus 1, wrapping rather than overflowing at the integer's end.
    const auto rowPlusOne = static_cast<int32_t>(static_cast<uint32_t>(wavetableIndex) + 1u);
    if (rowPlusOne != s->wavetableRow)
    {
        s->wavetableRow = rowPlusOne;
        s->waves = nullptr;
        // A running voice restarts its amplitudes at 0, so the new waves fade in instead of
        // jumping. An unstarted voice keeps its negative mark.
        if (s->amplitudes[0] >= 0.0f)
            std::fill(s->amplitudes, s->amplitudes + operators, 0.0f);
        if (Wavetable* table = selected())
        {
            s->waves = table->currentWaves();
            if (s->waves != nullptr)
                table->pickUps.fetch_add(1, std::memory_order_relaxed);
        }
    }
    const Wavetable::Waves* set = s->waves;

    const float inc =
        ElementLaws::tuneStep(incrementBase, static_cast<float>(tune), slots[SlotTune], *s->pitch);
    const float corner = incrementBase * dampingRatio;
    // Damping compares the base increment, not each operator's own, with the corner: at twice the
    // corner the modulators drop to half. Operator 1 is exempt in the loop below.
    const float damping = inc > corner ? corner / inc : 1.0f;
    float targets[operators];
    for (int k = 0; k < operators; ++k)
    {
        float a = gains[k] * slots[levelSlots[k]] * (k > 0 ? damping : 1.0f);
        // The comparison is written so that NaN as well as negative values become 0.
        a = a > 0.0f ? a : 0.0f;
        targets[k] = set != nullptr ? a * unit : a;
    }
    const auto f = static_cast<float>(std::clamp(op4Feedback, 0.0, 100.0));
    // Dividing by operator 4's gain cancels its level setting, so the feedback depth does not
    // follow "Op4 Level". The small constant avoids a division by zero when the operator is off.
    // Depth is quadratic: 50 % gives a quarter of the value at 100 %.
    const float feedbackTarget = f > 0.0f ? 0.0039f * f * f / (gains[3] + 1e-6f) : 0.0f;

    float amps[operators], steps[operators];
    float feedback, feedbackStep;
    if (s->amplitudes[0] < 0.0f)
    {
        std::copy(targets, targets + operators, amps);
        std::fill(steps, steps + operators, 0.0f);
        feedback = feedbackTarget;
        feedbackStep = 0.0f;
        // Phase 0.25 makes the polynomial's x equal 0, so the voice starts at a zero crossing.
        if (set == nullptr)
            std::fill(s->phases, s->phases + operators, 0.25f);
    }
    else
    {
        for (int k = 0; k < operators; ++k)
        {
            amps[k] = s->amplitudes[k];
            // Steps are sized for 64 samples; a shorter block stops partway, and the next one aims
            // again from the amplitude reached.
            steps[k] = (targets[k] - amps[k]) * (1.0f / 64.0f);
        }
        feedback = s->feedback;
        feedbackStep = (feedbackTarget - feedback) * (1.0f / 64.0f);
    }

    float incs[operators];
    incs[0] = std::min(std::fabs(inc), maxIncrement);
    for (int k = 1; k < operators; ++k)
    {
        // The ratio slot is relative: ratio 2 with a slot of 0.5 runs at three times the base
        // increment. The finite test matters because std::min would let NaN through.
        const float r = static_cast<float>(ratios[k]) * (1.0f + slots[ratioSlots[k]]) * inc;
        incs[k] = std::isfinite(r) ? std::min(std::fabs(r), maxIncrement) : 0.0f;
    }
    // Where operators 2 to 4 go: 0 the output, d an operator below them (0-based d - 1).
    int dest[operators] = {0, 0, 0, 0};
    // Only a lower operator is accepted and other values go to the output, so the routing cannot
    // form a loop and the index into now stays in range.
    for (int k = 1; k < operators; ++k)
        dest[k] = dests[k] >= 1 && dests[k] <= k ? dests[k] : 0;

    const float* tables[operators] = {};
    int tableMask = 0;
    if (set != nullptr)
    {
        // Wave rows count from 1 and are clamped to the set, so a row beyond its last wave plays
        // that last wave. The mask wraps correctly only for a power-of-two table size.
        for (int k = 0; k < operators; ++k)
            tables[k] = set->table(set->size, std::clamp(waveRows[k], 1, set->count) - 1);
        tableMask = set->size - 1;
    }

    float phases[operators], inputs[operators];
    for (int k = 0; k < operators; ++k)
        phases[k] = fraction(s->phases[k]);
    std::copy(s->inputs, s->inputs + operators, inputs);
    float previous4 = s->previousOp4, dc = s->dc;
    const float k0 = s->dcCoeff;
    float* left = channels[0];
    float* right = channelCount >= 2 ? channels[1] : nullptr;
    for (int i = 0; i < count; ++i)
    {
        float out[operators];
        for (int k = 0; k < operators; ++k)
        {
            const float ph = phases[k];
            if (set != nullptr)
                out[k] =
                    amps[k] * tables[k][static_cast<int>(ph * static_cast<float>(set->size)) & tableMask];
            else
            {
                // Folding the phase gives a triangle from -0.25 to 0.25, which an odd polynomial
                // rounds into a sine-like wave. At phase 0 with wave row 1 it reaches about
                // 0.0134, the reciprocal of the 74.5 that unity gain holds.
                const float x = std::fabs(ph - 0.5f) - 0.25f;
                const float x2 = x * x;
                out[k] = amps[k] * x * ((x2 + shapes[k]) * x2 + 0.084306195f);
            }
        }
        float now[operators] = {0.0f, 0.0f, 0.0f, 0.0f};
        // Summing two successive outputs cancels a value that flips sign at every sample, which
        // calms strong feedback.
        now[3] = (previous4 + out[3]) * feedback;
        previous4 = out[3];
        float y = out[0] - dc;
        for (int k = 1; k < operators; ++k)
        {
            if (dest[k] == 0)
                y += out[k];
            else
                now[dest[k] - 1] += out[k];
        }
        // dc follows the mean of the mixed output and is subtracted once from the sum, making a
        // first-order high-pass near 30 Hz.
        dc += k0 * y;
        left[i] += y;
        if (right != nullptr)
            right[i] += y;
        for (int k = 0; k < operators; ++k)
        {
            // Each phase carries its current modulation; the 6 keeps it positive. Only its
            // fractional part is kept, so it is taken once here.
            phases[k] = fraction(phases[k] + incs[k] + 6.0f - inputs[k] + now[k]);
            // Stored after the phase update, which subtracts the previous input. Inputs of 0.2 and
            // then 0.3 move the phase by 0.2 and then 0.1, so the modulation offsets the phase
            // rather than accumulating in it.
            inputs[k] = now[k];
            amps[k] += steps[k];
        }
        feedback += feedbackStep;
    }
    for (int k = 0; k < operators; ++k)
    {
        s->phases[k] = fraction(phases[k]);
        s->amplitudes[k] = amps[k];
        // The saved phases still contain this modulation, so both must be kept together for the
        // next block's subtraction.
        s->inputs[k] = inputs[k];
    }
    s->feedback = feedback;
    s->previousOp4 = previous4;
    s->dc = dc;
}
