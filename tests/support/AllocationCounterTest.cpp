#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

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
