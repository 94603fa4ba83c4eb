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
#include <atomic>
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

// A part of the block that starts `frames` into it sees the clock and song position of its first
// frame, as a block of its own would; both are put back as they were afterwards.
class ClockShift
{
public:
    ClockShift(Context& context, int frames) noexcept
        : context(context), clock(context.sampleClock), beats(context.beatPosition)
    {
        context.sampleClock += frames;
        context.beatPosition += frames * context.beatsPerSample;
    }
    ~ClockShift()
    {
        context.sampleClock = clock;
        context.beatPosition = beats;
    }
    ClockShift(const ClockShift&) = delete;
    ClockShift& operator=(const ClockShift&) = delete;

private:
    Context& context;
    const int64_t clock;
    const double beats;
};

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
            // A change kept for the block's end must not reach an effect that is gone.
            for (int k = 0; k < numHeldChanges; ++k)
                if (heldChanges[k].effect == removed)
                    heldChanges[k].effect = nullptr;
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
    dropParts();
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

// A bar start that is not the one after the last one is a jump (the host's transport moved).
bool EffectBus::barJumped() noexcept
{
    const double barStart = context->scriptBarStart >= 0.0 ? context->scriptBarStart : context->barStart;
    if (barStart != lastBarStart)
    {
        const double barLength =
            context->timeSigDenominator != 0
                ? 4.0 * static_cast<double>(context->timeSigNumerator) / context->timeSigDenominator
                : 4.0;
        const bool jumped = std::fabs(lastBarStart - barStart + barLength) > 0.001;
        lastBarStart = barStart;
        return jumped;
    }
    return false;
}

void EffectBus::renderAudio(int frames)
{
    if (context == nullptr || frames <= 0)
        return;
    frames = std::min(frames, blockFrames);
    if (partsEnd == 0)
    {
        renderChain(input, 0, frames, true);
        return;
    }
    // Rows set while the block renders (a modulator's) are stored at once.
    holder.store(std::thread::id{}, std::memory_order_relaxed);
    restoreHeld();
    const int cut = std::min(partsEnd, frames);
    // A change of the chain between the parts (under the render lock) leaves fewer effects.
    partEffects = std::min(partEffects, effects.size());
    if (partEffects == effects.size())
    {
        const ClockShift shift(*context, cut);
        if (cut < frames)
            renderChain(aimPart(cut), cut, frames - cut, true);
        else
            input.clear(blockFrames);
    }
    else
        renderHeld(cut, frames);
    // What a silent bus or a shorter chain did not render still takes its value.
    storeAllHeld();
    forgetParts();
}

void EffectBus::renderChain(Bus& bus, int offset, int frames, bool last) noexcept
{
    previousModValue = 0.0f;

    if (bus.activeMask == 0 && sidechainUsers > 0)
        if (const Bus* next = nextBus(); next != nullptr && next != &input)
            bus.activeMask = next->activeMask & 0xFFu;

    // The part view's activity is the input's once the chain is done.
    struct Activity
    {
        Bus& from;
        Bus& to;
        ~Activity()
        {
            if (&from != &to)
                to.activeMask = from.activeMask;
        }
    } activity{bus, input};

    int flags = 0;
    bool woke = false;
    if (bus.activeMask == 0)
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

    if (barJumped())
        flags |= flagBarJump;

    if (woke)
        for (Module* m : effects)
        {
            auto* effect = static_cast<Effect*>(m);
            effect->bypassGain = effect->isBypassed() ? 0.0f : 1.0f;
        }

    for (Module* m : effects)
        runEffect(static_cast<Effect*>(m), bus, frames, flags);

    if (meter != nullptr)
        updateMeter(bus, frames);

    if (bus.activeMask == 0)
        return;

    float gain = targetVolume;
    Bus* destination = instrument != nullptr ? instrument->getBus(output, gain) : nullptr;
    if (woke)
        currentVolume = gain;
    if (destination != nullptr && destination != &input)
        bus.mix(destination, offset, frames, currentVolume, gain);
    if (last)
        bus.clear(blockFrames - offset);
    else
    {
        // The frames after the part may already hold what an earlier block sent back.
        const uint32_t kept = bus.activeMask;
        bus.clear(frames);
        bus.activeMask = kept;
    }
    asleep = false;
}

bool EffectBus::renderPart(int from, int to, bool held)
{
    if (context == nullptr || to <= from || to > blockFrames)
        return held;
    const int n = effects.size();
    // The block's first change settles how the bus takes the block.
    if (partsEnd == 0)
        partEffects = held || feedsBack() ? -1 : effectsInParts();
    partEffects = std::min(partEffects, n);
    partsEnd = to;
    const bool holds = partEffects < n;
    if (partEffects == n)
    {
        const ClockShift shift(*context, from);
        renderChain(aimPart(from), from, to - from, false);
        return held;
    }
    if (partEffects > 0 && (input.activeMask != 0 || !asleep))
    {
        const ClockShift shift(*context, from);
        Bus& view = aimPart(from);
        if (asleep)
        {
            // The sound resumes in this part: the chain's first effects start exact here, the
            // rest at the block's end.
            asleep = false;
            partWoke = true;
            partFlags |= silenceCount > static_cast<int32_t>(context->sampleRate) ? flagResumed : 0;
            for (int i = 0; i < partEffects; ++i)
            {
                Effect* effect = getEffect(i);
                effect->bypassGain = effect->isBypassed() ? 0.0f : 1.0f;
            }
        }
        for (int i = 0; i < partEffects; ++i)
            runEffect(getEffect(i), view, to - from, partFlags);
        takeActivity(view, from, to);
    }
    if (holds)
    {
        holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        float gain = targetVolume;
        if (instrument != nullptr)
            (void)instrument->getBus(output, gain);
        if (numGainCuts < config::renderBlockSize)
            gainCuts[numGainCuts++] = GainCut{to, gain};
        for (int i = std::max(partEffects, 0); i < n; ++i)
            getEffect(i)->cutAt(to);
    }
    return held || holds;
}

void EffectBus::renderHeld(int cut, int frames) noexcept
{
    const int split = std::max(partEffects, 0);
    previousModValue = 0.0f;

    if (input.activeMask == 0 && sidechainUsers > 0)
        if (const Bus* next = nextBus(); next != nullptr && next != &input)
            input.activeMask = next->activeMask & 0xFFu;

    int flags = partFlags;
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
        flags |= silenceCount > static_cast<int32_t>(context->sampleRate) ? flagResumed : 0;
        silenceCount = 0;
    }
    asleep = true;

    if (barJumped())
        flags |= flagBarJump;

    // Effects the parts woke have their crossfades where the parts left them.
    if (woke || partWoke)
        for (int i = woke ? 0 : split; i < effects.size(); ++i)
        {
            Effect* effect = getEffect(i);
            effect->bypassGain = effect->isBypassed() ? 0.0f : 1.0f;
        }

    if (split > 0 && cut < frames)
    {
        const ClockShift shift(*context, cut);
        Bus& view = aimPart(cut);
        for (int i = 0; i < split; ++i)
            runEffect(getEffect(i), view, frames - cut, flags);
        takeActivity(view, cut, frames);
    }
    // The effects that render in parts take the kept changes at their frames; the others the
    // block whole, with the values at its end.
    for (int i = split; i < effects.size();)
    {
        if (!getEffect(i)->rendersInStretches())
        {
            runEffect(getEffect(i), input, frames, flags);
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < effects.size() && getEffect(end)->rendersInStretches())
            ++end;
        renderHeldRun(i, end, frames, flags);
        i = end;
    }

    if (meter != nullptr)
        updateMeter(input, frames);

    if (input.activeMask == 0)
        return;

    float gain = targetVolume;
    Bus* destination = instrument != nullptr ? instrument->getBus(output, gain) : nullptr;
    if (woke || partWoke)
        currentVolume = numGainCuts > 0 ? gainCuts[0].gain : gain;
    if (destination != nullptr && destination != &input)
    {
        // Each stretch before a change ramps toward the gain in force there, as a part would have.
        int at = 0;
        for (int i = 0; i < numGainCuts; ++i)
        {
            const int end = std::min(gainCuts[i].frame, frames);
            if (end > at)
            {
                aimPart(at).mix(destination, at, end - at, currentVolume, gainCuts[i].gain);
                at = end;
            }
        }
        if (at < frames)
            aimPart(at).mix(destination, at, frames - at, currentVolume, gain);
    }
    input.clear(blockFrames);
    asleep = false;
}

void EffectBus::renderHeldRun(int first, int end, int frames, int flags) noexcept
{
    int at = 0;
    // Without a change the run takes the block as one, as before there were parts.
    auto renderTo = [&](int to)
    {
        if (to <= at)
            return;
        if (at == 0 && to == frames)
            for (int i = first; i < end; ++i)
                runEffect(getEffect(i), input, frames, flags);
        else
        {
            const ClockShift shift(*context, at);
            Bus& view = aimPart(at);
            for (int i = first; i < end; ++i)
                runEffect(getEffect(i), view, to - at, flags);
            takeActivity(view, at, to);
        }
        at = to;
    };
    auto inRun = [&](const Effect* effect)
    {
        for (int i = first; i < end; ++i)
            if (getEffect(i) == effect)
                return true;
        return false;
    };
    for (int k = 0; k < numHeldChanges; ++k)
    {
        HeldChange& change = heldChanges[k];
        if (change.effect == nullptr || !inRun(change.effect))
            continue;
        renderTo(std::min(change.frame, frames));
        storeHeld(change);
    }
    renderTo(frames);
}

bool EffectBus::holdChange(const Effect& effect, int row, const ParamValue& value) noexcept
{
    // Any thread may ask; only the one that cut the block reads on.
    if (holder.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return false;
    if (value.data == nullptr || row <= Effect::RowModule || row == Effect::RowEffectMods ||
        row >= effect.rowCount())
        return false;
    // Texts and rows that rebuild the effect or take the lock are stored as they come: a text's
    // storage is the caller's, and a structural row's caller starts audio again with it in place.
    const Param& p = effect.getParameterList()[row];
    if (p.flags >= Param::NeedsLock ||
        (p.type != Param::Normalised && p.type != Param::Real && p.type != Param::Int))
        return false;
    if (!effect.rendersInStretches())
        return false;
    // An element past a fixed array's end is dropped as the store would drop it.
    if (p.elementCount != 1 && (value.count < 0 || value.count >= p.elementCount))
        return false;
    bool waits = false;
    for (int i = std::max(partEffects, 0); i < effects.size() && !waits; ++i)
        waits = effects[i] == &effect;
    if (!waits)
        return false;
    if (numHeldChanges == config::heldEffectChanges)
    {
        // Full: what was kept is stored now, in its order, and this change after it; they reach
        // the block from its start, as do the block's changes until its next cut.
        storeAllHeld();
        return false;
    }
    auto* target = const_cast<Effect*>(&effect);
    void* storage = target->getParameterValues()[row].data;
    HeldChange& change = heldChanges[numHeldChanges++];
    change = HeldChange{};
    change.effect = target;
    change.frame = partsEnd;
    change.row = row;
    change.element = p.elementCount == 1 ? 0 : value.count;
    if (p.type == Param::Int)
    {
        change.integer = *static_cast<const int32_t*>(value.data);
        if (storage != nullptr)
            change.previousInteger = std::atomic_ref<int32_t>(static_cast<int32_t*>(storage)[change.element])
                                         .load(std::memory_order_relaxed);
    }
    else
    {
        change.number = *static_cast<const double*>(value.data);
        if (storage != nullptr)
            change.previousNumber = std::atomic_ref<double>(static_cast<double*>(storage)[change.element])
                                        .load(std::memory_order_relaxed);
    }
    // Read back as the newest value from now on; the effect's derived values wait for the frame.
    ParamValue stored{p.type == Param::Int ? static_cast<void*>(&change.integer)
                                           : static_cast<void*>(&change.number),
                      change.element};
    RowValues::storeClamped(*target, row, stored);
    return true;
}

void EffectBus::storeHeld(HeldChange& change) noexcept
{
    Effect* effect = change.effect;
    if (effect == nullptr)
        return;
    change.effect = nullptr;
    const bool integer = effect->getParameterList()[change.row].type == Param::Int;
    ParamValue value{integer ? static_cast<void*>(&change.integer) : static_cast<void*>(&change.number),
                     change.element};
    effect->setParameter(change.row, value);
}

void EffectBus::storeAllHeld() noexcept
{
    holder.store(std::thread::id{}, std::memory_order_relaxed);
    for (int k = 0; k < numHeldChanges; ++k)
        storeHeld(heldChanges[k]);
    numHeldChanges = 0;
}

void EffectBus::restoreHeld() noexcept
{
    for (int k = numHeldChanges - 1; k >= 0; --k)
    {
        const HeldChange& change = heldChanges[k];
        if (change.effect == nullptr)
            continue;
        void* storage = change.effect->getParameterValues()[change.row].data;
        if (storage == nullptr)
            continue;
        // One word, as the store writes it: views read it on their own threads.
        if (change.effect->getParameterList()[change.row].type == Param::Int)
            std::atomic_ref<int32_t>(static_cast<int32_t*>(storage)[change.element])
                .store(change.previousInteger, std::memory_order_relaxed);
        else
            std::atomic_ref<double>(static_cast<double*>(storage)[change.element])
                .store(change.previousNumber, std::memory_order_relaxed);
    }
}

Bus& EffectBus::aimPart(int offset) noexcept
{
    for (int c = 0; c < input.numChannels; ++c)
        partChannels[c] = input.channels[c] + offset;
    part.numChannels = input.numChannels;
    part.activeMask = input.activeMask;
    partOffset = offset;
    return part;
}

void EffectBus::takeActivity(const Bus& view, int from, int to) noexcept
{
    // The input's other frames still hold what a channel carries there: a channel the effects
    // switched off over these frames stays on, silent over them.
    const uint32_t off = input.activeMask & ~view.activeMask;
    for (int c = 0; c < input.numChannels; ++c)
        if (off & (1u << c))
            VectorMath::clear(input.channels[c] + from, to - from);
    input.activeMask = view.activeMask | off;
}

int EffectBus::effectsInParts() const noexcept
{
    int n = 0;
    while (n < effects.size() && getEffect(n)->rendersInParts())
        ++n;
    return n;
}

bool EffectBus::feedsBack() const noexcept
{
    const int own = -ownNumber - 1;
    const int target = -output - 1;
    return output < 0 && target <= own;
}

void EffectBus::forgetParts() noexcept
{
    partsEnd = 0;
    partEffects = 0;
    partFlags = 0;
    partWoke = false;
    numGainCuts = 0;
    numHeldChanges = 0;
    holder.store(std::thread::id{}, std::memory_order_relaxed);
}

void EffectBus::dropParts() noexcept
{
    if (partsEnd == 0)
        return;
    for (Module* m : effects)
        static_cast<Effect*>(m)->dropCuts();
    storeAllHeld();
    forgetParts();
}

void EffectBus::runEffect(Effect* effect, Bus& bus, int frames, int flags) noexcept
{
    effect->blockFrame = &bus == &part ? partOffset : 0;
    if (effect->hasModulators())
        for (Module* m : effect->getModulators())
            static_cast<EffectMod*>(m)->renderAudio(frames, flags);
    if (!effect->isBypassed() && effect->bypassGain == 1.0f)
    {
        effect->renderAudio(&bus, frames);
        return;
    }
    crossfade(effect, bus, frames);
}

// The effect runs on a faded copy of the bus in the context's scratch bus, and the bus becomes
// dry + (wet - dry * G) * G for the fade G: the effect's output of the faded input, faded once
// more, less the faded dry. A fully bypassed effect still runs, on silence, so that it rings out;
// what it produces is discarded.
void EffectBus::crossfade(Effect* effect, Bus& bus, int frames) noexcept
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
    const int channels = std::min(scratch.numChannels, bus.numChannels);
    for (int c = 0; c < scratch.numChannels; ++c)
        VectorMath::clear(scratch.channels[c], blockFrames);
    scratch.activeMask = 0;

    const bool audible = end + g > audibleFade;
    if (audible)
    {
        scratch.activeMask = bus.activeMask;
        for (int c = 0; c < channels; ++c)
            if (bus.activeMask & (1u << c))
            {
                const float* dry = bus.channels[c];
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
        for (int c = 0; c < bus.numChannels; ++c)
            if ((bus.activeMask & ~kept) & (1u << c))
                VectorMath::clear(bus.channels[c], blockFrames - (&bus == &part ? partOffset : 0));
        bus.activeMask = kept;
        for (int c = 0; c < channels; ++c)
        {
            if (!(kept & (1u << c)))
                continue;
            float* dry = bus.channels[c];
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
void EffectBus::updateMeter(const Bus& bus, int frames) noexcept
{
    int count = 0;
    double* levels = meter->levelValues(count);
    if (levels == nullptr || count < 1)
        return;
    auto peakOf = [&bus, frames](int c)
    {
        float p = 0.0f;
        const float* x = bus.channels[c];
        for (int k = 1; k < frames; k *= 2)
            p = std::max(p, std::fabs(x[k]));
        return p;
    };
    const double decay = 1.0 - 6.0 * frames * static_cast<double>(context->invSampleRate);
    double sum = 0.0;
    if (count == 1)
    {
        double v = levels[0] * decay + 1e-8;
        for (int c = 0; c < bus.numChannels; ++c)
            if (bus.activeMask & (1u << c))
                v = std::max(v, static_cast<double>(peakOf(c) * currentVolume));
        levels[0] = v;
        sum = v;
    }
    else
    {
        for (int j = 0; j < count; ++j)
        {
            double v = levels[j] * decay + 1e-8;
            if (j < bus.numChannels && (bus.activeMask & (1u << j)))
                v = std::max(v, static_cast<double>(peakOf(j) * currentVolume));
            levels[j] = v;
            sum += v;
        }
    }
    if (sum > 1e-4)
        asleep = false;
}
