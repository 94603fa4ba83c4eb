#pragma once

#include "audio/AudioRenderLock.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace VombrixEngine
{
// The engine's render lock, between the audio thread, which renders under it, and the threads
// that change the instrument's structure (path access), which wait for it.
//
// The audio thread never waits and takes no mutex: it tries the lock with one compare-exchange
// on a word and leaves it with one atomic and; a call that finds the lock held or wanted renders
// nothing. A writer first marks the word as wanted, which the audio thread honours by not taking
// the lock again, so the writer waits for the render call in progress at most, however closely
// the audio thread's calls follow each other. It waits asleep in the kernel on the word (a
// futex) rather than spinning, so that a writer of higher priority on the audio thread's core
// cannot keep the audio thread from finishing that call. The audio thread, leaving a call while
// the word is wanted, wakes it: one system call that never blocks, made only while a writer
// waits. Writers queue behind each other on a mutex of their own; a writer takes the lock once
// (it is not recursive) and lets go of it on the thread that took it. The build is Linux only:
// there is no other wait here.
//
// An offline render may wait where a real-time one may not: there the audio thread waits for the
// writer (lockAudio), asleep on the same word, and the writer that lets go wakes it. A bounce
// then renders every block, whatever the writers do beside it.
//
// A guest (tryLockGuest) is any other thread that must not wait either, for a change of a few
// words: it takes the lock only when no one holds or wants it, with one compare-exchange, and
// holds it as briefly as a render call. A writer waits for it as for a render call; the audio
// thread's try meanwhile fails as it fails beside a writer.
//
// A writer that lets go first runs the release hook, still holding the lock: what guests left
// for the next holder goes in there too.
class RenderLock : public AudioRenderLock
{
public:
    RenderLock() = default;
    RenderLock(const RenderLock&) = delete;
    RenderLock& operator=(const RenderLock&) = delete;

    // A writer's way in and out: waits for the render call in progress, if any.
    bool audioRenderLock_lock() override;
    void audioRenderLock_unlock() override;
    // The audio thread's way in and out: never waits. False while a writer holds or wants it.
    bool tryLock() noexcept;
    void unlockAudio() noexcept;
    // The audio thread's way in for an offline render: waits while a writer holds or wants the
    // lock (or a guest holds it), without a mutex, and always gets it.
    void lockAudio() noexcept;
    // Any thread's way in that never waits; false while anyone holds or wants the lock.
    bool tryLockGuest() noexcept;
    void unlockGuest() noexcept;
    // Runs (with its context) on the writer's thread as it lets go, under the lock. Set while no
    // one holds the lock.
    void setReleaseHook(void (*hook)(void*), void* context) noexcept
    {
        releaseHook = hook;
        releaseContext = context;
    }
    // True while a writer wants or holds the lock.
    bool wanted() const noexcept { return (word.load(std::memory_order_acquire) & wantedBit) != 0; }

private:
    static constexpr uint32_t audioBit = 1;      // the audio thread renders
    static constexpr uint32_t wantedBit = 2;     // a writer waits for or holds the lock
    static constexpr uint32_t audioWaitsBit = 4; // the audio thread sleeps until the writer leaves
    static constexpr uint32_t guestBit = 8;      // a guest holds the lock

    void sleepWhile(uint32_t value) noexcept;
    void wake() noexcept;

    std::atomic<uint32_t> word{0};
    std::mutex writers;
    void (*releaseHook)(void*) = nullptr;
    void* releaseContext = nullptr;
};
} // namespace VombrixEngine
