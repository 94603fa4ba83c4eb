#pragma once

#include "state/EngineConfig.h"

#include <cstdint>
#include <cstring>

namespace VombrixEngine
{
// The MIDI messages that reach the facade while the audio thread cannot pass them on (a writer
// holds the render lock), kept in their order, each with the place in its engine block where it
// arrived, for the first render call that gets the lock. Fixed storage: nothing is allocated.
//
// When the ring is full, what a note needs in order to end is still kept: the note-offs as one bit
// per channel and key (each delivered once, with a release velocity of 64), and the latest value of
// each controller, pitch bend and channel pressure per channel; these follow the ring's messages
// once it has been emptied, right after the last of them. Everything else (a note-on, polyphonic
// aftertouch, a program change) is dropped then. From the first message that finds the ring full
// until the ring and the owed messages have gone, every message goes the owed way, so none
// overtakes one that came before it.
//
// Audio thread only: no member is shared with another thread.
class PendingMidi
{
public:
    struct Message
    {
        uint8_t status = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
        float transpose = 0.0f;
        int32_t offset = 0; // frames into the engine block
    };
    static constexpr int capacity = config::pendingMidiEvents;

    PendingMidi() noexcept { forgetOwed(); }
    PendingMidi(const PendingMidi&) = delete;
    PendingMidi& operator=(const PendingMidi&) = delete;

    bool empty() const noexcept { return count == 0 && !owing; }
    // Messages in the ring (the owed ones not counted).
    int size() const noexcept { return count; }
    bool owes() const noexcept { return owing; }
    const Message& front() const noexcept { return ring[head]; }
    void pop() noexcept
    {
        head = (head + 1) % capacity;
        --count;
    }

    void push(int status, int data1, int data2, float transpose, int offset) noexcept
    {
        if (!owing && count < capacity)
        {
            ring[(head + count) % capacity] =
                Message{static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                        static_cast<uint8_t>(data2), transpose, offset};
            ++count;
            return;
        }
        owing = true;
        const int kind = status & 0xF0;
        const int channel = status & 0x0F;
        if (kind == 0x80 || (kind == 0x90 && data2 == 0))
            noteOffs[channel][(data1 & 0x7F) / 32] |= 1u << (data1 & 31);
        else if (kind == 0xB0)
            controllers[channel][data1 & 0x7F] = static_cast<int8_t>(data2 & 0x7F);
        else if (kind == 0xE0)
            bend[channel] = static_cast<int16_t>((data1 & 0x7F) | (data2 & 0x7F) << 7);
        else if (kind == 0xD0)
            pressure[channel] = static_cast<int8_t>(data1 & 0x7F);
    }

    // Once the ring is empty: hands each owed message to deliver(status, data1, data2), the
    // controllers first (a pedal let go, then the notes it held), and forgets them.
    template <class F> void deliverOwed(F&& deliver)
    {
        if (!owing || count != 0)
            return;
        for (int c = 0; c < 16; ++c)
        {
            for (int n = 0; n < 128; ++n)
                if (controllers[c][n] >= 0)
                    deliver(0xB0 | c, n, controllers[c][n]);
            if (bend[c] >= 0)
                deliver(0xE0 | c, bend[c] & 0x7F, bend[c] >> 7);
            if (pressure[c] >= 0)
                deliver(0xD0 | c, pressure[c], 0);
        }
        for (int c = 0; c < 16; ++c)
            for (int n = 0; n < 128; ++n)
                if ((noteOffs[c][n / 32] & (1u << (n % 32))) != 0)
                    deliver(0x80 | c, n, 64);
        forgetOwed();
    }

    void clear() noexcept
    {
        head = count = 0;
        forgetOwed();
    }

private:
    void forgetOwed() noexcept
    {
        owing = false;
        std::memset(noteOffs, 0, sizeof noteOffs);
        std::memset(controllers, -1, sizeof controllers);
        std::memset(bend, -1, sizeof bend);
        std::memset(pressure, -1, sizeof pressure);
    }

    Message ring[capacity];
    int head = 0;
    int count = 0;
    bool owing = false;
    uint32_t noteOffs[16][4];
    int8_t controllers[16][128];
    int16_t bend[16];
    int8_t pressure[16];
};
} // namespace VombrixEngine
