/*
 * Works out which frame spans of a sample must stay in memory. addZone turns a zone's start point
 * and loop into spans and passes them to add, which widens a nearby region or starts a new one.
 * Since add stops at the first region it can widen, regions may still touch afterwards, so merge
 * has to run once the zones are in.
 */
#include "audio/PreloadRegion.h"

#include <algorithm>

namespace preload
{
void add(std::vector<PreloadRegion>& list, int64_t a, int64_t b, int64_t s)
{
    if (a >= b)
        return;
    for (PreloadRegion& r : list)
    {
        const int64_t rs = r.start, re = r.end;
        if (rs <= a && re >= b)
            return;
        // With s = 1024, adding 1024..2048 to a region 2560..4096 gives 1024..4096, because the
        // gap of 512 is within s.
        if (rs > a && rs - s <= b)
        {
            r.start = static_cast<int32_t>(a);
            r.end = static_cast<int32_t>(std::max(re, b));
            return;
        }
        if (re < b && re + s >= a)
        {
            r.start = static_cast<int32_t>(std::min(rs, a));
            r.end = static_cast<int32_t>(b);
            return;
        }
    }
    list.insert(list.begin(), PreloadRegion{static_cast<int32_t>(a), static_cast<int32_t>(b)});
}

void merge(std::vector<PreloadRegion>& list, int64_t s)
{
    bool changed = true;
    while (changed)
    {
        // A united region may now reach one that was compared earlier, so the search starts over.
        // Each union shortens the list, which ends the loop.
        changed = false;
        for (size_t i = 0; i < list.size() && !changed; ++i)
            for (size_t j = i + 1; j < list.size(); ++j)
            {
                const PreloadRegion& x = list[i];
                const PreloadRegion& y = list[j];
                // Overlap, containment or a gap of at most S frames either way round.
                if (static_cast<int64_t>(y.start) - x.end <= s && static_cast<int64_t>(x.start) - y.end <= s)
                {
                    list[i] = PreloadRegion{std::min(x.start, y.start), std::max(x.end, y.end)};
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
                    changed = true;
                    break;
                }
            }
    }
}

void addZone(std::vector<PreloadRegion>& list, const ZoneRegion& z, int64_t frames, int64_t p, int64_t s)
{
    if (!z.active)
        return;
    if (!z.reverse)
    {
        // Playback never needs frames past the loop end or zone end, so the rounded-up span is cut
        // there and may end off the 256 grid.
        const int64_t limit = std::min(z.loop ? z.loopEnd : z.end, frames);
        add(list, down(std::max<int64_t>(z.start - z.startModRange, 0)),
            std::min(up(z.start + p + z.startModRange), limit), s);
        if (z.loop)
            add(list, down(std::max<int64_t>(z.loopStart, 0)), std::min(up(z.loopStart + s), limit), s);
        return;
    }
    // Reverse playback begins at the end, so the span lies below z.end and stops at the lowest
    // frame reached.
    const int64_t low = z.loop ? z.loopStart : z.start;
    add(list, down(std::max(z.end - p - z.startModRange, low)), std::min(up(z.end + z.startModRange), frames),
        s);
    if (z.loop)
        add(list, down(std::max(z.loopEnd - s, low)), std::min(up(z.loopEnd), frames), s);
}

bool sameRegions(const std::vector<PreloadRegion>& a, const std::vector<PreloadRegion>& b)
{
    // Order is ignored, because add inserts at the front and merge moves entries.
    for (const PreloadRegion& r : a)
        if (std::find(b.begin(), b.end(), r) == b.end())
            return false;
    for (const PreloadRegion& r : b)
        if (std::find(a.begin(), a.end(), r) == a.end())
            return false;
    return true;
}
} // namespace preload
