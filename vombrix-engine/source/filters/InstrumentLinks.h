#pragma once

#include "audio/Group.h"
#include "audio/Instrument.h"

// The instrument an element belongs to: its group's parent. Elements look it up while loading
// and when audio starts, never per block.
inline Instrument* owningInstrument(const Module* element) noexcept
{
    if (element == nullptr || element->parent == nullptr)
        return nullptr;
    if (auto* group = dynamic_cast<const Group*>(element->parent))
        return group->getInstrument();
    return dynamic_cast<Instrument*>(element->parent->parent);
}
