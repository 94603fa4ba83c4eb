#pragma once

#include "audio/Mapping.h"

#include <cstdint>

class Condition;
class ModuleMeter;
class Voice;
class VoicePool;
struct ScriptEvent;

// A mapping that plays: for each note event it checks its start conditions, finds every zone
// that holds the note and starts a voice for each; every span it renders its voices into the
// context's group scratch bus and mixes the sum at its volume into an instrument output or an
// effect bus. It also carries its voices' per-voice processing: modulation sources, routings
// and the chain of elements ("Filters").
class Group : public Mapping
{
public:
    enum Row
    {
        RowName = 1,
        RowActive,
        RowVolume,
        RowPan,
        RowTune,
        RowTracking,
        RowOutput,
        RowVoiceGroup,
        RowVoices,
        RowQuality,
        RowReleaseTrigger,
        RowReleaseTimer,
        RowSampleStart,
        RowLoopFollowsStart,
        RowMappingShift,
        RowAlternateMapping,
        RowDeglitchStart,
        RowConditions,
        RowModSources,
        RowModRoutings,
        RowFilters,
        RowZones,
    };
    // A note can start at most this many zones of one group at once.
    static constexpr int maxZonesPerNote = 128;

    explicit Group(Module* parent);
    ~Group() override;

    void setParameter(int row, ParamValue& value) override;
    bool acceptsChild(int row, const Module& child) const override;

    void initAudio(Context* audioContext);
    void noteEvent(ScriptEvent* event);
    // The zones a note event starts (steps before voice allocation): empty when the group does
    // not play the event. Returns the count.
    int selectZones(const ScriptEvent& event, Zone** out, int capacity);
    void renderVoices(int offset, int frames);
    bool checkConditions() const noexcept;
    // Starts audio for one element of "Filters": its polyphony share counts either the earlier
    // elements of its type or all others of its type.
    void initFilter(Module* element, int voices, bool earlierOnly);
    void updateNumFilterModDests(int first) noexcept;

    int conditionCount() const noexcept { return conditions.size(); }
    Condition* conditionAt(int index) const noexcept;
    const ModuleList& getModSources() const noexcept { return modSources; }
    const ModuleList& getModRoutings() const noexcept { return modRoutings; }
    const ModuleList& getFilters() const noexcept { return filters; }

    // Row storage.
    int32_t output = 0;
    int32_t voiceGroup = 0;
    int32_t voices = 0;
    int32_t quality = 3;
    int32_t releaseTrigger = 0;
    int32_t loopFollowsStart = 0;
    int32_t mappingShift = 0;
    int32_t alternateMapping = 0;
    int32_t deglitchStart = 0;
    double volume = 0.5, pan = 0.5, tune = 0.0, tracking = 100.0, releaseTimer = 0.0, sampleStart = 0.0;

    // Derived values. The tune, with the pan and sample start rows, is what held voices start
    // from: every write of them counts a store (VoiceInputs), or those voices never hear it.
    float volumeGain = 1.0f;
    float tuneOctaves = 0.0f;
    float releaseTimerRate = 0.0f;
    // The gain at which the sum was last mixed; -1 unset, so a group that starts sounding does
    // not fade in.
    float mixGain = -1.0f;
    // The instrument the group renders into, looked up again only when the group's parent changes
    // (the audio thread's own copy, so the lookup is not a cast every block).
    const Module* renderParent = nullptr;
    Instrument* renderInstrument = nullptr;
    // Destination slots of the first elements of "Filters" (0 for absent ones).
    int32_t modSlotCounts[config::filterSlotsPerVoice] = {};

    // An optional script control told which zone the group plays.
    ModuleMeter* waveformControl = nullptr;
    VoicePool* pool = nullptr;
    Voice* firstVoice = nullptr;

    // Where the random streams of the group's notes start in this run, for telling streams apart.
    uint64_t notesRandomStart() const noexcept { return randomPlace; }

private:
    void removeFromList(ModuleList& list, int index);

    // Where the random streams of the group's notes start: the group's place in the instrument
    // when audio starts (a numbered stream for a group put in while audio runs, see
    // RandomStreams::startSeed), and the number of the next note the group plays, counted from 0
    // whenever audio starts (notesStart is the context's audioStarts it counts since).
    uint64_t randomPlace = 0;
    uint64_t notesPlayed = 0;
    uint32_t notesStart = 0;
    bool notesCounted = false;
    // Writes the newest voice's play position into an attached meter and tells it.
    void showPlayPosition() noexcept;

    ModuleList conditions;
    ModuleList modSources;
    ModuleList modRoutings;
    ModuleList filters;
};
