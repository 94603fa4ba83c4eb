#pragma once

#include "audio/StreamServer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

class Sample;
class StreamBuffer;

namespace VombrixEngine
{
class ContentAdapter;

// The stream server of the public library: one thread that reads sample data from the content
// file (or a sample file) into stream buffers. Each pass serves the voices' stream requests
// first, then releases preload regions nobody wants any more, then loads new preload regions
// while no stream request waits; with no stream work it sleeps 10 ms (1 ms for a while after the
// audio thread found a request waiting).
//
// The three queues are singly linked lists through fields of the buffers, each with one
// producer at a time: the producer fills a buffer, then publishes it through the tail's link;
// the consumer keeps the last buffer it dealt with as its position. So the audio thread's
// stream requests only link a buffer in and never wait. A buffer stays marked queued until the
// consumer has moved on from it, since until then the tail's link may still be written.
//
// In offline rendering the host's audio thread serves the stream queue itself at the start of
// each block (waiting()); loads of sample data are serialised, as they share the sample pool's
// compression buffer.
class DiskStreamServer : public StreamServer
{
public:
    explicit DiskStreamServer(ContentAdapter* adapter);
    ~DiskStreamServer() override;

    void stopThread();

    void fillPreloadBuffers(StreamBuffer* list) override;
    void deletePreloadBuffers(StreamBuffer* list) override;
    void stream(StreamBuffer* buffer) override;
    const void* lock(const void* data, int64_t bytes, Sample* sample) override;
    void sampleDeleted(Sample* sample) override;

    void offlineRendering(bool flag) noexcept { offline.store(flag); }
    // Offline: loads every pending stream request now, on the calling thread, and returns
    // false. Otherwise true (and faster polling) while a stream request waits.
    bool waiting();

    ContentAdapter* getContentAdapter() const noexcept { return contentAdapter; }
    int32_t getStreamedKB() const noexcept { return streamedKB.load(); }
    int32_t getPreloadedKB() const noexcept { return preloadedKB.load(); }

private:
    struct Queue
    {
        StreamBuffer* head = nullptr;                 // the dummy the list starts at
        StreamBuffer* tail = nullptr;                 // producer's end
        std::atomic<StreamBuffer*> consumed{nullptr}; // the last buffer the consumer dealt with
    };

    void run();
    // One pass of the thread's loop.
    void pass();
    bool streamPending() const noexcept;
    bool prebufferPending() const noexcept;
    // Serves the stream queue; logs each buffer when asked (not on the audio thread).
    bool serveStreams(bool log);
    void unbufferStep(bool destroying);
    bool prebufferStep();
    // Loads one buffer unless its request was called off; loaded tells the outcome.
    bool loadBuffer(StreamBuffer* buffer, bool preload, bool& loaded);
    void addPreloaded(int32_t kb);
    void deleteRetired(bool all);

    std::atomic<int32_t> streamedKB{0};
    ContentAdapter* contentAdapter = nullptr;
    std::atomic<int32_t> preloadedKB{0};
    Queue prebufferQueue;
    Queue unbufferQueue;
    Queue streamQueue;
    std::atomic<int32_t> fastPolls{0};
    std::atomic<bool> offline{false};
    std::atomic<bool> running{true};

    // The thread waits here between passes; new preload work wakes it.
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::mutex streamMutex; // one consumer of the stream queue at a time
    std::mutex loadMutex;   // one load at a time
    // The sample whose buffer is being loaded; a sample being deleted waits while it is here.
    std::atomic<Sample*> loadingSample{nullptr};
    // Buffers whose data belong to the shared preload (server thread only).
    std::unordered_set<StreamBuffer*> sharedBuffers;
    // Unbuffered buffers, freed on a later pass: a voice that found one in a replaced list just
    // before gets time to raise its readers count, and the prebuffer queue's position is kept.
    std::vector<StreamBuffer*> retired;
    // The last unbuffer request seen at the end of the previous pass: later ones wait a pass, so
    // a voice that took a region of a list just replaced has raised its readers count by then.
    StreamBuffer* unbufferHorizon = nullptr;
    std::thread thread;
};
} // namespace VombrixEngine
