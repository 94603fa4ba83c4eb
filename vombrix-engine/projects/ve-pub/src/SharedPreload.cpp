/*
 * Keeps one copy of loaded sample data per content set, so that several plugin instances with the
 * same content can use the same memory. Attaching an adapter creates or counts up a table entry
 * under its content identifier; detaching counts down, and the last one frees everything. In
 * between, load either hands out an array an earlier call recorded or has the sample load it and
 * records the result. The table's mutex guards the map and the counts, while each entry's own
 * mutex guards its regions.
 */
#include "SharedPreload.h"

#include "StreamedSample.h"
#include "audio/StreamBuffer.h"
#include "platform/ContentAdapter.h"

namespace VombrixEngine
{
SharedPreload sharedPreload;

void PreloadSharing_AttachInstance(ContentAdapter* adapter)
{
    sharedPreload.addInstance(adapter);
}

void PreloadSharing_DetachInstance(ContentAdapter* adapter)
{
    sharedPreload.removeInstance(adapter);
}

SharedPreload::~SharedPreload()
{
    for (auto& entry : instances)
    {
        freeRegions(*entry.second);
        delete entry.second;
    }
    instances.clear();
}

// The first region of each sample lives inside the vector, and only the further ones in its chain
// are heap nodes. So every data array is deleted, but only the chained nodes are deleted
// themselves, each after its next pointer has been read.
void SharedPreload::freeRegions(PreloadInstance& instance)
{
    for (PreloadRegion& first : instance.regions)
    {
        delete[] first.data;
        first.data = nullptr;
        for (PreloadRegion* r = first.next; r != nullptr;)
        {
            PreloadRegion* next = r->next;
            delete[] r->data;
            delete r;
            r = next;
        }
        first.next = nullptr;
    }
    instance.regions.clear();
}

void SharedPreload::addInstance(ContentAdapter* adapter)
{
    if (adapter == nullptr)
        return;
    // Asked before taking the table's lock: the first question reads the content file.
    const std::string identifier = adapter->getContentSetUUID();
    const int n = adapter->getNumSamples();
    std::lock_guard<std::mutex> guard(mutex);
    auto it = instances.find(identifier);
    if (it != instances.end())
    {
        ++it->second->facades;
        return;
    }
    auto* instance = new PreloadInstance;
    instance->identifier = identifier;
    instance->facades = 1;
    // One slot per sample, indexed by blobIndex in load; a negative count gives no slots, and load
    // then goes unshared.
    instance->regions.resize(static_cast<size_t>(n > 0 ? n : 0));
    instance->mutex = std::make_unique<std::mutex>();
    instances[identifier] = instance;
}

void SharedPreload::removeInstance(ContentAdapter* adapter)
{
    if (adapter == nullptr)
        return;
    const std::string identifier = adapter->getContentSetUUID();
    std::lock_guard<std::mutex> guard(mutex);
    auto it = instances.find(identifier);
    if (it == instances.end())
        return;
    PreloadInstance* instance = it->second;
    if (instance->facades > 1)
    {
        --instance->facades;
        return;
    }
    // Taken out of the map before it is freed, under the table's lock, so no later lookup can find
    // it.
    instances.erase(it);
    freeRegions(*instance);
    delete instance;
}

// When sharedData comes back true, the buffer and the table point to the same array, which
// freeRegions deletes: the buffer must not delete it too. The adapter has to stay attached
// throughout the call, because the entry is used after the table's lock is released.
bool SharedPreload::load(StreamBuffer& buffer, ContentAdapter* adapter, bool* sharedData)
{
    if (sharedData != nullptr)
        *sharedData = false;
    auto* sample = dynamic_cast<StreamedSample*>(buffer.sample);
    if (sample == nullptr)
    {
        buffer.data.reset();
        buffer.capacity = 0;
        int32_t expected = StreamBuffer::Requested;
        // Only a request still pending goes back to idle; a state set meanwhile, such as a cancel,
        // is kept.
        buffer.state.compare_exchange_strong(expected, StreamBuffer::Idle);
        return false;
    }
    // Content without an identifier cannot be told apart from other such content: its
    // samples are not shared.
    const std::string identifier = adapter != nullptr ? adapter->getContentSetUUID() : std::string();
    PreloadInstance* instance = nullptr;
    if (!identifier.empty() && sample->blobIndex >= 0)
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = instances.find(identifier);
        if (it != instances.end() && static_cast<size_t>(sample->blobIndex) < it->second->regions.size())
            instance = it->second;
    }
    if (instance == nullptr)
        return sample->loadSampleData(buffer);

    // Held across the loading as well, so a second request for the same range waits and then finds
    // it recorded instead of loading it again.
    std::lock_guard<std::mutex> guard(*instance->mutex);
    PreloadRegion& first = instance->regions[static_cast<size_t>(sample->blobIndex)];
    const int64_t frameBytes = sample->bufferFrameBytes();
    const int64_t byteStart = static_cast<int64_t>(buffer.startFrame) * frameBytes;
    const int64_t byteCount = static_cast<int64_t>(buffer.endFrame - buffer.startFrame) * frameBytes;

    auto record = [&](PreloadRegion& region) {
        region.byteStart = byteStart;
        region.byteCount = buffer.capacity;
        region.isFloat = buffer.isFloat;
        region.data = buffer.data.get();
        if (sharedData != nullptr)
            *sharedData = true;
    };

    if (first.data == nullptr)
    {
        if (!sample->loadSampleData(buffer))
            return false;
        if (buffer.data)
            record(first);
        return true;
    }
    PreloadRegion* last = nullptr;
    for (PreloadRegion* r = &first; r != nullptr; r = r->next)
    {
        // Only an exact match is shared. With 4-byte frames, frames 0 to 1000 are start 0, count
        // 4000; a request for frames 0 to 500 has count 2000 and gets a region of its own.
        if (r->byteStart == byteStart && r->byteCount == byteCount)
        {
            buffer.data.reset(r->data);
            buffer.capacity = r->byteCount;
            buffer.isFloat = r->isFloat;
            if (sharedData != nullptr)
                *sharedData = true;
            int32_t expected = buffer.state.load(std::memory_order_acquire);
            // A failed exchange reloads expected, so the loop ends either with the state set to
            // loaded or with a cancel left standing.
            while (expected != StreamBuffer::Cancelled &&
                   !buffer.state.compare_exchange_weak(expected, StreamBuffer::Loaded, std::memory_order_acq_rel))
            {
            }
            return true;
        }
        last = r;
    }
    if (!sample->loadSampleData(buffer))
        return false;
    if (buffer.data)
    {
        auto* region = new PreloadRegion;
        record(*region);
        last->next = region;
    }
    return true;
}

int64_t SharedPreload::bytesHeld(const std::string& identifier)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = instances.find(identifier);
    if (it == instances.end())
        return 0;
    PreloadInstance* instance = it->second;
    // Taken inside the table's lock; load releases that lock before taking this one, so the two
    // never nest the other way round.
    std::lock_guard<std::mutex> regions(*instance->mutex);
    int64_t total = 0;
    for (const PreloadRegion& first : instance->regions)
        for (const PreloadRegion* r = &first; r != nullptr; r = r->next)
            if (r->data != nullptr)
                total += r->byteCount;
    return total;
}

int32_t SharedPreload::facades(const std::string& identifier)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = instances.find(identifier);
    return it == instances.end() ? 0 : it->second->facades;
}
} // namespace VombrixEngine
