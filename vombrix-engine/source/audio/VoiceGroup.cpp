/*
 * Binds a voice group's settings, laid out as a table of parameter rows, to the members that hold
 * them, so that a write by row number reaches its field.
 */
#include "audio/VoiceGroup.h"

#include "audio/RowValues.h"
#include "state/ModuleFactory.h"

namespace
{
// clang-format off
const Param voiceGroupRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "VoiceGroup", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Max Voices", nullptr, 1, 32, 999, Param::Structural, 1, Param::Int, 0, nullptr, nullptr},
    {"Per-Key Voices", nullptr, 0, 0, 999, 0, 1, Param::Int, 0, "-", nullptr},
    {"Voices", nullptr, 0, 0, 999, 0, 1, Param::Int, 4, nullptr, nullptr},
    {"Voice Stealing", nullptr, 0, 0, 4, 0, 1, Param::Int, 0, "Oldest|Newest|Highest|Lowest|Quietest", nullptr},
    {"Prefer Released", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Exclusive Group", nullptr, 0, 0, 999, 0, 1, Param::Int, 0, "-", nullptr},
    {"Fade Time", "ms", 0, 10, 10000, 0, 1, Param::Int, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<VoiceGroup> reg("VoiceGroup");
} // namespace

VoiceGroup::VoiceGroup(Module* parent) : Module(parent)
{
    // One pointer for each row of voiceGroupRows in the same order, without the terminating row. A
    // row inserted in the table needs its pointer at the same place here, and it shifts the
    // header's Row numbers after it.
    void* const storage[] = {&typeName,      &name,           &maxVoices,      &perKeyVoices, &voices,
                             &voiceStealing, &preferReleased, &exclusiveGroup, &fadeTime};
    initParams(voiceGroupRows, storage, true);
}

VoiceGroup::~VoiceGroup() = default;

void VoiceGroup::setParameter(int row, ParamValue& value)
{
    RowValues::storeClamped(*this, row, value);
}
