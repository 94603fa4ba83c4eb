#pragma once

#include "OwedMidi.h"
#include "state/EngineConfig.h"

#include <cstdint>
#include <cstring>

namespace VombrixEngine
{
// The MIDI messages and host parameter changes that reach the facade while the audio thread
// cannot pass them on (a writer holds the render lock), kept in their order, each with the place
// in its engine block where it arrived, for the first render call that gets the lock. Fixed
// storage: nothing is allocated.
//
// When the ring is full, what the stream leaves behind is still kept (OwedMidi: controllers and
// parameters at their latest values, in order against the resets, RPN data with its selection,
// note-offs with their release velocities in order against the sustain pedal); it follows the
// ring's messages once the ring has been emptied, right after the last of them. Note-ons,
// polyphonic aftertouch and program changes are dropped then. From the first message that finds
// the ring full until the ring and the owed messages have gone, every message goes the owed way,
// so none overtakes one that came before it.
//
// Audio thread only: no member is shared with another thread.
class PendingMidi
{
public:
    struct Message
    {
        // 0: a host parameter's change (parameter, value); otherwise a MIDI message.
        uint8_t status = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
        float transpose = 0.0f;
        int32_t offset = 0; // frames into the engine block
        int32_t parameter = 0;
        float value = 0.0f; // normalised
        // A parameter change's generation (VEPub's per-parameter count of values set): a
        // value set since on any thread has a later one, and this one is passed over.
        uint32_t stamp = 0;
    };
    static constexpr int capacity = config::pendingMidiEvents;

    PendingMidi() noexcept = default;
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
        if (startsAgain())
            owed.forgetSelections();
        if (!owing && count < capacity)
        {
            append(Message{static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                           static_cast<uint8_t>(data2), transpose, offset, 0, 0.0f, 0});
            owed.see(status, data1, data2);
            return;
        }
        owing = true;
        owed.message(status, data1, data2);
    }

    void pushParameter(int index, float value, int offset, uint32_t stamp = 0) noexcept
    {
        if (!owing && count < capacity)
        {
            append(Message{0, 0, 0, 0.0f, offset, index, value, stamp});
            return;
        }
        owing = true;
        owed.parameter(index, value);
    }

    // Once the ring is empty: hands what is owed on, MIDI to deliver(status, data1, data2) and
    // parameters to parameter(index, value), and forgets it.
    template <class M, class P> void deliverOwed(M&& deliver, P&& parameter)
    {
        if (!owing || count != 0)
            return;
        owed.deliver(deliver, parameter);
        forgetOwed();
    }

    void clear() noexcept
    {
        head = count = 0;
        forgetOwed();
    }

private:
    // Nothing waits: what came before went straight to the instrument, unseen here.
    bool startsAgain() const noexcept { return count == 0 && !owing; }
    void append(const Message& m) noexcept
    {
        ring[(head + count) % capacity] = m;
        ++count;
    }
    void forgetOwed() noexcept
    {
        if (owing)
            owed.clear();
        owing = false;
    }

    Message ring[capacity];
    int head = 0;
    int count = 0;
    bool owing = false;
    OwedMidi owed;
};
} // namespace VombrixEngine
