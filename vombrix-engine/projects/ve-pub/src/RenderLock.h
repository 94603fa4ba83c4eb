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
    // lock, without a mutex, and always gets it.
    void lockAudio() noexcept;
    // True while a writer wants or holds the lock.
    bool wanted() const noexcept { return (word.load(std::memory_order_acquire) & wantedBit) != 0; }

private:
    static constexpr uint32_t audioBit = 1;      // the audio thread renders
    static constexpr uint32_t wantedBit = 2;     // a writer waits for or holds the lock
    static constexpr uint32_t audioWaitsBit = 4; // the audio thread sleeps until the writer leaves

    void sleepWhile(uint32_t value) noexcept;
    void wake() noexcept;

    std::atomic<uint32_t> word{0};
    std::mutex writers;
};
} // namespace VombrixEngine
