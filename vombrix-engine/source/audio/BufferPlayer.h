#pragma once

#include <cstdint>

class Sample;
class StreamBuffer;
class Zone;

// Loop-aware reader over a sample's first preload region, for the elements that play a sample
// from memory only (the sample oscillator, the sample-driven control waveform). Positions are
// frames counted from the region's start. The caller raises the region's readers while it plays.
class StreamBufferPlayer
{
public:
    // Binds the sample's first region and takes the play range and loop from the zone.
    void init(Sample* sample, const Zone* zone) noexcept;
    // The same from plain values (loopEnd exclusive).
    void init(Sample* sample, int32_t start, int32_t end, bool loop, int32_t loopStart,
              int32_t loopEnd) noexcept;

    // Writes |count| frames from position (a negative count reads backwards) and one guard
    // frame after them, so dest must hold |count| + 1 frames. Returns the sample's channel count
    // when at least one frame came from the region, else 0.
    int fetch(float* dest, int count, int& position) noexcept;

    StreamBuffer* buffer = nullptr;
    int32_t start = 0;
    int32_t end = 0; // inclusive
    int32_t loopLength = 0;
};
