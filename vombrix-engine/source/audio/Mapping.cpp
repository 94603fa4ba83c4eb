/*
 * Keeps a list of zones and answers which of them hold a key and velocity. Edits arrive through
 * setParameter; buildLookup sorts the zones into one linked chain and points keyTable into it, and
 * the searches walk that chain. The context pointer decides the timing: until initAudio stores
 * one, an insertion only marks the lookup dirty, and it is built at initAudio or on the next
 * search.
 */
#include "audio/Mapping.h"

#include "audio/Instrument.h"
#include "audio/RowValues.h"
#include "audio/Zone.h"
#include "state/ModuleFactory.h"

#include <algorithm>

namespace
{
// clang-format off
const Param mappingRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "Mapping", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Active", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Zones", nullptr, 0, 0, 0, Param::Structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<Mapping> reg("Mapping");
} // namespace

Mapping::Mapping(Module* parent, bool groupPart) : Module(parent)
{
    if (groupPart)
        return;
    // Entries follow the order of mappingRows, which the row constants in the header also index;
    // the zone list has no plain storage.
    void* const storage[] = {&typeName, &name, &active, nullptr};
    initParams(mappingRows, storage, true);
    zones.init(values[rowZones]);
}

Mapping::~Mapping() = default;

bool Mapping::acceptsChild(int row, const Module& child) const
{
    // editZones checks this before inserting, which is what makes the unchecked casts to Zone in
    // zoneAt and buildLookup valid.
    if (row == rowZones)
        return RowValues::hasPrefix(child.getTypeName(), "Zone") &&
               dynamic_cast<const Zone*>(&child) != nullptr;
    return Module::acceptsChild(row, child);
}

Instrument* Mapping::getInstrument() const noexcept
{
    return dynamic_cast<Instrument*>(parent);
}

Zone* Mapping::zoneAt(int index) const noexcept
{
    if (index < 0 || index >= zones.size())
        return nullptr;
    return static_cast<Zone*>(zones[index]);
}

void Mapping::setParameter(int row, ParamValue& value)
{
    if (row == rowZones)
    {
        editZones(value);
        return;
    }
    RowValues::storeClamped(*this, row, value);
    if (row == rowActive)
        if (Instrument* instrument = getInstrument())
            instrument->requestUpdatePreload();
}

// A module in value.data means insert at value.count, where the list size appends; null means
// remove the zone at that index.
void Mapping::editZones(ParamValue& value)
{
    Module* module = static_cast<Module*>(value.data);
    const int index = value.count;
    if (module != nullptr)
    {
        if (!acceptsChild(rowZones, *module) || index < 0 || index > zones.size())
        {
            // The list takes ownership of what it is given; what it refuses goes.
            Module::destruct(module);
            return;
        }
        module->parent = this;
        // A pointer, not a copy, so the zone sees later changes of active.
        static_cast<Zone*>(module)->mappingActive = &active;
        zones.insertDelete(index, module);
    }
    else
    {
        if (index < 0 || index >= zones.size())
            return;
        // The removed zone must stay alive until the instrument has been told to forget it and the
        // lookup is rebuilt without it.
        Module* removed = zones.insertDelete(index, nullptr);
        if (Instrument* instrument = getInstrument())
            instrument->forgetModuleTree(removed);
        // The lookup must not point at the zone once it is gone.
        buildLookup();
        Module::destruct(removed);
    }
    if (context != nullptr)
        buildLookup();
    else
        lookupDirty = true;
}

void Mapping::initAudio(Context* audioContext)
{
    context = audioContext;
    if (lookupDirty)
        buildLookup();
}

void Mapping::requestLookupRecalc() noexcept
{
    // While a context is set, lookupHead ignores this flag, so searches go on using the old chain
    // until buildLookup runs.
    lookupDirty = true;
    if (context != nullptr)
        if (Instrument* instrument = getInstrument())
            instrument->requestLookupRecalc();
}

void Mapping::zoneLookupRecalc() noexcept
{
    if (context == nullptr)
    {
        lookupDirty = true;
        return;
    }
    buildLookup();
}

void Mapping::buildLookup() noexcept
{
    lookupDirty = false;
    // Per-low-key chains, each in ascending low velocity; a zone goes in front of zones with
    // the same low velocity.
    Zone* heads[config::numKeys] = {};
    for (Module* m : zones)
    {
        auto* zone = static_cast<Zone*>(m);
        const int low = std::clamp(zone->lowKey, 0, config::numKeys - 1);
        Zone** link = &heads[low];
        // Zones A, B, C with low velocities 64, 0, 64 on one low key end up as B, C, A.
        while (*link != nullptr && (*link)->lowVel < zone->lowVel)
            link = &(*link)->nextInLookup;
        zone->nextInLookup = *link;
        *link = zone;
    }
    // One chain in ascending low key.
    Zone* first = nullptr;
    // tail addresses the link to fill next, so the first chain needs no special case.
    Zone** tail = &first;
    for (Zone* head : heads)
    {
        if (head == nullptr)
            continue;
        *tail = head;
        Zone* last = head;
        while (last->nextInLookup != nullptr)
            last = last->nextInLookup;
        tail = &last->nextInLookup;
    }
    *tail = nullptr;

    int next = 0; // first key not yet assigned
    for (Zone* zone = first; zone != nullptr; zone = zone->nextInLookup)
    {
        const int low = std::clamp(zone->lowKey, 0, config::numKeys - 1);
        const int high = std::clamp(zone->highKey, -1, config::numKeys - 1);
        for (; next < low; ++next)
            keyTable[next] = nullptr;
        // Only keys that no earlier zone covers are set. With zones 0..60 and 50..72, keys 61..72
        // point at the second; key 55 points at the first and reaches the second along the chain.
        for (int k = next; k <= high; ++k)
            keyTable[k] = zone;
        next = std::max(next, high + 1);
    }
    for (; next < config::numKeys; ++next)
        keyTable[next] = nullptr;
}

Zone* Mapping::lookupHead(int key) noexcept
{
    if (key < 0 || key >= config::numKeys)
        return nullptr;
    // Before audio starts nobody renders, so the lookup may be rebuilt on demand.
    if (lookupDirty && context == nullptr)
        buildLookup();
    return keyTable[key];
}

Zone* Mapping::findZone(int key, int vel) noexcept
{
    // Same ordering as the chain: key 60 at velocity 100 is 15460, so a zone starting at key 60,
    // velocity 101 (15461) ends the search.
    const int note = key * 256 + vel;
    for (Zone* zone = lookupHead(key); zone != nullptr; zone = zone->nextInLookup)
    {
        if (zone->lowKey * 256 + zone->lowVel > note)
            return nullptr;
        if (zone->holds(key, vel))
            return zone;
    }
    return nullptr;
}

int Mapping::collectZones(int key, int vel, Zone** out, int capacity) noexcept
{
    int count = 0;
    const int note = key * 256 + vel;
    for (Zone* zone = lookupHead(key); zone != nullptr; zone = zone->nextInLookup)
    {
        if (zone->lowKey * 256 + zone->lowVel > note)
            break;
        if (!zone->holds(key, vel))
            continue;
        if (count < capacity)
            out[count] = zone;
        // Counts beyond capacity too, so a result above capacity tells the caller that only the
        // first capacity entries were written.
        ++count;
    }
    return count;
}
