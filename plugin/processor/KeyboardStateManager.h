#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

// The on-screen keyboard's shared state. The editor writes its key and wheel requests and reads
// the wheel displays and the notes the host holds; the audio thread turns the requests into MIDI
// at the start of every block and follows the host's notes. Every field that both sides touch is
// an atomic, so neither side ever waits; a reader may see the held list mid-change, which costs at
// most one stale frame of a display.
class KeyboardStateManager
{
public:
    static constexpr int numNotes = 128;

    KeyboardStateManager() noexcept;
    KeyboardStateManager(const KeyboardStateManager&) = delete;
    KeyboardStateManager& operator=(const KeyboardStateManager&) = delete;

    // Editor side. The requested key is note + velocity * 256 while the mouse holds a key, 0 when
    // it holds none. Every change to a key is a press, and a press is never lost: one that is let
    // go before the audio thread's next block (the window system may hand a press over together
    // with its release) still sounds in that block, and its note-off follows a block later.
    void setRequestedKey(int keyWord) noexcept
    {
        // Only the editor writes the request, so the comparison cannot race with another write.
        if (keyWord != 0 && keyWord != requestedKey.load(std::memory_order_relaxed))
        {
            lastPressedKey.store(keyWord, std::memory_order_relaxed);
            pressCount.fetch_add(1, std::memory_order_release);
        }
        requestedKey.store(keyWord, std::memory_order_release);
    }
    int getRequestedKey() const noexcept { return requestedKey.load(std::memory_order_relaxed); }
    // -1..1, and 0..1.
    void setRequestedPitchBend(float value) noexcept
    {
        requestedPitchBend.store(value, std::memory_order_relaxed);
    }
    void setRequestedModulation(float value) noexcept
    {
        requestedModulation.store(value, std::memory_order_relaxed);
    }
    float getPitchBendDisplay() const noexcept { return pitchBendDisplay.load(std::memory_order_relaxed); }
    float getModulationDisplay() const noexcept { return modulationDisplay.load(std::memory_order_relaxed); }

    // The notes the host holds, any channel, each once, in no particular order. The change
    // counter moves with every change of the list (the keyboards repaint when it does).
    int getChangeCounter() const noexcept { return changeCounter.load(std::memory_order_acquire); }
    int getHeldCount() const noexcept { return heldCount.load(std::memory_order_acquire); }
    int getHeldNote(int i) const noexcept;
    bool isHeld(int note) const noexcept;
    // The note of the most recent incoming note-on, -1 before the first.
    int getLastAddedKey() const noexcept { return lastAddedKey.load(std::memory_order_relaxed); }

    // Audio thread: the host's notes. Notes outside 0..127 are no notes and are ignored.
    void add(int note) noexcept;
    void remove(int note) noexcept;
    void removeAll() noexcept;
    // Audio thread: the wheel positions the host sent, for the displays.
    void setPitchBendDisplay(float value) noexcept
    {
        pitchBendDisplay.store(value, std::memory_order_relaxed);
    }
    void setModulationDisplay(float value) noexcept
    {
        modulationDisplay.store(value, std::memory_order_relaxed);
    }

    // Audio thread, once per block: every request that changed since the last block becomes MIDI
    // on channel 1 through send(status, data1, data2): the old key's note-off (velocity 64) before
    // the new key's note-on, then the pitch bend, then controller 1. A key pressed since the last
    // block sounds even when it was let go again meanwhile (the latest such press, when there were
    // several); its note-off then waits for the next block. Whatever a request holds, the data
    // bytes stay valid: a pitch bend that is not a number is the centre, a modulation that is not
    // a number the middle of the wheel, and values beyond the ends are the ends.
    template <typename Send> void sendRequests(Send&& send) noexcept
    {
        // The request is read first: a key seen here was counted before it was stored, so its
        // press is seen too, and is not taken for a second one in the next block.
        const int key = requestedKey.load(std::memory_order_acquire);
        const unsigned presses = pressCount.load(std::memory_order_acquire);
        if (presses != takenPresses)
        {
            takenPresses = presses;
            const int pressed = lastPressedKey.load(std::memory_order_relaxed);
            if (sentKey != 0)
                send(0x80, sentKey & 0x7F, 64);
            send(0x90, pressed & 0x7F, (pressed >> 8) & 0x7F);
            sentKey = pressed;
        }
        else if (key != sentKey)
        {
            // Only a release gets here: every key the editor asks for is a press.
            if (sentKey != 0)
                send(0x80, sentKey & 0x7F, 64);
            if (key != 0)
                send(0x90, key & 0x7F, (key >> 8) & 0x7F);
            sentKey = key;
        }

        const float bend = saneRequest(requestedPitchBend.load(std::memory_order_relaxed), -1.0f, 1.0f, 0.0f);
        if (bend != sentPitchBend)
        {
            sentPitchBend = bend;
            pitchBendDisplay.store(bend, std::memory_order_relaxed);
            const int v = std::min(static_cast<int>((bend + 1.0f) * 8192.0f), 0x3FFF);
            send(0xE0, v & 0x7F, v >> 7);
        }

        const float modulation =
            saneRequest(requestedModulation.load(std::memory_order_relaxed), 0.0f, 1.0f, 0.5f);
        if (modulation != sentModulation)
        {
            sentModulation = modulation;
            modulationDisplay.store(modulation, std::memory_order_relaxed);
            const int v = std::min(static_cast<int>(modulation * 127.0f), 127);
            send(0xB0, 1, v);
        }
    }

private:
    static float saneRequest(float value, float low, float high, float ifNotANumber) noexcept
    {
        if (std::isnan(value))
            return ifNotANumber;
        return value < low ? low : value > high ? high : value;
    }

    std::atomic<int> requestedKey{0};
    // The presses the editor made (each a key word other than 0 that changed the request) and the
    // latest of them; the audio thread keeps the count it last acted on.
    std::atomic<unsigned> pressCount{0};
    std::atomic<int> lastPressedKey{0};
    unsigned takenPresses = 0; // audio thread only
    int sentKey = 0;           // audio thread only
    std::atomic<float> requestedPitchBend{0.0f};
    float sentPitchBend = 0.0f; // audio thread only
    std::atomic<float> pitchBendDisplay{0.0f};
    std::atomic<float> requestedModulation{0.0f};
    float sentModulation = 0.0f; // audio thread only
    std::atomic<float> modulationDisplay{0.0f};
    std::atomic<int> lastAddedKey{-1};
    std::atomic<int> changeCounter{0};
    std::atomic<int> heldCount{0};
    std::array<std::atomic<int>, numNotes> heldNotes;
};
