#pragma once

#include <atomic>

// The test program replaces the global allocation functions once (AllocationCounter.cpp) so
// that tests can show that rendering allocates nothing. Only the thread that arms the counter
// counts: the stream thread may allocate while it loads.
extern thread_local bool countAllocations;
extern std::atomic<int> allocations;

// Counts the allocations of the current thread while it lives.
class AllocationScope
{
public:
    AllocationScope()
    {
        allocations.store(0);
        countAllocations = true;
    }
    ~AllocationScope() { countAllocations = false; }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    int count() const { return allocations.load(); }
};
