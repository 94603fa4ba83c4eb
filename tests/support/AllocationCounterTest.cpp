#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace
{
// A function through a pointer the optimiser cannot see through, so that the call is made.
template <typename Fn> Fn* opaque(Fn* f)
{
    Fn* volatile hidden = f;
    return hidden;
}

unsigned char* newBlock(size_t size)
{
    return new unsigned char[size];
}
} // namespace

// The counter itself: a scope counts what its own thread allocates and locks, tries included,
// and nothing outside it.
TEST(AllocationCounter, CountsAllocationsAndMutexLocksInsideTheScopeOnly)
{
    std::mutex mutex;
    std::vector<int> grown;
    mutex.lock();
    mutex.unlock();
    {
        AllocationScope scope;
        EXPECT_EQ(scope.count(), 0);
        EXPECT_EQ(scope.locks(), 0);
        {
            const std::lock_guard<std::mutex> hold(mutex);
        }
        EXPECT_TRUE(mutex.try_lock());
        mutex.unlock();
        grown.push_back(1);
        EXPECT_EQ(scope.locks(), 2);
        EXPECT_EQ(scope.count(), 1);
    }
    mutex.lock();
    mutex.unlock();
    grown.resize(100);
    AllocationScope fresh;
    EXPECT_EQ(fresh.locks(), 0);
    EXPECT_EQ(fresh.count(), 0);
}

// Every allocation function and both mutex functions count once per call, in every build (the
// optimiser of a release build may drop an allocation it can see is freed unused: the calls go
// through pointers it cannot see through), and what they hand out is usable and freed as usual.
TEST(AllocationCounter, CountsEveryAllocationFunctionAndBothMutexFunctions)
{
    struct Case
    {
        const char* name;
        void* (*call)();
    };
    // Each makes one call of the function it names and gives back the memory to free.
    static const Case cases[] = {
        {"malloc", [] { return opaque(std::malloc)(64); }},
        {"calloc", [] { return opaque(std::calloc)(8, 8); }},
        {"realloc of null", [] { return opaque(std::realloc)(nullptr, 64); }},
        {"memalign", [] { return opaque(memalign)(64, 64); }},
        {"posix_memalign",
         []
         {
             void* p = nullptr;
             return opaque(posix_memalign)(&p, 64, 64) == 0 ? p : nullptr;
         }},
        {"aligned_alloc", [] { return opaque(std::aligned_alloc)(64, 64); }},
        {"valloc", [] { return opaque(valloc)(64); }},
        {"pvalloc", [] { return opaque(pvalloc)(64); }},
        {"operator new", [] { return static_cast<void*>(opaque(newBlock)(64)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* p = nullptr;
        int counted = 0;
        {
            AllocationScope scope;
            p = c.call();
            counted = scope.count();
        }
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5a, 64);
        EXPECT_EQ(counted, 1);
        if (std::string(c.name) == "operator new")
            delete[] static_cast<unsigned char*>(p);
        else
            std::free(p);
    }
    // realloc of a block counts once too.
    void* grown = std::malloc(16);
    {
        AllocationScope scope;
        grown = opaque(std::realloc)(grown, 4096);
        EXPECT_EQ(scope.count(), 1);
    }
    std::free(grown);

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    AllocationScope scope;
    ASSERT_EQ(opaque(pthread_mutex_lock)(&mutex), 0);
    EXPECT_EQ(opaque(pthread_mutex_trylock)(&mutex), EBUSY);
    pthread_mutex_unlock(&mutex);
    EXPECT_EQ(opaque(pthread_mutex_trylock)(&mutex), 0);
    pthread_mutex_unlock(&mutex);
    EXPECT_EQ(scope.locks(), 3);
    EXPECT_EQ(scope.count(), 0);
}
