#include "RenderLock.h"

#if !defined(__linux__)
// The writer sleeps in the kernel on the lock's word: elsewhere there is no call that waits on a
// word and whose wake neither blocks nor takes a lock, and a writer that yielded in a loop
// instead would starve an audio thread of lower priority on its core.
#error "The render lock waits on a futex: Linux only"
#endif

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace VombrixEngine
{
// The kernel waits on the word itself.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

bool RenderLock::audioRenderLock_lock()
{
    writers.lock();
    // From here on the audio thread takes the lock no more; wait for it to leave the call it is
    // in. Only the audio thread changes the word now, and only to clear its bit.
    uint32_t value = word.fetch_or(wantedBit, std::memory_order_acq_rel) | wantedBit;
    while ((value & (audioBit | guestBit)) != 0)
    {
        sleepWhile(value);
        value = word.load(std::memory_order_acquire);
    }
    return true;
}

void RenderLock::audioRenderLock_unlock()
{
    if (releaseHook != nullptr)
        releaseHook(releaseContext);
    const uint32_t before = word.fetch_and(~(wantedBit | audioWaitsBit), std::memory_order_release);
    // The next writer may mark the word as wanted again before the audio thread runs; it looks
    // again and sleeps once more.
    if ((before & audioWaitsBit) != 0)
        wake();
    writers.unlock();
}

bool RenderLock::tryLock() noexcept
{
    uint32_t expected = 0;
    while (
        !word.compare_exchange_weak(expected, audioBit, std::memory_order_acquire, std::memory_order_relaxed))
        if (expected != 0)
            return false;
    return true;
}

void RenderLock::lockAudio() noexcept
{
    for (;;)
    {
        // Only a free word is taken: a comparand left over from a failed exchange below would
        // take the word from under a writer.
        uint32_t expected = 0;
        if (word.compare_exchange_weak(expected, audioBit, std::memory_order_acquire,
                                       std::memory_order_relaxed))
            return;
        if (expected == 0)
            continue; // a spurious failure
        if ((expected & wantedBit) == 0)
        {
            // A guest, for the few words it changes: no writer to wake this thread.
            std::this_thread::yield();
            continue;
        }
        // A writer holds or wants the lock (the audio bit is the audio thread's own and clear
        // here): ask to be woken when it lets go, then sleep unless it has gone meanwhile.
        if ((expected & audioWaitsBit) == 0 &&
            !word.compare_exchange_strong(expected, expected | audioWaitsBit, std::memory_order_relaxed))
            continue;
        sleepWhile(expected | audioWaitsBit);
    }
}

bool RenderLock::tryLockGuest() noexcept
{
    uint32_t expected = 0;
    while (
        !word.compare_exchange_weak(expected, guestBit, std::memory_order_acquire, std::memory_order_relaxed))
        if (expected != 0)
            return false;
    return true;
}

void RenderLock::unlockGuest() noexcept
{
    // A writer that came meanwhile sleeps until the guest has gone.
    if ((word.fetch_and(~guestBit, std::memory_order_release) & wantedBit) != 0)
        wake();
}

void RenderLock::unlockAudio() noexcept
{
    if ((word.fetch_and(~audioBit, std::memory_order_release) & wantedBit) != 0)
        wake();
}

// FUTEX_WAIT returns at once when the word no longer holds the value (the audio thread left its
// call between the writer's look and the wait), and on a wake or a signal; the caller looks
// again in every case. Neither call takes a lock in user space; FUTEX_WAKE does not block.
void RenderLock::sleepWhile(uint32_t value) noexcept
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void RenderLock::wake() noexcept
{
    // Every sleeper (the writer, and an offline audio thread that waits for it) looks again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
} // namespace VombrixEngine
