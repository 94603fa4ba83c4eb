#include "RenderLock.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using VombrixEngine::RenderLock;

namespace
{
void yieldUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::yield();
}
} // namespace

// A writer that asks for the lock while a render call runs gets it when that call ends, however
// soon the audio thread comes back: from the moment it asks, the audio thread's tries fail, and
// they fail until it lets go. The audio thread's side takes no mutex and allocates nothing.
TEST(RenderLock, AWaitingWriterKeepsTheAudioThreadOut)
{
    RenderLock lock;
    ASSERT_TRUE(lock.tryLock()); // a render call in progress
    std::atomic<bool> entered{false}, release{false};
    std::thread writer(
        [&]
        {
            lock.audioRenderLock_lock();
            entered = true;
            yieldUntil(release);
            lock.audioRenderLock_unlock();
        });
    while (!lock.wanted())
        std::this_thread::yield();
    EXPECT_FALSE(entered.load()) << "the writer waits for the render call";
    bool again = true;
    int locks = -1, allocations = -1;
    {
        AllocationScope scope;
        lock.unlockAudio();     // the call ends and wakes the writer
        again = lock.tryLock(); // the next call, at once
        locks = scope.locks();
        allocations = scope.count();
    }
    EXPECT_FALSE(again);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(allocations, 0);
    yieldUntil(entered);
    EXPECT_FALSE(lock.tryLock());
    release = true;
    writer.join();
    EXPECT_FALSE(lock.wanted());
    EXPECT_TRUE(lock.tryLock());
    lock.unlockAudio();
}

// The audio thread trying the lock back to back and two writers taking it turn about never meet
// inside it (the sanitizer build sees the counter each changes there), and every writer gets
// through.
TEST(RenderLock, WritersAndTheAudioThreadNeverMeetInside)
{
    RenderLock lock;
    long shared = 0;
    std::atomic<bool> stop{false};
    long rendered = 0;
    std::thread audio(
        [&]
        {
            while (!stop.load(std::memory_order_relaxed))
                if (lock.tryLock())
                {
                    ++shared;
                    ++rendered;
                    lock.unlockAudio();
                }
        });
    constexpr int changes = 200;
    auto write = [&]
    {
        for (int i = 0; i < changes; ++i)
        {
            lock.audioRenderLock_lock();
            shared += 1000;
            lock.audioRenderLock_unlock();
        }
    };
    std::thread first(write), second(write);
    first.join();
    second.join();
    stop = true;
    audio.join();
    EXPECT_EQ(shared, rendered + 2L * changes * 1000);
}

// An offline audio thread waits for the lock instead of trying it: beside two writers taking it
// turn about and a guest trying it back to back, it gets in every time it asks (none of its calls
// is skipped), no two of them ever meet inside (the sanitizer build sees the counter each changes
// there), neither the audio thread nor the guest takes a mutex or allocates, and every writer
// gets through.
TEST(RenderLock, AnOfflineAudioThreadWaitsForTheWritersAndAlwaysGetsIn)
{
    RenderLock lock;
    int inside = 0;
    long audioIn = 0, guestIn = 0, writerIn = 0;
    auto enter = [&](long& count)
    {
        EXPECT_EQ(++inside, 1);
        ++count;
        --inside;
    };
    constexpr int changes = 300;
    std::atomic<int> writersDone{0};
    long asked = 0;
    int allocations = -1, locks = -1, guestAllocations = -1, guestLocks = -1;
    std::thread audio(
        [&]
        {
            AllocationScope scope;
            // Until both writers are through, and some calls after.
            for (long after = 0; after < 1000; ++asked)
            {
                if (writersDone.load() == 2)
                    ++after;
                lock.lockAudio();
                enter(audioIn);
                lock.unlockAudio();
            }
            allocations = scope.count();
            locks = scope.locks();
        });
    std::thread guest(
        [&]
        {
            AllocationScope scope;
            while (writersDone.load() < 2)
                if (lock.tryLockGuest())
                {
                    enter(guestIn);
                    lock.unlockGuest();
                }
            guestAllocations = scope.count();
            guestLocks = scope.locks();
        });
    auto write = [&]
    {
        for (int i = 0; i < changes; ++i)
        {
            lock.audioRenderLock_lock();
            enter(writerIn);
            lock.audioRenderLock_unlock();
        }
        ++writersDone;
    };
    std::thread first(write), second(write);
    first.join();
    second.join();
    audio.join();
    guest.join();
    EXPECT_EQ(audioIn, asked) << "every call of the audio thread got in";
    EXPECT_EQ(writerIn, 2L * changes);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(guestAllocations, 0);
    EXPECT_EQ(guestLocks, 0);
    RecordProperty("guest_entries", std::to_string(guestIn));
}
