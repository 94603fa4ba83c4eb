#pragma once

#include <atomic>
#include <cstdint>

class SamplePool;
class StreamBuffer;
class Zone;
class SampleRef;

// One sample held once in the sample pool however many zones play it: its header (format,
// length, loop and key information) and the list of its preload regions, the stretches of frames
// kept in memory so a voice can start at once while the rest streams. The readers of the sample
// files and of the content fill the header and set state Loaded.
class Sample
{
public:
    enum State : int32_t
    {
        NotFound = 0,  // no header
        NotLoaded = 1, // regions requested
        Loaded = 2,
    };

    Sample(const char* path, SamplePool* pool);
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;
    // Hands the region list to the stream server, which frees it once no one reads it.
    virtual ~Sample();

    // Recomputes the preload regions from the zones that use the sample and the pool's preload
    // time, and hands a changed list to the stream server.
    void updatePreload();

    int32_t frameBytes() const noexcept { return channels * ((format < 0 ? -format : format) / 8); }
    // The region of the current list holding `frame`, or null. Safe on the audio thread.
    StreamBuffer* regionHolding(int32_t frame) const noexcept;
    StreamBuffer* firstRegion() const noexcept { return preload.load(std::memory_order_acquire); }

    char* name = nullptr;
    std::atomic<int32_t> state{NotFound};
    SamplePool* pool = nullptr;
    Sample* hashNext = nullptr;
    SampleRef* references = nullptr;
    // Published whole: the audio thread reads the list it finds here; a replaced list stays
    // valid until the stream server frees buffers no one reads.
    std::atomic<StreamBuffer*> preload{nullptr};
    float sampleRate = 0.0f;
    int32_t channels = 1;
    int32_t frames = 0;
    int32_t format = 16;
    int8_t rootKey = -1, lowKey = -1, highKey = -1, lowVelocity = -1, highVelocity = -1;
    int8_t musicalKey = -1;
    int32_t loopStart = -1, loopEnd = -1;
    float tune = -999.9f; // semitones; values above -999 count
    float beats = 0.0f;
    int32_t* transients = nullptr;
    uint8_t* overview = nullptr;

private:
    friend class SamplePool;
    // The region computation itself; the caller holds the pool's lock.
    void updatePreloadLocked();
};

// A holder's link to a sample: zones, the convolution effect's impulse, a loader's temporary
// reference. Owner is the zone holding it, null for other holders.
class SampleRef
{
public:
    SampleRef() = default;
    explicit SampleRef(Zone* owner) : owner(owner) {}
    SampleRef(const SampleRef&) = delete;
    SampleRef& operator=(const SampleRef&) = delete;
    ~SampleRef() { release(); }

    // Unlinks from the sample (deleting it with its last reference); nothing when unlinked.
    void release();

    SampleRef* next = nullptr;
    Sample* sample = nullptr;
    Zone* owner = nullptr;
};
