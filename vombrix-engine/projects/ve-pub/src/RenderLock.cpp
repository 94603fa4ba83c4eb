#include "RenderLock.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <thread>
#endif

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
    while ((value & audioBit) != 0)
    {
        sleepWhile(value);
        value = word.load(std::memory_order_acquire);
    }
    return true;
}

void RenderLock::audioRenderLock_unlock()
{
    word.fetch_and(~wantedBit, std::memory_order_release);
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

void RenderLock::unlockAudio() noexcept
{
    if ((word.fetch_and(~audioBit, std::memory_order_release) & wantedBit) != 0)
        wake();
}

#if defined(__linux__)
// FUTEX_WAIT returns at once when the word no longer holds the value (the audio thread left its
// call between the writer's look and the wait), and on a wake or a signal; the caller looks
// again in every case. Neither call takes a lock in user space; FUTEX_WAKE does not block.
void RenderLock::sleepWhile(uint32_t value) noexcept
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void RenderLock::wake() noexcept
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#else
// Elsewhere the standard library's wait and notify may take a mutex inside, which the audio
// thread must not: the writer gives its core away and looks again, and nothing wakes it.
void RenderLock::sleepWhile(uint32_t) noexcept
{
    std::this_thread::yield();
}

void RenderLock::wake() noexcept {}
#endif
} // namespace VombrixEngine
