#pragma once

#include <atomic>

// Counts itself in `count` while it lasts: work under way (a block, a program change) that another
// thread waits to see end. Lock-free and allocation-free, for the audio thread.
class CountedScope
{
public:
    explicit CountedScope(std::atomic<int>& count) noexcept : count(count)
    {
        count.fetch_add(1, std::memory_order_seq_cst);
    }
    ~CountedScope() { count.fetch_sub(1, std::memory_order_seq_cst); }
    CountedScope(const CountedScope&) = delete;
    CountedScope& operator=(const CountedScope&) = delete;

private:
    std::atomic<int>& count;
};
