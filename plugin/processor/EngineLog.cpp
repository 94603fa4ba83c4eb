#include "EngineLog.h"

#include "state/Log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace
{
// The lines seen so far, by hash. Errors may come from the audio thread, so the table is fixed
// and lock-free; once it is full every further line is written.
constexpr size_t seenSize = 512;
std::atomic<uint64_t> seen[seenSize];

uint64_t hashOf(const char* line)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char* c = line; *c != '\0'; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
    return h == 0 ? 1 : h; // 0 marks a free entry
}

// True when the line is new (and now recorded).
bool firstTime(const char* line)
{
    const uint64_t h = hashOf(line);
    for (size_t probe = 0; probe < seenSize; ++probe)
    {
        auto& entry = seen[(h + probe) % seenSize];
        uint64_t current = entry.load(std::memory_order_relaxed);
        if (current == 0 && entry.compare_exchange_strong(current, h, std::memory_order_relaxed))
            return true;
        if (current == h)
            return false;
    }
    return true;
}

void drop(const char*) {}
} // namespace

namespace EngineLog
{
void writeErrorOnce(const char* line)
{
    if (line == nullptr || !firstTime(line))
        return;
    std::fprintf(stderr, "PV-TOLLIS: %s", line);
    std::fflush(stderr);
}

void routeForPlugin()
{
    static std::once_flag routed;
    std::call_once(routed,
                   []
                   {
                       setLogSink(drop);
                       setErrorSink(writeErrorOnce);
                   });
}
} // namespace EngineLog
