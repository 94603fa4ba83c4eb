#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class Sample;
class StreamBuffer;

// Notified of sample loading progress; the engine itself registers none.
class ISampleLoadingListener
{
public:
    virtual ~ISampleLoadingListener() = default;
    virtual void loadingProgressed(double a, double b) = 0;
    virtual void loadingStarted() = 0;
};

// The service that loads sample data in the background. Buffers travel to its thread through
// lock-free queues, so every request operation may be called from the audio thread: it only
// marks the buffer and links it in, it never waits.
class StreamServer
{
public:
    StreamServer() = default;
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;
    virtual ~StreamServer() = default;

    // Queues every buffer of the list (linked through next) for loading, marks each requested
    // and sets loading. Called with a sample's new preload list.
    virtual void fillPreloadBuffers(StreamBuffer* list) = 0;
    // Takes the buffers of the list (linked through next) over for deletion; each is freed once
    // it is neither requested nor read. A null list is allowed.
    virtual void deletePreloadBuffers(StreamBuffer* list) = 0;
    // Queues one buffer for loading, marks it requested and queued and sets loading; clears
    // queued once the buffer has left the queue (loaded or skipped).
    virtual void stream(StreamBuffer* buffer) = 0;
    // The address from which `bytes` bytes of a loaded buffer's data at `data` can be read.
    virtual const void* lock(const void* data, int64_t bytes, Sample* sample) = 0;
    // Share of the sample data loaded, 0 to 1.
    virtual double getLoadedSamplesRatio() { return 0.0; }
    // The sample is about to be deleted and every buffer of it it handed over is cancelled or
    // loaded; a server whose thread may be reading the sample's header for a load that began
    // before the cancel returns only once that load is over.
    virtual void sampleDeleted(Sample* sample) { (void)sample; }

    static void addSampleLoadingListener(ISampleLoadingListener* listener);
    static void removeSampleLoadingListener(ISampleLoadingListener* listener);
    static void fireSampleLoadingProgressed(double a, double b);
    static void fireSampleLoadingStart();

    // Blocks the calling thread (the control thread, while content loads) until loading is
    // clear. A server that tells loadingFinished() wakes it at once; loading is looked at every
    // 10 ms besides.
    void waitUntilLoaded();

    // Megabytes of sample data held in memory (the sample pool's "MB" row).
    int32_t megabytes = 0;
    // Set while queued buffers wait; the server clears it when its queues are worked off.
    std::atomic<bool> loading{false};

protected:
    // Called by the server's thread after it cleared loading (never on the audio thread).
    void loadingFinished();

private:
    std::mutex loadedMutex;
    std::condition_variable loaded;
    static std::vector<ISampleLoadingListener*>& listeners();
};
