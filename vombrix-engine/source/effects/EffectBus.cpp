#include "effects/EffectBus.h"

#include "audio/Context.h"
#include "audio/Instrument.h"
#include "audio/RowValues.h"
#include "audio/VectorMath.h"
#include "effects/Effect.h"
#include "effects/EffectLaws.h"
#include "effects/EffectMod.h"
#include "state/EngineConfig.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr Param effectBusTable[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "EffectBus", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, "", nullptr},
    {"Volume", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Output", nullptr, -999, 0, 999, 0, 1, Param::Int, 8, nullptr, nullptr},
    {"Effects", nullptr, 0, 0, 0, Param::NeedsLock, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
};

const ModuleRegistrar<EffectBus> registrar("EffectBus");

constexpr int blockFrames = config::renderBlockSize;
// Below this sum of the crossfade's two ends the faded input is silence: the effect then runs on
// an empty bus only so that it can ring out.
constexpr float audibleFade = 2e-6f;
} // namespace

float EffectBus::volumeGain(double v) noexcept
{
    return EffectLaws::volumeGain(v);
}

EffectBus::EffectBus(Module* parent) : EffectBusBase(parent)
{
    instrument = dynamic_cast<Instrument*>(parent);
    void* const storage[] = {&typeNameStorage, &name, &volume, &output, nullptr};
    initParams(effectBusTable, storage, false);
    effects.init(values[RowEffects]);
    targetVolume = volumeGain(volume);
    input.clear(blockFrames);
}

EffectBus::~EffectBus()
{
    // Learned controllers and glides must not outlive the effects they point at.
    if (auto* owner = dynamic_cast<Instrument*>(parent))
        for (Module* effect : effects)
            owner->forgetModuleTree(effect);
}

Effect* EffectBus::getEffect(int index) const noexcept
{
    return index >= 0 && index < effects.size() ? static_cast<Effect*>(effects[index]) : nullptr;
}

void EffectBus::setParameter(int row, ParamValue& value)
{
    if (row == RowEffects)
    {
        auto* incoming = static_cast<Module*>(value.data);
        auto* effect = dynamic_cast<Effect*>(incoming);
        if (incoming != nullptr && effect == nullptr)
        {
            // Ownership came with the value; a module that cannot join goes.
            Module::destruct(incoming);
            return;
        }
        if (effect != nullptr)
            effect->parent = this;
        Module* removed = effects.insertDelete(value.count, effect);
        // Started once it is in the list: its random stream starts from its place there.
        if (effect != nullptr && context != nullptr)
            initEffectAndMods(effect);
        if (removed != nullptr)
        {
            if (auto* owner = dynamic_cast<Instrument*>(parent))
                owner->forgetModuleTree(removed);
            Module::destruct(removed);
        }
        return;
    }
    RowValues::storeClamped(*this, row, value);
    if (row == RowVolume)
        targetVolume = volumeGain(volume);
}

bool EffectBus::acceptsChild(int row, const Module& child) const
{
    if (row != RowEffects)
        return true;
    return dynamic_cast<const Effect*>(&child) != nullptr;
}

void EffectBus::initEffectAndMods(Effect* effect)
{
    effect->bypassGain = effect->isBypassed() ? 0.0f : 1.0f;
    effect->initAudio(context);
    if (effect->hasModulators())
        for (Module* m : effect->getModulators())
            static_cast<EffectMod*>(m)->initAudio(context);
}

void EffectBus::initAudio(Context* newContext)
{
    // The instrument sets itself as parent when the bus joins its list.
    instrument = dynamic_cast<Instrument*>(parent);
    context = newContext;
    currentVolume = targetVolume;
    fadeStep = context != nullptr ? 30.0f * context->invSampleRate : 0.0f;
    envelope = 0.0f;
    lastBarStart = -1.0;
    silenceCount = 1000000;
    asleep = true;
    input.clear(blockFrames);
    if (context == nullptr)
        return;
    for (Module* m : effects)
        initEffectAndMods(static_cast<Effect*>(m));
}

Bus* EffectBus::nextBus() const noexcept
{
    if (instrument == nullptr)
        return nullptr;
    float gain = 1.0f;
    return instrument->getBus(ownNumber - 1, gain);
}

void EffectBus::renderAudio(int frames)
{
    if (context == nullptr || frames <= 0)
        return;
    frames = std::min(frames, blockFrames);
    previousModValue = 0.0f;

    if (input.activeMask == 0 && sidechainUsers > 0)
        if (const Bus* next = nextBus(); next != nullptr && next != &input)
            input.activeMask = next->activeMask & 0xFFu;

    int flags = 0;
    bool woke = false;
    if (input.activeMask == 0)
    {
        if (silenceCount < INT_MAX - frames)
            silenceCount += frames;
        if (asleep)
            return;
    }
    else
    {
        woke = asleep;
        asleep = false;
        ++changeCounter;
        flags = silenceCount > static_cast<int32_t>(context->sampleRate) ? flagResumed : 0;
        silenceCount = 0;
    }
    // The block must prove that it produced sound.
    asleep = true;

    const double barStart = context->scriptBarStart >= 0.0 ? context->scriptBarStart : context->barStart;
    if (barStart != lastBarStart)
    {
        const double barLength =
            context->timeSigDenominator != 0
                ? 4.0 * static_cast<double>(context->timeSigNumerator) / context->timeSigDenominator
                : 4.0;
        if (std::fabs(lastBarStart - barStart + barLength) > 0.001)
            flags |= flagBarJump;
        lastBarStart = barStart;
    }

    if (woke)
        for (Module* m : effects)
        {
            auto* effect = static_cast<Effect*>(m);
            effect->bypassGain = effect->isBypassed() ? 0.0f : 1.0f;
        }

    for (Module* m : effects)
        runEffect(static_cast<Effect*>(m), frames, flags);

    if (meter != nullptr)
        updateMeter(frames);

    if (input.activeMask == 0)
        return;

    float gain = targetVolume;
    Bus* destination = instrument != nullptr ? instrument->getBus(output, gain) : nullptr;
    if (woke)
        currentVolume = gain;
    if (destination != nullptr && destination != &input)
        input.mix(destination, 0, frames, currentVolume, gain);
    input.clear(blockFrames);
    asleep = false;
}

void EffectBus::runEffect(Effect* effect, int frames, int flags) noexcept
{
    if (effect->hasModulators())
        for (Module* m : effect->getModulators())
            static_cast<EffectMod*>(m)->renderAudio(frames, flags);
    if (!effect->isBypassed() && effect->bypassGain == 1.0f)
    {
        effect->renderAudio(&input, frames);
        return;
    }
    crossfade(effect, frames);
}

// The effect runs on a faded copy of the bus in the context's scratch bus, and the bus becomes
// dry + (wet - dry * G) * G for the fade G: the effect's output of the faded input, faded once
// more, less the faded dry. A fully bypassed effect still runs, on silence, so that it rings out;
// what it produces is discarded.
void EffectBus::crossfade(Effect* effect, int frames) noexcept
{
    const float target = effect->isBypassed() ? 0.0f : 1.0f;
    const float g = effect->bypassGain;
    const float n = static_cast<float>(frames);
    float d = g < target ? fadeStep : -fadeStep;
    float end = g + d * n;
    if (end > 1.0f)
    {
        d = (1.0f - g) / n;
        end = 1.0f;
    }
    else if (end < 0.0f)
    {
        d = -g / n;
        end = 0.0f;
    }
    effect->bypassGain = end;

    // The groups leave their sums in the scratch bus; an effect reading an inactive channel must
    // find zeros.
    Bus& scratch = context->groupScratchBus;
    const int channels = std::min(scratch.numChannels, input.numChannels);
    for (int c = 0; c < scratch.numChannels; ++c)
        VectorMath::clear(scratch.channels[c], blockFrames);
    scratch.activeMask = 0;

    const bool audible = end + g > audibleFade;
    if (audible)
    {
        scratch.activeMask = input.activeMask;
        for (int c = 0; c < channels; ++c)
            if (input.activeMask & (1u << c))
            {
                const float* dry = input.channels[c];
                float* faded = scratch.channels[c];
                for (int k = 0; k < frames; ++k)
                    faded[k] = dry[k] * (g + static_cast<float>(k) * d);
            }
    }

    effect->renderAudio(&scratch, frames);

    if (audible)
    {
        const uint32_t kept = scratch.activeMask & 0xFFu;
        // A channel the effect switched off must hold zeros again.
        for (int c = 0; c < input.numChannels; ++c)
            if ((input.activeMask & ~kept) & (1u << c))
                VectorMath::clear(input.channels[c], blockFrames);
        input.activeMask = kept;
        for (int c = 0; c < channels; ++c)
        {
            if (!(kept & (1u << c)))
                continue;
            float* dry = input.channels[c];
            const float* wet = scratch.channels[c];
            for (int k = 0; k < frames; ++k)
            {
                const float fade = g + static_cast<float>(k) * d;
                dry[k] += (wet[k] - dry[k] * fade) * fade;
            }
        }
    }

    if (scratch.activeMask != 0)
    {
        scratch.activeMask = 0;
        asleep = false;
        // Keeps a fully bypassed effect that still sounds from counting as settled at 0.
        if (end == 0.0f)
            effect->bypassGain = 1e-6f;
    }
}

// Peak per channel, looked at on frames 1, 2, 4, 8, ... of the block: enough for a meter that
// decays by 6 n T per block, and cheap.
void EffectBus::updateMeter(int frames) noexcept
{
    int count = 0;
    double* levels = meter->levelValues(count);
    if (levels == nullptr || count < 1)
        return;
    auto peakOf = [this, frames](int c)
    {
        float p = 0.0f;
        const float* x = input.channels[c];
        for (int k = 1; k < frames; k *= 2)
            p = std::max(p, std::fabs(x[k]));
        return p;
    };
    const double decay = 1.0 - 6.0 * frames * static_cast<double>(context->invSampleRate);
    double sum = 0.0;
    if (count == 1)
    {
        double v = levels[0] * decay + 1e-8;
        for (int c = 0; c < input.numChannels; ++c)
            if (input.activeMask & (1u << c))
                v = std::max(v, static_cast<double>(peakOf(c) * currentVolume));
        levels[0] = v;
        sum = v;
    }
    else
    {
        for (int j = 0; j < count; ++j)
        {
            double v = levels[j] * decay + 1e-8;
            if (j < input.numChannels && (input.activeMask & (1u << j)))
                v = std::max(v, static_cast<double>(peakOf(j) * currentVolume));
            levels[j] = v;
            sum += v;
        }
    }
    if (sum > 1e-4)
        asleep = false;
}
