#pragma once

#include <atomic>
#include <cstdint>

// The zone's, group's and instrument's values a voice's modulation step starts from (their gain,
// pan, tune and sample start) change only where one of their rows is stored (or a zone takes its
// sample's tune); each such store raises one count. A held voice that sees the count it saw at its
// last full step knows from that one word that none of them has moved since, instead of reading
// them from three modules every block. The count is shared by every engine in the process: a store
// in one makes the voices of all look again once, which costs a full step, never a wrong value.
// The values reach the rendering thread under the render lock; the count is raised after each
// store with release and read before the values with acquire besides, so that a voice never takes
// a count newer than the values it read (a plain read and a locked add on x86 either way).
namespace VoiceInputs
{
inline std::atomic<uint64_t> storeCount{0};

// Called by every writer of those values, after its store.
inline void stored() noexcept
{
    storeCount.fetch_add(1, std::memory_order_release);
}
inline uint64_t stores() noexcept
{
    return storeCount.load(std::memory_order_acquire);
}
} // namespace VoiceInputs
