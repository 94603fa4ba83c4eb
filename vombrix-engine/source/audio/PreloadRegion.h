#pragma once

#include <cstdint>
#include <vector>

// The frame spans one sample keeps in memory, worked out from the zones that play it. Spans are
// aligned to 256 frames and merged when closer than the stream length S, so a sample is read in
// few large blocks and its regions never overlap.
struct PreloadRegion
{
    int32_t start; // inclusive
    int32_t end;   // exclusive

    bool operator==(const PreloadRegion&) const = default;
};

namespace preload
{
// Multiple of 256 at or below x, and the one above it.
inline int64_t down(int64_t x) noexcept
{
    return x & ~static_cast<int64_t>(255);
}
inline int64_t up(int64_t x) noexcept
{
    return down(x + 256);
}

// What one zone asks of its sample.
struct ZoneRegion
{
    bool active = true;
    bool reverse = false;
    bool loop = false;
    int64_t start = 0, startModRange = 0, end = 0, loopStart = 0, loopEnd = 0;
};

// Adds the regions the zone needs (P the preload length, S the stream length, both in frames).
void addZone(std::vector<PreloadRegion>& list, const ZoneRegion& zone, int64_t frames, int64_t p, int64_t s);
// Adds [a, b) (front of the list is index 0): widens the first region it touches within S
// frames or puts a new one at the front; a span already covered changes nothing.
void add(std::vector<PreloadRegion>& list, int64_t a, int64_t b, int64_t s);
// Unites regions that overlap or lie within S frames of each other until none do.
void merge(std::vector<PreloadRegion>& list, int64_t s);
// True when each list's every region has an equal one in the other.
bool sameRegions(const std::vector<PreloadRegion>& a, const std::vector<PreloadRegion>& b);
} // namespace preload
