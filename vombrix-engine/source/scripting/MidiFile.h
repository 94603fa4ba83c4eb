#pragma once

#include "scripting/ScriptInterface.h"
#include "state/Module.h"

#include <cstdint>
#include <memory>
#include <vector>

// One MIDI pattern of an instrument (a groove, a fill), carried as packed 32-bit words in its
// "Data" row: a two-word header (time signature, track count) and then two words per event.
// When it joins the instrument its events are indexed by track, so that scripts can walk and
// search one track; the current position (track and event index) is shared by all scripts.
class MidiFile : public Module
{
public:
    enum Row
    {
        RowName = 1,
        RowTracks = 2,
        RowData = 3,
    };
    // Event search modes of findEvent.
    enum How
    {
        First = 0,
        Before = 1,
        Previous = 2,
        Next = 3,
        AtOrAfter = 4,
        Last = 5,
    };

    explicit MidiFile(Module* parent);
    ~MidiFile() override;

    void setParameter(int row, ParamValue& value) override;

    // Indexes the data by track; called when the module joins an instrument.
    void prepare();
    int findEvent(MIDIEvent& event, int track, int how, int tick);
    int getEvent(MIDIEvent& event, int track, int index);
    int getNumTracks() const noexcept { return numTracks; }
    int getNumEvents(int track) const noexcept;
    int getEventIndex() const noexcept { return eventIndex; }
    int getEventLength() const noexcept;
    int getTicksPerBar() const noexcept;
    const char* getName() const noexcept { return name; }
    int wordCount() const noexcept { return values[RowData].count; }
    const uint32_t* words() const noexcept { return data.get(); }

private:
    // Entry 0 lists every event in stored order; entry t + 1 is track t.
    const MIDIEvent* trackEvents(int entry, int& count) const noexcept;
    int take(MIDIEvent& event, int entry, int index);

    const char* name = nullptr;
    int32_t tracksRow = 0;
    std::unique_ptr<uint32_t[]> data;
    int32_t capacity = 0;
    int32_t numTracks = 0;
    int32_t numerator = 0;
    int32_t denominator = 0;
    int32_t trackIndex = 0;
    int32_t eventIndex = 0;
    std::vector<std::vector<MIDIEvent>> tracks;
};
