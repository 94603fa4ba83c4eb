#include "filters/FilterTimestretch.h"

#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "filters/ElementLaws.h"
#include "filters/PhaseVoc.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
const Param timestretchRows[] = {
    Filter::moduleRow("FilterTimestretch"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Speed", "%", 0, 0.5, 200, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Keytrack", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Tempo Track", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Smoothing", "%", 0, 25, 100, 0, 1, Param::Real, 21, nullptr, nullptr},
    {"Formant Shift", nullptr, -12, 0.5, 12, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Formant Track", "%", 0, 100, 100, 0, 1, Param::Real, 21, nullptr, nullptr},
    {"End Decay", "dB/sec", -100, 0.0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"End Damping", "Hz", 20, 1.0, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
};

const ModuleRegistrar<FilterTimestretch> registrar("FilterTimestretch");

// The pool whose voices run this element: through the group, its instrument or the sample pool
// the instrument was read into, whichever is linked already.
VoicePool* poolAbove(Module* m)
{
    for (; m != nullptr; m = m->parent)
    {
        if (auto* group = dynamic_cast<Group*>(m); group != nullptr && group->pool != nullptr)
            return group->pool;
        if (auto* instrument = dynamic_cast<Instrument*>(m);
            instrument != nullptr && instrument->getVoicePool())
            return instrument->getVoicePool();
        if (auto* samples = dynamic_cast<SamplePool*>(m))
            return samples->getVoicePool();
    }
    return nullptr;
}

// speed · 2^s, bounded: no modulation drives the vocoder past maxSpeed hops per output hop.
float boundedSpeed(double speed)
{
    if (!(speed >= 0.0))
        return 0.0f;
    return static_cast<float>(std::min(speed, static_cast<double>(FilterTimestretch::maxSpeed)));
}
} // namespace

FilterTimestretch::FilterTimestretch(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName,  &bypass,       nullptr,       &speed,    &keytrack,   &tempoTrack,
                             &smoothing, &formantShift, &formantTrack, &endDecay, &endDamping, nullptr};
    initParams(timestretchRows, storage);
    pool = poolAbove(parent);
}

const int FilterTimestretch::memoryBytes =
    FilterTimestretch::memoryBytesFor(PhaseVocShared::standardFrameSize);

int FilterTimestretch::memoryBytesFor(int frameSize)
{
    return static_cast<int>(PhaseVoc::bytesFor(frameSize));
}

void FilterTimestretch::joinPool(VoicePool* voicePool)
{
    if (voicePool == nullptr)
        return;
    pool = voicePool;
    // The windows the group's samples ask for, as far as they are known now; one that comes
    // later is stretched with the largest of these that its window holds until audio starts
    // again.
    int largest = PhaseVocShared::standardFrameSize;
    for (Module* m = parent; m != nullptr; m = m->parent)
        if (auto* group = dynamic_cast<Group*>(m))
        {
            for (int z = 0; z < group->zoneCount(); ++z)
            {
                const Zone* zone = group->zoneAt(z);
                if (zone == nullptr)
                    continue;
                float rate = 0.0f;
                if (const Sample* sample = zone->sampleRef.sample)
                    rate = sample->sampleRate;
                else if (const SampleProperties* header = zone->getSampleProperties())
                    rate = static_cast<float>(header->sampleRate);
                if (!(rate > 0.0f))
                    continue;
                const int n = PhaseVocShared::frameSizeFor(rate);
                pool->preparePhaseVoc(n);
                largest = std::max(largest, n);
            }
            break;
        }
    bytesNeeded = memoryBytesFor(largest);
    // Growing the voices' scratch memory replaces it; that is safe only where no voice renders
    // (audio start, or an element joining a group under the render lock, after which audio is
    // initialised again), not wherever an element happens to be built.
    pool->perVoiceExtraBuffer(bytesNeeded);
}

int FilterTimestretch::windowFor(const Voice& voice) const
{
    const int wanted = PhaseVocShared::frameSizeFor(voice.sample->sampleRate);
    for (int n = wanted; n >= PhaseVocShared::smallestFrameSize; n /= 2)
        if (pool->getPhaseVocShared(n) != nullptr && memoryBytesFor(n) <= voice.memoryBytes())
            return n;
    const int standard = PhaseVocShared::standardFrameSize;
    return memoryBytesFor(standard) <= voice.memoryBytes() ? standard : 0;
}

void FilterTimestretch::setParameter(int row, ParamValue& value)
{
    Filter::setParameter(row, value);
    if (row == RowFormantTrack)
        formantHold = static_cast<float>(0.5 - 0.005 * formantTrack);
}

void FilterTimestretch::initAudio(Context*, int)
{
    // Before any voice of the group plays: every voice gets room for a vocoder.
    joinPool(poolAbove(parent));
}

float FilterTimestretch::formantFactor(float slot, float pitchDifference) const
{
    const float g = static_cast<float>(formantShift) - 0.5f + slot + pitchDifference * formantHold;
    if (!(std::fabs(g) >= 0.001f))
        return 1.0f;
    // 4^-g: half a row either way moves the formants an octave.
    return std::exp(-1.3862943611198906f * ElementLaws::boundedExponent(g, 4.0f));
}

float FilterTimestretch::vocoderSpeed(const State& st, float slot, float pitchDifference) const
{
    float s = slot;
    if (keytrack != 0)
        s += pitchDifference;
    if (s == 0.0f && tempoTrack == 0)
        return boundedSpeed(speed * st.speedBase);
    double v = speed * st.speedBase * std::exp2(ElementLaws::boundedExponent(s, 30.0f));
    if (tempoTrack != 0 && st.tempo != nullptr)
        v *= *st.tempo / 120.0;
    return boundedSpeed(v);
}

void FilterTimestretch::init(FilterState* state, VoiceInfo* voice, float)
{
    state->owner = this;
    State* st = state->emplace<State>();
    auto* owner = dynamic_cast<Voice*>(voice);
    // The vocoder takes mono and stereo samples; anything wider plays as it is. The memory is
    // asked for only when the vocoder will run, so a bypassed stretch leaves it to others.
    if (owner == nullptr || pool == nullptr || isBypassed() || owner->sample == nullptr ||
        owner->zone == nullptr || owner->sample->channels > PhaseVoc::maxChannels)
        return;
    const int window = windowFor(*owner);
    if (window == 0)
        return;
    const int bytes = memoryBytesFor(window);
    void* block = voice->getMemoryBuffer(bytes);
    PhaseVoc* vocoder = PhaseVoc::place(block, static_cast<size_t>(bytes), pool->getPhaseVocShared(window));
    if (vocoder == nullptr)
        return;

    const Zone& zone = *owner->zone;
    st->rootOffset = static_cast<float>(zone.rootKey - 60) / 12.0f;
    st->pitch = voice->getPitch(false);
    const Context* context = voice->context();
    st->tempo = context != nullptr ? &context->tempo : nullptr;
    st->speedBase = tempoTrack != 0 && zone.origTempo > 0.0 ? 240.0 / zone.origTempo : 2.0;

    // The first hop is rendered before the first block's update reaches the vocoder: it runs
    // at the speed that update will set, key and tempo tracking included, or the whole note
    // would be read that hop's difference early or late.
    vocoder->speed = vocoderSpeed(*st, 0.0f, st->rootOffset - *st->pitch);
    const double s = smoothing;
    vocoder->smoothing = static_cast<float>(0.2 + 0.01 * (s * s + s));
    vocoder->formantFactor = formantFactor(0.0f, st->rootOffset - *st->pitch);
    vocoder->endDecayEnabled = endDecay > 0.0;
    vocoder->endDecay = static_cast<float>(endDecay);
    vocoder->endDamping = static_cast<float>(endDamping);
    st->vocoder = vocoder;
    owner->placePhaseVoc(vocoder);
}

void FilterTimestretch::render(FilterState* state, float**, int, int&)
{
    State* st = state->get<State>();
    PhaseVoc* vocoder = st->vocoder;
    // Bypassed, the vocoder keeps what it was last given: a voice that started with it cannot
    // stop taking its frames from it.
    if (vocoder != nullptr && !isBypassed())
    {
        const float d = st->rootOffset - *st->pitch;
        vocoder->speed = vocoderSpeed(*st, st->slots[SlotSpeed], d);
        vocoder->formantFactor = formantFactor(st->slots[SlotFormantShift], d);
        if (vocoder->endDecayEnabled)
        {
            vocoder->endDecay = st->slots[SlotEndDecay] + static_cast<float>(endDecay);
            vocoder->endDamping = st->slots[SlotEndDamping] + static_cast<float>(endDamping);
        }
    }
    for (float& slot : st->slots)
        slot = 0.0f;
}
