#pragma once

#include "state/Module.h"

#include <cstdint>

class Instrument;

// One start condition of a group: it holds when the instrument's integer controller value in
// valueSlot lies within from..to. The kind (the type name after "Condition") picks the table:
// Controller tests a MIDI controller, Keyswitch the current key switch (slot 130), Alternate the
// round-robin position (131), Random the random position (132).
class Condition : public Module
{
public:
    enum Next : int32_t
    {
        And = 0,
        Or = 1,
        AndNot = 2,
    };

    static constexpr int keyswitchSlot = 130;
    static constexpr int alternateSlot = 131;
    static constexpr int randomSlot = 132;

    Condition(Module* parent, const char* kind);
    ~Condition() override;

    void setParameter(int row, ParamValue& value) override;
    void setInstrument(Instrument* owner) noexcept { instrument = owner; }

    bool holds(const int32_t* controllerInts) const noexcept
    {
        const int32_t x = controllerInts[valueSlot];
        return from <= x && x <= to;
    }

    int32_t valueSlot = 0;
    int32_t from = 0;
    int32_t to = 0;
    int32_t nextCondition = And;
    Instrument* instrument = nullptr;
};
