#pragma once

#include "state/EngineConfig.h"

#include <cstdint>
#include <cstring>

namespace VombrixEngine
{
// What the MIDI messages (and host parameter changes) that came past the end of the waiting
// queue leave behind, in fixed storage: not every message, but enough to leave the instrument
// as the whole stream would have left it, delivered all at one place.
//
// - Controllers, pitch bend and channel pressure: the latest value of each, in the order of
//   their latest change. A reset-all-controllers (121, on any channel: it resets the
//   instrument's values for all of them) is a point they come after: the values before the
//   last one go before it, the values after it after it.
// - RPN and NRPN: a data entry (6, 38) goes together with the parameter it was selected for
//   when it came (99/98, 101/100, as far as they were seen since the queue began), so that it
//   lands on that parameter, and the selections themselves keep their order against it.
// - Note-offs, each with its release velocity, in their order against the sustain pedal (one
//   for the instrument, whichever channel moves it): those that came before any pedal move;
//   those let go into the pedal that came up later, between a pedal press and the pedal let go
//   (so they end as the pedal lets them go); the pedal let go; those let go while it was up; the
//   pedal pressed, and those let go into it since. A note let go before the pedal went down
//   ends; one let go while it is down keeps sounding until it comes up.
// - All-sound-off (120) and all-notes-off (123) end what still sounds, last: they touch no
//   controller value, and a note-off after an all-notes-off finds its note released already
//   (note-ons past the end being dropped), so it is dropped too; one before it goes before it, so
//   that a note let go into the held pedal keeps sounding.
// - Host parameters: the latest value of each, before everything else.
// Note-ons, polyphonic aftertouch and program changes are dropped. Nothing is allocated.
class OwedMidi
{
public:
    static constexpr int parameterCount = config::scriptMaxControlRows;

    OwedMidi() noexcept { clear(); }
    OwedMidi(const OwedMidi&) = delete;
    OwedMidi& operator=(const OwedMidi&) = delete;

    void clear() noexcept
    {
        for (Segment& s : segments)
            s.reset();
        std::memset(early, 0, sizeof early);
        std::memset(swept, 0, sizeof swept);
        std::memset(ended, 0, sizeof ended);
        std::memset(held, 0, sizeof held);
        std::memset(releaseVelocity, 64, sizeof releaseVelocity);
        pedal = PedalUnknown;
        pedalLetGoBy64 = false;
        upChannel = upValue = downChannel = downValue = sweptChannel = sweptValue = 0;
        resets = allSoundOff = allNotesOff = 0;
        notesAllOff = false;
        std::memset(parameterDirty, 0, sizeof parameterDirty);
        forgetSelections();
    }

    // The RPN/NRPN selection: messages that went into the queue's ring are seen too, so that a
    // data entry past its end knows the parameter they selected.
    void forgetSelections() noexcept
    {
        for (Selection& s : selections)
            s = Selection{};
    }
    void see(int status, int data1, int data2) noexcept
    {
        if ((status & 0xF0) == 0xB0)
            selections[status & 0x0F].select(data1, data2);
    }

    void parameter(int index, float value) noexcept
    {
        if (index < 0 || index >= parameterCount)
            return;
        parameterValues[index] = value;
        parameterDirty[index / 32] |= 1u << (index % 32);
    }

    void message(int status, int data1, int data2) noexcept
    {
        const int kind = status & 0xF0;
        const int channel = status & 0x0F;
        data1 &= 0x7F;
        data2 &= 0x7F;
        if (kind == 0x80 || (kind == 0x90 && data2 == 0))
            noteOff(channel, data1, kind == 0x80 ? data2 : 64);
        else if (kind == 0xB0)
            controller(channel, data1, data2);
        else if (kind == 0xE0)
            latest().setValue(channel * perChannel + 128, static_cast<int16_t>(data1 | data2 << 7));
        else if (kind == 0xD0)
            latest().setValue(channel * perChannel + 129, static_cast<int16_t>(data1));
    }

    // Hands every owed change on in the order described above, MIDI as out(status, data1,
    // data2) and host parameters as parameterOut(index, value).
    template <class M, class P> void deliver(M&& out, P&& parameterOut) const
    {
        for (int i = 0; i < parameterCount; ++i)
            if ((parameterDirty[i / 32] & (1u << (i % 32))) != 0)
                parameterOut(i, parameterValues[i]);
        Selection sent[16];
        segments[0].deliver(out, sent);
        for (int c = 0; c < 16; ++c)
            if ((resets & (1u << c)) != 0)
                out(0xB0 | c, 121, 0);
        // A receiver may forget its selection at a reset: the data entries after it select again.
        for (Selection& s : sent)
            s = Selection{};
        segments[1].deliver(out, sent);
        deliverNoteOffs(early, out);
        if (any(swept))
        {
            out(0xB0 | sweptChannel, 64, sweptValue);
            deliverNoteOffs(swept, out);
            out(0xB0 | upChannel, 64, upValue);
        }
        else if (pedalLetGoBy64)
            out(0xB0 | upChannel, 64, upValue);
        deliverNoteOffs(ended, out);
        if (pedal == PedalDown)
            out(0xB0 | downChannel, 64, downValue);
        deliverNoteOffs(held, out);
        for (int c = 0; c < 16; ++c)
            if ((allSoundOff & (1u << c)) != 0)
                out(0xB0 | c, 120, 0);
        for (int c = 0; c < 16; ++c)
            if ((allNotesOff & (1u << c)) != 0)
                out(0xB0 | c, 123, 0);
    }

private:
    // Controllers 0..127, then pitch bend and channel pressure, per channel.
    static constexpr int perChannel = 130;
    static constexpr int controllerSlots = 16 * perChannel;
    // Data entries of as many RPN/NRPN parameters per segment; one more replaces the one
    // changed longest ago.
    static constexpr int unitCount = 32;
    static constexpr int slotCount = controllerSlots + unitCount;

    struct Selection
    {
        int8_t nrpn = -1; // -1: nothing selected yet
        int8_t rpn[2] = {-1, -1};
        int8_t nrpnNumber[2] = {-1, -1};

        void select(int controller, int value) noexcept
        {
            const auto v = static_cast<int8_t>(value & 0x7F);
            switch (controller)
            {
            case 101:
                rpn[0] = v, nrpn = 0;
                break;
            case 100:
                rpn[1] = v, nrpn = 0;
                break;
            case 99:
                nrpnNumber[0] = v, nrpn = 1;
                break;
            case 98:
                nrpnNumber[1] = v, nrpn = 1;
                break;
            default:
                break;
            }
        }
    };

    // The data entry of one RPN/NRPN parameter.
    struct Unit
    {
        int8_t channel = -1; // -1: free
        int8_t nrpn = 0;
        int8_t number[2] = {-1, -1};
        int8_t data[2] = {-1, -1}; // 6, 38
    };

    // The changes between two resets: a value per slot, and the slots in the order of their
    // latest change (a list threaded through the slots).
    struct Segment
    {
        int16_t values[controllerSlots];
        Unit units[unitCount];
        int16_t previous[slotCount];
        int16_t next[slotCount];
        bool linked[slotCount];
        int16_t head = -1, tail = -1;

        void reset() noexcept
        {
            std::memset(values, -1, sizeof values);
            for (Unit& u : units)
                u = Unit{};
            std::memset(linked, 0, sizeof linked);
            head = tail = -1;
        }
        void touch(int slot) noexcept
        {
            if (linked[slot])
            {
                if (tail == slot)
                    return;
                (previous[slot] >= 0 ? next[previous[slot]] : head) = next[slot];
                previous[next[slot]] = previous[slot];
            }
            previous[slot] = tail;
            next[slot] = -1;
            (tail >= 0 ? next[tail] : head) = static_cast<int16_t>(slot);
            tail = static_cast<int16_t>(slot);
            linked[slot] = true;
        }
        void setValue(int slot, int16_t value) noexcept
        {
            values[slot] = value;
            touch(slot);
        }
        // The unit of a parameter, a free one or the one changed longest ago.
        Unit& unitFor(int channel, int nrpn, const int8_t number[2]) noexcept
        {
            int free = -1;
            for (int u = 0; u < unitCount; ++u)
            {
                const Unit& unit = units[u];
                if (unit.channel == channel && unit.nrpn == nrpn && unit.number[0] == number[0] &&
                    unit.number[1] == number[1])
                    return touchUnit(u);
                if (unit.channel < 0 && free < 0)
                    free = u;
            }
            if (free < 0)
                for (int s = head; s >= 0 && free < 0; s = next[s])
                    if (s >= controllerSlots)
                        free = s - controllerSlots;
            Unit& unit = units[free];
            unit = Unit{
                static_cast<int8_t>(channel), static_cast<int8_t>(nrpn), {number[0], number[1]}, {-1, -1}};
            return touchUnit(free);
        }
        Unit& touchUnit(int u) noexcept
        {
            touch(controllerSlots + u);
            return units[u];
        }
        // sent: per channel, the selection the messages handed on so far made.
        template <class M> void deliver(M& out, Selection (&sent)[16]) const
        {
            for (int s = head; s >= 0; s = next[s])
            {
                if (s < controllerSlots)
                {
                    const int channel = s / perChannel, n = s % perChannel, v = values[s];
                    if (n < 128)
                    {
                        out(0xB0 | channel, n, v);
                        sent[channel].select(n, v);
                    }
                    else if (n == 128)
                        out(0xE0 | channel, v & 0x7F, v >> 7);
                    else
                        out(0xD0 | channel, v, 0);
                    continue;
                }
                const Unit& u = units[s - controllerSlots];
                const int status = 0xB0 | u.channel;
                // The parameter selected again, unless the messages before left it selected.
                Selection& now = sent[u.channel];
                const int8_t* selected = u.nrpn != 0 ? now.nrpnNumber : now.rpn;
                const bool same =
                    now.nrpn == u.nrpn && selected[0] == u.number[0] && selected[1] == u.number[1];
                for (int i = 0; i < 2 && !same; ++i)
                    if (u.number[i] >= 0)
                    {
                        const int number = u.nrpn != 0 ? 99 - i : 101 - i;
                        out(status, number, u.number[i]);
                        now.select(number, u.number[i]);
                    }
                if (u.data[0] >= 0)
                    out(status, 6, u.data[0]);
                if (u.data[1] >= 0)
                    out(status, 38, u.data[1]);
            }
        }
    };

    enum Pedal : int8_t
    {
        PedalUnknown, // not moved past the queue's end: as it was before
        PedalUp,
        PedalDown,
    };

    Segment& latest() noexcept { return segments[resets != 0 ? 1 : 0]; }

    void controller(int channel, int number, int value) noexcept
    {
        switch (number)
        {
        case 64:
            if (value >= 64)
            {
                pedal = PedalDown;
                downChannel = static_cast<int8_t>(channel);
                downValue = static_cast<int8_t>(value);
            }
            else
                letGoOfPedal(channel, value, true);
            return;
        case 121:
            // The values from before go before this reset, and with them the earlier resets.
            if (resets != 0)
                foldLatestIntoFirst();
            resets |= static_cast<uint16_t>(1u << channel);
            letGoOfPedal(channel, 0, false);
            return;
        case 120:
            allSoundOff |= static_cast<uint16_t>(1u << channel);
            return;
        case 123:
            allNotesOff |= static_cast<uint16_t>(1u << channel);
            notesAllOff = true;
            return;
        case 6:
        case 38:
        {
            const Selection& s = selections[channel];
            const int nrpn = s.nrpn > 0 ? 1 : 0;
            Unit& u = latest().unitFor(channel, nrpn, nrpn != 0 ? s.nrpnNumber : s.rpn);
            u.data[number == 6 ? 0 : 1] = static_cast<int8_t>(value);
            return;
        }
        default:
            see(0xB0 | channel, number, value);
            latest().setValue(channel * perChannel + number, static_cast<int16_t>(value));
            return;
        }
    }

    void letGoOfPedal(int channel, int value, bool by64) noexcept
    {
        if (pedal == PedalDown && any(held))
        {
            // These go out between a press and this let go, which ends them as it ends them here
            // (with the pedal's release velocity).
            sweptChannel = downChannel;
            sweptValue = downValue;
            for (int c = 0; c < 16; ++c)
                for (int w = 0; w < 4; ++w)
                {
                    swept[c][w] |= held[c][w];
                    held[c][w] = 0;
                }
        }
        pedal = PedalUp;
        pedalLetGoBy64 = by64;
        upChannel = static_cast<int8_t>(channel);
        upValue = static_cast<int8_t>(value);
    }

    static bool any(const uint32_t (&set)[16][4]) noexcept
    {
        for (const auto& channel : set)
            for (uint32_t w : channel)
                if (w != 0)
                    return true;
        return false;
    }

    void noteOff(int channel, int key, int velocity) noexcept
    {
        if (notesAllOff)
            return;
        releaseVelocity[channel][key] = static_cast<uint8_t>(velocity);
        uint32_t(&set)[16][4] = pedal == PedalUnknown ? early : pedal == PedalUp ? ended : held;
        set[channel][key / 32] |= 1u << (key % 32);
    }

    void foldLatestIntoFirst() noexcept
    {
        Segment& first = segments[0];
        Segment& second = segments[1];
        for (int s = second.head; s >= 0; s = second.next[s])
        {
            if (s < controllerSlots)
            {
                first.setValue(s, second.values[s]);
                continue;
            }
            const Unit& from = second.units[s - controllerSlots];
            Unit& to = first.unitFor(from.channel, from.nrpn, from.number);
            for (int i = 0; i < 2; ++i)
                if (from.data[i] >= 0)
                    to.data[i] = from.data[i];
        }
        second.reset();
    }

    template <class M> void deliverNoteOffs(const uint32_t (&set)[16][4], M& out) const
    {
        for (int c = 0; c < 16; ++c)
            for (int key = 0; key < 128; ++key)
                if ((set[c][key / 32] & (1u << (key % 32))) != 0)
                    out(0x80 | c, key, releaseVelocity[c][key]);
    }

    // Before the last reset-all-controllers, and after it.
    Segment segments[2];
    Selection selections[16];
    uint32_t early[16][4];
    uint32_t swept[16][4];
    uint32_t ended[16][4];
    uint32_t held[16][4];
    uint8_t releaseVelocity[16][128];
    Pedal pedal = PedalUnknown;
    bool pedalLetGoBy64 = false;
    int8_t upChannel = 0, upValue = 0, downChannel = 0, downValue = 0;
    // The press that the swept notes were let go into.
    int8_t sweptChannel = 0, sweptValue = 0;
    uint16_t resets = 0, allSoundOff = 0, allNotesOff = 0;
    // An all-notes-off came: it releases every note still held, on every channel.
    bool notesAllOff = false;
    float parameterValues[parameterCount];
    uint32_t parameterDirty[(parameterCount + 31) / 32];
};
} // namespace VombrixEngine
