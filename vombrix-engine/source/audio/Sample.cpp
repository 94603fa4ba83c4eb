/*
 * Keeps a sample's list of preload regions in step with the zones that use it. updatePreload goes
 * through the pool, which takes its lock and calls updatePreloadLocked; that computes the wanted
 * regions, compares them with the current list and swaps in a new one only if they differ. Readers
 * may still be walking a replaced list, so it goes to the stream server for deletion and is freed
 * directly only when there is no server.
 */
#include "audio/Sample.h"

#include "audio/PreloadRegion.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/StreamServer.h"
#include "audio/Zone.h"
#include "state/StringUtils.h"

#include <vector>

namespace
{
// Regions nobody wants any more are not loaded: a pending request is called off.
void cancelChain(StreamBuffer* list)
{
    for (; list != nullptr; list = list->next)
    {
        int32_t expected = StreamBuffer::Requested;
        // Only a buffer still in Requested changes; one that has moved on to another state is left
        // as it is.
        list->state.compare_exchange_strong(expected, StreamBuffer::Cancelled);
    }
}

void deleteChain(StreamBuffer* list)
{
    while (list != nullptr)
    {
        StreamBuffer* next = list->next;
        delete list;
        list = next;
    }
}
} // namespace

Sample::Sample(const char* path, SamplePool* owner) : name(StringUtils::copy(path, true)), pool(owner) {}

Sample::~Sample()
{
    StreamBuffer* list = preload.exchange(nullptr);
    cancelChain(list);
    // The pool pointer is null when the pool was destroyed first, and then no server is left to
    // take the list.
    if (pool != nullptr && pool->getStreamServer() != nullptr)
    {
        pool->getStreamServer()->sampleDeleted(this);
        pool->getStreamServer()->deletePreloadBuffers(list);
    }
    else
        deleteChain(list);
    delete[] name;
    delete[] transients;
    delete[] overview;
}

StreamBuffer* Sample::regionHolding(int32_t frame) const noexcept
{
    for (StreamBuffer* b = firstRegion(); b != nullptr; b = b->next)
        if (b->contains(frame))
            return b;
    return nullptr;
}

void Sample::updatePreload()
{
    if (pool != nullptr)
        pool->updateSamplePreload(this);
}

void Sample::updatePreloadLocked()
{
    const int32_t before = state.load();
    if (before == NotFound || pool == nullptr)
        return;
    // The state drops to NotLoaded while the regions are worked out; the early return below puts
    // the old value back when nothing changed.
    state.store(NotLoaded);

    // Seconds become frames at the sample's own rate: 0.5 s at 44100 Hz is 22050 frames.
    const int64_t p = static_cast<int64_t>(pool->preloadSeconds * static_cast<double>(sampleRate));
    const int64_t s = static_cast<int64_t>(static_cast<double>(sampleRate) * pool->streamSeconds);

    std::vector<PreloadRegion> regions;
    // With purge at 1 the wanted list stays empty, so the existing regions are dropped further
    // down.
    if (pool->purge != 1)
    {
        for (SampleRef* ref = references; ref != nullptr; ref = ref->next)
        {
            const Zone* zone = ref->owner;
            // A holder without a zone gives no start or loop to work from, so the whole sample is
            // kept.
            if (zone == nullptr)
            {
                if (frames > 0)
                    preload::add(regions, 0, frames, s);
                continue;
            }
            preload::ZoneRegion z;
            z.active = zone->mappingActive == nullptr || *zone->mappingActive != 0;
            z.reverse = zone->reverse != 0;
            z.loop = zone->loop != 0;
            z.start = zone->start;
            z.startModRange = zone->startModRange;
            z.end = zone->end;
            z.loopStart = zone->loopStart;
            z.loopEnd = zone->loopEnd;
            preload::addZone(regions, z, frames, p, s);
        }
        preload::merge(regions, s);
    }

    std::vector<PreloadRegion> current;
    for (StreamBuffer* b = firstRegion(); b != nullptr; b = b->next)
        current.push_back(PreloadRegion{b->startFrame, b->endFrame});
    if (preload::sameRegions(regions, current))
    {
        state.store(before);
        return;
    }

    StreamBuffer* head = nullptr;
    // tail points at the link to fill next, which keeps the order of regions and needs no special
    // case for the first buffer.
    StreamBuffer** tail = &head;
    for (const PreloadRegion& r : regions)
    {
        auto* b = new StreamBuffer;
        b->sample = this;
        b->startFrame = r.start;
        b->endFrame = r.end;
        *tail = b;
        tail = &b->next;
    }
    StreamServer* server = pool->getStreamServer();
    if (pool->purge == 0 && head != nullptr && server != nullptr)
        server->fillPreloadBuffers(head);
    // The new list is complete before this exchange, so a reader finds either the whole old list
    // or the whole new one.
    StreamBuffer* old = preload.exchange(head, std::memory_order_acq_rel);
    cancelChain(old);
    if (server != nullptr)
        server->deletePreloadBuffers(old);
    else
        deleteChain(old);
}

void SampleRef::release()
{
    // The pool may delete the sample in this call, so only this reference's own field is touched
    // afterwards.
    if (sample != nullptr && sample->pool != nullptr)
        sample->pool->release(*this);
    sample = nullptr;
}
