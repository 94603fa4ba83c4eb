#include "filters/FilterDownmix.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "audio/Voice.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr Param gainRow(const char* name, double def)
{
    return Param{name, "%", -100, def, 100, 0, 1, Param::Real, 24, nullptr, nullptr};
}

const Param elementRows[] = {
    Filter::moduleRow("FilterDownmix"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Smoothing", "ms", 0, 10, 100, 0, 1, Param::Real, 22, nullptr, nullptr},
    {"Smooth Start", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    gainRow("Ch1 L", 100),
    gainRow("Ch1 R", 0),
    gainRow("Ch2 L", 0),
    gainRow("Ch2 R", 100),
    gainRow("Ch3 L", 0),
    gainRow("Ch3 R", 0),
    gainRow("Ch4 L", 0),
    gainRow("Ch4 R", 0),
    gainRow("Ch5 L", 0),
    gainRow("Ch5 R", 0),
    gainRow("Ch6 L", 0),
    gainRow("Ch6 R", 0),
    gainRow("Ch7 L", 0),
    gainRow("Ch7 R", 0),
    gainRow("Ch8 L", 0),
    gainRow("Ch8 R", 0),
    {"To Bus", nullptr, 0, 0, 999, 0, 1, Param::Int, 0, "-", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
ModuleRegistrar<FilterDownmix> reg("FilterDownmix");

// One smoothing step of every gain of the first n channels toward its target.
inline void smooth(float* current, const float* target, int n, float k)
{
    for (int c = 0; c < n; ++c)
        current[c] = current[c] + k * (target[c] - current[c]);
}

// Snaps gains within 1e-7 of their targets; true when all now sit on them.
bool settle(float* current, const float* target, int n)
{
    bool settled = true;
    for (int c = 0; c < n; ++c)
    {
        if (std::fabs(current[c] - target[c]) < 1e-7f)
            current[c] = target[c];
        settled = settled && current[c] == target[c];
    }
    return settled;
}
} // namespace

FilterDownmix::FilterDownmix(Module* parent) : Filter(parent)
{
    void* storage[RowToBus + 1] = {&typeName, &bypass, nullptr, &smoothing, &smoothStart};
    for (int i = 0; i < 2 * config::busChannels; ++i)
        storage[RowFirstGain + i] = &gains[i];
    storage[RowToBus] = &toBus;
    initParams(elementRows, storage);
}

void FilterDownmix::setParameter(int row, ParamValue& value)
{
    Filter::setParameter(row, value);
    if (row >= RowFirstGain && row < RowToBus)
    {
        const int i = row - RowFirstGain;
        const float g = static_cast<float>(std::clamp(gains[i], -100.0, 100.0) / 100.0);
        (i % 2 == 0 ? targetLeft : targetRight)[i / 2] = g;
    }
}

void FilterDownmix::initAudio(Context* audioContext, int)
{
    context = audioContext;
    instrument = parent != nullptr ? dynamic_cast<Instrument*>(parent->parent) : nullptr;
}

void FilterDownmix::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->outputGain = -1.0f;
    s->voice = dynamic_cast<Voice*>(voice);
    if (smoothStart == 0)
    {
        std::memcpy(s->left, targetLeft, sizeof s->left);
        std::memcpy(s->right, targetRight, sizeof s->right);
    }
    // One step per frame; a smoothing time shorter than a frame would overshoot and diverge,
    // so the step is at most the whole distance.
    s->k = smoothing > 0.0 ? std::min(1.0f, static_cast<float>(samplePeriod / (smoothing / 1000.0))) : 1.0f;
}

void FilterDownmix::render(FilterState* state, float** channels, int count, int& channelCount)
{
    if (isBypassed())
        return;
    State* s = state->get<State>();
    const int n = std::clamp(channelCount, 0, config::busChannels);
    if (n == 0)
        return;
    const float k = s->k;
    float* left = s->left;
    float* right = s->right;
    bool moving = false;
    for (int c = 0; c < n && !moving; ++c)
        moving = left[c] != targetLeft[c] || right[c] != targetRight[c];

    if (toBus == 0)
    {
        // In place: channels 1 and 2 remixed, the rest added in; a mono voice counts as a
        // silent second channel.
        float* __restrict a = channels[0];
        float* __restrict b = channels[1];
        const bool stereo = n >= 2;
        if (!moving && n == 2 && left[0] == 1.0f && left[1] == 0.0f && right[0] == 0.0f && right[1] == 1.0f)
            return;
        for (int i = 0; i < count; ++i)
        {
            if (moving)
            {
                smooth(left, targetLeft, n, k);
                smooth(right, targetRight, n, k);
            }
            const float x = a[i];
            const float y = stereo ? b[i] : 0.0f;
            float l = left[0] * x + (stereo ? left[1] * y : 0.0f);
            float r = right[0] * x + (stereo ? right[1] * y : 0.0f);
            for (int c = 2; c < n; ++c)
            {
                l += left[c] * channels[c][i];
                r += right[c] * channels[c][i];
            }
            a[i] = l;
            b[i] = r;
        }
        channelCount = 2;
    }
    else
    {
        // Into a bus, at the span's place in the engine block; the voice goes on unchanged.
        // An output gives the instrument's volume with it, an effect bus leaves the gain at 1.
        Bus* bus = nullptr;
        float target = 1.0f;
        if (instrument != nullptr && context != nullptr)
        {
            if (toBus >= 1 && toBus <= instrument->effectBusCount())
                bus = instrument->getBus(-toBus, target);
            else if (toBus < 0 && -toBus <= context->numOutputBuses)
                bus = instrument->getBus(-toBus, target);
            else
                bus = instrument->getBus(0, target);
        }
        if (bus == nullptr || bus->numChannels < 1)
            return;
        // A voice that starts sounding starts at the volume; later changes ramp as the group's
        // mix ramps them, so both roads of the voice move together.
        if (s->outputGain < 0.0f)
            s->outputGain = target;
        float g = s->outputGain;
        const float step = Bus::rampStep(g, target);
        // The voice's own mix fades it out (or in); the road into the bus goes the same way.
        float fade[config::renderBlockSize];
        bool fading = false;
        if (s->voice != nullptr && count <= config::renderBlockSize)
        {
            const Voice::SpanFade f = s->voice->spanFade(count);
            fading = !f.flat();
            if (fading)
                f.fill(fade, count);
        }
        const int offset = context->renderOffset;
        const int outputs = std::min(bus->numChannels, 2);
        float* out[2] = {};
        for (int o = 0; o < outputs; ++o)
        {
            out[o] = bus->channels[o] + offset;
            const uint32_t bit = 1u << o;
            if ((bus->activeMask & bit) == 0)
            {
                std::memset(out[o], 0, sizeof(float) * static_cast<size_t>(count));
                bus->activeMask |= bit;
            }
        }
        for (int i = 0; i < count; ++i)
        {
            if (moving)
            {
                smooth(left, targetLeft, n, k);
                smooth(right, targetRight, n, k);
            }
            float l = 0.0f, r = 0.0f;
            for (int c = 0; c < n; ++c)
            {
                l += left[c] * channels[c][i];
                r += right[c] * channels[c][i];
            }
            const float heard = fading ? g * fade[i] : g;
            out[0][i] += l * heard;
            if (outputs > 1)
                out[1][i] += r * heard;
            g += step;
        }
        s->outputGain = g;
    }
    if (moving)
    {
        settle(left, targetLeft, n);
        settle(right, targetRight, n);
    }
}
