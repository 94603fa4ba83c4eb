#include "effects/EffectConvolution.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/VectorMath.h"
#include "effects/EffectBus.h"
#include "effects/EffectUnit.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace
{
constexpr Param convolutionRows[] = {
    Effect::moduleRow("EffectConvolution"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Impulse", nullptr, 0, 0, 0, Param::NeedsAudioInit, 1, Param::Text, 20, nullptr, nullptr},
    {"Mode", nullptr, 0, 0, 4, 0, 1, Param::Int, 4, "|Mono|Stereo|True Stereo|Calculating...", nullptr},
    {"Quality", "kHz", 2, 1.0, 20, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Input Width", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Pre Delay", "ms", 0, 0, 200, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Dry", "dB", -100, 1.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.629960525, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Decay", "dB/sec", -100, 0.501, 18, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Select Impulse", nullptr, 1, 1, 999, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectConvolution> registrar("EffectConvolution");

// The region of a sample that holds it whole from frame 0, loaded; null when there is none yet.
StreamBuffer* wholeRegion(const Sample& sample) noexcept
{
    for (StreamBuffer* b = sample.firstRegion(); b != nullptr; b = b->next)
        if (b->startFrame == 0 && b->endFrame >= sample.frames && b->isLoaded())
            return b;
    return nullptr;
}

bool usable(const Sample* s) noexcept
{
    return s != nullptr && s->frames > 0 && s->sampleRate > 0.0f && std::isfinite(s->sampleRate) &&
           s->channels >= 1 && s->channels <= EffectConvolution::maxImpulseChannels;
}
} // namespace

EffectConvolution::EffectConvolution(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,        nullptr,   &impulseText, &mode,
                             &quality,         &inputWidth,    &preDelay, &dry,         &wet,
                             &decay,           &selectImpulse, &mix};
    initParams(convolutionRows, storage);
    // The instrument renders in whole engine blocks from now on.
    if (parent != nullptr)
        if (auto* owner = dynamic_cast<Instrument*>(parent->parent))
            owner->needsFixedBlocks = true;
}

EffectConvolution::~EffectConvolution()
{
    releaseSource();
    chosen = nullptr;
    references.clear();
}

SamplePool* EffectConvolution::samplePool() const noexcept
{
    // effect -> bus -> instrument -> sample pool
    for (Module* m = parent; m != nullptr; m = m->parent)
        if (auto* pool = dynamic_cast<SamplePool*>(m))
            return pool;
    return nullptr;
}

void EffectConvolution::impulseChanged() noexcept
{
    ++changes;
    if (EffectBus* owner = getBus())
        owner->wakeUp();
}

void EffectConvolution::parameterChanged(int row)
{
    switch (row)
    {
    case RowImpulse:
        setSamplePaths(impulseText);
        impulseChanged();
        break;
    case RowMode:
        // A status the effect writes: whatever arrives, the row shows what the effect does.
        mode = loadStatus;
        break;
    case RowDecay:
        if (decay != lastDecay)
        {
            lastDecay = decay;
            impulseChanged();
        }
        break;
    default:
        Convolution::setParameter(row);
        break;
    }
}

void EffectConvolution::setSamplePaths(const char* text)
{
    std::vector<std::unique_ptr<SampleRef>> fresh;
    SamplePool* pool = samplePool();
    if (pool != nullptr && text != nullptr)
    {
        const char* p = text;
        while (*p != 0)
        {
            while (*p != 0 && static_cast<unsigned char>(*p) < '!')
                ++p;
            const char* start = p;
            while (*p != 0 && static_cast<unsigned char>(*p) >= ' ')
                ++p;
            const char* end = p;
            while (end > start && end[-1] == ' ')
                --end;
            if (end == start)
                continue;
            const std::string name(start, end);
            fresh.push_back(std::make_unique<SampleRef>());
            pool->get(name.c_str(), *fresh.back());
        }
    }
    releaseSource();
    chosen = nullptr;
    // The old references go after the new ones are held, so a sample listed in both stays.
    references.swap(fresh);
    fresh.clear();
    if (context != nullptr)
        setupConvolution();
}

void EffectConvolution::setupConvolution()
{
    if (context == nullptr)
        return;
    const double sr = context->sampleRate;
    int longest = 0;
    int widest = 1;
    for (const auto& reference : references)
    {
        Sample* s = reference->sample;
        if (s == nullptr || s->frames <= 0)
            continue;
        if (!usable(s))
        {
            const std::string line = std::string("Impulse ") + (s->name != nullptr ? s->name : "") +
                                     " is not usable (channels or rate)";
            errorText(line.c_str());
            continue;
        }
        const double length =
            std::min(static_cast<double>(s->frames) * sr / s->sampleRate + 0.5, maxImpulseSeconds * sr);
        longest = std::max(longest, static_cast<int>(length));
        widest = std::max(widest, static_cast<int>(s->channels));
        // The impulse is read from memory: all of it is asked for.
        if (wholeRegion(*s) == nullptr)
            s->updatePreload();
    }
    try
    {
        Convolution::setupImpulse(longest, widest, context->renderBlockSize);
    }
    catch (const std::bad_alloc&)
    {
        errorText("Not enough memory for the impulse; the convolution stays dry");
        Convolution::setupImpulse(0, 1, context->renderBlockSize);
    }
}

void EffectConvolution::setupImpulse()
{
    changesSetUp = changes;
    const int index = selectImpulse - 1;
    if (context == nullptr || index < 0 || index >= static_cast<int>(references.size()))
        return;
    Sample* s = references[static_cast<size_t>(index)]->sample;
    if (!usable(s))
        return; // the impulse there was stays
    releaseSource();
    chosen = s;
    readFrame = 0;
    lastRead = 0;
    const double sr = context->sampleRate;
    impulseFrames = static_cast<int32_t>(
        std::min(static_cast<double>(s->frames), maxImpulseSeconds * static_cast<double>(s->sampleRate)));
    const double ratio = static_cast<double>(s->sampleRate) / sr;
    const double ringOut =
        static_cast<double>(impulseFrames) / ratio + 0.5 + 2.0 * static_cast<int>(0.21 * sr);
    tailLength = static_cast<int>(std::min(ringOut, 2.0e9));
    // 8 Decay^3 per second: 18 dB/s at the top, about 0 dB/s at the default.
    const double perSecond = std::log(std::max(unitValue(decay), 0.001)) * 3.0000195471 + 2.079455034;
    const double factor = std::exp(perSecond * context->invSampleRate);
    codec.init();
    startLoading(s->channels, ratio, factor);
}

void EffectConvolution::releaseSource() noexcept
{
    if (region != nullptr)
        region->readers.fetch_sub(1, std::memory_order_acq_rel);
    region = nullptr;
}

int EffectConvolution::readImpulse()
{
    if (chosen == nullptr)
        return 0;
    const int c = chosen->channels;
    if (region == nullptr)
    {
        StreamBuffer* found = wholeRegion(*chosen);
        if (found == nullptr)
            return -1;
        found->readers.fetch_add(1, std::memory_order_acq_rel);
        if (!found->isLoaded())
        {
            found->readers.fetch_sub(1, std::memory_order_acq_rel);
            return -1;
        }
        region = found;
        readFrame = 0;
        lastRead = 0;
    }
    // The previous call's last frame goes first.
    const int perCall = std::max(1, (sourceFloats - c) / c);
    if (lastRead > 0)
        std::memmove(source, source + c + static_cast<ptrdiff_t>(lastRead - 1) * c,
                     sizeof(float) * static_cast<size_t>(c));
    lastRead = 0;
    const int remaining = std::min(impulseFrames, region->endFrame) - readFrame;
    if (remaining <= 0)
        return 0;
    const int k = std::min(perCall, remaining);
    std::fill(source + c, source + sourceFloats, 0.0f);
    StreamServer* server = chosen->pool != nullptr ? chosen->pool->getStreamServer() : nullptr;
    region->toFloatBuffer(source + c, readFrame - region->startFrame, k, 1.0f, server, &codec);
    // Float data from the content may hold values that are no numbers (they read as silence) or
    // far beyond any recording, which the transforms would overflow: they are held at a bound.
    for (int i = c; i < c + k * c; ++i)
        if (!std::isfinite(source[i]))
            source[i] = 0.0f;
        else
            source[i] = std::clamp(source[i], -maxImpulseValue, maxImpulseValue);
    readFrame += k;
    lastRead = k;
    return k;
}

void EffectConvolution::initAudio(Context* newContext)
{
    const float rateBefore = sampleRate;
    Effect::initAudio(newContext);
    if (Instrument* owner = getInstrument())
        owner->needsFixedBlocks = true;
    if (context == nullptr)
        return;
    Convolution::initAudio(context->sampleRate);
    if (rateBefore == context->sampleRate && changes == changesSetUp && loadStatus != Loading)
        return;
    setupConvolution();
    setupImpulse();
    setBandwidth(quality);
    // What is in memory loads now, partition by partition; data still on their way are waited
    // for block by block, never here.
    while (loadStatus == Loading && loadImpulse())
    {
    }
    if (loadStatus != Loading)
        releaseSource();
    else if (EffectBus* owner = getBus())
        owner->wakeUp();
}

void EffectConvolution::wake()
{
    wakeUp();
}

void EffectConvolution::renderAudio(Bus* bus, int frames)
{
    // All convolutions of the engine share one set-up or loading step per block.
    if (context != nullptr && (changes != changesSetUp || loadStatus == Loading) &&
        context->loadStepClock != context->sampleClock)
    {
        context->loadStepClock = context->sampleClock;
        if (changes != changesSetUp)
            setupImpulse();
        else
            (void)loadImpulse();
        if (loadStatus != Loading)
            releaseSource();
    }
    if (!beginTailBlock(*bus, frames))
    {
        dropCuts();
        // Silent and rung out, but still loading: the bus keeps running so loading goes on.
        if (loadStatus == Loading && bus->numChannels >= 2)
        {
            VectorMath::clear(bus->channels[0], frames);
            VectorMath::clear(bus->channels[1], frames);
            bus->activeMask |= 3u;
        }
        return;
    }
    if (bus->numChannels >= 2)
    {
        const int piece = headSize();
        // Faded out by its bypass: only the transforms run, to keep the input history.
        const bool skip = isBypassed() && getBypassGain() < 0.01f;
        for (int at = 0; at + piece <= frames; at += piece)
            Convolution::renderAudio(bus->channels[0] + at, bus->channels[1] + at, piece, skip);
    }
    // Cuts are made in blocks of the head's size; whatever was not taken goes with the block.
    dropCuts();
    endTailBlock(*bus, frames, false);
}
