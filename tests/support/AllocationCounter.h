#pragma once

// The test program replaces the global allocation functions once (AllocationCounter.cpp) so
// that tests can show that rendering allocates nothing: operator new and delete in all their
// forms, and the C functions through which libraries allocate (malloc, calloc, realloc,
// memalign, posix_memalign, aligned_alloc, valloc, pvalloc). It stands in front of the mutex
// functions the same way (pthread_mutex_lock and pthread_mutex_trylock, which std::mutex,
// JUCE's CriticalSection and the C library's own locks in front of them use), so that the same
// tests show that nothing takes a lock. Only the thread that arms the counter counts: the
// stream thread may allocate while it loads.
extern thread_local bool countAllocations;
// The allocations and the mutex locks (tries included) counted since the last reset, by every
// armed thread.
int allocationCount() noexcept;
int lockCount() noexcept;
void resetAllocationCount() noexcept;

// Counts the allocations and the mutex locks of the current thread while it lives.
class AllocationScope
{
public:
    AllocationScope()
    {
        resetAllocationCount();
        countAllocations = true;
    }
    ~AllocationScope() { countAllocations = false; }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    int count() const { return allocationCount(); }
    int locks() const { return lockCount(); }
};
