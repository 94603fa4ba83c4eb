/*
 * Builds group start conditions whose kind decides which controller slot is compared and which
 * parameter rows are exposed. A registrar hooks into the module factory at static initialisation;
 * the constructor then picks a table by the kind's first letter and ties its rows to members.
 * Later edits pass through setParameter, which keeps the range consistent and has the instrument
 * recompute for the kinds that use slots above the MIDI controllers.
 */
#include "audio/Condition.h"

#include "audio/Instrument.h"
#include "audio/RowValues.h"
#include "state/ModuleFactory.h"

namespace
{
// The position in this list is the stored number, so the order must match Condition::Next.
constexpr const char* nextChoices = "And|Or|And Not";

// clang-format off
const Param controllerRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ConditionController", nullptr},
    {"CC", nullptr, 0, 1, 127, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"From", nullptr, 0, 64, 127, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"To", nullptr, 0, 127, 127, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Next Condition", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, nextChoices, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
const Param keyswitchRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ConditionKeyswitch", nullptr},
    {"From", nullptr, 0, 36, 127, 0, 1, Param::Int, 10, nullptr, nullptr},
    {"To", nullptr, 0, 36, 127, 0, 1, Param::Int, 10, nullptr, nullptr},
    {"Next Condition", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, nextChoices, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
const Param alternateRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ConditionAlternate", nullptr},
    {"Position", nullptr, 0, 1, 999, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Next Condition", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, nextChoices, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
const Param randomRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ConditionRandom", nullptr},
    {"Next Condition", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, nextChoices, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// A kind the engine does not know still needs a type row to be written back; it tests
// controller 0 over an empty range and so never holds.
const Param unknownRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "Condition", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on

struct ConditionRegistrar
{
    ConditionRegistrar()
    {
        ModuleFactory::registerPrefix("Condition",
                                      [](const char* kind, Module* parent) -> Module*
                                      { return new Condition(parent, kind); });
    }
};
const ConditionRegistrar registrar;
} // namespace

Condition::Condition(Module* parent, const char* kind) : Module(parent)
{
    // One letter decides, so a new kind beginning with C, K, A or R would get an existing table; a
    // null kind falls to the default case.
    const char first = kind != nullptr ? kind[0] : '\0';
    switch (first)
    {
    case 'C':
    {
        // Entries line up with the table's rows one for one; a row added to the table needs its
        // pointer at the same place here.
        void* const storage[] = {&typeName, &valueSlot, &from, &to, &nextCondition};
        initParams(controllerRows, storage, true);
        break;
    }
    case 'K':
    {
        valueSlot = keyswitchSlot;
        void* const storage[] = {&typeName, &from, &to, &nextCondition};
        initParams(keyswitchRows, storage, true);
        break;
    }
    case 'A':
    {
        valueSlot = alternateSlot;
        void* const storage[] = {&typeName, &from, &nextCondition};
        initParams(alternateRows, storage, true);
        break;
    }
    case 'R':
    {
        valueSlot = randomSlot;
        void* const storage[] = {&typeName, &nextCondition};
        initParams(randomRows, storage, true);
        break;
    }
    default:
    {
        // The range 1..0 contains no value, so holds is false whatever controller 0 says.
        from = 1;
        to = 0;
        void* const storage[] = {&typeName};
        initParams(unknownRows, storage, false);
        break;
    }
    }
}

Condition::~Condition() = default;

void Condition::setParameter(int row, ParamValue& value)
{
    RowValues::storeClamped(*this, row, value);
    // MIDI controllers stop here, and so does the unknown kind with its slot 0, whose empty range
    // 1..0 would otherwise collapse to 1..1 below.
    if (valueSlot < 128)
        return;
    // Alternate and random match a single position: from = 3 gives 3..3. The key switch keeps its
    // separate upper end.
    if (valueSlot != keyswitchSlot)
        to = from;
    if (instrument != nullptr)
        instrument->recalcConditionRanges();
}
