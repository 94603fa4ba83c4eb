#pragma once

#include <cstdint>

// A set of audio channels with an activity mask. Bit i of activeMask set means channel i holds
// signal in the current block; a silent channel's samples are stale and never read, so clearing
// and mixing only ever visit active channels.
//
// A bus built on external channel pointers (the host's outputs) owns nothing and starts with
// every channel active. A bus built without pointers owns one zeroed, 16-byte aligned block of
// numChannels x frames floats (at most 8 channels) and starts silent.
class Bus
{
public:
    static constexpr int maxOwnedChannels = 8;

    Bus(float** externalChannels, int numChannels, int frames);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Zeroes n frames of every active channel, then marks the bus silent.
    void clear(int frames) noexcept;
    // True when no active channel exceeds threshold in magnitude within the first n frames.
    bool isSilent(int frames, float threshold) const noexcept;
    // Largest magnitude over the first n frames of the active channels.
    float peakLevel(int frames) const noexcept;
    // Mixes this bus into dest at a frame offset for n frames, ramping the caller's gain toward
    // target by 1/640 of the remaining distance per sample (snapping within 0.001). Inactive
    // destination channels are written rather than added to, and become active.
    void mix(Bus* dest, int offset, int frames, float& gain, float target) noexcept;
    // The per-sample step of that ramp for one mix of a block or span: 1/640 of the distance
    // left, or 0 with the gain snapped to the target once within 0.001. Other roads to an output
    // (bands and downmixes added straight in) ramp the instrument's volume by it as well.
    static float rampStep(float& gain, float target) noexcept
    {
        if (gain == target)
            return 0.0f;
        const float d = target - gain;
        if (d > 0.001f || d < -0.001f)
            return d / 640.0f;
        gain = target;
        return 0.0f;
    }

    int32_t numChannels = 0;
    uint32_t activeMask = 0;
    float** channels = nullptr;
    float* storage = nullptr;

private:
    float* ownedPointers[maxOwnedChannels] = {};
};
