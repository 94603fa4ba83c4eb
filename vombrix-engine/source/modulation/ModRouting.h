#pragma once

#include "state/EngineConfig.h"
#include "state/Module.h"
#include "state/Param.h"

#include <cstdint>

class Instrument;

// Connects one modulation source to one destination of the module it hangs under: a group (its
// volume, pan, tune, sample start or a coded destination inside the voice), a generator (its
// intensity or one of its inputs) or a per-voice element (one of its modulatable rows). Each
// routing owns a copy of its row table, because its destination choices and its depth units
// depend on the parent.
class ModRouting : public Module
{
public:
    enum Row
    {
        RowModule = 0,
        RowActive = 1,
        RowSource = 2,
        RowCC = 3,
        RowInvert = 4,
        RowDepth = 5,
        RowSmooth = 6,
        RowDest = 7,
        RowCurveActive = 8,
        RowCurve = 9,
        RowUseMidiChannel = 10,
        RowCustomDest = 11,
        NumRows = 12,
    };
    enum Source
    {
        Constant = 0,
        Random = 1,
        RandomPlus = 2,
        PitchBend = 3,
        Aftertouch = 4,
        MidiCC = 5,
        Key = 6,
        Velocity = 7,
        ReleaseTimer = 8,
        Glide = 9,
        EventParam0 = 10,
        ReleaseVelocity = 14,
        VelocityInZone = 15,
        ZoneParam1 = 16,
        ZoneParam2 = 17,
        Mod1 = 18,
        LastSource = 34, // "Mod 17": the end of the row's range
    };
    enum GroupDest
    {
        DestVolume = 0,
        DestPan = 1,
        DestTune = 2,
        DestSampleStart = 3,
        DestCustom = 4,
    };
    // Bits of a "Custom Dest" code beyond its slot (bits 0..7) and 1-based target (bits 8..15).
    static constexpr int32_t customMultiplies = 0x40000;
    static constexpr int32_t customGeneratorInput = 0x80000;

    explicit ModRouting(Module* parent);
    ~ModRouting() override;

    void setParameter(int row, ParamValue& value) override;

    // Recomputes the depth factor and the multiplicative offset from the rows.
    void updateDepth();
    // Aims a group routing at a coded destination inside the voice (0 leaves it as it is).
    void setCustomDest(int code);
    // The voice's control-block length; the smoothing coefficient follows it.
    void setBlockTime(float seconds);

    // Routing lists of generators and elements: inserts the value's module at its element index
    // (a module that is no routing is deleted instead), or with no module removes that entry and
    // deletes it.
    static void editList(ModuleList& list, ParamValue& value);
    static bool isRouting(const Module& module);

    // Derived values, read per voice and block.
    float getDepthFactor() const { return depthFactor; }
    float getMultiplyOffset() const { return multiplyOffset; }
    float getSmoothCoeff() const { return smoothCoeff; }
    float getHalfSmoothTime() const { return halfSmoothTime; }
    bool getDestMultiplies() const { return destMultiplies; }
    bool isToElement() const { return toElement; }
    bool isGroupRouting() const { return groupParent; }
    // Empty for routings that belong to a group itself.
    const char* getDestNames() const { return destNames; }
    uint32_t getMultiplyMask() const { return multiplyMask; }
    int getRangedDest() const { return rangedDest; }
    float getRangedDepth() const { return rangedDepth; }
    int getDestCount() const { return destCount; }

    bool isActive() const { return active != 0; }
    int getSource() const { return source; }
    int getCC() const { return cc; }
    int getDest() const { return dest; }
    int getCustomDest() const { return customDest; }
    bool usesMidiChannel() const { return useMidiChannel != 0; }
    bool isCurveActive() const { return curveActive != 0; }
    // The 128-point curve, held to -1..1.
    const float* getCurve() const { return curvePoints; }

    // The curve index last used, for display (-1 before any).
    double curvePosition = -1.0;

private:
    void buildDestinations();
    void appendRows(const Param* rows);
    bool appendName(const char* name);
    void updateSmoothing();
    void updateDestDisplay();
    void destChanged();

    Param rows[NumRows + 1];
    uint32_t multiplyMask = 0;
    bool toElement = false;
    bool groupParent = false;
    int32_t rangedDest = -1;
    float rangedDepth = 0.0f;
    Instrument* instrument = nullptr; // the owning instrument: bend range, change counter

    int32_t active = 1;
    int32_t source = Mod1;
    int32_t cc = 1;
    int32_t invert = 0;
    double depth = 0.5;
    double smooth = 0.0;
    int32_t dest = 0;
    int32_t curveActive = 0;
    double curve[config::modCurvePoints] = {};
    int32_t useMidiChannel = 0;
    int32_t customDest = 0;

    char destNames[128] = {};
    int destNamesLength = 0;
    int destCount = 0;
    float curvePoints[config::modCurvePoints] = {};
    float halfSmoothTime = 0.0f;
    float blockTime = 0.001f;
    float depthFactor = 0.0f;
    float smoothCoeff = 1.0f;
    float multiplyOffset = 1.0f;
    bool destMultiplies = false;
};
