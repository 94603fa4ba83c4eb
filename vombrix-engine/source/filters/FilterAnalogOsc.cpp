/*
 * Builds the waveform from straight pieces: phase and value advance along a slope every sample,
 * and the places where the line bends or jumps are queued one at a time as the next event. init
 * marks a voice with phase -1, its first render without bypass turns that mark into a start phase
 * and matching waveform values, and free can hand the last phase on to a later voice. Noise is
 * added at the end, past the DC blocker. The saved phase, noise hold and pitch base are members
 * shared by the voices, while the running waveform lives in State.
 */
#include "filters/FilterAnalogOsc.h"

#include "audio/Context.h"
#include "filters/ElementLaws.h"
#include "filters/OscillatorLaws.h"
#include "modulation/ModRandom.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param analogOscRows[] = {
    Filter::moduleRow("FilterAnalogOsc"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Tune", nullptr, -36, 0.5, 36, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Saw", "%", 0, 1.0, 100, Param::ModSpecial, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Pulse", "%", 0, 0.0, 100, Param::ModSpecial, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Pulse Width", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Min Width", "%", 0, 1, 10, 0, 1, Param::Real, 23, nullptr, nullptr},
    {"Triangle", "%", 0, 0.0, 100, Param::ModSpecial, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Sub", "%", 0, 0.0, 100, Param::ModSpecial, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Noise", "%", 0, 0.0, 100, Param::ModSpecial, 1, Param::Normalised, 21, nullptr, nullptr},
    {"DC Blocking", "Hz", 0, 20, 1000, Param::ModSpecial, 1, Param::Real, 22, nullptr, nullptr},
    {"Phase Mode", nullptr, 0, 2, 2, Param::ModSpecial, 1, Param::Int, 0, "Reset|Free|Random", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterAnalogOsc> reg("FilterAnalogOsc");

// With this cap a sample holds at most one wrap: a phase below 1 grows to less than 1.6, and less
// than 0.6 is left after the wrap.
constexpr float maxIncrement = 0.6f; // cycles per sample
constexpr double twoPi = 6.28318530717958647692;

// Neutral values are 0 for slots that add and 1 for those whose rows carry ModSpecial and
// multiply. The split has to agree with Filter::multiplicativeSlots for this table.
void resetSlots(float* slots)
{
    slots[FilterAnalogOsc::SlotTune] = 0.0f;
    slots[FilterAnalogOsc::SlotPulseWidth] = 0.0f;
    slots[FilterAnalogOsc::SlotSaw] = slots[FilterAnalogOsc::SlotPulse] = 1.0f;
    slots[FilterAnalogOsc::SlotTriangle] = slots[FilterAnalogOsc::SlotSub] = 1.0f;
    slots[FilterAnalogOsc::SlotNoise] = 1.0f;
}
} // namespace

FilterAnalogOsc::FilterAnalogOsc(Module* parent) : Filter(parent)
{
    // One pointer per table row, in row order. ModRoutings has none, because its children live in
    // the routing list.
    void* const storage[] = {&typeName, &bypass,   nullptr, &tune,  &saw,        &pulse,    &pulseWidth,
                             &minWidth, &triangle, &sub,    &noise, &dcBlocking, &phaseMode};
    initParams(analogOscRows, storage);
}

void FilterAnalogOsc::initAudio(Context* audioContext, int)
{
    context = audioContext;
}

void FilterAnalogOsc::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    resetSlots(s->slots);
    s->pitch = voice->getPitch(true);
    s->phase = -1.0f;
    // This is 2π·f·dt, about 0.00285 for 20 Hz at 44.1 kHz. At 0 Hz the DC estimate stays at its
    // start value.
    s->dcCoeff = static_cast<float>(twoPi * std::clamp(dcBlocking, 0.0, 1000.0) * samplePeriod);
    incrementBase = OscillatorLaws::tuneBase * samplePeriod;
    // Noise is held for as many samples as keep its rate near 64 kHz.
    noiseHold = 1;
    // The hold is 1 at 48 kHz, 2 at 96 kHz and 4 at 192 kHz, so the noise changes 48000 times a
    // second at all three.
    while (noiseHold < 64 && static_cast<float>(noiseHold) * samplePeriod < 1.5625e-5f)
        noiseHold *= 2;
    if (context == nullptr)
        context = voice->context();
}

void FilterAnalogOsc::free(FilterState* state)
{
    if (phaseMode != PhaseFree || state->owner != this)
        return;
    const State* s = state->get<State>();
    // Still -1 when the voice never rendered without bypass, so there is no phase to hand on.
    if (s->phase < 0.0f)
        return;
    // The sub square's half cycle travels as the whole part of the saved phase.
    savedPhase = s->phase + (s->sub > 0.0f ? 1.0f : 0.0f);
    savedClock = context != nullptr ? context->sampleClock : 0;
    savedStart = context != nullptr ? context->audioStarts : 0;
}

void FilterAnalogOsc::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float* slots = s->slots;
    if (isBypassed())
    {
        // The routings work on the slots every control block, so they are reset here too. The
        // phase stands still meanwhile.
        resetSlots(slots);
        return;
    }
    const float inc =
        std::min(ElementLaws::tuneStep(incrementBase, static_cast<float>(tune), slots[SlotTune], *s->pitch),
                 maxIncrement);
    const float a = OscillatorLaws::analogLevel(static_cast<float>(saw) * slots[SlotSaw]);
    const float b = OscillatorLaws::analogLevel(static_cast<float>(pulse) * slots[SlotPulse]);
    const float t = OscillatorLaws::analogLevel(static_cast<float>(triangle) * slots[SlotTriangle]);
    const float u = OscillatorLaws::analogLevel(static_cast<float>(sub) * slots[SlotSub]);
    const float z = OscillatorLaws::analogLevel(static_cast<float>(noise) * slots[SlotNoise]);
    const float m = static_cast<float>(std::clamp(minWidth, 0.0, 10.0)) * 0.01f;
    float width = static_cast<float>(pulseWidth) + slots[SlotPulseWidth];
    // The negated test also catches a value that is not a number. With "Min Width" at 1 the width
    // stays within 0.01 to 0.989999; it has to remain below 1, because an event at exactly 1 is
    // taken for the wrap.
    if (!(width >= m))
        width = m;
    else if (width > 0.999999f - m)
        width = 0.999999f - m;
    resetSlots(slots);

    float phase = s->phase, event = s->nextEvent, w = s->value, slope = s->slope, tri = s->triangle;
    float p = s->pulse, q = s->sub, c = s->dc, x0 = s->pending, x1 = s->correction, e = s->shelf;
    if (phase < 0.0f)
    {
        tri = t;
        int mode = phaseMode;
        // A phase saved before audio last started belongs to another render: the first voice
        // after a start draws its phase, as in a new engine.
        if (mode == PhaseFree &&
            (savedPhase < 0.0f || savedStart != (context != nullptr ? context->audioStarts : 0)))
            mode = PhaseRandom;
        if (mode == PhaseReset)
        {
            phase = 0.0f;
            q = -1.0f;
        }
        else if (mode == PhaseRandom)
        {
            const int32_t r = ModRandom::next(state->random);
            // One draw serves twice: r / 2^31 is the phase and the lowest bit the sub's polarity,
            // so 1073741825 gives phase 0.5 and +1.
            phase = static_cast<float>(r * (1.0 / 2147483648.0));
            q = (r & 1) != 0 ? 1.0f : -1.0f;
        }
        else
        {
            // Continue the last ended voice, advanced by the time between at this voice's pitch.
            const uint32_t elapsed =
                static_cast<uint32_t>((context != nullptr ? context->sampleClock : 0) - savedClock);
            // Modulo 2, because the sub square repeats every two cycles: 1.25 saved plus 100
            // samples at 0.01 makes 2.25, which leaves phase 0.25 with the sub at -1. The saved
            // phase is then cleared, so one ended voice is continued once.
            double ph = std::fmod(static_cast<double>(inc) * elapsed + savedPhase, 2.0);
            savedPhase = -1.0f;
            q = -1.0f;
            if (ph >= 1.0)
            {
                ph -= 1.0;
                q = 1.0f;
            }
            phase = static_cast<float>(ph);
        }
        w = q * u + a - 2.0f * a * phase;
        if (phase >= 0.5f)
        {
            w += -tri + 4.0f * tri * (phase - 0.5f);
            slope = 4.0f * tri - 2.0f * a;
            event = 1.0f;
        }
        else
        {
            w += tri - 4.0f * tri * phase;
            slope = -2.0f * a - 4.0f * tri;
            event = 0.5f;
        }
        p = phase < width ? 1.0f : -1.0f;
        w += p * b;
        if (phase < width && width < event)
            event = width;
        // Starts the DC estimate at the pulse's own mean, the one shape here with an offset: width
        // 0.25 at level 1 averages -0.5. From zero, the blocker would have to settle audibly
        // first.
        c = (2.0f * width - 1.0f) * b;
        x0 = w;
    }

    float* left = channels[0];
    float* right = channelCount >= 2 ? channels[1] : nullptr;
    const float k = s->dcCoeff;
    for (int i = 0; i < count; ++i)
    {
        phase += inc;
        w += slope * inc;
        float after = 0.0f;
        while (event <= phase)
        {
            const float at = event;
            const float since = (phase - at) / inc; // samples since the event, before any wrap
            float h = 0.0f, f = 0.0f;
            if (at == 1.0f)
            {
                phase -= 1.0f;
                event = std::min(width, 0.5f);
                q = -q;
                p = 1.0f;
                // The triangle falls from its old level to minus the new one within half a cycle,
                // so a level change bends the line without a jump: from 0.4 to -0.6 its share of
                // the slope is -2 per cycle.
                slope = -2.0f * (t + a + tri);
                // Rebuilding the value from the levels, instead of adding to the old one, sheds
                // accumulated rounding and lets changed levels in.
                w = a + a * inc + b + tri + q * u + slope * phase;
                // h is the height of the jump: saw and pulse go from minus to plus their level and
                // the sub has just flipped. f is the triangle's slope change per sample with its
                // sign reversed, hence h - f below.
                h = 2.0f * (q * u + b + a);
                f = 8.0f * tri * inc;
                tri = t;
            }
            else if (at == 0.5f)
            {
                event = width > 0.5f ? width : 1.0f;
                slope = 2.0f * (t - a + tri);
                w = q * u + a + a * inc - tri - 2.0f * a * phase + 4.0f * tri * (phase - 0.5f);
                f = -8.0f * tri * inc;
                tri = t;
                if (width <= 0.5f)
                {
                    // An edge at exactly 0.5 is handled here, as is one that a narrower width
                    // moved behind the phase while the pulse was still high. With the pulse
                    // already low, h is 0.
                    h = (-1.0f - p) * b;
                    p = -1.0f;
                }
                w += p * b;
            }
            else
            {
                event = width < 0.5f ? 0.5f : 1.0f;
                h = -(p + 1.0f) * b;
                w += h;
                p = -1.0f;
            }
            if (h != 0.0f || f != 0.0f)
            {
                const float g = since;
                const float hh = g * g * g * (1.0f / 6.0f);
                const float ii = (g * g - g) * 0.5f + 1.0f / 6.0f;
                // The correction covers the pending, current and next samples. A step landing
                // exactly on the current sample (g = 0) adds 0, -5h/6 and -h/6, so the output
                // climbs through 1/6 and 5/6 of h. Sums are used since several events can fall
                // into one sample.
                x0 += (h - f) * hh;
                x1 += f * (hh - ii) + (g - 1.0f - 2.0f * hh + ii) * h;
                after += (hh - ii) * h;
            }
        }
        // A treble lift: gain is 0.9 at DC and about 2.57 at half the sample rate. The tiny
        // constant keeps the recursion out of denormal numbers.
        const float shelved = e + 1.4f * (x0 - c - e + 1e-8f);
        const float y = shelved - 0.1f * e;
        c += k * shelved;
        e = shelved;
        x0 = w + x1;
        x1 = after;
        left[i] += y;
        if (right != nullptr)
            right[i] += y;
    }
    s->phase = phase;
    s->nextEvent = event;
    s->value = w;
    s->slope = slope;
    s->triangle = tri;
    s->pulse = p;
    s->sub = q;
    s->dc = c;
    s->pending = x0;
    s->correction = x1;
    s->shelf = e;

    if (z > 0.0f)
    {
        // A logistic map stepped once per hold period.
        float r = ModRandom::unipolar(state->random);
        float nu = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            if (i % noiseHold == 0)
            {
                // Each render call restarts the map from a fresh draw. A value of 0.25 steps to
                // about 0.75, giving 0.47 · z; subtracting 0.513 roughly centres the result.
                r = 3.9995f * r * (1.0f - r);
                nu = (r - 0.513f) * 2.0f * z;
            }
            left[i] += nu;
            if (right != nullptr)
                right[i] += nu;
        }
    }
}
