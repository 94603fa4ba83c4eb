/*
 * Measures the audio once per block, smooths the level with separate rise and fall speeds, scales
 * it and hands the result to the voice as a modulation source. In the mode that skips the audio,
 * the modulation input itself is the value. Envelope and coefficients live in each voice's state,
 * while the controller bookkeeping lives in the filter, so that voices rendered in one block can
 * be compared. The samples are only read.
 */
#include "filters/FilterEnvFollower.h"

#include "audio/Context.h"
#include "filters/ElementLaws.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterEnvFollower"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Attack", "s", 0.01, 0.5, 1, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Release", "s", 0.1, 0.5, 10, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Mode", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Peak|RMS|Mod Input", nullptr},
    {"Range", "dB", 0, 0, 100, 0, 1, Param::Int, 0, "Linear", nullptr},
    {"Dest", nullptr, 0, 0, 3, Param::ModTargetPlain | Param::ModSpecial, 1, Param::Int, 0,
     "Event Param 0|Event Param 1|Event Param 2|Event Param 3", nullptr},
    {"Output CC", nullptr, 0, 0, 127, 0, 1, Param::Int, 0, "-", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterEnvFollower> reg("FilterEnvFollower");

// Far outside the usual sums, so a new voice's first measured block works out its coefficients.
constexpr float unsetSum = 9999.9f;

// exp(exponent) is a rate per second. Attack 0.5 gives exp(4.45) = 86, a time constant of about 12
// ms; release 0.5 gives exp(2.15) = 8.6, about 116 ms.
float coefficient(float negativePeriod, float exponent)
{
    return 1.0f - std::exp(negativePeriod * std::exp(ElementLaws::boundedExponent(exponent, 40.0f)));
}
} // namespace

FilterEnvFollower::FilterEnvFollower(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &attack, &release, &mode, &range, &dest, &outputCC};
    initParams(elementRows, storage);
}

void FilterEnvFollower::setParameter(int row, ParamValue& value)
{
    Filter::setParameter(row, value);
    // Reads outputCC, so it must come after the base call; 0 and out-of-range values bind no
    // controller.
    if (row == RowOutputCC)
        controller = outputCC > 0 && outputCC < config::numControllerValues ? outputCC : -1;
}

void FilterEnvFollower::initAudio(Context* audioContext, int)
{
    context = audioContext;
}

void FilterEnvFollower::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->destSlot = 1.0f;
    s->lastAttack = s->lastRelease = unsetSum;
    s->voice = voice;
    negativePeriod = -samplePeriod;
}

void FilterEnvFollower::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    const float attackSum = static_cast<float>(attack) + s->attackSlot;
    const float releaseSum = static_cast<float>(release) + s->releaseSlot;
    const float destSlot = s->destSlot;
    s->attackSlot = s->releaseSlot = 0.0f;
    s->destSlot = 1.0f;
    if (isBypassed())
    {
        // Following starts from zero when bypass ends; this filter writes no modulation source
        // meanwhile.
        s->envelope = 0.0f;
        return;
    }
    float v;
    if (mode == ModInput)
        v = destSlot;
    else
    {
        if (count <= 0)
            return;
        if (attackSum != s->lastAttack || releaseSum != s->lastRelease)
        {
            s->lastAttack = attackSum;
            s->lastRelease = releaseSum;
            s->attackCoefficient = coefficient(negativePeriod, 7.8f - 6.7f * attackSum);
            s->releaseCoefficient = coefficient(negativePeriod, 5.5f - 6.7f * releaseSum);
        }
        // One envelope step per block, of the block's worth of frames.
        const float frames = static_cast<float>(count);
        // The cap keeps long blocks from overshooting: at attack 0, 44100 Hz and 64 frames the
        // product is 0.054 · 64 = 3.4, which becomes 1, a jump straight to the level.
        const float attackStep = std::min(s->attackCoefficient * frames, 1.0f);
        const float releaseStep = std::min(s->releaseCoefficient * frames, 1.0f);
        // At least one channel is measured, so the RMS divisor below is not zero.
        const int n = std::clamp(channelCount, 1, config::busChannels);
        // Eight running sums or maxima side by side, so the measurement is no chain of one
        // operation per sample.
        constexpr int lanes = 8;
        float acc[lanes] = {};
        for (int c = 0; c < n; ++c)
        {
            const float* __restrict x = channels[c];
            int i = 0;
            if (mode == Rms)
            {
                for (; i + lanes <= count; i += lanes)
                    for (int j = 0; j < lanes; ++j)
                        acc[j] += x[i + j] * x[i + j];
                // Frames left over go into lane 0: of 60, 56 run in lanes and 4 here.
                for (; i < count; ++i)
                    acc[0] += x[i] * x[i];
            }
            else
            {
                for (; i + lanes <= count; i += lanes)
                    for (int j = 0; j < lanes; ++j)
                        acc[j] = std::max(acc[j], std::fabs(x[i + j]));
                for (; i < count; ++i)
                    acc[0] = std::max(acc[0], std::fabs(x[i]));
            }
        }
        float level;
        if (mode == Rms)
        {
            float sum = 1e-8f;
            for (float a : acc)
                sum += a;
            // A full-scale sine has an RMS of 0.707, so the factor makes it read 1, like its peak.
            level = 1.414f * std::sqrt(sum / (static_cast<float>(n) * frames));
        }
        else
        {
            level = 1e-8f;
            for (float a : acc)
                level = std::max(level, a);
        }
        float& e = s->envelope;
        e = e + (level - e) * (e < level ? attackStep : releaseStep);
        v = e * destSlot;
    }
    // With range 60 a level of 0.1, or -20 dB, gives 1 - 2.303 / 6.908 = 0.67. Levels above 1 map
    // above 1.
    if (range > 0)
    {
        // -range dB maps to 0 and 0 dB to 1. The log of a level that is not above 0 (routings
        // can drive "Dest" there) is no number: such a level maps to 0.
        v = v > 0.0f ? std::max(0.0f, 1.0f + std::log(v) / (0.11513f * static_cast<float>(range))) : 0.0f;
    }
    // Nothing that is not a finite number reaches an event parameter or a controller.
    if (!std::isfinite(v))
        v = 0.0f;
    VoiceInfo* voice = s->voice;
    if (voice == nullptr)
        return;
    // dest 0 to 3 selects sources -1 to -4; v goes in without the clamp the controller gets below.
    voice->setModSource(-1 - std::clamp(dest, 0, 3), v);
    if (controller < 0 || context == nullptr)
        return;
    const float c = std::clamp(v, -1.0f, 1.0f);
    // Once per block: the first voice of a block writes, later ones only when louder.
    if (context->sampleClock != lastWriteClock)
        lastWriteClock = context->sampleClock;
    else if (c < lastWritten)
        return;
    // Voices at 0.3, 0.7 and 0.5 in one block write 0.3, then 0.7; the third returns early.
    lastWritten = c;
    voice->setModSource(controller, c);
}
