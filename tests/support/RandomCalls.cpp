/*
 * Defines rand and srand over one atomic generator state, with a call counter that srand leaves
 * alone.
 */
#include "support/RandomCalls.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace
{
std::atomic<int> calls{0};
std::atomic<uint32_t> state{1};
} // namespace

extern "C" int rand() noexcept
{
    calls.fetch_add(1, std::memory_order_relaxed);
    const uint32_t next = state.load(std::memory_order_relaxed) * 1103515245u + 12345u;
    state.store(next, std::memory_order_relaxed);
    // From the starting state 1, the step gives 1103527590 and the shift makes it 551763795.
    return static_cast<int>(next >> 1) & RAND_MAX;
}

extern "C" void srand(unsigned seed) noexcept
{
    state.store(seed, std::memory_order_relaxed);
}

int randomCallCount() noexcept
{
    return calls.load(std::memory_order_relaxed);
}
