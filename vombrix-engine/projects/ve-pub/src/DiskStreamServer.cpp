#include "DiskStreamServer.h"

#include "SharedPreload.h"
#include "StreamedSample.h"
#include "audio/StreamBuffer.h"
#include "state/Log.h"

#include <chrono>
#include <cstdio>

namespace VombrixEngine
{
namespace
{
using Link = StreamBuffer* StreamBuffer::*;

StreamBuffer* linkOf(StreamBuffer* b, Link link) noexcept
{
    return std::atomic_ref<StreamBuffer*>(b->*link).load(std::memory_order_seq_cst);
}

void setLink(StreamBuffer* b, Link link, StreamBuffer* to) noexcept
{
    std::atomic_ref<StreamBuffer*>(b->*link).store(to, std::memory_order_seq_cst);
}

int32_t kilobytes(int32_t bytes) noexcept
{
    return static_cast<int32_t>((static_cast<int64_t>(bytes) + 512) / 1024);
}

template <typename... Args> void logLine(const char* format, Args... args)
{
    // Long sample names are cut rather than overrun the line.
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    debugText(line);
}

// Clears the slot once a load is over, however it ended.
struct Announcement
{
    std::atomic<Sample*>& slot;
    ~Announcement() { slot.store(nullptr); }
};
} // namespace

DiskStreamServer::DiskStreamServer(ContentAdapter* adapter) : contentAdapter(adapter)
{
    for (Queue* q : {&prebufferQueue, &unbufferQueue, &streamQueue})
    {
        q->head = new StreamBuffer;
        q->tail = q->head;
        q->consumed.store(q->head);
    }
    thread = std::thread([this] { run(); });
}

DiskStreamServer::~DiskStreamServer()
{
    stopThread();
    offline.store(false);

    // Prebuffer requests are dropped: the queue's position moves to its end.
    StreamBuffer* pos = prebufferQueue.consumed.load();
    while (StreamBuffer* b = linkOf(pos, &StreamBuffer::prebufferNext))
        pos = b;
    prebufferQueue.consumed.store(pos);

    auto* marker = new StreamBuffer;
    for (StreamBuffer* b = linkOf(unbufferQueue.consumed.load(), &StreamBuffer::unbufferNext); b != nullptr;
         b = linkOf(b, &StreamBuffer::unbufferNext))
    {
        int32_t expected = StreamBuffer::Requested;
        b->state.compare_exchange_strong(expected, StreamBuffer::Idle);
    }
    setLink(marker, &StreamBuffer::unbufferNext, nullptr);
    setLink(unbufferQueue.tail, &StreamBuffer::unbufferNext, marker);
    unbufferQueue.tail = marker;
    while (unbufferQueue.consumed.load() != marker)
        unbufferStep(true);
    deleteRetired(true);
    delete marker;
    delete prebufferQueue.head;
    delete streamQueue.head;

    loading.store(false);
    logLine("%d KB audio data\n", preloadedKB.load());
}

void DiskStreamServer::stopThread()
{
    running.store(false);
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void DiskStreamServer::fillPreloadBuffers(StreamBuffer* list)
{
    for (StreamBuffer* b = list; b != nullptr;)
    {
        StreamBuffer* next = b->next;
        b->state.store(StreamBuffer::Requested, std::memory_order_release);
        setLink(b, &StreamBuffer::prebufferNext, nullptr);
        setLink(prebufferQueue.tail, &StreamBuffer::prebufferNext, b);
        prebufferQueue.tail = b;
        b = next;
    }
    // Set after the buffers are linked in, so the thread can never clear it over a request it
    // has not seen yet.
    loading.store(true);
    // Called on the control and unload threads, never the audio thread: the thread starts on
    // the new regions at once instead of at the end of its sleep.
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
    }
    wake.notify_one();
}

void DiskStreamServer::deletePreloadBuffers(StreamBuffer* list)
{
    // The list's own links stay as they are: a voice may still walk the replaced list.
    for (StreamBuffer* b = list; b != nullptr;)
    {
        StreamBuffer* next = b->next;
        setLink(b, &StreamBuffer::unbufferNext, nullptr);
        setLink(unbufferQueue.tail, &StreamBuffer::unbufferNext, b);
        unbufferQueue.tail = b;
        b = next;
    }
}

void DiskStreamServer::stream(StreamBuffer* buffer)
{
    buffer->queued.store(true, std::memory_order_release);
    buffer->state.store(StreamBuffer::Requested, std::memory_order_release);
    setLink(buffer, &StreamBuffer::next, nullptr);
    setLink(streamQueue.tail, &StreamBuffer::next, buffer);
    streamQueue.tail = buffer;
    loading.store(true);
}

const void* DiskStreamServer::lock(const void* data, int64_t, Sample*)
{
    return data;
}

void DiskStreamServer::sampleDeleted(Sample* sample)
{
    while (loadingSample.load() == sample)
        std::this_thread::yield();
}

bool DiskStreamServer::streamPending() const noexcept
{
    return linkOf(streamQueue.consumed.load(), &StreamBuffer::next) != nullptr;
}

bool DiskStreamServer::prebufferPending() const noexcept
{
    return linkOf(prebufferQueue.consumed.load(), &StreamBuffer::prebufferNext) != nullptr;
}

bool DiskStreamServer::waiting()
{
    if (offline.load())
    {
        // The queue only moves on once a buffer is loaded, so with nothing pending there is
        // nothing to wait for: an offline render takes the stream lock only when it reads.
        if (streamPending())
            serveStreams(false);
        return false;
    }
    if (streamPending())
    {
        fastPolls.store(100);
        return true;
    }
    return false;
}

void DiskStreamServer::run()
{
    while (running.load())
        pass();
}

void DiskStreamServer::pass()
{
    bool woken = false;
    if (!offline.load() && streamPending())
        serveStreams(true);
    else
    {
        const int polls = fastPolls.load();
        if (polls > 0)
            fastPolls.store(polls - 1);
        std::unique_lock<std::mutex> lock(wakeMutex);
        woken = wake.wait_for(lock, std::chrono::milliseconds(polls > 0 ? 1 : 10),
                              [this] { return !running.load() || prebufferPending(); });
    }
    // Unbuffer requests keep the pace of the timed passes: a pass woken early by new regions
    // must not shorten the time a voice has to take up a region of a replaced list.
    if (!woken)
        unbufferStep(false);
    prebufferStep();
    if (!prebufferPending() && !streamPending() && loading.exchange(false))
    {
        // A request linked in while this pass looked elsewhere keeps the flag up.
        if (prebufferPending() || streamPending())
            loading.store(true);
        else
            loadingFinished();
    }
}

bool DiskStreamServer::loadBuffer(StreamBuffer* buffer, bool preload, bool& loaded)
{
    loaded = false;
    std::lock_guard<std::mutex> guard(loadMutex);
    Sample* sample = buffer->sample;
    // Announced before the request is looked at again: a sample being deleted first calls off
    // its requests and then waits while it is announced, so one of the two sees the other.
    loadingSample.store(sample);
    Announcement done{loadingSample};
    if (buffer->state.load() != StreamBuffer::Requested)
        return false;
    if (preload)
    {
        logLine("prebuffer %p %s %d-%d", static_cast<void*>(buffer),
                sample != nullptr && sample->name != nullptr ? sample->name : "(empty)", buffer->startFrame,
                buffer->endFrame);
        bool shared = false;
        loaded = sharedPreload.load(*buffer, contentAdapter, &shared);
        if (shared)
            sharedBuffers.insert(buffer);
        if (loaded && sample != nullptr)
            sample->state.store(Sample::Loaded);
    }
    else
    {
        auto* streamed = dynamic_cast<StreamedSample*>(sample);
        if (streamed != nullptr)
            loaded = streamed->loadSampleData(*buffer);
        else
        {
            int32_t expected = StreamBuffer::Requested;
            buffer->state.compare_exchange_strong(expected, StreamBuffer::Idle);
        }
    }
    return true;
}

bool DiskStreamServer::serveStreams(bool log)
{
    std::lock_guard<std::mutex> guard(streamMutex);
    bool served = false;
    StreamBuffer* pos = streamQueue.consumed.load();
    while (StreamBuffer* b = linkOf(pos, &StreamBuffer::next))
    {
        bool loaded = false;
        if (loadBuffer(b, false, loaded))
        {
            served = true;
            streamedKB.fetch_add(kilobytes(b->capacity));
            if (log)
                logLine("%s %p @ %d", loaded ? "streamed" : "failed to stream", static_cast<void*>(b),
                        b->startFrame);
        }
        // The position moves on: the buffer before it has left the queue for good, and its
        // voice may use it again.
        if (pos != streamQueue.head)
            pos->queued.store(false, std::memory_order_release);
        pos = b;
        streamQueue.consumed.store(pos);
    }
    return served;
}

void DiskStreamServer::addPreloaded(int32_t kb)
{
    const int32_t total = preloadedKB.fetch_add(kb) + kb;
    std::atomic_ref<int32_t>(megabytes).store(total <= 1024 ? 1 : total / 1024, std::memory_order_relaxed);
}

void DiskStreamServer::deleteRetired(bool all)
{
    const StreamBuffer* keep = all ? nullptr : prebufferQueue.consumed.load();
    size_t kept = 0;
    for (StreamBuffer* b : retired)
    {
        if (b == keep)
            retired[kept++] = b;
        else
            delete b;
    }
    retired.resize(kept);
}

void DiskStreamServer::unbufferStep(bool destroying)
{
    // A buffer may still wait in the prebuffer queue, whose links run through it: nothing is
    // released until that queue is worked off.
    if (!destroying && prebufferPending())
        return;
    deleteRetired(false);
    StreamBuffer* pos = unbufferQueue.consumed.load();
    const StreamBuffer* horizon = destroying ? nullptr : unbufferHorizon;
    while (destroying || !streamPending())
    {
        if (!destroying && (horizon == nullptr || pos == horizon))
            break;
        StreamBuffer* b = linkOf(pos, &StreamBuffer::unbufferNext);
        if (b == nullptr)
            break;
        const bool requested = b->state.load() == StreamBuffer::Requested;
        const bool playing = b->readers.load() != 0;
        if (!destroying && (requested || playing))
        {
            if (!b->reported)
                logLine("waiting to unbuffer %p %d-%d:%s%s", static_cast<void*>(b), b->startFrame,
                        b->endFrame, requested ? " Loading" : "", playing ? " Playing" : "");
            b->reported = true;
            break;
        }
        if (!b->reported)
            logLine("unbuffer %p %d-%d", static_cast<void*>(b), b->startFrame, b->endFrame);
        b->reported = true;
        if (b->data)
        {
            b->state.store(StreamBuffer::Idle);
            addPreloaded(-kilobytes(b->capacity));
            // Data of the shared preload stay there; the buffer only borrowed them.
            if (sharedBuffers.erase(b) != 0)
                (void)b->data.release();
            b->data.reset();
            b->capacity = 0;
        }
        retired.push_back(pos);
        pos = b;
        unbufferQueue.consumed.store(pos);
    }
    if (!destroying)
    {
        StreamBuffer* end = unbufferHorizon != nullptr ? unbufferHorizon : pos;
        while (StreamBuffer* b = linkOf(end, &StreamBuffer::unbufferNext))
            end = b;
        unbufferHorizon = end;
    }
}

bool DiskStreamServer::prebufferStep()
{
    bool served = false;
    StreamBuffer* pos = prebufferQueue.consumed.load();
    while (running.load() && !streamPending())
    {
        StreamBuffer* b = linkOf(pos, &StreamBuffer::prebufferNext);
        if (b == nullptr)
            break;
        bool loaded = false;
        if (loadBuffer(b, true, loaded))
        {
            served = true;
            if (loaded && b->data)
                addPreloaded(kilobytes(b->capacity));
        }
        pos = b;
        prebufferQueue.consumed.store(pos);
    }
    return served;
}
} // namespace VombrixEngine
