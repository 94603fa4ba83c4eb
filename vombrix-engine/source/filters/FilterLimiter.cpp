/*
 * Follows the highest magnitude among a voice's channels and divides all of them by that envelope
 * while it is above 1, which keeps their balance. The attack and release rates are worked out once
 * per block from the settings and slots, and the envelope carries over between blocks.
 */
#include "filters/FilterLimiter.h"

#include "filters/ElementLaws.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
const Param elementRows[] = {
    Filter::moduleRow("FilterLimiter"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Attack", "s", 0.01, 0.5, 1, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Release", "s", 0.1, 0.5, 10, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterLimiter> reg("FilterLimiter");
} // namespace

FilterLimiter::FilterLimiter(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &attack, &release};
    initParams(elementRows, storage);
}

void FilterLimiter::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    state->emplace<State>();
    negativePeriod = -samplePeriod;
}

void FilterLimiter::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    const float a = static_cast<float>(attack) + s->attackSlot;
    const float r = static_cast<float>(release) + s->releaseSlot;
    s->attackSlot = s->releaseSlot = 0.0f;
    if (isBypassed())
    {
        // With the envelope cleared, limiting starts afresh from zero once bypass ends.
        s->envelope = 0.0f;
        return;
    }
    using ElementLaws::boundedExponent;
    const float ga = 1.0f - std::exp(negativePeriod * std::exp(boundedExponent(7.8f - 6.7f * a, 40.0f)));
    const float gr = 1.0f - std::exp(negativePeriod * std::exp(boundedExponent(5.5f - 6.7f * r, 40.0f)));
    const int n = std::clamp(channelCount, 0, config::busChannels);
    if (n == 0)
        return;
    float e = s->envelope;
    for (int i = 0; i < count; ++i)
    {
        // The small floor keeps the envelope from decaying into denormals during silence.
        float m = std::fabs(channels[0][i]) + 1e-8f;
        for (int c = 1; c < n; ++c)
            m = std::max(m, std::fabs(channels[c][i]));
        e = e + (m - e) * (e < m ? ga : gr);
        // The envelope has to climb first, so a sudden peak can still leave above 1: a peak of 3
        // with e at 2 comes out near 1.5.
        if (e > 1.0f)
            for (int c = 0; c < n; ++c)
                channels[c][i] /= e;
    }
    s->envelope = e;
}
