#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class Lossless;
class Sample;
class StreamServer;

// A span of one sample's frames on its way to the audio thread: a preload region that stays in
// memory, or one of a voice's own stream buffers. The stream server fills `data` on its own
// thread and then publishes state Loaded; readers check the state first and keep `readers`
// raised while they read, which keeps the server from freeing the buffer under them.
class StreamBuffer
{
public:
    enum State : int32_t
    {
        Idle = 0,      // no data, or not wanted
        Requested = 1, // queued, not yet loaded
        Cancelled = 2, // its voice gave the request up; the server skips it
        Loaded = 3,
    };

    StreamBuffer() = default;
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // Writes |count| frames (interleaved, the sample's channels) starting at `first` (counted from
    // startFrame) as floats times gain; a negative count writes them last frame first. Format 0
    // data are decoded by `codec` (which must then be given) from the buffer's first byte.
    void toFloatBuffer(float* dest, int first, int count, float gain, StreamServer* server,
                       Lossless* codec) const noexcept;

    // The same for a forward run followed by the high-frequency correction s += k * (x - s) with
    // the per-channel states `hfState`; for plain 16-bit stereo frames with the 256-bit kernels at
    // hand both happen in one pass. False when only the decoding was done (the caller then runs the
    // correction itself).
    bool toFloatBufferCorrected(float* dest, int first, int count, float gain, StreamServer* server,
                                Lossless* codec, float k, float* hfState) const noexcept;

    int32_t frames() const noexcept { return endFrame - startFrame; }
    bool isLoaded() const noexcept { return state.load(std::memory_order_acquire) == Loaded; }
    bool contains(int32_t frame) const noexcept { return frame >= startFrame && frame < endFrame; }
    // Makes room for `bytes` bytes (keeping nothing); false when that cannot be had.
    bool reserve(int32_t bytes);

    std::atomic<int32_t> state{Idle};
    Sample* sample = nullptr;
    int32_t startFrame = 0;
    int32_t endFrame = 0;
    std::unique_ptr<uint8_t[]> data;
    int32_t capacity = 0;
    bool isFloat = false;
    StreamBuffer* next = nullptr;
    StreamBuffer* prebufferNext = nullptr;
    StreamBuffer* unbufferNext = nullptr;
    std::atomic<int32_t> readers{0};
    bool reported = false;
    // Set by StreamServer::stream and cleared by the server once the buffer has left its queue;
    // a voice reuses its own buffer only when it is not queued, so a queue's links stay whole.
    std::atomic<bool> queued{false};
};
