#pragma once

#include "DiskStreamServer.h"
#include "SharedPreload.h"
#include "StreamedSample.h"
#include "VEContentManager.h"
#include "VEContentWriter.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "platform/BlobAccessAdapter.h"
#include "platform/ContentAdapter.h"
#include "platform/multi/IBlobAccess.h"
#include "state/Log.h"
#include "user-samples/SampleFileWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace streaming
{
// A content file in memory that counts what is read from it and can be made slow.
class CountingBlob : public VombrixEngine::IBlobAccess
{
public:
    explicit CountingBlob(std::string content) : bytes(std::move(content)) {}
    bool readBlob(void* destination, uint64_t offset, uint32_t size) override
    {
        reads.fetch_add(1);
        readBytes.fetch_add(size);
        if (const int us = delayMicroseconds.load(); us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        while (held.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const uint64_t length = std::min<uint64_t>(bytes.size(), cutAt.load());
        if (offset > length || size > length - offset)
            return false;
        if (size > 0)
            std::memcpy(destination, bytes.data() + offset, size);
        return true;
    }

    const std::string bytes;
    std::atomic<int> reads{0};
    std::atomic<int64_t> readBytes{0};
    std::atomic<int> delayMicroseconds{0};
    // While set, every read waits inside the blob: a read that is slow for as long as a test
    // needs, however loaded the machine is.
    std::atomic<bool> held{false};
    // The length the file has now: a file cut short under its readers (truncated, or being
    // written over) ends here.
    std::atomic<uint64_t> cutAt{UINT64_MAX};
};

// The engine log of the whole process while it lives; the stream thread logs too, so lines are
// collected under a lock.
class ThreadLog
{
public:
    ThreadLog()
    {
        std::lock_guard<std::mutex> guard(mutex());
        text().clear();
        setLogSink(
            [](const char* line)
            {
                std::lock_guard<std::mutex> g(mutex());
                text() += line;
                text() += '\n';
            });
    }
    ~ThreadLog() { setLogSink(nullptr); }
    std::string lines() const
    {
        std::lock_guard<std::mutex> guard(mutex());
        return text();
    }
    int count(const std::string& what) const
    {
        const std::string all = lines();
        int n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& text()
    {
        static std::string t;
        return t;
    }
};

// Integer values whose level changes every 256 frames and differs between channels, so a
// frame read from the wrong place shows; with ripple each frame differs from its neighbours.
inline std::vector<int32_t> blockLevels(int frames, int channels, int bits, bool ripple = true)
{
    std::vector<int32_t> v;
    const int32_t full = (1 << (bits - 1)) - 1;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            const int k = (f / 256) * 37 + c * 11 + (ripple ? f % 7 : 0);
            v.push_back(static_cast<int32_t>(static_cast<int64_t>(full) * (10 + k % 80) / 100));
        }
    return v;
}

inline float levelAt(const std::vector<int32_t>& values, int bits, size_t index)
{
    return static_cast<float>(values[index]) / static_cast<float>(1 << (bits - 1));
}

inline VombrixEngine::ContentSample contentSample(const std::string& name, int frames, int channels, int bits,
                                                  bool lossless, uint32_t startFrames = 0, bool ripple = true)
{
    VombrixEngine::ContentSample s;
    s.name = name;
    s.sampleRate = 48000.0f;
    s.channels = static_cast<uint16_t>(channels);
    s.format = static_cast<int16_t>(bits);
    s.frames = static_cast<uint32_t>(frames);
    s.data = samplefiles::pcm(blockLevels(frames, channels, bits, ripple), bits);
    s.lossless = lossless;
    s.startFrames = startFrames;
    return s;
}

inline std::string contentBytes(const VombrixEngine::ContentDescription& d)
{
    std::string out, error;
    if (!VombrixEngine::VEContentWriter::write(d, out, error))
        return std::string();
    return out;
}

// One engine instance's streaming side over a content file in memory: the reader, its
// adapters, a disk stream server and the sample pool that owns it, joined to the shared
// preload when asked. Samples are held by references without a zone, which keep the whole
// sample preloaded.
struct ContentRig
{
    explicit ContentRig(std::string bytes, bool share = true)
        : blob(std::move(bytes)), blobAdapter(&blob), adapter(&manager), shared(share)
    {
        manager.setBlobAccessAdapter(&blobAdapter);
        server = new VombrixEngine::DiskStreamServer(&adapter);
        pool = std::make_unique<SamplePool>(server);
        pool->setSampleFactory(&VombrixEngine::new_Sample);
        if (shared)
            VombrixEngine::PreloadSharing_AttachInstance(&adapter);
    }
    ~ContentRig()
    {
        held.clear();
        pool.reset();
        if (shared)
            VombrixEngine::PreloadSharing_DetachInstance(&adapter);
    }

    // Fills the sample's header from its sample-index record, as the facade does.
    bool fill(Sample* sample)
    {
        auto* s = dynamic_cast<VombrixEngine::StreamedSample*>(sample);
        std::vector<VombrixEngine::BlobSampleIndex> index;
        if (s == nullptr || !adapter.getSampleIndex(index))
            return false;
        for (size_t n = 0; n < index.size(); ++n)
            if (index[n].nameText() == s->name)
                return s->fillFromIndex(index[n], static_cast<int32_t>(n), &adapter);
        return false;
    }

    VombrixEngine::StreamedSample* hold(const std::string& name)
    {
        held.push_back(std::make_unique<SampleRef>());
        Sample* s = pool->get(name.c_str(), *held.back());
        fill(s);
        return dynamic_cast<VombrixEngine::StreamedSample*>(s);
    }

    bool waitIdle(int timeoutMs = 20000)
    {
        for (int i = 0; i < timeoutMs; ++i)
        {
            if (!pool->loading())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    template <typename Condition> static bool waitFor(Condition condition, int timeoutMs = 20000)
    {
        for (int i = 0; i < timeoutMs; ++i)
        {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }

    CountingBlob blob;
    VombrixEngine::BlobAccessAdapter blobAdapter;
    VombrixEngine::VEContentManager manager;
    VombrixEngine::ContentAdapter adapter;
    bool shared;
    VombrixEngine::DiskStreamServer* server = nullptr; // owned by the pool
    std::unique_ptr<SamplePool> pool;
    std::vector<std::unique_ptr<SampleRef>> held;
};
} // namespace streaming
