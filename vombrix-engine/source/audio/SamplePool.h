#pragma once

#include "state/Module.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ISampleLoadingListener;
class Sample;
class SampleRef;
class StreamServer;
class VoicePool;
class Zone;

// The root of the engine's module tree: every sample an instrument plays is held here once,
// found by path through a 2048-bucket hash. The pool owns the stream server that loads sample
// data and the voice pool.
//
// Threads: samples are added, released and their regions recomputed on the control thread and
// on the 100 ms unload thread, so the buckets, reference lists and region installs are guarded
// by one mutex. The audio thread never takes it: it only reads the region lists samples publish.
class SamplePool : public Module
{
public:
    enum Row
    {
        RowPreload = 1,
        RowPurge = 2,
        RowSamples = 3,
        RowMB = 4,
    };
    static constexpr int numBuckets = 2048;
    static constexpr int maxPathBytes = 1023;

    // Makes the sample for a normalised path; the public library supplies one that reads the
    // sample's header. Without one the pool makes plain samples without header (state NotFound).
    using SampleFactory = Sample* (*)(const char* path, SamplePool* pool);

    explicit SamplePool(StreamServer* server);
    ~SamplePool() override;

    void setParameter(int row, ParamValue& value) override;

    static int hash(const char* path) noexcept;
    // Finds or creates the sample of the path and links the reference to it.
    Sample* get(const char* path, SampleRef& reference);
    // The zone of the most recent reference to the sample of the path, or null.
    Zone* find(const char* path);
    // Unlinks the reference; the sample goes with its last reference.
    void release(SampleRef& reference);

    void requestUpdatePreload() noexcept { updateRequests.fetch_add(1); }
    bool needUpdatePreload() noexcept;
    void updatePreloadIfNeeded();
    // Recomputes every referenced sample's regions; true when one of them had a header.
    bool updatePreload();
    // Recomputes one sample's regions under the pool's lock.
    void updateSamplePreload(Sample* sample);
    // Links the zone to the sample of its "Sample" path, hands it the sample's header and shows
    // the sample's state in its "Status".
    Sample* attachZone(Zone& zone);

    bool loading() const noexcept;
    std::vector<uint8_t>& compressionBuffer() noexcept { return compression; }
    double getLoadedSamplesRatio() const;
    static void addSampleLoadingListener(ISampleLoadingListener* listener);
    int getNumSamples();

    StreamServer* getStreamServer() const noexcept { return streamServer; }
    VoicePool* getVoicePool() const noexcept { return voicePool; }
    void setSampleFactory(SampleFactory factory) noexcept { sampleFactory = factory; }

    float exportProgress = 0.0f;
    int32_t overviewPoints = 0;
    // "Preload" and "Purge" change on the control thread while the unload thread computes
    // regions from them: both sides hold the pool's lock. Voices read the stream length as
    // they start, on the audio thread, which takes no lock.
    double preloadSeconds = 0.5;
    std::atomic<double> streamSeconds{0.5};
    int32_t purge = 0;
    int32_t sampleCount = 0;

private:
    friend class Sample;
    void unlinkSample(Sample* sample);

    const char* typeNameStorage = nullptr;
    StreamServer* streamServer = nullptr;
    VoicePool* voicePool = nullptr;
    int32_t ownMegabytes = 0;
    std::atomic<int32_t> updateRequests{0};
    std::atomic<int32_t> updatesApplied{0};
    Sample* buckets[numBuckets] = {};
    std::vector<uint8_t> compression;
    SampleFactory sampleFactory = nullptr;
    std::recursive_mutex mutex;
};
