/*
 * Keeps a MIDI pattern as a growing array of 32-bit words and turns it into event lists that
 * scripts can step through and search. Words arrive one at a time through setParameter; prepare,
 * reached through the insertion hook, then decodes them into the lists, so words written later do
 * not show in the lists until it runs again. Lookups go through take, which moves a cursor that
 * getEventLength and relative searches start from. The ScriptInterface functions at the end select
 * the current pattern and copy its events into currentMidiEvent.
 */
#include "scripting/MidiFile.h"

#include "audio/ElementHooks.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
// clang-format off
const Param midiFileRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "MidiFile", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Tracks", nullptr, 0, 0, 255, 0, 1, Param::Int, 2, nullptr, nullptr},
    {"Data", nullptr, INT32_MIN, 0, INT32_MAX, 0, 0, Param::Int, 15, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<MidiFile> reg("MidiFile");

// Pattern data far beyond any groove would reserve memory in proportion to a hostile index.
constexpr int maxWords = 1 << 22;

// The static instance fills the hook while the program's static objects are built, so the caller
// of the hook needs no knowledge of MidiFile.
struct HookInstaller
{
    HookInstaller()
    {
        ElementHooks::midiFileInserted = [](Module* m) {
            if (auto* f = dynamic_cast<MidiFile*>(m))
                f->prepare();
        };
    }
} hookInstaller;

MIDIEvent decode(const uint32_t* words, int k)
{
    MIDIEvent e;
    // Event k takes two words after the two header words: its tick, then four packed bytes.
    // 0x01903C64 gives track 1, status 0x90, data1 60 and data2 100. The caller must make sure
    // that word 3 + 2k exists.
    const uint32_t packed = words[3 + 2 * k];
    e.tick = static_cast<int32_t>(words[2 + 2 * k]);
    e.data2 = static_cast<uint8_t>(packed);
    e.data1 = static_cast<uint8_t>(packed >> 8);
    e.status = static_cast<uint8_t>(packed >> 16);
    e.track = static_cast<uint8_t>(packed >> 24);
    return e;
}
} // namespace

MidiFile::MidiFile(Module* parent) : Module(parent)
{
    // One address per row, in row order. The data row has none because its pointer and count are
    // kept directly in its value.
    void* const storage[] = {&typeName, &name, &tracksRow, nullptr};
    initParams(midiFileRows, storage, true);
    values[RowData].data = nullptr;
    values[RowData].count = 0;
}

MidiFile::~MidiFile()
{
    // The array is freed before the base class is destroyed, so the row must stop pointing at it
    // first.
    values[RowData].data = nullptr;
    values[RowData].count = 0;
}

void MidiFile::setParameter(int row, ParamValue& value)
{
    if (row == RowTracks)
        return; // derived from the data by prepare
    if (row != RowData)
    {
        Module::setParameter(row, value);
        return;
    }
    if (value.data == nullptr)
        return;
    // For this row the count carries the index of the word to write, not a length, and data points
    // at that single word.
    const int index = value.count;
    if (index < 0 || index >= maxWords)
        return;
    int used = values[RowData].count;
    if (index >= used)
    {
        if (index >= capacity)
        {
            // Grows by half, or straight to the index if that lies further out: from 100 words,
            // index 100 gives 150 and index 400 gives 401.
            int grown = capacity == 0 ? config::midiPatternInitialWords : capacity + capacity / 2;
            grown = std::max(grown, index + 1);
            auto bigger = std::make_unique<uint32_t[]>(static_cast<size_t>(grown));
            if (used > 0)
                std::memcpy(bigger.get(), data.get(), sizeof(uint32_t) * static_cast<size_t>(used));
            data = std::move(bigger);
            capacity = grown;
        }
        // Words skipped by a write past the end read as 0. With 4 words in use, writing index 7
        // clears 4 to 7 and makes the count 8.
        std::fill(data.get() + used, data.get() + index + 1, 0u);
        // Growing may have moved the array, so the address is published again along with the
        // count.
        values[RowData].data = data.get();
        values[RowData].count = index + 1;
    }
    data[static_cast<size_t>(index)] = static_cast<uint32_t>(*static_cast<const int32_t*>(value.data));
}

void MidiFile::prepare()
{
    tracks.clear();
    numTracks = numerator = denominator = 0;
    trackIndex = eventIndex = 0;
    tracksRow = 0;
    const int w = wordCount();
    // Two header words and one event are the minimum. With less, the lists stay empty, lookups
    // find nothing and the bar length takes its default.
    if (w < 4)
        return;
    // The low byte is the denominator, the next the numerator and the top byte the track count:
    // 0x02000304 means two tracks in 3/4.
    const uint32_t header = data[1];
    denominator = static_cast<int32_t>(header & 0xFF);
    numerator = static_cast<int32_t>((header >> 8) & 0xFF);
    numTracks = static_cast<int32_t>(header >> 24);
    tracksRow = numTracks;
    // Each pair of words after the header is an event, and an odd last word is dropped: 10 or 11
    // words both hold 4 events.
    const int e = w / 2 - 1;
    tracks.resize(static_cast<size_t>(numTracks) + 1);
    tracks[0].reserve(static_cast<size_t>(e));
    std::vector<int> counts(static_cast<size_t>(numTracks), 0);
    for (int k = 0; k < e; ++k)
    {
        const MIDIEvent ev = decode(data.get(), k);
        tracks[0].push_back(ev);
        // An event whose track number is outside the header's count stays in entry 0 only.
        if (ev.track < numTracks)
            ++counts[ev.track];
    }
    for (int t = 0; t < numTracks; ++t)
        tracks[static_cast<size_t>(t) + 1].reserve(static_cast<size_t>(counts[static_cast<size_t>(t)]));
    // Copying from entry 0 in order keeps the stored order within each track, which the tick
    // search in findEvent relies on.
    for (const MIDIEvent& ev : tracks[0])
        if (ev.track < numTracks)
            tracks[static_cast<size_t>(ev.track) + 1].push_back(ev);
}

const MIDIEvent* MidiFile::trackEvents(int entry, int& count) const noexcept
{
    if (entry < 0 || entry >= static_cast<int>(tracks.size()))
    {
        count = 0;
        return nullptr;
    }
    count = static_cast<int>(tracks[static_cast<size_t>(entry)].size());
    return tracks[static_cast<size_t>(entry)].data();
}

int MidiFile::getNumEvents(int track) const noexcept
{
    // Track -1 stands for the list of all events, here and in the lookups below.
    if (track < -1 || track >= numTracks)
        return 0;
    int n = 0;
    trackEvents(track + 1, n);
    return n;
}

// Moves the cursor to the event and returns its tick. On a miss the cursor becomes -1, so that
// Next starts again at the first event, while the track stays as it was. A return of 0 may also be
// an event at tick 0.
int MidiFile::take(MIDIEvent& event, int entry, int index)
{
    int n = 0;
    const MIDIEvent* list = trackEvents(entry, n);
    eventIndex = index;
    if (list == nullptr || index < 0 || index >= n)
    {
        eventIndex = -1;
        event.tick = 0;
        event.status = 0;
        return 0;
    }
    event = list[index];
    trackIndex = entry;
    return event.tick;
}

int MidiFile::findEvent(MIDIEvent& event, int track, int how, int tick)
{
    if (track < -1 || track >= numTracks)
        return 0;
    const int entry = track + 1;
    int n = 0;
    const MIDIEvent* list = trackEvents(entry, n);
    // The index is shared between tracks: after event 3 of one track, Next on another track gives
    // that track's event 4.
    const int c = eventIndex;
    int index = c;
    switch (how)
    {
    case First:
        index = 0;
        break;
    case Previous:
        index = c < 0 ? -1 : c - 1;
        break;
    case Next:
        index = c + 1;
        break;
    case Last:
        index = n - 1;
        break;
    case Before:
    case AtOrAfter:
    {
        // Needs ascending ticks. With ticks 0, 480 and 960, searching 500 finds position 2: Before
        // gives 480 and AtOrAfter gives 960. Past the last event AtOrAfter wraps to the first;
        // Before with nothing earlier is a miss.
        const MIDIEvent* found =
            std::lower_bound(list, list + n, tick, [](const MIDIEvent& e, int t) { return e.tick < t; });
        const int at = static_cast<int>(found - list);
        if (how == Before)
            index = at - 1;
        else
            index = at < n ? at : 0;
        break;
    }
    default:
        break;
    }
    return take(event, entry, index);
}

int MidiFile::getEvent(MIDIEvent& event, int track, int index)
{
    if (track < -1 || track >= numTracks)
        return 0;
    return take(event, track + 1, index);
}

int MidiFile::getEventLength() const noexcept
{
    int n = 0;
    const MIDIEvent* list = trackEvents(trackIndex, n);
    if (list == nullptr || eventIndex < 0 || eventIndex >= n)
        return 0;
    const MIDIEvent& on = list[eventIndex];
    if ((on.status & 0xF0) != 0x90)
        return 0;
    // The note ends at the first later event with the same data1 and track and a status 16 lower,
    // so 0x93 is closed by 0x83 on the same channel. Without one the length is 0.
    for (int i = eventIndex + 1; i < n; ++i)
    {
        const MIDIEvent& e = list[i];
        // The difference of two 32-bit ticks may not fit 32 bits, so it is taken as a double and
        // clamped.
        if (e.data1 == on.data1 && e.status == on.status - 16 && e.track == on.track)
            return clampToInt(static_cast<double>(e.tick) - on.tick);
    }
    return 0;
}

int MidiFile::getTicksPerBar() const noexcept
{
    if (numerator == 0 || denominator == 0)
        return 3840;
    // Multiplying first keeps the fraction: 3/4 gives 2880 and 7/8 gives 3360, where dividing
    // first would lose nothing only for divisors of 3840.
    return 3840 * numerator / denominator;
}

// ---- The runtime's current pattern ---------------------------------------------------------

#include "audio/Instrument.h"

// A name takes precedence over the index, and the first file with that name wins. The file keeps
// its own cursor from earlier use.
int ScriptInterface::load_midi_file(const char* name, int index)
{
    currentMidiEvent = MIDIEvent{};
    const ModuleList& files = getInstrument().getMidiFiles();
    MidiFile* chosen = nullptr;
    if (name != nullptr)
    {
        for (int i = 0; i < files.size() && chosen == nullptr; ++i)
        {
            auto* f = dynamic_cast<MidiFile*>(files[i]);
            if (f != nullptr && f->getName() != nullptr && std::strcmp(f->getName(), name) == 0)
            {
                chosen = f;
                index = i;
            }
        }
    }
    else if (index >= 0 && index < files.size())
        chosen = dynamic_cast<MidiFile*>(files[index]);
    // The current event is already cleared here, but the previously loaded pattern stays current.
    if (chosen == nullptr)
        return -1;
    currentMidiFile = chosen;
    return index;
}

int ScriptInterface::midiNavigate(int track, int how, int tick, bool byIndex)
{
    if (currentMidiFile == nullptr)
    {
        currentMidiEvent = MIDIEvent{};
        return -1;
    }
    // In this mode `tick` carries the event index and `how` is ignored.
    if (byIndex)
        return currentMidiFile->getEvent(currentMidiEvent, track, tick);
    return currentMidiFile->findEvent(currentMidiEvent, track, how, tick);
}

int ScriptInterface::get_midi_event_length()
{
    return currentMidiFile != nullptr ? currentMidiFile->getEventLength() : 0;
}

const char* ScriptInterface::get_midi_name(int index)
{
    const ModuleList& files = getInstrument().getMidiFiles();
    if (index < 0 || index >= files.size())
        return nullptr;
    auto* f = dynamic_cast<MidiFile*>(files[index]);
    return f != nullptr ? f->getName() : nullptr;
}

int ScriptInterface::getMidiTicksPerBar()
{
    // No pattern gives 0, whereas a pattern without a time signature gives the default of 3840.
    return currentMidiFile != nullptr ? currentMidiFile->getTicksPerBar() : 0;
}
