/*
 * Holds each sample once, in hash buckets keyed by path, and shares it among the references that
 * ask for it. get finds or creates a sample and links the caller's reference to it; release
 * unlinks the reference and deletes the sample with the last one. Changes to the preload or purge
 * setting only raise a request, which updatePreload later answers by recomputing the regions of
 * the held samples. One recursive mutex guards the buckets and reference lists, so these methods
 * can call one another while holding it.
 */
#include "audio/SamplePool.h"

#include "audio/Sample.h"
#include "audio/StreamServer.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "state/Log.h"

#include <algorithm>
#include <cstring>

namespace
{
// The rows stand in the same order as the storage pointers in the constructor; a row added here
// needs its pointer at the same position there.
const Param poolRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "SamplePool", nullptr},
    {"Preload", "s", 0.1, 0.5, 999, 0, 1, Param::Real, 23, nullptr, nullptr},
    {"Purge", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Load All|Unload All", nullptr},
    {"Samples", nullptr, 0, 0, 1000000000, 0, 1, Param::Int, 4, nullptr, nullptr},
    {"MB", nullptr, 0, 0, 1000000000, 0, 1, Param::Int, 4, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
};

char fold(char c)
{
    if (c == '\\')
        return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Stored name against a given path: slashes of both kinds match, A to Z fold to a to z.
bool pathMatches(const char* stored, const char* given)
{
    // A sample without a stored name matches only the empty path.
    if (stored == nullptr)
        return given[0] == 0;
    for (int i = 0;; ++i)
    {
        if (stored[i] == 0 || given[i] == 0)
            return stored[i] == 0 && given[i] == 0;
        if (fold(stored[i]) != fold(given[i]))
            return false;
    }
}

// Copies at most maxPathBytes bytes with forward slashes.
void normalise(char* out, const char* path)
{
    // out must hold maxPathBytes + 1 bytes, the last for the terminator. A null path gives an
    // empty string.
    int n = 0;
    if (path != nullptr)
        for (; path[n] != 0 && n < SamplePool::maxPathBytes; ++n)
            out[n] = path[n] == '\\' ? '/' : path[n];
    if (path != nullptr && path[n] != 0)
        errorText("Sample path too long; its end is ignored");
    out[n] = 0;
}
} // namespace

SamplePool::SamplePool(StreamServer* server) : Module(nullptr), streamServer(server), voicePool(new VoicePool)
{
    // The MB row reads the server's own counter when there is a server, and a local field
    // otherwise, so the row has storage either way.
    void* const storage[] = {&typeNameStorage, &preloadSeconds, &purge, &sampleCount,
                             server != nullptr ? &server->megabytes : &ownMegabytes};
    initParams(poolRows, storage, true);
    streamSeconds = preloadSeconds;
}

SamplePool::~SamplePool()
{
    // The pool owns the server it was given as well as the voice pool.
    delete streamServer;
    streamServer = nullptr;
    delete voicePool;
    voicePool = nullptr;
    // Holders release their references before the pool goes; a sample that is still held is
    // cut loose rather than left pointing at a pool that no longer exists.
    for (Sample*& head : buckets)
    {
        for (Sample* s = head; s != nullptr; s = s->hashNext)
            s->pool = nullptr;
        head = nullptr;
    }
}

void SamplePool::setParameter(int row, ParamValue& value)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // The value is stored first because the next step reads the new preloadSeconds.
    Module::setParameter(row, value);
    // Streaming time follows the preload time up to half a second: 0.2 s stays 0.2 s, while 2 s
    // gives 0.5 s.
    if (row == RowPreload)
        streamSeconds = std::min(preloadSeconds, 0.5);
    if (row == RowPreload || row == RowPurge)
        requestUpdatePreload();
}

int SamplePool::hash(const char* path) noexcept
{
    uint32_t h = 0;
    if (path != nullptr)
        for (uint32_t i = 0; path[i] != 0; ++i)
            h ^= (static_cast<uint32_t>(static_cast<unsigned char>(path[i])) & 0x1F) * i;
    return static_cast<int>(h % numBuckets);
}

Sample* SamplePool::get(const char* path, SampleRef& reference)
{
    char key[maxPathBytes + 1];
    // The path is copied before the old reference is released, so it may even point into memory
    // that goes with the old sample.
    normalise(key, path);
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // A reference links to one sample at a time. If it was the last one on the same path, that
    // sample is deleted here and built anew below.
    if (reference.sample != nullptr)
        release(reference);
    const int bucket = hash(key);
    for (Sample* s = buckets[bucket]; s != nullptr; s = s->hashNext)
        if (pathMatches(s->name, key))
        {
            reference.sample = s;
            // New references go to the front, and the front one is what find and updatePreload
            // look at.
            reference.next = s->references;
            s->references = &reference;
            return s;
        }
    // The factory runs with the lock held. The bucket head is read only after it returns, so
    // samples it adds to the same bucket are kept.
    Sample* s = sampleFactory != nullptr ? sampleFactory(key, this) : new Sample(key, this);
    s->pool = this;
    reference.sample = s;
    reference.next = nullptr;
    s->references = &reference;
    s->hashNext = buckets[bucket];
    buckets[bucket] = s;
    ++sampleCount;
    return s;
}

Zone* SamplePool::find(const char* path)
{
    char key[maxPathBytes + 1];
    normalise(key, path);
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Null means either that no such sample is held or that its newest holder is not a zone.
    for (Sample* s = buckets[hash(key)]; s != nullptr; s = s->hashNext)
        if (s->references != nullptr && pathMatches(s->name, key))
            return s->references->owner;
    return nullptr;
}

void SamplePool::release(SampleRef& reference)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    Sample* s = reference.sample;
    if (s == nullptr)
        return;
    reference.sample = nullptr;
    // A reference further down the list implies another holder in front of it, so the sample stays
    // and only the link is closed.
    if (s->references != &reference)
    {
        for (SampleRef* r = s->references; r != nullptr; r = r->next)
            if (r->next == &reference)
            {
                r->next = reference.next;
                break;
            }
        reference.next = nullptr;
        return;
    }
    s->references = reference.next;
    reference.next = nullptr;
    if (s->references != nullptr)
        return;
    // Unlinking comes before deletion because it needs the name to find the bucket, and because a
    // later lookup must not meet a deleted sample.
    unlinkSample(s);
    delete s;
    --sampleCount;
}

void SamplePool::unlinkSample(Sample* sample)
{
    // link points at the pointer leading to the current sample, so the bucket head and later
    // entries are removed in the same way.
    Sample** link = &buckets[hash(sample->name)];
    while (*link != nullptr && *link != sample)
        link = &(*link)->hashNext;
    if (*link == sample)
        *link = sample->hashNext;
    sample->hashNext = nullptr;
}

bool SamplePool::needUpdatePreload() noexcept
{
    // The count is read once and that same value is marked as applied, so a request arriving in
    // between stays pending. Several requests made before this call are answered by a single true.
    const int32_t requested = updateRequests.load();
    if (requested == updatesApplied.load())
        return false;
    updatesApplied.store(requested);
    return true;
}

void SamplePool::updatePreloadIfNeeded()
{
    if (updateRequests.load() != updatesApplied.load())
        updatePreload();
}

bool SamplePool::updatePreload()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Marking comes before the work, so a request raised during the passes leaves the counters
    // unequal and brings another update.
    updatesApplied.store(updateRequests.load());
    bool any = false;
    // Holders without a zone (impulses, loaders) first, then the zones' samples.
    for (int pass = 0; pass < 2; ++pass)
        for (Sample* head : buckets)
            for (Sample* s = head; s != nullptr; s = s->hashNext)
            {
                // The front reference decides the pass, so a sample held by both kinds is handled
                // once, according to its newest holder.
                if (s->references == nullptr || (s->references->owner != nullptr) != (pass == 1))
                    continue;
                // The result tells whether at least one held sample has a header, not whether its
                // regions changed.
                if (s->state.load() != Sample::NotFound)
                    any = true;
                s->updatePreloadLocked();
            }
    return any;
}

void SamplePool::updateSamplePreload(Sample* sample)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    sample->updatePreloadLocked();
}

bool SamplePool::loading() const noexcept
{
    return streamServer != nullptr && streamServer->loading.load();
}

double SamplePool::getLoadedSamplesRatio() const
{
    return streamServer != nullptr ? streamServer->getLoadedSamplesRatio() : 0.0;
}

void SamplePool::addSampleLoadingListener(ISampleLoadingListener* listener)
{
    // Listeners are registered with the StreamServer class, so this works for a pool that has no
    // server.
    StreamServer::addSampleLoadingListener(listener);
}

int SamplePool::getNumSamples()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    int n = 0;
    for (Sample* head : buckets)
        for (Sample* s = head; s != nullptr; s = s->hashNext)
            ++n;
    return n;
}

Sample* SamplePool::attachZone(Zone& zone)
{
    zone.showSampleState(nullptr); // the sample it showed may go with the reference
    // From here the zone's reference keeps the sample alive, which the state pointer handed over
    // below depends on.
    Sample* s = get(zone.samplePath, zone.sampleRef);
    if (s != nullptr)
        zone.showSampleState(&s->state);
    // A control watching the zone (a waveform) shows the new sample.
    if (zone.meter != nullptr)
        zone.meter->setMeterModule(&zone);
    // Without a header there are no properties to give, so the zone is told so with null and
    // marked NotFound, yet it stays linked to the sample.
    if (s == nullptr || s->state.load() == Sample::NotFound)
    {
        zone.setSampleProperties(nullptr);
        zone.status = Sample::NotFound;
        return s;
    }
    SampleProperties p;
    p.frames = s->frames;
    p.sampleRate = s->sampleRate;
    p.rootKey = s->rootKey;
    p.tune = s->tune;
    p.lowKey = s->lowKey;
    p.highKey = s->highKey;
    p.lowVel = s->lowVelocity;
    p.highVel = s->highVelocity;
    p.loopStart = s->loopStart;
    p.loopEnd = s->loopEnd;
    p.beats = s->beats;
    p.tonalKey = s->musicalKey;
    // Only the pointer is passed here; the slice array belongs to the sample, which frees it in
    // its destructor.
    p.slices = s->transients;
    zone.setSampleProperties(&p);
    return s;
}
