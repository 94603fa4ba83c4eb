#include "audio/Voice.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/ScriptEvent.h"
#include "audio/StreamServer.h"
#include "audio/VoiceGroup.h"
#include "audio/VoiceInputs.h"
#include "audio/WideKernels.h"
#include "audio/Zone.h"
#include "filters/PairMix.h"
#include "filters/PhaseVoc.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "state/Log.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
constexpr float silenceLevel = 0.000001f;
constexpr float equalPower = 0.70710677f;

int32_t down256(int64_t x)
{
    return static_cast<int32_t>(x & ~static_cast<int64_t>(255));
}

// out += (in * (g0 + (i + 1) * step)) * post, sample by sample.
void rampedAdd(float* __restrict out, const float* __restrict in, int frames, float g0, float step,
               float post)
{
    for (int i = 0; i < frames; ++i)
        out[i] += (in[i] * (g0 + static_cast<float>(i + 1) * step)) * post;
}

// i + 1 as floats for a block, so the ramps below load their multipliers instead of converting.
struct RampSteps
{
    alignas(16) float values[config::renderBlockSize];
    RampSteps()
    {
        for (int i = 0; i < config::renderBlockSize; ++i)
            values[i] = static_cast<float>(i + 1);
    }
};
// Built during static initialisation so the audio thread never meets a first-use guard.
const RampSteps rampSteps;

// rampedAdd for a left and a right pair at once (right may read the same input as left).
void rampedAddPair(float* __restrict outL, float* __restrict outR, const float* inL, const float* inR,
                   int frames, float gl, float sl, float gr, float sr, float post)
{
    if (frames > config::renderBlockSize)
    {
        rampedAdd(outL, inL, frames, gl, sl, post);
        rampedAdd(outR, inR, frames, gr, sr, post);
        return;
    }
    const float* __restrict n = rampSteps.values;
    if (wide::on())
    {
        wide::rampedAddPair(outL, outR, inL, inR, frames, n, gl, sl, gr, sr, post);
        return;
    }
    for (int i = 0; i < frames; ++i)
    {
        outL[i] += (inL[i] * (gl + n[i] * sl)) * post;
        outR[i] += (inR[i] * (gr + n[i] * sr)) * post;
    }
}

float keyFade(int k, int low, int high, int fadeLow, int fadeHigh, float curve)
{
    if (fadeLow == 0 && fadeHigh == 0)
        return 1.0f;
    float x;
    if (k < low + fadeLow)
        x = static_cast<float>(k - low + 1) / static_cast<float>(fadeLow + 1);
    else if (k > high - fadeHigh)
        x = static_cast<float>(high - k + 1) / static_cast<float>(fadeHigh + 1);
    else
        return 1.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    return x + curve * x * (x - 1.0f);
}
} // namespace

Voice::Voice() = default;

Voice::~Voice() = default;

void Voice::setState(int32_t s) noexcept
{
    state = s;
    playing = active && s != Stolen;
    released = s == Released;
}

void Voice::setMemory(int bytes)
{
    // Zeroed, so that an element never reads memory no one wrote.
    scratch.reset(bytes > 0 ? new unsigned char[static_cast<size_t>(bytes)]() : nullptr);
    scratchBytes = bytes > 0 ? bytes : 0;
}

double Voice::sampleFrames() const noexcept
{
    return sample != nullptr ? static_cast<double>(sample->frames) : 0.0;
}

float Voice::getPlayPos() const noexcept
{
    return static_cast<float>(position) * invFrames;
}

bool Voice::allStreamBuffersBusy() const noexcept
{
    return ownBuffers[0].queued.load(std::memory_order_acquire) &&
           ownBuffers[1].queued.load(std::memory_order_acquire);
}

void Voice::dropBuffer(StreamBuffer* buffer) noexcept
{
    if (current == buffer && buffer != nullptr)
    {
        endData();
        invFrames = 0.0f;
    }
}

float* Voice::getPitch(bool takeOver)
{
    if (takeOver)
        pitchTaken = true;
    return &slots[SlotPitch];
}

intptr_t Voice::getInfo(int kind) const
{
    switch (kind)
    {
    case InfoContext:
        return reinterpret_cast<intptr_t>(context);
    case InfoEvent:
        return reinterpret_cast<intptr_t>(event);
    case InfoKey:
        return key;
    case InfoVelocity:
        return event != nullptr ? event->value : 0;
    default:
        return 0;
    }
}

void* Voice::getMemoryBuffer(int bytes)
{
    if (scratchTaken != 0 || bytes > scratchBytes || !scratch)
        return nullptr;
    scratchTaken = bytes > 0 ? bytes : 1;
    return scratch.get();
}

void Voice::setModSource(int index, float x)
{
    // Integer forms saturate: a value from an element must never make an out-of-range
    // conversion, and a value that is not a number is stored as 0.
    if (!(x == x))
        x = 0.0f;
    if (index >= 0)
    {
        if (instrument != nullptr && index < config::numControllerValues)
        {
            const auto v = static_cast<int32_t>(std::clamp(x * 127.999f, -2.0e9f, 2.0e9f));
            instrument->controllers.floats[index] = x;
            instrument->controllers.ints[index] = v;
            if (instrument->scriptControllers != nullptr)
                instrument->scriptControllers[index] = v;
        }
        return;
    }
    const int param = -index - 1;
    if (event != nullptr && param < 8)
    {
        event->eventParFloat[param] = x;
        event->eventParInt[param] = static_cast<int32_t>(std::clamp(x * 1000000.0f, -2.0e9f, 2.0e9f));
    }
}

const float* Voice::modValue(Value which)
{
    static const float zero = 0.0f;
    switch (which)
    {
    case Pitch:
        return &slots[SlotPitch];
    case Glide:
        return event != nullptr ? &event->glide : &zero;
    case EventParam0:
    case EventParam1:
    case EventParam2:
    case EventParam3:
        return event != nullptr ? &event->eventParFloat[which - EventParam0] : &zero;
    case ZoneParam1:
        return zone != nullptr ? &zone->zoneParam1 : &zero;
    case ZoneParam2:
        return zone != nullptr ? &zone->zoneParam2 : &zero;
    default:
        return which >= 0 && which < NumValues ? &values[which] : &zero;
    }
}

ModSrc* Voice::modGenerator(int index)
{
    dropHeld();
    return index >= 0 && index < generatorCount ? &generators[index] : nullptr;
}

int Voice::midiChannel() const
{
    return event != nullptr ? std::clamp(event->channel, 0, 15) : 0;
}

namespace
{
// A routing's place within its group: in the group's own list (owner 0), generator g's (owner
// 1 + g) or element e's (owner 0x100 + e), and its index there.
constexpr int routingPlace(int owner, int index)
{
    return owner << 16 | (index & 0xFFFF);
}
} // namespace

RandomGenerator& Voice::random()
{
    return routingRandom;
}

void Voice::phaseVocInput(float* buffer, int& frames)
{
    // The sample running out ends what the vocoder can read, not what it still has to play.
    const bool playing = hasData;
    const int wanted = std::max(frames, 0);
    // Each slice ends at a buffer boundary or the loop end; the request reads on across them.
    int got = 0;
    while (got < wanted)
    {
        int n = wanted - got;
        if (!nextBufferSlice(buffer + static_cast<size_t>(got) * static_cast<size_t>(channels), &n) || n <= 0)
            break;
        got += n;
    }
    if (got < wanted)
        std::memset(buffer + static_cast<size_t>(got) * static_cast<size_t>(channels), 0,
                    sizeof(float) * static_cast<size_t>(wanted - got) * static_cast<size_t>(channels));
    frames = got;
    hasData = playing;
}

// --- note start ------------------------------------------------------------------------------

void Voice::noteOn(ScriptEvent* noteEvent, Zone* playedZone, uint64_t seed) noexcept
{
    noteSeed = seed;
    ownRandom.seed(RandomStreams::voiceSeed(seed, RandomStreams::PartVoice, 0));
    event = noteEvent;
    zone = playedZone;
    if (event != nullptr)
    {
        nextInEvent = event->firstVoice;
        event->firstVoice = this;
    }
    setState(Playing);
    key = event != nullptr ? event->note : 60;
    quality = qualityFromInt(group != nullptr ? group->quality : 3);
    current = nullptr;
    nextBuffer = nullptr;
    pendingRestart = -1;
    hasData = false;
    context = group != nullptr ? group->context : nullptr;
    instrument = group != nullptr ? group->getInstrument() : nullptr;
    sample = zone != nullptr ? zone->sampleRef.sample : nullptr;
    filterCount = 0;
    pairElement = nullptr;
    scratchTaken = 0;
    phaseVoc = nullptr;
    vocoderPending = nullptr;
    vocoderPendingFrames = 0;
    position = 0;
    endCount = 0;
    directFrom = -1;
    direct = false;

    const bool playable = sample != nullptr && sample->state.load() != Sample::NotFound &&
                          sample->channels > 0 && sample->channels < InterpolationBuffer::capacity / 2;
    if (!playable || context == nullptr)
    {
        sample = nullptr;
        channels = played = 0;
        interp.channels = interp.played = 1;
        fading = false;
        fadeRate = 0.0f;
        fadeFactor = 1.0f;
        slots[SlotGain] = 0.0f;
        gainUnfaded = 0.0f;
        fadeHeard = 1.0f;
        gainCurrent = gainLeft = gainRight = 0.0f;
        smoothCentre = smoothLeft = smoothRight = 0.0f;
        modAtRest = modSteady = false;
        held.source = nullptr;
        return;
    }
    channels = sample->channels;
    played = std::min(channels, config::busChannels);
    invFrames = sample->frames > 0 ? 1.0f / static_cast<float>(sample->frames) : 0.0f;
    server = sample->pool != nullptr ? sample->pool->getStreamServer() : nullptr;
    streamFrames = sample->pool != nullptr
                       ? static_cast<int32_t>(static_cast<double>(sample->sampleRate) *
                                              sample->pool->streamSeconds.load(std::memory_order_relaxed))
                       : static_cast<int32_t>(sample->sampleRate * 0.5f);
    interp.channels = channels;
    interp.played = played;
    interp.kept = InterpolationBuffer::keptFor(channels);

    const float r = event != nullptr ? event->pendingFadeRate : 0.0f;
    fadeRate = r;
    fading = event != nullptr && event->pendingFadeStop;
    fadeFactor = r > 0.0f ? -r : 1.0f;

    pitchTaken = false;
    age = 0.0f;
    gainCurrent = gainLeft = gainRight = 0.0f;
    smoothCentre = smoothLeft = smoothRight = 0.0f;
    std::fill(values, values + NumValues, 0.0f);
    values[KeyTrack] = static_cast<float>(key - 60) / 12.0f;
    const int velocity = event != nullptr ? event->value : 100;
    values[Velocity] = static_cast<float>(velocity - 1) / 126.0f;
    const int velSpan = zone->highVel - zone->lowVel;
    values[VelocityInZone] =
        velSpan > 0 ? std::clamp(static_cast<float>(velocity - zone->lowVel) / static_cast<float>(velSpan),
                                 0.0f, 1.0f)
                    : 1.0f;
    if (event != nullptr && event->released && group->releaseTimerRate > 0.0f)
    {
        const float elapsed = static_cast<float>(context->sampleClock - event->timeStamp) *
                              context->invSampleRate * group->releaseTimerRate;
        values[ReleaseTimer] = elapsed < 1.0f ? 1.0f - elapsed : 0.0f;
    }

    baseIncrement = static_cast<float>(
        std::exp2(static_cast<double>(key - zone->rootKey) * group->tracking / 1200.0) *
        static_cast<double>(sample->sampleRate) * static_cast<double>(context->invSampleRate));
    reverse = zone->reverse != 0;
    loop = zone->loop != 0 && zone->loopEnd > zone->loopStart;
    fadeGain =
        equalPower *
        keyFade(key, zone->lowKey, zone->highKey, zone->lowKeyFade, zone->highKeyFade, zone->fadeCurve) *
        keyFade(velocity, zone->lowVel, zone->highVel, zone->lowVelFade, zone->highVelFade, zone->fadeCurve);

    initMod();

    // Start position.
    const int64_t range = zone->startModRange;
    const float s = slots[SlotSampleStart];
    const int64_t loopLength = static_cast<int64_t>(zone->loopEnd) - zone->loopStart;
    int mode = group->loopFollowsStart;
    // Quantised modes step in whole loop lengths; without a loop length there is nothing to
    // step in, so they behave as Off.
    if ((mode == 2 || mode == 3) && loopLength <= 0)
        mode = 0;
    int64_t t;
    loopEndInUse = zone->loopEnd;
    switch (mode)
    {
    case 1:
        t = std::clamp<int64_t>(static_cast<int64_t>(static_cast<float>(range) * s), 0,
                                std::max(0, zone->loopStart));
        loopEndInUse = static_cast<int32_t>(t + loopLength);
        break;
    case 2:
    case 3:
        t = loopLength * static_cast<int64_t>(static_cast<float>(range / loopLength) * s);
        t = std::clamp<int64_t>(t, 0, std::max(0, zone->loopStart));
        loopEndInUse = static_cast<int32_t>(t + loopLength);
        if (mode == 3)
            t += ownRandom.next() % loopLength;
        break;
    default:
    {
        const double offset =
            event != nullptr ? static_cast<double>(event->startOffset) * sample->sampleRate : 0.0;
        const double value = static_cast<double>(range) * s + offset;
        t = static_cast<int64_t>(std::clamp(value, -static_cast<double>(range), static_cast<double>(range)));
        break;
    }
    }
    int64_t pos;
    if (reverse)
        pos = std::min<int64_t>(static_cast<int64_t>(zone->end) - 1 - t, sample->frames - 1);
    else
    {
        pos = zone->start + t;
        if (loop && pos >= zone->loopEnd)
            pos = zone->loopStart + (pos - zone->loopStart) % loopLength;
    }
    position = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, INT32_MAX));

    const float delay = event != nullptr ? event->fadeOutDelay : 0.0f;
    endCount = delay > 0.0f ? static_cast<int32_t>(delay * sample->sampleRate) : 0;
    interp.phase = 0.0f;
    interp.fill = InterpolationBuffer::empty;
    interp.readIndex = 0;
    interpState.clearAll();
    directFrom = -1;
    direct = false;

    StreamBuffer* region = sample->regionHolding(position);
    if (region != nullptr && !region->isLoaded())
    {
        errorText("No preload buffer!");
        region = nullptr;
    }
    if (region == nullptr)
        phaseVoc = nullptr; // nothing to stretch
    if (region != nullptr)
    {
        region->readers.fetch_add(1, std::memory_order_acq_rel);
        current = region;
        codec.init();
        requestNextBuffer();
        if (phaseVoc != nullptr)
            phaseVoc->init(this, channels);
        hasData = nextBufferSlice(nullptr, nullptr);
        if (hasData && group->deglitchStart != 0 && interp.sliceFrames() > 2)
            deglitch();
    }
    interp::prepare(quality, interp, interpState);
}

void Voice::deglitch() noexcept
{
    const int c = channels;
    const int m = interp.sliceFrames();
    const int total = c * m;
    const int cPrime = c <= 2 ? c : 0;
    float* frames = interp.lastKept(); // frame 0 is the last kept frame
    for (int f = 1; f <= m - 2; ++f)
    {
        const float F = 1.0f - static_cast<float>(f) / static_cast<float>(total - cPrime);
        const float G = F * F * (3.0f - 2.0f * F);
        for (int ch = 0; ch < c; ++ch)
            frames[f * c + ch] -= G * frames[(f + 1) * c + ch];
    }
}

void Voice::addRecord(ModRouting* routing, int place, float* base, float* destination,
                      bool multiplicative) noexcept
{
    if (modCount >= config::maxModRoutingsPerVoice || routing == nullptr)
        return;
    const float* ctl = instrument != nullptr ? instrument->controllers.floats : nullptr;
    const float* channelCtl = instrument != nullptr ? instrument->controllers.channels : nullptr;
    Mod& m = mods[modCount++];
    routingRandom.seed(RandomStreams::voiceSeed(noteSeed, RandomStreams::PartRouting, place));
    m.init(routing, this, base, ctl, channelCtl, 64.0f * context->invSampleRate);
    if (destination != nullptr)
    {
        m.setDestination(destination);
        m.setMultiplicative(multiplicative);
    }
}

void Voice::initMod() noexcept
{
    // A new note starts its gains from nothing: the last note's rest tells nothing of them.
    modAtRest = false;
    modSteady = false;
    modsOnOwnSlots = false;
    held.source = nullptr; // the generators start again: nothing to put back
    ampEnvelope = nullptr;
    modCount = 0;
    const ModuleList& sources = group->getModSources();
    generatorCount = std::min(sources.size(), config::maxModSourcesPerVoice);
    for (int i = 0; i < generatorCount; ++i)
    {
        generators[i].seedRandom(RandomStreams::voiceSeed(noteSeed, RandomStreams::PartGenerator, i));
        generators[i].preInit(static_cast<ModSource*>(sources[i]), context);
    }
    int highestInput[config::maxModSourcesPerVoice] = {};

    // Generator stage: what drives the generators is applied before they start.
    for (int i = 0; i < generatorCount; ++i)
    {
        const ModuleList& own = static_cast<ModSource*>(sources[i])->modRoutings();
        for (int j = 0; j < own.size(); ++j)
        {
            auto* r = static_cast<ModRouting*>(own[j]);
            if (r != nullptr && r->getDest() == 0)
            {
                addRecord(r, routingPlace(1 + i, j), generators[i].slots(), nullptr, false);
                mods[modCount - 1].apply();
            }
        }
    }
    const ModuleList& routings = group->getModRoutings();
    for (int j = 0; j < routings.size(); ++j)
    {
        auto* r = static_cast<ModRouting*>(routings[j]);
        if (r == nullptr || r->getDest() != ModRouting::DestCustom)
            continue;
        const int code = r->getCustomDest();
        if ((code & ModRouting::customGeneratorInput) == 0)
            continue;
        const int slot = std::min(code & 0xFF, 8);
        const int target = (code >> 8) & 0xFF;
        if (target < 1 || target > generatorCount || 1 + slot >= ModSrc::numSlots)
            continue;
        const int before = modCount;
        addRecord(r, routingPlace(0, j), nullptr, generators[target - 1].slots() + 1 + slot,
                  (code & ModRouting::customMultiplies) != 0);
        if (modCount > before)
        {
            mods[modCount - 1].apply();
            highestInput[target - 1] = std::max(highestInput[target - 1], slot + 1);
        }
    }
    for (int i = 0; i < generatorCount; ++i)
    {
        const ModuleList& own = static_cast<ModSource*>(sources[i])->modRoutings();
        for (int j = 0; j < own.size(); ++j)
        {
            auto* r = static_cast<ModRouting*>(own[j]);
            if (r != nullptr && r->getDest() > 0 && r->getDest() < ModSrc::numSlots)
            {
                addRecord(r, routingPlace(1 + i, j), generators[i].slots(), nullptr, false);
                mods[modCount - 1].apply();
                highestInput[i] = std::max(highestInput[i], r->getDest());
            }
        }
    }
    for (int i = 0; i < generatorCount; ++i)
    {
        generators[i].setInputCount(highestInput[i]);
        generators[i].startSegments();
    }
    for (int i = generatorCount; i < config::maxModSourcesPerVoice; ++i)
        generators[i].setOutput(0.0f);
    stageCount = modCount;

    // Routings to the voice's own slots.
    for (int j = 0; j < routings.size(); ++j)
    {
        auto* r = static_cast<ModRouting*>(routings[j]);
        if (r == nullptr)
            continue;
        const int dest = r->getDest();
        if (dest >= ModRouting::DestVolume && dest <= ModRouting::DestSampleStart)
            addRecord(r, routingPlace(0, j), nullptr, slots + dest, dest == ModRouting::DestVolume);
        else if (dest == ModRouting::DestCustom)
        {
            const int code = r->getCustomDest();
            const int slot = code & 0xFF;
            if ((code & 0xFFF00) == 0 && slot >= 1 && slot <= NumSlots)
                addRecord(r, routingPlace(0, j), nullptr, slots + slot - 1,
                          (code & ModRouting::customMultiplies) != 0);
        }
    }

    // The first values; the gains start at them rather than ramping in.
    updateMod(0);
    smoothCentre += stepCentre * 64.0f;
    smoothLeft += stepLeft * 64.0f;
    smoothRight += stepRight * 64.0f;
    stepCentre = stepLeft = stepRight = 0.0f;
    gainCurrent = smoothCentre * fadeTarget;
    gainLeft = smoothLeft * fadeTarget;
    gainRight = smoothRight * fadeTarget;
    fadeHeard = fadeTarget;

    // Elements and the routings aimed at them.
    const ModuleList& filters = group->getFilters();
    filterCount = std::min(filters.size(), config::filterSlotsPerVoice);
    for (int i = 0; i < filterCount; ++i)
    {
        auto* f = static_cast<Filter*>(filters[i]);
        FilterState& st = filterStates[i];
        st.owner = f;
        if (f == nullptr)
            continue;
        st.random.seed(RandomStreams::voiceSeed(noteSeed, RandomStreams::PartElement, i));
        f->init(&st, this, context->invSampleRate);
        const ModuleList& own = f->modRoutings();
        for (int j = 0; j < own.size(); ++j)
            if (own[j] != nullptr)
                addRecord(static_cast<ModRouting*>(own[j]), routingPlace(0x100 + i, j), st.slots(), nullptr,
                          false);
    }
    // Here the voice has a sample and a context (see pairElement).
    pairElement = filterCount == 1 && played == 1 ? filterStates[0].owner : nullptr;
    for (int j = 0; j < routings.size(); ++j)
    {
        auto* r = static_cast<ModRouting*>(routings[j]);
        if (r == nullptr || r->getDest() != ModRouting::DestCustom)
            continue;
        const int code = r->getCustomDest();
        const int element = (code >> 8) & 0xFF;
        const int slot = code & 0xFF;
        if ((code & ModRouting::customGeneratorInput) != 0 || element < 1 || element > filterCount ||
            filterStates[element - 1].owner == nullptr || slot >= group->modSlotCounts[element - 1])
            continue;
        addRecord(r, routingPlace(0, j), nullptr, filterStates[element - 1].slots() + slot,
                  (code & ModRouting::customMultiplies) != 0);
    }

    // Records aimed at generators and elements must act every block: their destinations start
    // afresh each time.
    modsOnOwnSlots = true;
    for (int i = 0; i < modCount; ++i)
    {
        const float* d = mods[i].getDestination();
        modsOnOwnSlots = modsOnOwnSlots && (d == nullptr || (d >= slots && d < slots + NumSlots));
    }
}

// --- modulation ------------------------------------------------------------------------------

namespace
{
uint64_t bits64(const void* p)
{
    uint64_t b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

uint32_t bits32(const void* p)
{
    uint32_t b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

// A voice without an event starts from unity gain, centre pan and no tune.
const float noEvent[3] = {1.0f, 0.0f, 0.0f};
static_assert(offsetof(ScriptEvent, pan) == offsetof(ScriptEvent, gain) + sizeof(float) &&
              offsetof(ScriptEvent, tune) == offsetof(ScriptEvent, pan) + sizeof(float));
} // namespace

inline Voice::RestKey Voice::restKey(uint64_t stores) const noexcept
{
    // The event's gain and pan lie side by side: one read. Scripts write the event's fields as
    // they are, so those are compared; the zone's, group's and instrument's values change only
    // through their stores, which one count stands for.
    const float* e = event != nullptr ? &event->gain : noEvent;
    RestKey k;
    k.eventGainPan = bits64(e);
    k.eventTune = bits32(e + 2);
    k.inputStores = stores;
    return k;
}

inline bool Voice::restKeyUnchanged() const noexcept
{
    const RestKey k = restKey(VoiceInputs::stores());
    const RestKey& r = restInputs;
    // Without branches: every field is read each block anyway.
    return ((k.eventGainPan ^ r.eventGainPan) | (k.inputStores ^ r.inputStores) |
            (k.eventTune ^ r.eventTune)) == 0;
}

inline void Voice::advanceGenerators(int frames) noexcept
{
    const float seconds = static_cast<float>(frames) * context->invSampleRate;
    const double beats = static_cast<double>(frames) * context->beatsPerSample;
    for (int i = 0; i < generatorCount; ++i)
        if (!generators[i].updateInSegment(seconds, beats))
            generators[i].update(seconds, beats);
}

[[gnu::always_inline]] inline bool Voice::heldBlock(int frames, float seconds) noexcept
{
    // The generator's updateInSegment with its checks, from the copies: the same sums, and
    // nothing else of the generator's moves in a flat segment (its output and current value are
    // the segment's level already, and it has no inputs to clear). The beats are worked out
    // only where the generator counts them.
    const ModSource* src = held.source;
    const double beats = held.synced ? static_cast<double>(frames) * context->beatsPerSample : 0.0;
    const double next = held.position + ModSrc::blockAdvance(src->rate, held.synced, seconds, beats);
    bool same = src->version == held.version && next < held.duration;
    if (held.routing != nullptr)
    {
        const float depth = held.routing->getDepthFactor(), offset = held.routing->getMultiplyOffset();
        same = same && bits32(&held.depth) == bits32(&depth) && bits32(&held.offset) == bits32(&offset);
    }
    if (held.recordsFrom)
        for (int i = held.modsFrom; same && i < modCount; ++i)
            same = mods[i].steady();
    if (same)
        held.position = next;
    return same;
}

[[gnu::always_inline]] inline bool Voice::heldStep(int frames) noexcept
{
    // A steady voice whose inputs, generator outputs and routings come out as they were would
    // work the same slots, gains and increment out again (a held envelope on the volume): only
    // its age and its generators move, and its span is flat. The held block is worked here,
    // inside the voice's render, without a call; the rest of the steady step out of line.
    if (!(modSteady && fadeRate == 0.0f && !sustainJump && restKeyUnchanged()))
        return false;
    const float seconds = static_cast<float>(frames) * context->invSampleRate;
    if (held.source != nullptr && heldBlock(frames, seconds))
    {
        age += seconds;
        fadeFrom = fadeFactor;
        fadePerFrame = 0.0f;
        fadeCorner = frames;
        return true;
    }
    steadyStep(frames, seconds);
    return true;
}

void Voice::steadyStep(int frames, float seconds) noexcept
{
    dropHeld();
    const double beats = static_cast<double>(frames) * context->beatsPerSample;
    bool same = true;
    for (int i = 0; i < generatorCount; ++i)
    {
        const uint32_t before = bits32(generators[i].slots());
        if (!generators[i].updateInSegment(seconds, beats))
            generators[i].update(seconds, beats);
        same = same && bits32(generators[i].slots()) == before;
    }
    for (int i = 0; same && i < modCount; ++i)
        same = mods[i].steady();
    if (!same)
    {
        updateMod(frames, true);
        return;
    }
    age += seconds;
    fadeFrom = fadeFactor;
    fadePerFrame = 0.0f;
    fadeCorner = frames;
    holdGenerator();
}

void Voice::holdGenerator() noexcept
{
    if (held.source != nullptr || generatorCount != 1 || !generators[0].holdsItsLevel())
        return;
    const ModSrc& g = generators[0];
    held.routing = nullptr;
    held.modsFrom = 0;
    // The first record's steadiness, where it reads the generator: its source stays the
    // generator's level, so only its routing's depth and offset can move it.
    if (modCount > 0 && mods[0].getSource() == g.slots())
    {
        held.routing = mods[0].getRouting();
        held.depth = mods[0].appliedDepthFactor();
        held.offset = mods[0].appliedMultiplyOffset();
        held.modsFrom = 1;
    }
    held.recordsFrom = held.modsFrom < modCount;
    held.position = g.segmentPosition();
    held.duration = g.segmentDuration();
    held.version = g.seenVersion();
    held.synced = g.isSynced();
    held.finished = g.isFinished();
    held.source = g.getSource();
}

void Voice::updateMod(int frames, bool generatorsAdvanced) noexcept
{
    // The count first: a store that comes while the values are read (or that this thread has yet
    // to see) leaves the count the next block reads past this one.
    const uint64_t stores = VoiceInputs::stores();
    dropHeld();
    const float seconds = static_cast<float>(frames) * context->invSampleRate;
    age += seconds;
    // Without a fade running the span's fade is flat.
    fadeFrom = fadeFactor;
    fadePerFrame = 0.0f;
    fadeCorner = frames;
    const bool plain = generatorCount == 0 && modCount == 0 && fadeRate == 0.0f && !sustainJump;
    if (!generatorsAdvanced)
        advanceGenerators(frames);

    const float* e = event != nullptr ? &event->gain : noEvent; // gain, pan, tune
    slots[SlotGain] = e[0] * zone->gainFactor * fadeGain;
    slots[SlotPan] = static_cast<float>(group->pan) + zone->panOffset + e[1];
    slots[SlotPitch] = static_cast<float>(instrument != nullptr ? *instrument->getTune() : 0.0) +
                       values[KeyTrack] + group->tuneOctaves + e[2];
    slots[SlotSampleStart] = static_cast<float>(group->sampleStart);

    if (sustainJump)
    {
        sustainJump = false;
        for (int i = 0; i < stageCount; ++i)
            mods[i].apply();
        for (int i = 0; i < generatorCount; ++i)
        {
            const ModSource* src = generators[i].getSource();
            if (src != nullptr && src->loopEnd < src->count)
            {
                generators[i].setSegmentPosition(0.0);
                generators[i].setStep(src->loopEnd, true);
            }
        }
        for (int i = stageCount; i < modCount; ++i)
            mods[i].apply();
    }
    else
        for (int i = 0; i < modCount; ++i)
            mods[i].apply();

    const float exponent = slots[SlotPitch] - values[KeyTrack] + zone->tuneOctaves;
    if (exponent != pitchExponent)
    {
        pitchExponent = exponent;
        pitchFactor = std::exp2(exponent);
    }
    float inc = baseIncrement * pitchFactor;
    // Extreme modulated pitches are held to a range the interpolators can step through.
    if (!(inc >= 0.0f))
        inc = 0.0f;
    increment = std::min(inc, config::maxVoiceIncrement);

    float pan = slots[SlotPan];
    pan = pan > 0.0f ? pan : 0.0f; // (not a number: 0)
    pan = pan < 1.0f ? pan : 1.0f;
    float gain = slots[SlotGain] > 0.0f ? slots[SlotGain] : 0.0f;
    const float unfaded = gain;
    if (fadeRate != 0.0f)
    {
        // The rate is per engine block; a host that renders in shorter spans gets the same fade
        // time, not one step per span.
        fadePerFrame = fadeRate / static_cast<float>(context->renderBlockSize);
        fadeFactor += fadePerFrame * static_cast<float>(frames);
        // Where the line leaves 0..1 inside the span, the factor applied bends there.
        const float edge = fadePerFrame < 0.0f ? 0.0f : (fadeFrom < 0.0f ? 0.0f : 1.0f);
        const float at = (edge - fadeFrom) / fadePerFrame;
        if (at > 0.0f && at < static_cast<float>(frames))
            fadeCorner = std::clamp(static_cast<int>(at + 0.5f), 1, frames - 1);
        if (fadeFactor >= 1.0f)
        {
            fadeFactor = 1.0f;
            fadeRate = 0.0f;
        }
        else if (fadeRate < 0.0f && fadeFactor < 0.0f)
            fadeFactor = 0.0f;
        gain *= std::max(fadeFactor, 0.0f);
    }
    slots[SlotGain] = gain;
    gainUnfaded = unfaded;
    fadeTarget = fadeRate != 0.0f ? std::max(fadeFactor, 0.0f) : 1.0f;

    const float h = (pan - pan * pan) * 0.828427f;
    const float left = (1.0f + h - pan) * unfaded;
    const float right = (pan + h) * unfaded;
    const float centre = equalPower * unfaded;
    constexpr float perSample = 1.0f / 64.0f;
    stepLeft = (left - smoothLeft) * perSample;
    stepRight = (right - smoothRight) * perSample;
    stepCentre = (centre - smoothCentre) * perSample;
    const bool still = stepLeft == 0.0f && stepRight == 0.0f && stepCentre == 0.0f && fadeRate == 0.0f;
    modAtRest = still && plain;
    modSteady = still && (generatorCount > 0 || modCount > 0) && modsOnOwnSlots;
    if (modAtRest || modSteady)
        restInputs = restKey(stores);
}

void Voice::setFadeOut(float rate) noexcept
{
    if (!(fadeRate < 0.0f && fadeRate <= rate))
        fadeRate = rate;
    fading = true;
}

namespace
{
float fadeRateFor(int fadeTimeMs, const Context* ctx)
{
    if (fadeTimeMs <= 0 || ctx == nullptr)
        return -2.0f; // gone by the next block
    return -1000.0f * static_cast<float>(ctx->renderBlockSize) /
           (static_cast<float>(fadeTimeMs) * ctx->sampleRate);
}
} // namespace

void Voice::steal() noexcept
{
    setState(Stolen);
    setFadeOut(fadeRateFor(fadeTimeMs, context));
}

void Voice::fadeToKill() noexcept
{
    setFadeOut(fadeRateFor(fadeTimeMs, context));
}

void Voice::release(int64_t clock, float releaseVelocitySource, float releaseTimerSource) noexcept
{
    if (state == Stolen)
        return;
    setState(Released);
    releaseClock = clock;
    values[ReleaseVelocity] = releaseVelocitySource;
    values[ReleaseTimer] = releaseTimerSource;
    sustainJump = true;
    if (ampEnvelope == nullptr)
        fadeToKill();
}

void Voice::noteOff() noexcept
{
    const int64_t clock = context != nullptr ? context->sampleClock : 0;
    const float velocity =
        event != nullptr ? static_cast<float>(event->releaseVelocity) / 64.0f - 1.0f : 0.0f;
    release(clock, velocity, values[ReleaseTimer]);
}

void Voice::endCountdown() noexcept
{
    endCount = 0;
    const float fadeTime = event != nullptr ? event->fadeOutTime : -1.0f;
    if (fadeTime < 0.0f)
    {
        noteOff();
        return;
    }
    // A stretched sample that is cut short holds its last spectrum, as at its end.
    if (phaseVoc != nullptr && phaseVoc->endDecayEnabled)
        phaseVoc->startFreeze();
    const float inc = std::max(std::fabs(increment), 1e-6f);
    const int m = static_cast<int>(fadeTime * context->sampleRate /
                                   (static_cast<float>(context->renderBlockSize) * inc));
    setFadeOut(m < 2 ? -1.01f : -1.01f / static_cast<float>(m - 1));
}

void Voice::free() noexcept
{
    if (event != nullptr)
    {
        Voice** link = &event->firstVoice;
        while (*link != nullptr && *link != this)
            link = &(*link)->nextInEvent;
        if (*link == this)
            *link = nextInEvent;
        if (event->firstVoice == nullptr && event->owner != nullptr)
            event->owner->lastVoiceDetached(event);
    }
    event = nullptr;
    nextInEvent = nullptr;
    for (int i = 0; i < filterCount; ++i)
        if (filterStates[i].owner != nullptr)
        {
            filterStates[i].owner->free(&filterStates[i]);
            filterStates[i].owner = nullptr;
        }
    filterCount = 0;
    pairElement = nullptr;
    phaseVoc = nullptr;
    vocoderPendingFrames = 0;
    for (StreamBuffer& b : ownBuffers)
        b.state.store(StreamBuffer::Cancelled, std::memory_order_release);
    endData();
    nextBuffer = nullptr;
    scratchTaken = 0;
    zone = nullptr;
    sample = nullptr;
}

// --- streaming -------------------------------------------------------------------------------

void Voice::endData() noexcept
{
    if (current != nullptr)
        current->readers.fetch_sub(1, std::memory_order_acq_rel);
    current = nullptr;
    hasData = false;
}

int32_t Voice::nextLoopPos(int32_t& loopEnd) noexcept
{
    const int64_t range = zone->startModRange;
    const float s = slots[SlotSampleStart];
    const int64_t length = static_cast<int64_t>(zone->loopEnd) - zone->loopStart;
    int mode = group->loopFollowsStart;
    if ((mode == 2 || mode == 3) && length <= 0)
        mode = 0;
    int64_t restart;
    switch (mode)
    {
    case 1:
        restart = std::max<int64_t>(
            0, std::min<int64_t>(static_cast<int64_t>(static_cast<float>(range) * s), zone->loopStart));
        loopEnd = static_cast<int32_t>(restart + length);
        break;
    case 2:
    case 3:
        restart = length * static_cast<int64_t>(static_cast<float>(range / length) * s);
        restart = std::max<int64_t>(0, std::min<int64_t>(restart, zone->loopStart));
        loopEnd = static_cast<int32_t>(restart + length);
        break;
    default:
        restart = zone->loopStart;
        loopEnd = zone->loopEnd;
        break;
    }
    return static_cast<int32_t>(restart);
}

void Voice::requestNextBuffer() noexcept
{
    nextBuffer = nullptr;
    pendingRestart = -1;
    if (current == nullptr || sample == nullptr)
        return;
    const int64_t n = std::max(256, streamFrames);
    int64_t a, b;
    if (!reverse)
    {
        if (loop && current->endFrame >= loopEndInUse)
        {
            int32_t le = loopEndInUse;
            pendingRestart = nextLoopPos(le);
            pendingLoopEnd = le;
            nextBuffer = sample->regionHolding(pendingRestart);
            return;
        }
        const int64_t limit = std::min<int64_t>(loop ? loopEndInUse : zone->end, sample->frames);
        if (current->endFrame >= limit)
            return;
        a = current->endFrame;
        b = std::min<int64_t>(limit, down256(a + n + 256));
    }
    else
    {
        if (loop && zone->loopStart >= current->startFrame)
        {
            pendingRestart = zone->loopEnd - 1;
            pendingLoopEnd = loopEndInUse;
            nextBuffer = sample->regionHolding(pendingRestart);
            return;
        }
        if (current->startFrame <= down256(zone->start))
            return;
        b = current->startFrame;
        a = std::max<int64_t>(0, down256(std::max<int64_t>(b - n, zone->start)));
    }
    if (b <= a || server == nullptr)
        return;
    // The own buffer that is neither being played nor still waiting at the server.
    StreamBuffer* own = nullptr;
    for (int i = 0; i < 2 && own == nullptr; ++i)
    {
        StreamBuffer* candidate = &ownBuffers[(nextOwn + i) & 1];
        if (candidate != current && !candidate->queued.load(std::memory_order_acquire))
        {
            own = candidate;
            nextOwn = ((nextOwn + i) & 1) ^ 1;
        }
    }
    if (own == nullptr)
        return;
    own->sample = sample;
    own->startFrame = static_cast<int32_t>(a);
    own->endFrame = static_cast<int32_t>(b);
    own->isFloat = false;
    server->stream(own);
    nextBuffer = own;
}

[[gnu::always_inline]] inline int32_t Voice::boundaryForward() const noexcept
{
    const int32_t limit = loop ? loopEndInUse : std::min(zone->end, sample->frames);
    return std::min(current->endFrame, limit);
}

int32_t Voice::boundaryReverse() const noexcept
{
    return std::max(current->startFrame, loop ? zone->loopStart : zone->start);
}

bool Voice::nextVocoderSlice() noexcept
{
    if (vocoderPendingFrames <= 0)
    {
        int frames = 0;
        vocoderPending = phaseVoc->render(frames);
        if (frames <= 0 || vocoderPending == nullptr)
        {
            vocoderPendingFrames = 0;
            endData();
            return false;
        }
        vocoderPendingFrames = frames;
    }
    // Sliced like sample data: standard slices where their length shows, else long ones.
    const bool standard = interp.fill == InterpolationBuffer::empty ||
                          (quality == Quality::Eco && std::fabs(increment) == 1.0f);
    const int k = std::min(standard ? std::min(32, interp.standardSliceFrames()) : interp.maxSliceFrames(),
                           static_cast<int>(vocoderPendingFrames));
    const QualityTraits traits = qualityTraits(quality);
    float* out = interp.beginSlice();
    const int floats = k * channels;
    const float scale = traits.sampleScale;
    for (int i = 0; i < floats; ++i)
        out[i] = vocoderPending[i] * scale;
    vocoderPending += floats;
    vocoderPendingFrames -= k;
    const bool exactEco = quality == Quality::Eco && std::fabs(increment) == 1.0f && interp.phase == 0.0f;
    if (traits.hfCoefficient != 0.0f && !exactEco)
        interp::applyHfCorrection(interp, interpState, out, k, traits.hfCoefficient);
    interp.endSlice(k);
    return true;
}

bool Voice::nextBufferSlice(float* dest, int* count) noexcept
{
    if (dest == nullptr && phaseVoc != nullptr)
        return nextVocoderSlice();

    // A few buffer switches at most: each either yields frames or ends the data.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (current == nullptr)
        {
            hasData = false;
            return false;
        }
        const int64_t available =
            reverse ? static_cast<int64_t>(position) - boundaryReverse() + 1 : boundaryForward() - position;
        if (available > 0)
        {
            const QualityTraits traits = qualityTraits(quality);
            if (dest != nullptr)
            {
                const int want = *count;
                const int k = static_cast<int>(std::min<int64_t>(want, available));
                current->toFloatBuffer(
                    dest, reverse ? position - k + 1 - current->startFrame : position - current->startFrame,
                    reverse ? -k : k, 1.0f, server, &codec);
                position += reverse ? -k : k;
                if (k < want)
                {
                    std::memset(dest + static_cast<size_t>(k) * static_cast<size_t>(channels), 0,
                                sizeof(float) * static_cast<size_t>(want - k) *
                                    static_cast<size_t>(channels));
                    *count = k;
                }
                if (endCount > 0 && (endCount -= k) <= 0)
                    endCountdown();
                return true;
            }
            // Standard slices while their length shows: for the note's first slice (the start
            // de-glitch spans it), while an end countdown runs (it counts slices) and while Eco
            // may skip its correction (decided slice by slice). Otherwise long slices.
            const bool standard = interp.fill == InterpolationBuffer::empty || endCount > 0 ||
                                  (quality == Quality::Eco && std::fabs(increment) == 1.0f);
            int k;
            if (standard)
            {
                k = available <= 64 ? static_cast<int>(available) : 32;
                k = std::min(k, interp.standardSliceFrames());
            }
            else
                k = static_cast<int>(std::min<int64_t>(available, interp.maxSliceFrames()));
            if (k <= 0)
                return false;
            float* out = interp.beginSlice();
            const bool exactEco =
                quality == Quality::Eco && std::fabs(increment) == 1.0f && interp.phase == 0.0f;
            const bool correct = traits.hfCoefficient != 0.0f && !exactEco;
            bool corrected = false;
            if (reverse)
                current->toFloatBuffer(out, position - k + 1 - current->startFrame, -k, traits.sampleScale,
                                       server, &codec);
            else if (correct && interp.played == 2)
                corrected = current->toFloatBufferCorrected(out, position - current->startFrame, k,
                                                            traits.sampleScale, server, &codec,
                                                            traits.hfCoefficient, interpState.hfState);
            else
                current->toFloatBuffer(out, position - current->startFrame, k, traits.sampleScale, server,
                                       &codec);
            // Frames decoded as they are (the four-point qualities' scale of 1, no correction)
            // can be decoded span by span instead; not those of the lossless codec, which
            // decodes a buffer from its start.
            directFrom = !reverse && !standard && !correct && channels == 1 && traits.sampleScale == 1.0f &&
                                 (sample->format != 0 || current->isFloat)
                             ? position
                             : -1;
            position += reverse ? -k : k;
            if (correct && !corrected)
                interp::applyHfCorrection(interp, interpState, out, k, traits.hfCoefficient);
            interp.endSlice(k);
            if (endCount > 0 && (endCount -= k) <= 0)
                endCountdown();
            return true;
        }

        // The current buffer is used up: move to the next one.
        StreamBuffer* following = nextBuffer;
        const bool atLoop = loop && (reverse ? position < zone->loopStart : position >= loopEndInUse);
        if (following == nullptr || !following->isLoaded())
        {
            endData();
            return false;
        }
        if (atLoop && pendingRestart >= 0)
        {
            position = pendingRestart;
            loopEndInUse = pendingLoopEnd;
        }
        if (!following->contains(position))
        {
            endData();
            return false;
        }
        following->readers.fetch_add(1, std::memory_order_acq_rel);
        current->readers.fetch_sub(1, std::memory_order_acq_rel);
        current = following;
        nextBuffer = nullptr;
        codec.init();
        requestNextBuffer();
    }
    endData();
    return false;
}

// --- rendering -------------------------------------------------------------------------------

[[gnu::always_inline]] inline int Voice::renderInterpolated(float* const* dest, int frames) noexcept
{
    if ((direct || directFrom >= 0) && renderDirect(dest, frames))
        return frames;
    return interp::render(quality, interp, interpState, *this, dest, frames, increment);
}

namespace
{
// The floats a direct span may decode on the stack, and the frames its outputs may cover (an
// engine block's at increments up to 3.3) with room for the kernel's reach past them.
constexpr int directWindow = 256;
constexpr float directSpanFrames = directWindow - 40;
} // namespace

[[gnu::always_inline]] inline bool Voice::renderDirect(float* const* dest, int frames) noexcept
{
    const float phase = interp.phase;
    // The current frame: in the slice, index j holds frame position - fill + j.
    const int32_t frame = direct ? position - 1 : position - (interp.fill - interp.readIndex);
    if (!direct)
    {
        // What stays the same for the note (or, the buffer, while the voice is direct) is looked
        // at once. A direct stretch starts with the seven frames before the current one in the
        // slice, so that leaving it has them at hand.
        if (!(quality == Quality::Lagrange || quality == Quality::Hermite) || reverse ||
            phaseVoc != nullptr || endCount > 0 || current == nullptr || interpState.sinc.channels() != 1 ||
            frame - 7 < directFrom)
            return false;
        // 16-bit values are decoded here where the server hands the buffer's bytes as they lie
        // (the servers that hold them in memory), else through the buffer's own decoding.
        const uint8_t* data = current->data.get();
        directInPlace = sample->format == 16 && !current->isFloat && data != nullptr &&
                        (server == nullptr || server->lock(data, current->capacity, sample) == data);
    }
    // Spans the slice road would take through the history (the exact rate) stay with it. A span
    // reads frames frame - 3 up to its last output's frame, which must lie two frames before the
    // end the slice road would decode to (it takes a new slice at the last one); the 256-bit
    // kernel reads up to nine frames further at or below the sample's rate and seventeen up to
    // twice it, which are decoded too where the buffer holds them.
    const float end = phase + static_cast<float>(frames) * increment;
    const int whole = end < directSpanFrames ? static_cast<int>(end) : 0;
    if (!(increment > 0.0f && end < directSpanFrames) || (increment == 1.0f && phase == 0.0f) ||
        frames <= 0 || frame + whole > boundaryForward() - 2)
    {
        if (direct)
            leaveDirect(frame);
        return false;
    }
    const int32_t from = frame - 3 - current->startFrame;
    // Where the span leaves the voice is the same on either road below, and is stored before
    // them, so that nothing of it is kept across the kernel's call. Neither road reads it.
    interp.phase = end - static_cast<float>(whole);
    position = frame + whole + 1;
    if (!direct)
    {
        // As after a run of the slice road: the history is refilled from the buffer where
        // needed. Only the slice road clears the flag again, so it is set once a direct
        // stretch, not written every span (its line is otherwise left alone while the voice
        // is direct).
        direct = true;
        interpState.sinc.historyLags = true;
    }
    const bool hermite = quality == Quality::Hermite;
    // The buffer's capacity in bytes is never negative: its frames are a shift away.
    const int32_t capacityFrames = static_cast<int32_t>(static_cast<uint32_t>(current->capacity) >> 1);
    // 16-bit values are interpolated straight from the buffer where the kernel's reads stay
    // within it; otherwise (and without the 256-bit kernels) they are decoded into a window
    // first, as far as the kernel reads, with zeros past the buffer's end, which only the
    // kernel's spare lanes see.
    if (directInPlace && wide::on() &&
        wide::fourPointMono16(current->data.get() + 2 * (static_cast<int64_t>(from) + 3), dest[0], frames,
                              phase, increment, hermite, capacityFrames - from - 3) != 0)
        return true;
    const int span = (whole + 4 + (increment <= 0.9995f ? 9 : 17) + 7) & ~7;
    const int count = std::min(span, capacityFrames - from);
    alignas(32) float window[directWindow];
    if (count < span)
        std::memset(window + count, 0, sizeof(float) * static_cast<size_t>(span - count));
    if (directInPlace)
    {
        // As the buffer decodes a forward 16-bit run, without its general set-up.
        constexpr float g = 1.0f / 32768.0f;
        const uint8_t* src = current->data.get() + 2 * static_cast<int64_t>(from);
        for (int i = wide::on() ? wide::int16ToFloat(window, src, count, g) : 0; i < count; ++i)
        {
            int16_t v;
            std::memcpy(&v, src + 2 * i, 2);
            window[i] = static_cast<float>(v) * g;
        }
    }
    else
        current->toFloatBuffer(window, from, count, 1.0f, server, &codec);
    const float* base = window + 3;
    if (wide::on())
        wide::fourPointMono(base, dest[0], frames, phase, increment, hermite, span - 3);
    else if (hermite)
        interp::fourPointMonoSums<true>(base, dest[0], frames, phase, increment);
    else
        interp::fourPointMonoSums<false>(base, dest[0], frames, phase, increment);
    return true;
}

void Voice::leaveDirect(int32_t frame) noexcept
{
    // frame + 1 lies before the end of the loop and of the buffer: direct spans stop two frames
    // short of it.
    current->toFloatBuffer(interp.data, frame - 7 - current->startFrame, 9, 1.0f, server, &codec);
    interp.fill = 9;
    interp.readIndex = 7;
    position = frame + 2;
    direct = false;
    directFrom = -1;
}

[[gnu::always_inline]] inline int Voice::renderSource(float** work, int frames) noexcept
{
    // A voice without generators, routings or a running fade whose gains have reached their
    // targets would work the same values out again while what they come from is unchanged:
    // only its age moves, and its span is flat. (Nothing else writes its slots: no routing
    // record aims at them and elements only read the pitch.)
    if (modAtRest && fadeRate == 0.0f && !sustainJump && restKeyUnchanged())
    {
        age += static_cast<float>(frames) * context->invSampleRate;
        fadeFrom = fadeFactor;
        fadePerFrame = 0.0f;
        fadeCorner = frames;
    }
    else if (!heldStep(frames))
        updateMod(frames);

    int produced = 0;
    if (hasData)
    {
        produced = renderInterpolated(work, frames);
        if (produced < frames)
            hasData = false;
    }
    if (produced < frames)
        for (int c = 0; c < played; ++c)
            std::memset(work[c] + produced, 0, sizeof(float) * static_cast<size_t>(frames - produced));
    return produced;
}

namespace
{
// The output channel c of a span's mix, zeroed where nothing has written it yet.
[[gnu::always_inline]] inline float* mixTarget(Bus* output, int c, int frames) noexcept
{
    float* o = output->channels[c];
    const uint32_t bit = 1u << c;
    if ((output->activeMask & bit) == 0)
    {
        std::memset(o, 0, sizeof(float) * static_cast<size_t>(frames));
        output->activeMask |= bit;
    }
    return o;
}
} // namespace

[[gnu::always_inline]] inline Voice::SegmentGains Voice::segmentGains(int from, int to, int frames) noexcept
{
    // Each sample's gain is worked out from the start of the segment rather than carried from
    // the last one, so the loops have no chain from sample to sample and vectorise. The heard
    // gain runs from where the last span ended to the smoothed gain times the fade, in one line,
    // or two where the fade reaches its end inside the span.
    auto fadeAt = [this](int k)
    {
        return fadePerFrame != 0.0f ? std::clamp(fadeFrom + fadePerFrame * static_cast<float>(k), 0.0f, 1.0f)
                                    : 1.0f;
    };
    const float k = static_cast<float>(to);
    const float m = static_cast<float>(to - from);
    const float f = to == frames ? fadeTarget : fadeAt(to);
    const float endLeft = (smoothLeft + stepLeft * k) * f;
    const float endRight = (smoothRight + stepRight * k) * f;
    const float endCentre = (smoothCentre + stepCentre * k) * f;
    const float gl = gainLeft, gr = gainRight, gc = gainCurrent;
    // Kept before the mix, so that nothing of the ramp's is held across the calls.
    gainLeft = endLeft;
    gainRight = endRight;
    gainCurrent = endCentre;
    // Nearly every segment is a whole engine block: a division by its length, a power of two,
    // is a multiplication by its inverse, exactly, without three divisions' latency.
    static_assert((config::renderBlockSize & (config::renderBlockSize - 1)) == 0);
    if (to - from == config::renderBlockSize)
    {
        constexpr float inverse = 1.0f / static_cast<float>(config::renderBlockSize);
        return {gl, (endLeft - gl) * inverse, gr, (endRight - gr) * inverse, gc, (endCentre - gc) * inverse};
    }
    return {gl, (endLeft - gl) / m, gr, (endRight - gr) / m, gc, (endCentre - gc) / m};
}

[[gnu::always_inline]] inline bool Voice::finishSpan(float** work, Bus* output, int frames, float outputGain,
                                                     int produced, int channelCount) noexcept
{
    // Mix with ramped gains: channel 0 left, channel 1 (or 0 for mono) right, the rest centre.
    float* outL = mixTarget(output, 0, frames);
    float* outR = mixTarget(output, 1, frames);
    const float* inL = work[0];
    const float* inR = channelCount > 1 ? work[1] : work[0];
    const int ends[2] = {std::min(fadeCorner, frames), frames};
    for (int segment = 0, from = 0; segment < 2 && from < frames; ++segment)
    {
        const int to = ends[segment];
        if (to <= from)
            continue;
        const SegmentGains g = segmentGains(from, to, frames);
        rampedAddPair(outL + from, outR + from, inL + from, inR + from, to - from, g.left, g.leftStep,
                      g.right, g.rightStep, outputGain);
        for (int c = 2; c < channelCount && c < output->numChannels; ++c)
            rampedAdd(mixTarget(output, c, frames) + from, work[c] + from, to - from, g.centre, g.centreStep,
                      outputGain);
        from = to;
    }
    return endSpan(work, frames, produced, channelCount);
}

[[gnu::always_inline]] inline bool Voice::endSpan(float** work, int frames, int produced,
                                                  int channelCount) noexcept
{
    moveSmoothedGains(frames);
    return endRule(work, frames, produced, channelCount);
}

[[gnu::always_inline]] inline Voice::SegmentGains Voice::wholeSpanGains(int frames) noexcept
{
    // segmentGains(0, frames, frames) and endSpan's move of the smoothed gains: the gain at the
    // span's end is the moved smoothed gain times the fade, so the two share their sums.
    const SegmentGains g = segmentGains(0, frames, frames);
    moveSmoothedGains(frames);
    return g;
}

[[gnu::always_inline]] inline bool Voice::endRule(float** work, int frames, int produced,
                                                  int channelCount) noexcept
{
    // The fade the span was mixed with has been heard up to its end.
    fadeHeard = fadeTarget;

    // End rule.
    const float gainSlot = slots[SlotGain];
    // (A held generator is the voice's only one, so the envelope where there is one.)
    if (ampEnvelope != nullptr && (held.source != nullptr ? held.finished : ampEnvelope->isFinished()))
    {
        // Silent by its envelope, the voice is gone, unless an element still sends it on past
        // its gain: that road ends with the end fade, as after a release, not cut off.
        const bool silent = gainSlot < silenceLevel;
        if (silent && !sendsPastTheVoicesGain())
            return true;
        if ((state == Released || silent) && !fading)
            fadeToKill();
    }
    if (fading && gainSlot + fadeFactor < silenceLevel)
        return true;
    if (produced > 0 || pitchTaken)
        return false;
    for (int c = 0; c < channelCount; ++c)
    {
        const float* x = work[c];
        for (int i = 0; i < frames; ++i)
            if (std::fabs(x[i]) > silenceLevel)
                return false;
    }
    return true;
}

bool Voice::sendsPastTheVoicesGain() const noexcept
{
    for (int i = 0; i < filterCount; ++i)
        if (filterStates[i].owner != nullptr && filterStates[i].owner->sendsPastTheVoicesGain())
            return true;
    return false;
}

Voice::SpanFade Voice::spanFade(int frames) const noexcept
{
    // The same two lines finishSpan mixes the voice with.
    SpanFade f;
    f.start = fadeHeard;
    f.end = fadeTarget;
    f.corner = std::min(fadeCorner, frames);
    f.bend = f.corner < frames && fadePerFrame != 0.0f
                 ? std::clamp(fadeFrom + fadePerFrame * static_cast<float>(f.corner), 0.0f, 1.0f)
                 : fadeTarget;
    return f;
}

void Voice::SpanFade::fill(float* factors, int frames) const noexcept
{
    if (frames < 1)
        return;
    const int c = corner > 0 && corner < frames ? corner : frames;
    const float first = (bend - start) / static_cast<float>(c);
    for (int i = 0; i < c; ++i)
        factors[i] = start + static_cast<float>(i + 1) * first;
    if (c < frames)
    {
        const float second = (end - bend) / static_cast<float>(frames - c);
        for (int i = c; i < frames; ++i)
            factors[i] = bend + static_cast<float>(i - c + 1) * second;
    }
}

bool Voice::render(Bus* work, Bus* output, int offset, int frames, float outputGain) noexcept
{
    (void)offset;
    if (frames <= 0)
        return false;
    if (sample == nullptr || context == nullptr)
        return true; // nothing to play: silent, finished at the first block
    const int produced = renderSource(work->channels, frames);

    int channelCount = played;
    // A bypassed element still renders: it leaves the audio alone but puts its destination
    // slots back to neutral, so modulation does not pile up in them while it is off.
    for (int i = 0; i < filterCount; ++i)
    {
        FilterState& st = filterStates[i];
        if (st.owner != nullptr)
        {
            // Elements may widen the signal up to the bus's channels.
            st.owner->render(&st, work->channels, frames, channelCount);
            channelCount = std::clamp(channelCount, 1, config::busChannels);
        }
    }
    return finishSpan(work->channels, output, frames, outputGain, produced, channelCount);
}

[[gnu::always_inline]] inline void Voice::workChannels(Bus* work, int channel, float** to) noexcept
{
    // A mono voice writes its first channel only: each voice of a pair or a lane group gets one
    // channel of the work bus of its own. (One copy of the row and one store: every voice of
    // every block comes here.)
    std::memcpy(to, work->channels, sizeof(float*) * config::busChannels);
    to[0] = work->channels[channel];
}

void Voice::renderPair(Voice& first, Voice& second, Bus* work, Bus* output, int frames,
                       bool finished[2]) noexcept
{
    finished[0] = false;
    finished[1] = false;
    if (frames <= 0)
        return;
    float* x[config::busChannels];
    float* y[config::busChannels];
    workChannels(work, 0, x);
    workChannels(work, 1, y);
    const int producedFirst = first.renderSource(x, frames);
    const int producedSecond = second.renderSource(y, frames);
    finishPair(first, second, x, y, output, frames, producedFirst, producedSecond, finished);
}

[[gnu::always_inline]] inline void Voice::finishPair(Voice& first, Voice& second, float** x, float** y,
                                                     Bus* output, int frames, int producedFirst,
                                                     int producedSecond, bool finished[2]) noexcept
{
    FilterState& a = first.filterStates[0];
    // Both voices playing and mixing in one segment each: the element may add its outputs into
    // the mix itself, with the gains each voice's own mix would take (the end rule then has no
    // need of the work channels, which it reads only when a voice produced nothing).
    if (producedFirst > 0 && producedSecond > 0 && first.mixesInOneSegment(frames) &&
        second.mixesInOneSegment(frames) && frames <= config::renderBlockSize)
    {
        PairMix mix;
        mix.left = mixTarget(output, 0, frames);
        mix.right = mixTarget(output, 1, frames);
        mix.steps = rampSteps.values;
        const SegmentGains g[2] = {first.segmentGains(0, frames, frames),
                                   second.segmentGains(0, frames, frames)};
        for (int v = 0; v < 2; ++v)
        {
            mix.gain[v][0] = g[v].left;
            mix.gain[v][1] = g[v].leftStep;
            mix.gain[v][2] = g[v].right;
            mix.gain[v][3] = g[v].rightStep;
        }
        if (!a.owner->renderMonoPairMixed(&a, &second.filterStates[0], x[0], y[0], frames, mix))
        {
            a.owner->renderMonoPair(&a, &second.filterStates[0], x[0], y[0], frames);
            rampedAddPair(mix.left, mix.right, x[0], x[0], frames, g[0].left, g[0].leftStep, g[0].right,
                          g[0].rightStep, 1.0f);
            rampedAddPair(mix.left, mix.right, y[0], y[0], frames, g[1].left, g[1].leftStep, g[1].right,
                          g[1].rightStep, 1.0f);
        }
        finished[0] = first.endSpan(x, frames, producedFirst, 1);
        finished[1] = second.endSpan(y, frames, producedSecond, 1);
        return;
    }
    a.owner->renderMonoPair(&a, &second.filterStates[0], x[0], y[0], frames);
    finished[0] = first.finishSpan(x, output, frames, 1.0f, producedFirst, 1);
    finished[1] = second.finishSpan(y, output, frames, 1.0f, producedSecond, 1);
}

static_assert(Voice::laneVoices == LaneMix::maxVoices);

uint32_t Voice::renderLanes(Voice* const* voices, int count, Bus* work, Bus* output, int frames) noexcept
{
    if (frames <= 0)
        return 0;
    // Each voice's source sees the work bus with its own channel first (workChannels): one row,
    // its first channel put in for each voice, as a mono source writes that channel only. The
    // voices' own rows are made only where they finish as pairs.
    float* row[config::busChannels];
    workChannels(work, 0, row);
    float* lane[LaneMix::maxVoices];
    int produced[LaneMix::maxVoices];
    bool together = frames <= config::renderBlockSize;
    for (int v = 0; v < count; ++v)
    {
        lane[v] = work->channels[v];
        row[0] = lane[v];
        produced[v] = voices[v]->renderSource(row, frames);
        together = together && produced[v] > 0 && voices[v]->mixesInOneSegment(frames);
    }
    // Every voice playing and mixing in one segment: the element may filter all of them in one
    // run and add them into the mix, voice after voice, as the pairs would; otherwise (or where
    // it cannot) the voices finish two at a time as pairs do.
    if (together)
    {
        LaneMix mix;
        mix.left = mixTarget(output, 0, frames);
        mix.right = mixTarget(output, 1, frames);
        mix.steps = rampSteps.values;
        FilterState* states[LaneMix::maxVoices];
        for (int v = 0; v < count; ++v)
        {
            const SegmentGains g = voices[v]->wholeSpanGains(frames);
            mix.gain[v][0] = g.left;
            mix.gain[v][1] = g.leftStep;
            mix.gain[v][2] = g.right;
            mix.gain[v][3] = g.rightStep;
            states[v] = &voices[v]->filterStates[0];
        }
        for (int v = count; v < LaneMix::maxVoices; ++v)
            for (float& value : mix.gain[v])
                value = 0.0f;
        Filter* element = voices[0]->filterStates[0].owner;
        if (!element->renderMonoLanesMixed(states, lane, count, frames, mix))
            for (int v = 0; v + 1 < count; v += 2)
            {
                // renderPair's mixed road with the gains already taken.
                PairMix pair;
                pair.left = mix.left;
                pair.right = mix.right;
                pair.steps = mix.steps;
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 4; ++j)
                        pair.gain[i][j] = mix.gain[v + i][j];
                float* a = lane[v];
                float* b = lane[v + 1];
                if (element->renderMonoPairMixed(states[v], states[v + 1], a, b, frames, pair))
                    continue;
                element->renderMonoPair(states[v], states[v + 1], a, b, frames);
                const float* ga = mix.gain[v];
                const float* gb = mix.gain[v + 1];
                rampedAddPair(mix.left, mix.right, a, a, frames, ga[0], ga[1], ga[2], ga[3], 1.0f);
                rampedAddPair(mix.left, mix.right, b, b, frames, gb[0], gb[1], gb[2], gb[3], 1.0f);
            }
        // The smoothed gains have moved on with the gains above: only the end rule is left.
        uint32_t finished = 0;
        for (int v = 0; v < count; ++v)
            finished |= static_cast<uint32_t>(voices[v]->endRule(&lane[v], frames, produced[v], 1)) << v;
        return finished;
    }
    uint32_t finished = 0;
    for (int v = 0; v + 1 < count; v += 2)
    {
        float* x[config::busChannels];
        float* y[config::busChannels];
        workChannels(work, v, x);
        workChannels(work, v + 1, y);
        bool pair[2] = {false, false};
        finishPair(*voices[v], *voices[v + 1], x, y, output, frames, produced[v], produced[v + 1], pair);
        finished |= (static_cast<uint32_t>(pair[0]) | static_cast<uint32_t>(pair[1]) << 1) << v;
    }
    return finished;
}
