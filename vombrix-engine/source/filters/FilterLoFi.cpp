/*
 * Lowers a voice's sample rate and bit depth by capturing the input at fractional times and
 * holding each captured value until the next. Once per block, process turns the rows, slots and
 * pitch into a capture period, jitter amount and quantiser settings, then runs frame by frame. The
 * capture counter and channel histories live in the voice's LoFiState, so they carry over block
 * borders, while the quantisation scale and base period sit in the filter and are set by
 * setParameter and init.
 */
#include "filters/FilterLoFi.h"

#include "filters/ElementLaws.h"
#include "modulation/ModRandom.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param loFiRows[] = {
    Filter::moduleRow("FilterLoFi"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Sample Rate", "Hz", 250, 0.5, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Jitter", "%", 0, 0.0, 50, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Keytrack", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Bit Depth", nullptr, 2, 1.0, 16, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Bit Bias", "%", 0, 0.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Slew Rate", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterLoFi> reg("FilterLoFi");

void resetSlots(float* slots)
{
    std::fill(slots, slots + FilterLoFi::NumSlots, 0.0f);
}
} // namespace

FilterLoFi::FilterLoFi(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass,   nullptr,  &sampleRate, &jitter,
                             &keytrack, &bitDepth, &bitBias, &slewRate};
    initParams(loFiRows, storage);
}

void FilterLoFi::setParameter(int row, ParamValue& value)
{
    Filter::setParameter(row, value);
    // Comes after the base call so that bitDepth is read with its new value. A setting of 0 gives
    // 2 steps per unit, 0.5 gives 256 and 1 gives 32768.
    if (row == RowBitDepth)
        scale = std::exp2(14.0f * std::clamp(static_cast<float>(bitDepth), 0.0f, 1.0f) + 1.0f);
}

void FilterLoFi::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    LoFiState* s = state->emplace<LoFiState>();
    // The pointer is kept rather than the value, so process sees the current pitch in each block.
    s->pitch = voice->getPitch(false);
    // A positive counter makes the very first frame a capture.
    s->counter = 1.0f;
    periodBase = 0.004f / samplePeriod;
}

void FilterLoFi::render(FilterState* state, float** channels, int count, int& channelCount)
{
    LoFiState* s = state->get<LoFiState>();
    if (!isBypassed())
        s->process(channels, count, channelCount, this, state->random);
    // Cleared on bypass too, so one block's modulation doesn't last into the next.
    resetSlots(s->slots);
}

void LoFiState::process(float** channels, int count, int channelCount, FilterLoFi* owner,
                        RandomGenerator& random)
{
    // Capture period: 250·100^(v + s) Hz, one octave per octave of pitch with Keytrack.
    float b = -4.6051702f * (static_cast<float>(owner->sampleRate) + slots[FilterLoFi::SlotSampleRate]);
    if (owner->keytrack != 0)
        b -= 0.6931472f * *pitch;
    float period = 1.0f;
    // At the top of the range, or when b is NaN, each block starts with the counter at 1 and a
    // period of 1, so without jitter every frame captures the input exactly one sample back.
    // Elsewhere the period is at least 1, which allows at most one capture per frame and keeps the
    // counter no higher than 1.
    if (b <= -4.6f || !(b == b))
        counter = 1.0f;
    else
        period = std::max(1.0f, std::exp(std::min(b, 20.0f)) * owner->periodBase);

    const float j = static_cast<float>(owner->jitter) + slots[FilterLoFi::SlotJitter];
    float amount = 0.0f, u = 0.0f;
    if (j != 0.0f)
    {
        // Squaring gives finer control at the low end: 0.5 becomes 0.25.
        amount = j < 0.0f ? 0.0f : (j < 1.0f ? j * j : 1.0f);
        u = ModRandom::unipolar(random);
    }

    const float scale = owner->scale;
    const auto slew = static_cast<float>(owner->slewRate);
    // Quantising and slew limiting are skipped together, and only when both rows are practically
    // at full.
    const bool quantise = scale + slew < 32768.99f;
    // Moves the rounding point. With scale 2 and v = 0.4, bias 0 rounds 0.8 up to one step (0.5),
    // while bias 1 rounds it down to 0.
    const float offset = 1000.5f - 0.5f * static_cast<float>(owner->bitBias);
    const float base = 0.8f * slew + 0.2f;
    // The largest change per capture, not per frame: 0.0016 at slew 0, about 0.13 at 0.5 and 1 at
    // full.
    const float limit = base * base * base * base;
    const int n = std::min(channelCount, 2);

    for (int i = 0; i < count; ++i)
    {
        const bool capture = counter > 0.0f;
        for (int c = 0; c < n; ++c)
        {
            Channel& ch = channel[c];
            const float x = channels[c][i];
            float after = 0.0f;
            if (capture)
            {
                // The input at `counter` samples before this frame.
                float v = x + (ch.previous - x) * counter;
                if (quantise)
                {
                    v = (std::floor(v * scale + offset) - 1000.0f) / scale;
                    // Limiting after rounding means that a held value can lie between two
                    // quantisation steps.
                    v = std::clamp(v, ch.held - limit, ch.held + limit);
                }
                const float d = v - ch.held;
                ch.held = v;
                // With counter 0.5 and a step of 1 from 0, q is -0.0625 and the three outputs are
                // -0.0625, 0.5 and 1.0625: a short band-limited edge instead of a hard one.
                const float q = 0.25f * d * (counter * counter - counter);
                ch.pending += q;
                ch.next += (counter - 1.0f) * d;
                after = -q;
            }
            // Output is taken from pending, a frame late, because a capture still has to correct
            // the sample before its step.
            channels[c][i] = ch.pending;
            ch.pending = ch.held + ch.next;
            ch.next = after;
            ch.previous = x;
        }
        if (capture)
        {
            // Done after the channel loop so that both channels capture at the same instant.
            counter -= period;
            if (amount > 0.0f)
            {
                // A logistic map gives a new irregular value per capture from one random draw per
                // block. It stays between 0 and 1, so jitter only lengthens the interval.
                u = 3.9995f * u * (1.0f - u);
                counter -= amount * period * u;
            }
        }
        counter += 1.0f;
    }
}
