/*
 * Copies runs of sample frames out of a sample's first region as floats, forward or backward,
 * looped or not. init turns a zone's sample-wide frames into a range relative to that region, and
 * must run before fetch. The caller keeps the play position, in the same relative frames, and
 * fetch moves it on. Each fetch is pieced together from stretches of silence and of region data,
 * wrapping at the loop's ends between them.
 */
#include "audio/BufferPlayer.h"

#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/Zone.h"

#include <algorithm>
#include <cstring>

void StreamBufferPlayer::init(Sample* sample, const Zone* zone) noexcept
{
    if (zone == nullptr)
    {
        init(sample, 0, sample != nullptr ? sample->frames : 0, false, 0, 0);
        return;
    }
    init(sample, zone->start, zone->end, zone->loop != 0, zone->loopStart, zone->loopEnd);
}

void StreamBufferPlayer::init(Sample* sample, int32_t playStart, int32_t playEnd, bool loop,
                              int32_t loopStart, int32_t loopEnd) noexcept
{
    buffer = sample != nullptr ? sample->firstRegion() : nullptr;
    int64_t s = playStart, e = playEnd;
    loopLength = 0;
    if (loop)
    {
        s = std::min(playStart, loopStart);
        // loopEnd is exclusive while end is the last frame played: a loop of 100 to 200 gives end
        // 199 and loopLength 100.
        e = static_cast<int64_t>(loopEnd) - 1;
        loopLength = std::max(0, loopEnd - loopStart);
    }
    const int64_t first = buffer != nullptr ? buffer->startFrame : 0;
    const int64_t last = buffer != nullptr ? std::max<int64_t>(0, buffer->endFrame - first - 1) : 0;
    // Clamping keeps the range inside the region whatever the zone says. Without a region both
    // ends become 0, and fetch delivers silence.
    start = static_cast<int32_t>(std::clamp<int64_t>(s - first, 0, last));
    end = static_cast<int32_t>(std::clamp<int64_t>(e - first, 0, last));
}

// A negative count plays backward. dest needs room for one frame more than the count's magnitude,
// for the guard frame; a count of 0 writes nothing, not even that.
int StreamBufferPlayer::fetch(float* dest, int count, int& position) noexcept
{
    if (count == 0)
        return 0;
    const Sample* sample = buffer != nullptr ? buffer->sample : nullptr;
    const int channels = sample != nullptr ? std::max(1, sample->channels) : 1;
    // Until the region has loaded (a preload change installs new regions while a sample plays)
    // its data are not read: the player delivers silence.
    const bool readable = buffer != nullptr && buffer->isLoaded();
    StreamServer* server =
        sample != nullptr && sample->pool != nullptr ? sample->pool->getStreamServer() : nullptr;

    // A position past the end wraps back into the loop. One before the start wraps only if the
    // range is hardly longer than the loop; with a longer lead-in it stays, and silence fills the
    // gap up to start.
    if (loopLength > 0)
    {
        if (position > end)
        {
            const int base = std::max(end - loopLength, start);
            // With start 0, end 199 and loopLength 100, base is 99 and position 250 becomes 99 +
            // 151 % 100 = 150.
            position = base + (position - base) % loopLength;
            if (position >= end)
                position = base;
        }
        else if (position < start && end - start <= loopLength)
        {
            position = end - ((-position) % loopLength);
            if (position < start)
                position = end;
        }
    }

    bool fromBuffer = false;
    float* out = dest;
    int remaining = count;
    while (remaining != 0)
    {
        const bool forward = remaining > 0;
        if (position < start || position > end || !readable)
        {
            int k;
            // Silence stops where the range begins: from position -30 with start 0 and 64 frames
            // wanted, 30 are silent and 34 follow from the region. If the range is not reached,
            // all that remain are silent.
            if (forward)
                k = (readable && position < start && start < position + remaining) ? start - position
                                                                                   : remaining;
            else
                k = (readable && position + remaining < end && end < position) ? position - end : -remaining;
            std::memset(out, 0, sizeof(float) * static_cast<size_t>(k) * static_cast<size_t>(channels));
            out += k * channels;
            // The position advances through silence too, so playback keeps its time while the
            // region is still loading.
            position += forward ? k : -k;
            remaining += forward ? -k : k;
            continue;
        }
        fromBuffer = true;
        if (forward)
        {
            const int k = std::min(remaining, end - position + 1);
            buffer->toFloatBuffer(out, position, k, 1.0f, server, nullptr);
            out += k * channels;
            position += k;
            remaining -= k;
            if (position == end + 1 && loopLength > 0)
                position = std::max(position - loopLength, start);
        }
        else
        {
            const int k = std::min(-remaining, position - start + 1);
            position -= k;
            // A backward run is passed by its lowest frame and a negative count: 53 frames down
            // from 99 leave position at 46 and cover 47 to 99.
            buffer->toFloatBuffer(out, position + 1, -k, 1.0f, server, nullptr);
            out += k * channels;
            remaining += k;
            if (position < start && loopLength >= end - start)
                position = end;
        }
    }
    // Guard frame for interpolation past the last frame written.
    std::memcpy(out, out - channels, sizeof(float) * static_cast<size_t>(channels));
    // 0 tells the caller that nothing came from the region, so the output is silence throughout.
    return fromBuffer ? channels : 0;
}
