#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

// The host's output blocks as parts of the song. The processor's output runs `latency` frames
// behind the song, as a host lines it up: the first `latency` frames of the blocks are dropped,
// and so is everything past the song's end. Each block's part of the song goes to the writer at
// once, so nothing of the song is held in memory, and every position is 64-bit: a day at 384 kHz
// is more than 33 billion frames.
class SongWriter
{
public:
    // Writes that many frames of two channels; false when it could not.
    using Write = std::function<bool(const float* const* channels, int frames)>;

    SongWriter(int64_t songFrames, int latency, Write write)
        : songFrames(songFrames), latency(latency), write(std::move(write))
    {
    }

    // The block of `size` frames the host rendered from host frame `start` on. Blocks come in
    // order and without gaps. False when the writer failed.
    bool add(int64_t start, const float* const* channels, int size)
    {
        const int64_t first = std::max<int64_t>(start, latency);
        const int64_t end = std::min<int64_t>(start + size, songFrames + latency);
        if (end <= first)
            return true;
        // Both lie inside the block, so they fit its int size.
        const auto skip = static_cast<int>(first - start);
        const auto frames = static_cast<int>(end - first);
        const float* part[2] = {channels[0] + skip, channels[1] + skip};
        if (!write(part, frames))
            return false;
        done += frames;
        return true;
    }

    // Frames of the song written so far; the song is complete when this is songFrames.
    int64_t written() const noexcept { return done; }

private:
    int64_t songFrames;
    int latency;
    Write write;
    int64_t done = 0;
};
