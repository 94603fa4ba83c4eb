#pragma once

#include "state/EngineConfig.h"
#include "state/Module.h"

#include <cstdint>

class Context;
class Instrument;
class Zone;

// A named list of zones with a 128-entry key lookup: keyTable[k] is the first zone of the
// lookup chain whose key range holds k, and the chain runs in ascending low key and, within a
// low key, ascending low velocity, so a search can stop early.
class Mapping : public Module
{
public:
    static constexpr int rowName = 1;
    static constexpr int rowActive = 2;
    static constexpr int rowZones = 3;

    // groupPart is true when a Group constructs its Mapping part, which then binds no rows.
    explicit Mapping(Module* parent, bool groupPart = false);
    ~Mapping() override;

    void setParameter(int row, ParamValue& value) override;
    bool acceptsChild(int row, const Module& child) const override;

    // Stores the context and rebuilds the lookup when it is dirty.
    void initAudio(Context* audioContext);
    // Marks the lookup dirty and, while audio runs, asks the instrument to rebuild it at its
    // next safe point (under the render lock).
    void requestLookupRecalc() noexcept;
    // Rebuilds the lookup now when audio runs; before that it only marks it dirty.
    void zoneLookupRecalc() noexcept;
    // The first zone holding the note; null when none or the key is outside 0..127.
    Zone* findZone(int key, int vel) noexcept;
    // Every zone holding the note, in chain order, into out (up to capacity); returns how many
    // there are in all.
    int collectZones(int key, int vel, Zone** out, int capacity) noexcept;
    // The head of the lookup chain for a key (null outside 0..127).
    Zone* lookupHead(int key) noexcept;

    int zoneCount() const noexcept { return zones.size(); }
    Zone* zoneAt(int index) const noexcept;
    Instrument* getInstrument() const noexcept;

    Context* context = nullptr;
    const char* name = nullptr;
    int32_t active = 1;
    Zone* keyTable[config::numKeys] = {};
    bool lookupDirty = true;

protected:
    // Inserts or removes a zone of the list whose row value is given, then rebuilds the lookup.
    void editZones(ParamValue& value);
    // Builds the lookup chains and the key table from the zone list.
    void buildLookup() noexcept;

    ModuleList zones;
};
