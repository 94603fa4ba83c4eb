/*
 * A tuned feedback comb: each voice reads a delay line behind its write position, passes the
 * result through a damping low-pass and an all-pass, and feeds it back with the input. initAudio
 * reserves the line's memory from the group's pool, init claims it for the note, and render works
 * only on voices that got it. render derives its targets once per call, then glides towards them
 * sample by sample so that modulation does not click. Two registered type names share this class
 * and differ in row 0 of the table.
 */
#include "filters/FilterComb.h"

#include "audio/Group.h"
#include "audio/VoicePool.h"
#include "filters/ElementLaws.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{
// The two type names share one table but for row 0.
constexpr std::array<Param, 11> combTable(const char* typeName)
{
    return {{
        Filter::moduleRow(typeName),
        Filter::bypassRow(),
        Filter::modRoutingsRow(),
        {"Tune", "Hz", 30, 0.3728118, 10000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
        {"Keytrack", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
        {"Feedback", "%", -100, 0.5, 100, 0, 1, Param::Normalised, 23, nullptr, nullptr},
        {"Damping", "Hz", 20, 1.0, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
        {"Stiffness", "%", 0, 0, 100, 0, 1, Param::Real, 22, nullptr, nullptr},
        {"Mix", "%", -100, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
        {"Mix Mode", nullptr, 0, 1, 1, 0, 1, Param::Int, 0, "Pre|Post", nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
    }};
}
constexpr std::array<Param, 11> combRows = combTable("FilterComb");
constexpr std::array<Param, 11> phaseModRows = combTable("FilterPhaseMod");

ModuleRegistrar<FilterComb> combReg("FilterComb");
struct PhaseModRegistrar
{
    PhaseModRegistrar()
    {
        // The plain registrar cannot pass a name, so this one supplies the constructor argument
        // that selects the second table.
        ModuleFactory::registerType("FilterPhaseMod",
                                    [](Module* parent) -> Module*
                                    { return new FilterComb(parent, "FilterPhaseMod"); });
    }
} phaseModReg;

constexpr float pi = 3.14159265358979f;
// Lies outside the ±0.9999 that render clamps the coefficient to, so it can mark a voice that has
// not rendered yet.
constexpr float unsetCoeff = -8.0f;

int32_t wrap(int32_t i)
{
    // Corrects by one line length only, so i has to lie from -lineFloats up to, but not including,
    // twice lineFloats.
    if (i < 0)
        i += FilterComb::lineFloats;
    if (i >= FilterComb::lineFloats)
        i -= FilterComb::lineFloats;
    return i;
}
} // namespace

FilterComb::FilterComb(Module* parent, const char* name) : Filter(parent)
{
    const bool phaseMod = name != nullptr && std::strcmp(name, "FilterPhaseMod") == 0;
    void* const storage[] = {&typeName, &bypass,  nullptr,    &tune, &keytrack,
                             &feedback, &damping, &stiffness, &mix,  &mixMode};
    initParams(phaseMod ? phaseModRows.data() : combRows.data(), storage);
}

void FilterComb::initAudio(Context*, int)
{
    // Without a group or a pool nothing is reserved.
    if (auto* group = dynamic_cast<Group*>(parent); group != nullptr && group->pool != nullptr)
        group->pool->perVoiceExtraBuffer(memoryBytes);
}

void FilterComb::init(FilterState* state, VoiceInfo* voice, float dt)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->allpassCoeff = unsetCoeff;
    s->pitch = voice->getPitch(true);
    // A voice started while the element is bypassed is left alone for its whole note.
    if (!isBypassed())
        s->line = static_cast<float*>(voice->getMemoryBuffer(memoryBytes));
    // The period of 30 Hz in samples, 1600 at 48 kHz; the tuning in render shortens it from there.
    delayBase = 1.0f / (30.0f * dt);
    rateFactor = 20.0f * dt;
    samplePeriod = dt;
}

void FilterComb::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    float slots[NumSlots];
    // The routings add into these slots every control block, so they are copied and zeroed before
    // the early return; otherwise the sums would keep growing.
    std::copy(s->slots, s->slots + NumSlots, slots);
    std::fill(s->slots, s->slots + NumSlots, 0.0f);
    // No line means the element was bypassed at note start or the voice refused the memory; the
    // sound passes unchanged.
    if (s->line == nullptr)
        return;

    // Feedback: none at 0.5, ±(1 + 10·dt) at the ends.
    // Rows and slots are held to 0..1: a row beyond its range must not blow the loop up.
    const float f = std::clamp(static_cast<float>(feedback) + slots[SlotFeedback], 0.0f, 1.0f);
    const float feedbackTarget = (1.0f + 10.0f * samplePeriod) * (2.0f * f - 1.0f);

    // Damping: the one-pole low-pass in the loop, open at the row's maximum.
    float g = 1.0f;
    if (damping != 1.0)
    {
        const float w =
            rateFactor * std::exp(7.1309f * ElementLaws::boundedExponent(
                                                static_cast<float>(damping) + slots[SlotDamping], 10.0f));
        const float w2 = w * w;
        g = 1.0f - 1.0f / (1.0f + 37.0f * w + 1430.0f * w2 + 3400.0f * w2 * w2);
    }

    // Tuning: the loop length in samples, 30 Hz at "Tune" 0 up to 10 kHz at 1.
    float b = -5.809143f * (static_cast<float>(tune) + slots[SlotTune]);
    if (keytrack != 0)
        b -= 0.6931472f * *s->pitch;
    // The floor of -80 keeps the loop length above zero, which the divisions by it below need.
    const float q = b < 0.0f ? std::exp(std::max(b, -80.0f)) : 1.0f;
    const float loop = (q + 0.017f * q * q) * delayBase;

    const int ch = channelCount >= 2 ? 2 : 1;
    if (channelCount > 2)
        channelCount = 2;
    // The lowest tunings fit the line for two channels up to 96 kHz; beyond, the loop is held to
    // what the line holds.
    const int maxDelay = lineFloats / ch - 2;
    const int n =
        static_cast<int>(std::min(0.005f * static_cast<float>(std::clamp(stiffness, 0.0, 100.0)) * loop,
                                  static_cast<float>(maxDelay - 2)));
    // The low-pass itself delays low frequencies by 1/g - 1 samples, one sample at g = 0.5, so
    // that is taken off the loop to hold the pitch.
    const float total = std::max(static_cast<float>(n + 2), loop - (1.0f / g - 1.0f));
    // The line delays whole frames and the all-pass supplies the rest. A total of 87.7 with n = 0
    // gives k = 87 and r = 0.7; the 0.62 keeps r between 0.62 and 1.62 there unless k is clamped,
    // so the coefficient stays small.
    const int k = std::clamp(static_cast<int>(total - static_cast<float>(n) - 0.62f), 1, maxDelay);
    const float r = total - static_cast<float>(k);
    float coeffTarget;
    if (n == 0)
        coeffTarget = (1.0f - r) / (1.0f + r);
    else
    {
        // With stiffness the all-pass delay varies with frequency, so it is solved to equal r at
        // the fundamental. Negative feedback doubles the period, hence half the angle.
        const float theta = feedbackTarget < 0.0f ? pi / (2.0f * loop) : pi / loop;
        const float t = std::tan(r * theta - theta);
        coeffTarget = -t / (std::cos(2.0f * theta) * t + std::sin(2.0f * theta));
    }
    // The all-pass is stable only below magnitude 1; the negated test also catches a value that is
    // not a number.
    if (!(coeffTarget > -0.9999f))
        coeffTarget = -0.9999f;
    else if (coeffTarget > 0.9999f)
        coeffTarget = 0.9999f;

    const float m = std::clamp(static_cast<float>(mix) + slots[SlotMix], 0.0f, 1.0f);
    // A square law that keeps the sign: 0.5 gives 0, 0.75 gives 0.25, and the ends give -1 and 1.
    const float bipolar = 4.0f * (m - 0.5f) * std::fabs(m - 0.5f);

    const int32_t newPosition = wrap(s->write - ch * k);
    float coeffStep = 0.0f, mixStep = 0.0f;
    // The first render takes its targets at once, as there is nothing to glide from.
    if (s->allpassCoeff == unsetCoeff)
    {
        s->allpassCoeff = coeffTarget;
        s->feedbackGain = feedbackTarget;
        s->mix = bipolar;
        s->read = s->target = newPosition;
    }
    else
    {
        mixStep = (bipolar - s->mix) * (1.0f / 640.0f);
        s->feedbackGain += 0.03f * (feedbackTarget - s->feedbackGain);
        coeffStep = (coeffTarget - s->allpassCoeff) * (1.0f / 64.0f);
        if (s->crossfade >= 127.0f / 128.0f)
        {
            s->crossfade = 0.0f;
            // The read position moves only when more than k frames have been written, so the new
            // one cannot land on memory this note has not filled. The old target becomes the
            // fade's start, which avoids a jump.
            if (s->filled != 0 && s->frames > k)
            {
                s->read = s->target;
                s->target = newPosition;
            }
        }
    }

    float* line = s->line;
    float a = s->allpassCoeff, mixNow = s->mix, fade = s->crossfade;
    const float gain = s->feedbackGain, dcRate = rateFactor;
    const bool post = mixMode != MixPre;
    int32_t write = s->write, read = s->read, target = s->target;
    for (int i = 0; i < count; ++i)
    {
        const float absMix = std::fabs(mixNow);
        for (int c = 0; c < ch; ++c)
        {
            const float r0 = line[wrap(read + c)];
            const float r1 = line[wrap(target + c)];
            const float delayed = r0 + (r1 - r0) * fade;
            const float previous = s->damped[c];
            // The claimed memory is not cleared here. Until the read position first passes the
            // line's end, k frames into the note, the low-pass holds its zero start value and
            // ignores what was read.
            const float l = s->filled != 0 ? previous + g * (delayed - previous) : previous;
            const float y = a * (l - s->allpass[c]) + previous;
            s->damped[c] = l;
            s->allpass[c] = y;
            s->dc[c] += dcRate * (y - s->dc[c]);
            const float x = channels[c][i];
            if (post)
            {
                line[wrap(write + c)] = (y - s->dc[c]) * gain + 1e-8f + x;
                channels[c][i] = y * mixNow + x;
            }
            else
            {
                // In this mode the mix also scales what enters the line: at 0.25 it gets three
                // quarters of the input and a quarter of the feedback.
                const float dry = (1.0f - absMix) * x;
                line[wrap(write + c)] = (y - s->dc[c]) * gain * absMix + 1e-8f + dry;
                channels[c][i] = y * mixNow + dry;
            }
        }
        write = wrap(write + ch);
        target = wrap(target + ch);
        const int32_t advanced = read + ch;
        // Tested before wrapping, since afterwards the passage over the end can no longer be seen.
        if (advanced >= lineFloats)
            s->filled = 1;
        read = wrap(advanced);
        a += coeffStep;
        mixNow += mixStep;
        fade += 1.0f / 64.0f;
    }
    s->write = write;
    s->read = read;
    s->target = target;
    s->allpassCoeff = a;
    s->mix = mixNow;
    s->crossfade = fade;
    s->frames += count;
}
