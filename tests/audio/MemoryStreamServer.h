#pragma once

#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "audio/StreamServer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A stream server over sample data held in memory, loading on its own thread as the disk server
// does: requests arrive through lock-free stacks, so the audio thread never waits on it. Tests
// register each sample's bytes (in the sample's own format) by name, and can hold loading back
// to see what voices do while their buffers are not there yet.
class MemoryStreamServer : public StreamServer
{
public:
    MemoryStreamServer() : worker([this] { run(); }) {}
    ~MemoryStreamServer() override
    {
        stopping.store(true);
        worker.join();
        drainDeletes();
        for (StreamBuffer* b : pendingDeletes)
            delete b;
    }

    void setData(const std::string& name, std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> guard(dataMutex);
        data[name] = std::move(bytes);
    }

    void fillPreloadBuffers(StreamBuffer* list) override
    {
        for (StreamBuffer* b = list; b != nullptr; b = b->next)
        {
            b->state.store(StreamBuffer::Requested);
            ++preloadRequests;
            ++pending;
            push(preloadQueue, b, &StreamBuffer::prebufferNext);
        }
        loading.store(true);
    }
    void deletePreloadBuffers(StreamBuffer* list) override
    {
        // The list's own links stay as they are: a voice may still walk the replaced list.
        // Read the link before the push: once queued, the server thread may free the buffer.
        for (StreamBuffer* b = list; b != nullptr;)
        {
            StreamBuffer* next = b->next;
            push(deleteQueue, b, &StreamBuffer::unbufferNext);
            b = next;
        }
    }
    void stream(StreamBuffer* buffer) override
    {
        buffer->queued.store(true);
        buffer->state.store(StreamBuffer::Requested);
        ++streamRequests;
        ++pending;
        push(streamQueue, buffer, &StreamBuffer::next);
        loading.store(true);
    }
    const void* lock(const void* address, int64_t, Sample*) override { return address; }
    void sampleDeleted(Sample* sample) override
    {
        while (loadingSample.load() == sample)
            std::this_thread::yield();
    }

    // While held, queued buffers stay requested; a delay makes every stream load slow.
    std::atomic<bool> hold{false};
    std::atomic<int> streamDelayMs{0};
    std::atomic<int> preloadRequests{0};
    std::atomic<int> streamRequests{0};
    std::atomic<int> loadedBuffers{0};

    // Waits (on the test's thread) until every request made so far is worked off. Requests are
    // counted before they are queued and counted off once handled, so a request queued just as
    // the worker finds its queues empty still keeps this waiting. The bound only stops a test
    // whose worker hangs: a loaded machine (or a sanitizer's) may take seconds to work them off.
    bool waitIdle(int timeoutMs = 60000)
    {
        for (int i = 0; i < timeoutMs; ++i)
        {
            if (pending.load() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    static void push(std::atomic<StreamBuffer*>& head, StreamBuffer* b, StreamBuffer* StreamBuffer::*link)
    {
        StreamBuffer* old = head.load(std::memory_order_relaxed);
        do
            b->*link = old;
        while (!head.compare_exchange_weak(old, b, std::memory_order_release, std::memory_order_relaxed));
    }

    void load(StreamBuffer* b, bool preloadRegion)
    {
        if (b->state.load() != StreamBuffer::Requested || b->sample == nullptr)
            return;
        Sample* s = b->sample;
        // Announce the sample before looking at the request again: a deleting thread cancels
        // first and then waits while the sample is announced, so one of the two sees the other.
        loadingSample.store(s);
        struct Done
        {
            std::atomic<Sample*>& slot;
            ~Done() { slot.store(nullptr); }
        } done{loadingSample};
        if (b->state.load() != StreamBuffer::Requested)
            return;
        std::lock_guard<std::mutex> guard(dataMutex);
        auto it = data.find(s->name != nullptr ? s->name : "");
        const int64_t frameBytes = s->frameBytes();
        const int64_t first = static_cast<int64_t>(b->startFrame) * frameBytes;
        const int64_t bytes = static_cast<int64_t>(b->endFrame - b->startFrame) * frameBytes;
        if (it == data.end() || bytes <= 0 || first < 0 ||
            first + bytes > static_cast<int64_t>(it->second.size()) ||
            !b->reserve(static_cast<int32_t>(bytes)))
        {
            int32_t expected = StreamBuffer::Requested;
            b->state.compare_exchange_strong(expected, StreamBuffer::Idle);
            return;
        }
        std::memcpy(b->data.get(), it->second.data() + first, static_cast<size_t>(bytes));
        int32_t expected = StreamBuffer::Requested;
        if (b->state.compare_exchange_strong(expected, StreamBuffer::Loaded, std::memory_order_acq_rel))
        {
            ++loadedBuffers;
            if (preloadRegion)
                s->state.store(Sample::Loaded);
        }
    }

    void drainDeletes()
    {
        for (StreamBuffer* b = deleteQueue.exchange(nullptr); b != nullptr;)
        {
            StreamBuffer* n = b->unbufferNext;
            pendingDeletes.push_back(b);
            b = n;
        }
    }

    void run()
    {
        std::vector<StreamBuffer*> work;
        while (!stopping.load())
        {
            if (!hold.load())
            {
                // Newest first on the stacks; load in request order.
                work.clear();
                for (StreamBuffer* b = preloadQueue.exchange(nullptr); b != nullptr; b = b->prebufferNext)
                    work.push_back(b);
                for (auto it = work.rbegin(); it != work.rend(); ++it)
                {
                    load(*it, true);
                    --pending;
                }
                work.clear();
                for (StreamBuffer* b = streamQueue.exchange(nullptr); b != nullptr; b = b->next)
                    work.push_back(b);
                for (auto it = work.rbegin(); it != work.rend(); ++it)
                {
                    if (streamDelayMs.load() > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(streamDelayMs.load()));
                    load(*it, false);
                    (*it)->queued.store(false);
                    --pending;
                }
                if (preloadQueue.load() == nullptr && streamQueue.load() == nullptr)
                    loading.store(false);
            }
            drainDeletes();
            // A buffer is freed on the pass after it was first seen unused, which leaves a reader
            // that found it just before time to raise its count.
            for (size_t i = 0; i < pendingDeletes.size();)
            {
                StreamBuffer* b = pendingDeletes[i];
                const bool unused = b->readers.load() == 0 && b->state.load() != StreamBuffer::Requested;
                if (unused && b->reported)
                {
                    delete b;
                    pendingDeletes[i] = pendingDeletes.back();
                    pendingDeletes.pop_back();
                    continue;
                }
                b->reported = unused;
                ++i;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::atomic<StreamBuffer*> preloadQueue{nullptr};
    std::atomic<StreamBuffer*> streamQueue{nullptr};
    std::atomic<StreamBuffer*> deleteQueue{nullptr};
    std::vector<StreamBuffer*> pendingDeletes;
    std::map<std::string, std::vector<uint8_t>> data;
    std::mutex dataMutex;
    std::atomic<bool> stopping{false};
    std::atomic<Sample*> loadingSample{nullptr};
    std::atomic<int> pending{0};
    std::thread worker;
};
