#pragma once

#include "audio/Sample.h"
#include "state/Module.h"

#include <atomic>
#include <cstdint>

class Mapping;

// What a zone can take over from its sample's header. Fields the header does not have hold
// their "unknown" value (-1, or below -999 for the tune, 0 for beats and frames). The sample
// pool fills it when it knows the sample; until then a zone has none.
struct SampleProperties
{
    int32_t frames = 0;
    double sampleRate = 0.0;
    int32_t rootKey = -1;
    double tune = -1000.0; // semitones
    int32_t lowKey = -1, highKey = -1;
    int32_t lowVel = -1, highVel = -1;
    int32_t loopStart = -1, loopEnd = -1; // loop end exclusive; -1 no loop
    double beats = 0.0;                   // the sample's length in beats
    int32_t tonalKey = -1;
    // The sample's slice table ([n, starts..., end, ...]) ended by a negative value, or null.
    const int32_t* slices = nullptr;
};

// One sample placed on the keyboard: a key and velocity box with fades, root key, level, pan
// and tune, and the sample region to play.
class Zone : public Module
{
public:
    enum Row
    {
        RowSample = 1,
        RowStatus,
        RowVolume,
        RowPan,
        RowTune,
        RowRootKey,
        RowLowKey,
        RowHighKey,
        RowLowVel,
        RowHighVel,
        RowLowKeyFade,
        RowHighKeyFade,
        RowLowVelFade,
        RowHighVelFade,
        RowFadeCurve,
        RowStart,
        RowStartModRange,
        RowEnd,
        RowLength,
        RowReverse,
        RowLoop,
        RowLoopStart,
        RowLoopEnd,
        RowSliceLength,
        RowZoneParam1,
        RowZoneParam2,
        RowOrigTempo,
        RowSlices,
        RowSetFromSample,
    };

    // Slice tables longer than this are refused: an index far past the end would reserve
    // memory in proportion to it.
    static constexpr int maxSlices = 1 << 16;

    explicit Zone(Module* parent);
    ~Zone() override;

    void setParameter(int row, ParamValue& value) override;

    // Takes values from the sample header as the bit set asks (see the "Set From Sample" row).
    void setParametersFromSample(int bits);
    // Copies the sample's slice table when the zone has none.
    void setTransientsFromSample();
    // The sample's preload regions follow the zone's region; kept by the sample pool.
    void updatePreload() noexcept {}
    // Start of slice `slice` in microseconds, or with a tempo its length at that tempo.
    int64_t getSliceMicrosec(int slice, const double* tempo) const noexcept;

    // The sample header view; null until the sample pool knows the sample.
    void setSampleProperties(const SampleProperties* properties) noexcept;
    // Points the "Status" row at the state of the zone's sample, so that it follows the sample
    // as it loads and unloads; null shows the zone's own value (no sample).
    void showSampleState(const std::atomic<int32_t>* state) noexcept;
    const SampleProperties* getSampleProperties() const noexcept { return hasSample ? &sample : nullptr; }

    bool holds(int key, int vel) const noexcept
    {
        return lowKey <= key && key <= highKey && lowVel <= vel && vel <= highVel;
    }
    int sliceCount() const noexcept { return values[RowSlices].count; }
    const int32_t* sliceTable() const noexcept { return slices; }

    // The zone's change counter after one more start of it: the high 16 bits count the starts,
    // the low ones hold key · 256 + velocity of the latest. A zone played all day passes 32,768
    // starts, so the count is worked out in unsigned arithmetic and wraps (the stored int turns
    // negative there and comes back to 0 after 65,536 starts) rather than overflowing.
    static constexpr int32_t playedCounter(int32_t counter, int key, int velocity) noexcept
    {
        const uint32_t starts = (static_cast<uint32_t>(counter) >> 16) + 1u;
        return static_cast<int32_t>(starts * 65536u + static_cast<uint32_t>(key) * 256u +
                                    static_cast<uint32_t>(velocity));
    }
    // Counts a start of the zone by a voice or an element playing it.
    void countStart(int key, int velocity) noexcept
    {
        changeCounter = playedCounter(changeCounter, key, velocity);
    }

    const char* samplePath = nullptr;
    int32_t status = 0;
    double volume = 0.0, pan = 0.5, tune = 0.0;
    int32_t rootKey = 60, lowKey = 0, highKey = 127, lowVel = 1, highVel = 127;
    int32_t lowKeyFade = 0, highKeyFade = 0, lowVelFade = 0, highVelFade = 0;
    double fadeCurveValue = 0.0;
    int32_t start = 0, startModRange = 0, end = 0, length = 0;
    int32_t reverse = 0, loop = 0, loopStart = 0, loopEnd = 0;
    double sliceLength = 0.0, zoneParam1Value = 0.5, zoneParam2Value = 0.5, origTempo = 0.0;
    int32_t setFromSample = 0;

    // Derived values, kept in step with their rows. The first three are what held voices start
    // from: every write of them counts a store (VoiceInputs), or those voices never hear it.
    float gainFactor = 1.0f;
    float panOffset = 0.0f;
    float tuneOctaves = 0.0f;
    float fadeCurve = 0.0f;
    float zoneParam1 = 0.0f;
    float zoneParam2 = 0.0f;

    // The next zone in the owning mapping's lookup chain.
    Zone* nextInLookup = nullptr;
    // The owning mapping's "Active" value.
    const int32_t* mappingActive = nullptr;
    // The zone's link to its sample in the sample pool (see SamplePool::attachZone).
    SampleRef sampleRef{this};

private:
    Mapping* owner() const noexcept;
    void markLookupDirty() noexcept;
    void setSlice(int index, int32_t value);
    void retireSlices() noexcept;

    SampleProperties sample;
    bool hasSample = false;
    int32_t* slices = nullptr;
    int32_t sliceCapacity = 0;
    // The audio thread may still read the previous table during a change, so it lives until
    // the next replacement.
    int32_t* retiredSlices = nullptr;
};
