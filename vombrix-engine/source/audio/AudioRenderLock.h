#pragma once

// The lock the instrument takes around structural changes while audio runs. The engine facade
// implements it over one atomic flag; the audio thread only ever tries that flag (no mutex, no
// system call) and skips rendering when it is held.
class AudioRenderLock
{
public:
    virtual ~AudioRenderLock() = default;
    // Blocks until the lock is held; false when it cannot be had.
    virtual bool audioRenderLock_lock() = 0;
    virtual void audioRenderLock_unlock() = 0;
};
