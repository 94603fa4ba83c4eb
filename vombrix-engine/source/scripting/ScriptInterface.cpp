// The script runtime's core: the event pool, MIDI entry, dispatch through the scripts'
// callbacks, suspended callbacks and the render-loop entry.
#include "scripting/ScriptInterface.h"

#include "audio/Instrument.h"
#include "audio/ParameterChangeCallback.h"
#include "scripting/MidiFile.h"
#include "scripting/Script.h"
#include "scripting/ScriptTables.h"
#include "scripting/UIControl.h"
#include "scripting/VM.h"
#include "state/Log.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// Extern variables by their row in the extern table.
enum Extern
{
    BusConnected = 0,
    BusIndex = 1,
    CC = 2,
    CcNum = 3,
    CcTouched = 4,
    CurrentScriptSlot = 5,
    DurationBar = 6,
    DurationEighth = 7,
    DurationEighthTriplet = 8,
    DurationQuarter = 9,
    DurationQuarterTriplet = 10,
    DurationSixteenth = 11,
    DurationSixteenthTriplet = 12,
    MidiChannel = 13,
    EventId = 14,
    EventNote = 15,
    EventReleaseVel = 16,
    EventVelocity = 17,
    // The values are table rows, not a running count, so gaps such as 18 and 19 must stay; closing
    // one would shift the later names onto other variables.
    KeyDown = 20,
    KeyDownOct = 21,
    NiCallbackId = 22,
    NiCallbackType = 23,
    NiSignalType = 24,
    NiTransportRunning = 25,
    NoteDuration = 26,
    NoteHeld = 27,
    NumGroups = 28,
    NumOutputChannels = 29,
    PolyId = 33,
    PolyAt = 34,
    PolyAtNum = 35,
    RpnAddress = 36,
    RpnValue = 37,
    SignatureDenom = 38,
    SignatureNum = 39,
};
// Two rows are also known by constants declared outside this enum, so a disagreement stops the
// build instead of writing to the wrong variable at run time.
static_assert(PolyId == externPolyId && NiCallbackType == externCallbackType);

// Stored in an event's number in place of its key while the pedal holds the note. It lies outside
// 0..127, so no key release can match it.
constexpr int keyHeldByPedal = 129;
// The number of a generated note that follows no key. No key release matches it, and
// lastVoiceDetached lets such a note end as soon as it is silent.
constexpr int keyUnbound = 128;
constexpr const char* noFreeEvents = "NO FREE EVENTS - STEALING\n";

// The constructor copies this pair, so a change here reaches runtimes built afterwards and leaves
// existing ones as they are.
ScriptInterface::MessageListener defaultListener = nullptr;
void* defaultListenerUser = nullptr;

ScriptHost* makeScriptInterface(Instrument& instrument)
{
    return new ScriptInterface(instrument);
}

// The instrument gets its runtime from the scripting layer as soon as this layer is linked.
struct FactoryInstaller
{
    FactoryInstaller() { ScriptInterface::installFactory(); }
} installer;
} // namespace

void ScriptInterface::setDefaultMessageListener(MessageListener listener, void* user) noexcept
{
    defaultListener = listener;
    defaultListenerUser = user;
}

void ScriptInterface::installFactory() noexcept
{
    Instrument::setScriptHostFactory(makeScriptInterface);
}

int32_t clampToInt(double x) noexcept
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The runtime starts on its own context, so the pool and the message clock have something to read
// before initAudio supplies the engine's.
ScriptInterface::ScriptInterface(Instrument& owner)
    : instrument(&owner), context(&ownContext), messageListener(defaultListener),
      messageUser(defaultListenerUser)
{
    std::memset(static_cast<void*>(events), 0, sizeof events);
    // Points into the storage of the extern variable itself, so a controller value written here is
    // at once what the scripts read.
    ccValues = externVariable(CC).ints();
    // The instrument shares the same array; nothing has to be copied between the two, but the
    // pointer must be withdrawn when this object dies.
    instrument->scriptControllers = ccValues;
    numGroups = std::min(instrument->groupCount(), maxGroups);
    reset();
}

ScriptInterface::~ScriptInterface()
{
    // The pointer is cleared only if it is still ours, so an array installed by another runtime in
    // the meantime is left in place.
    if (instrument->scriptControllers == ccValues)
        instrument->scriptControllers = nullptr;
}

// Gives direct access to one integer of an extern variable. The element is not checked, so the
// caller must keep it inside that variable's array.
int32_t& ScriptInterface::externInt(int index, int element)
{
    return externVariable(index).ints()[element];
}

int ScriptInterface::sustainMode() const
{
    return instrument->scriptSettings.sustainPedal;
}

int ScriptInterface::glideMode() const
{
    return instrument->scriptSettings.glide;
}

const char* ScriptInterface::scriptDefines() const
{
    const char* d = instrument->scriptSettings.scriptDefines;
    return d != nullptr ? d : "";
}

// Gives each script its own stream and reseeds it on the first draw after an audio start. The seed
// depends on the script's slot, so a script in slot 2 gets the same sequence after every start,
// however often the other scripts draw.
RandomGenerator& ScriptInterface::random(VM& vm)
{
    if (!vm.randomStarted || vm.randomStart != context->audioStarts)
    {
        // Doubles as the "not found yet" mark that keeps the loop going and as the place used for
        // a VM that is in none of the slots.
        uint64_t place = ~0ull;
        for (int i = 0; i < scriptCount() && place == ~0ull; ++i)
            if (const Script* s = scriptAt(i); s != nullptr && &s->getVM() == &vm)
                place = static_cast<uint64_t>(i);
        vm.ownRandom.seed(RandomStreams::mix(RandomStreams::scriptsSeed, place));
        vm.randomStart = context->audioStarts;
        vm.randomStarted = true;
    }
    return vm.ownRandom;
}

int ScriptInterface::scriptCount() const
{
    return instrument->getScripts().size();
}

// Slots index the instrument's whole module list. An entry that is not a Script gives null through
// the cast, so callers must test the result even for an index within range.
Script* ScriptInterface::scriptAt(int index) const
{
    const ModuleList& list = instrument->getScripts();
    if (index < 0 || index >= list.size())
        return nullptr;
    return dynamic_cast<Script*>(list[index]);
}

// Tells the instrument first, listener or not, and then finds the script that owns the program,
// because listeners are given the script. A program that is in no slot reaches no listener.
void ScriptInterface::parameterChanged(ScriptProgram* program, int row)
{
    instrument->noteInternalChange();
    // The facade may bind its bridge here or on the instrument.
    ParameterChangeCallback* listener =
        scriptParamListener != nullptr ? scriptParamListener : instrument->getScriptParameterChangeCallback();
    if (listener == nullptr)
        return;
    for (int i = 0; i < scriptCount(); ++i)
        if (Script* s = scriptAt(i); s != nullptr && &s->getProgram() == program)
        {
            listener->parameterChanged(s, row);
            return;
        }
}

// The time handed on is the sample clock plus the offset inside the current render, widened to 64
// bits before adding.
void ScriptInterface::scriptMessage(const char* text, int)
{
    if (messageListener != nullptr)
        messageListener(messageUser, text,
                        static_cast<int64_t>(context->sampleClock) + context->renderOffset);
}

// Keeps the member and the scripts' variable in step. The clamp matters because numGroups sets how
// many bytes of a group mask play_note copies.
void ScriptInterface::setNumGroups(int count)
{
    numGroups = std::clamp(count, 0, maxGroups);
    externInt(NumGroups) = numGroups;
}

void ScriptInterface::moduleRemoved(Module* module)
{
    // The pointer must go before the module does; the current MIDI event is cleared with it so
    // that no position in a vanished file remains.
    if (module == currentMidiFile)
    {
        currentMidiFile = nullptr;
        currentMidiEvent = MIDIEvent{};
    }
}

// ---- Pool ----------------------------------------------------------------------------------

void ScriptInterface::reset()
{
    // Returns the whole pool to the free list and forgets held keys, notes and waits without
    // running any callback. Pointers and ids kept from before must not be used afterwards.
    sustainDown = false;
    lastNote = -1;
    clearKeyDownArrays();
    for (int s = 0; s < poolSize; ++s)
    {
        events[s] = ScriptEvent{};
        // Each event starts with its slot as id. takeEvent adds poolSize on each use, so the low
        // bits go on naming the slot and getEvent can find it with a mask, which needs poolSize to
        // be a power of two.
        events[s].id = s;
        events[s].isFree = true;
        events[s].chainNext = s + 1 < poolSize ? &events[s + 1] : nullptr;
    }
    // The current event points at a real slot even before anything ran, so getEvent(0) has
    // something to return.
    freeList = currentEvent = &events[0];
    activeEvents = 0;
    instrument->scriptSettings.activeEvents = 0;
    noteList = waitQueue = releaseCursor = nullptr;
    dispatchDepth = 0;
}

// Clears the channel and octave bit masks together with the arrays scripts see, since
// updateKeyTables derives the second from the first on each release.
void ScriptInterface::clearKeyDownArrays()
{
    std::memset(keyChannels, 0, sizeof keyChannels);
    std::memset(octaveKeys, 0, sizeof octaveKeys);
    std::memset(externVariable(KeyDown).ints(), 0, sizeof(int32_t) * config::numKeys);
    std::memset(externVariable(KeyDownOct).ints(), 0, sizeof(int32_t) * 12);
}

bool ScriptInterface::inCurrentChain(const ScriptEvent* event) const
{
    // Outside a dispatch currentEvent can still point at an event that has ended, and its
    // chainNext may then be a free-list link, so the depth is tested before walking.
    if (dispatchDepth == 0)
        return false;
    for (const ScriptEvent* e = currentEvent; e != nullptr; e = e->chainNext)
        if (e == event)
            return true;
    return false;
}

// Hands out a blank event from the free list or, failing that, steals an old note. Null is a
// normal result and each caller handles it. With release set, the events held back by
// keptForReleases may be used too.
ScriptEvent* ScriptInterface::takeEvent(bool release)
{
    ScriptEvent* e = nullptr;
    bool stolen = false;
    // Held notes that all sound would otherwise take every event and leave none for the
    // note-offs, the all-notes-off or the pedal lift that end them.
    const int freeCount = poolSize - activeEvents;
    if (freeList != nullptr && (release || freeCount > keptForReleases))
    {
        e = freeList;
        freeList = e->chainNext;
    }
    else
    {
        // The newest note is never stolen; the first older one without voice and without a
        // suspended callback is.
        ScriptEvent* candidate = noteList != nullptr ? noteList->noteNext : nullptr;
        while (candidate != nullptr && (candidate->firstVoice != nullptr || candidate->resumePosition != 0))
            candidate = candidate->noteNext;
        debugText(noFreeEvents);
        // An event of the dispatch under way is never taken from under it.
        if (candidate == nullptr || inCurrentChain(candidate))
            return nullptr;
        // Stealing ends the note without a release callback. It must leave the note list before it
        // is blanked, or the list would be cut at this point.
        unlinkNote(candidate);
        e = candidate;
        stolen = true;
    }
    // A new id for the same slot makes ids held by scripts stale: after slot 5 is reused, its
    // former id no longer equals the stored one and isLive rejects it. The test is strictly
    // greater, so a wrapped id is at least 1 and is not mistaken for "current event". For the slot
    // bits to survive the wrap, idWrap must be a multiple of poolSize.
    int32_t id = e->id + poolSize;
    if (id > idWrap)
        id -= idWrap;
    *e = ScriptEvent{};
    e->id = id;
    e->owner = this;
    // Dispatch starts at the slot after the origin, so -1 lets the event pass through the scripts
    // from slot 0.
    e->originScript = -1;
    e->timeStamp = context->sampleClock;
    e->gain = 1.0f;
    // A stolen event was never freed, so it is still counted.
    if (!stolen)
        ++activeEvents;
    instrument->scriptSettings.activeEvents = activeEvents;
    return e;
}

ScriptEvent* ScriptInterface::getFreeEvent()
{
    return takeEvent(false);
}

// Puts an event back at the head of the free list; null and an already free event are ignored. The
// caller must have taken it out of the note list, wait queue and dispatch chain first, because
// only the flags are reset here and chainNext is reused as the free-list link.
void ScriptInterface::freeEvent(ScriptEvent* event)
{
    if (event == nullptr || event->isFree)
        return;
    event->isFree = true;
    event->inNoteList = false;
    event->chainNext = freeList;
    freeList = event;
    --activeEvents;
    instrument->scriptSettings.activeEvents = activeEvents;
}

// An id below 1 means the current event. Other ids are reduced to their slot without a comparison,
// so an outdated id yields whatever event occupies that slot now; liveEvent is the lookup that
// checks.
ScriptEvent* ScriptInterface::getEvent(int id)
{
    if (id < 1)
        return currentEvent;
    return &events[id & (poolSize - 1)];
}

// An event is live if its slot still carries this exact id and is not free. Both tests are needed,
// because a freed event keeps its id until the slot is taken again.
bool ScriptInterface::isLive(int id) const
{
    return id >= 1 && events[id & (poolSize - 1)].id == id && !events[id & (poolSize - 1)].isFree;
}

ScriptEvent* ScriptInterface::liveEvent(int id)
{
    return isLive(id) ? &events[id & (poolSize - 1)] : nullptr;
}

void ScriptInterface::unlinkNote(ScriptEvent* event)
{
    for (ScriptEvent** link = &noteList; *link != nullptr; link = &(*link)->noteNext)
        if (*link == event)
        {
            // releaseNotes keeps its next note here while scripts run. Moving it past the removed
            // note lets the sweep go on from a note that is still in the list.
            if (releaseCursor == event)
                releaseCursor = event->noteNext;
            *link = event->noteNext;
            break;
        }
    event->noteNext = nullptr;
    event->inNoteList = false;
}

// Inserting at the front keeps the list ordered from newest to oldest. Stealing in takeEvent and
// the glide from a held note both rely on that order.
void ScriptInterface::pushNote(ScriptEvent* event)
{
    event->inNoteList = true;
    event->noteNext = noteList;
    noteList = event;
}

// Removes an event from the wait queue and cancels its suspended callback by clearing the resume
// position; a caller that wants to keep the position must save it first. An event that is not
// queued is left untouched.
void ScriptInterface::unlinkWait(ScriptEvent* event)
{
    for (ScriptEvent** link = &waitQueue; *link != nullptr; link = &(*link)->waitNext)
        if (*link == event)
        {
            // Waits are stored as samples after the preceding entry, so the successor inherits the
            // removed share. With waits 100, 50 and 30, removing the 50 leaves 100 and 80, and the
            // last event is still due at 180.
            if (event->waitNext != nullptr)
                event->waitNext->wait += event->wait;
            *link = event->waitNext;
            event->waitNext = nullptr;
            event->wait = 0;
            event->resumePosition = 0;
            return;
        }
}

// Turns microseconds into samples and inserts the event at its time, storing the distance to its
// predecessor. An event with skipWaits set gets 0 samples and is due at the next render call.
void ScriptInterface::queueWait(ScriptEvent* event, int microseconds)
{
    int n = 0;
    if (!event->skipWaits)
    {
        const float x = static_cast<float>(microseconds) * (context->sampleRate * 1e-6f) + event->waitCarry;
        n = std::max(0, clampToInt(x + 0.5f));
        // The rounding error is carried into the event's next wait so that short waits do not
        // drift. At 48000 Hz a wait of 10 microseconds is 0.48 samples: the first gives 0 and
        // carries 0.48, the second reaches 0.96 and gives 1.
        event->waitCarry = x - static_cast<float>(n);
    }
    ScriptEvent** link = &waitQueue;
    // Equal times step past the existing entry, so events due on the same sample run in the order
    // they were queued.
    while (*link != nullptr && n >= (*link)->wait)
    {
        n -= (*link)->wait;
        link = &(*link)->waitNext;
    }
    // The follower now counts from the new event. Inserting 120 into waits 100 and 50 leaves n at
    // 20 and cuts the 50 to 30, so it stays due at 150.
    if (*link != nullptr)
        (*link)->wait -= n;
    event->wait = n;
    event->waitNext = *link;
    *link = event;
}

void ScriptInterface::delayEvent(ScriptEvent* event)
{
    // The event's wait holds microseconds on entry; queueWait replaces it with the sample distance
    // used inside the queue.
    if (event != nullptr)
        queueWait(event, event->wait);
}

// ---- Reset and timing ----------------------------------------------------------------------

void ScriptInterface::initAudio(Context* audioContext)
{
    // Null returns the runtime to its own context, in which case it is only reset and neither
    // timing nor notes are touched below.
    context = audioContext != nullptr ? audioContext : &ownContext;
    reset();
    externInt(NumOutputChannels) = context->numOutputBuses;
    for (int i = 0; i < scriptCount(); ++i)
        if (Script* s = scriptAt(i))
            s->resetMeters();
    if (context == &ownContext)
        return;
    // The timing variables are filled before any callback runs, so the scripts called below
    // already see the host's tempo and signature.
    updateSync();
    // With no frames to render, this delivers the UI control callbacks that piled up before the
    // start.
    renderScriptEvents(0, 0);
    // Controller 123 ends the notes through the normal path, so scripts with a controller callback
    // see it as well.
    midi(MIDI{0xB0, 123, 0}, 0.0f);
}

void ScriptInterface::updateSync()
{
    const double tempo = context->tempo > 0.0 ? context->tempo : 120.0;
    const double bps = tempo * (1.0 / 60.0);
    // Waiting events keep their length in beats when the tempo changes. Going from 120 to 240 BPM
    // turns a remaining distance of 48000 samples into 24000. Each distance is rounded by itself.
    if (bps != beatsPerSecond && waitQueue != nullptr)
        for (ScriptEvent* e = waitQueue; e != nullptr; e = e->waitNext)
            e->wait = clampToInt(e->wait * beatsPerSecond / bps + 0.5);
    beatsPerSecond = bps;
    // Microseconds per quarter note: 500000 at 120 BPM, which gives 333333 for the quarter
    // triplet, 250000 for the eighth and 166666 for its triplet, fractions being cut off.
    const double q = 60000000.0 / tempo;
    externInt(DurationQuarter) = clampToInt(q);
    externInt(DurationQuarterTriplet) = clampToInt(q * 2.0 / 3.0);
    externInt(DurationEighth) = clampToInt(q / 2.0);
    externInt(DurationEighthTriplet) = clampToInt(q / 3.0);
    externInt(DurationSixteenth) = clampToInt(q / 4.0);
    externInt(DurationSixteenthTriplet) = clampToInt(q / 6.0);
    // A zero denominator would make the bar infinitely long; such a signature counts as 4/4.
    const int num = context->timeSigNumerator;
    const int den = context->timeSigDenominator;
    // The bar length in quarter notes: 6/8 gives 6 * 4 / 8 = 3, which at 120 BPM is 1500000
    // microseconds.
    beatsPerBar = num > 0 && den > 0 ? num * 4.0 / den : 4.0;
    externInt(DurationBar) = clampToInt(beatsPerBar * q);
    // Scripts receive the host's figures unchanged; the 4/4 substitute affects the bar length
    // alone.
    externInt(SignatureNum) = num;
    externInt(SignatureDenom) = den;
    // The extern variable serves as the memory of the last transport state, so the listener
    // callback runs when playback starts or stops and not on each update.
    if ((externInt(NiTransportRunning) != 0) != context->playing)
    {
        externInt(NiTransportRunning) = context->playing ? 1 : 0;
        externInt(NiSignalType) = context->playing ? 1 : 0;
        dispatchNew(ScriptProgram::Listener, 0, 0);
    }
}

// Sends an event that has no channel or note through the scripts. It does not draw on the events
// kept for releases, so in a nearly full pool the callback is skipped.
void ScriptInterface::dispatchNew(int type, int number, int value)
{
    ScriptEvent* e = takeEvent(false);
    if (e == nullptr)
        return;
    e->type = type;
    e->number = number;
    e->value = value;
    callScripts(e);
}

void ScriptInterface::mappingChanged()
{
    dispatchNew(ScriptProgram::MappingChanged, 0, 0);
}

void ScriptInterface::audioOutputConnected(int bus, bool connected)
{
    // Buses are counted from 0 here and from 1 in the event's number.
    dispatchNew(ScriptProgram::IoChanged, bus + 1, connected ? 1 : 0);
}

// ---- MIDI entry ----------------------------------------------------------------------------

void ScriptInterface::updateKeyTables(int key, int channel, bool down, bool countOctave)
{
    // Key 61 splits into pitch class 1 and octave 5; the octave is the bit set in that pitch
    // class's mask.
    const int pc = key % 12;
    const int octave = key / 12;
    if (down)
    {
        // One bit per MIDI channel, so a key pressed on two channels still reads as down to
        // scripts after the first of them lets go.
        keyChannels[key] |= 1u << channel;
        externInt(KeyDown, key) = 1;
        if (countOctave)
        {
            octaveKeys[pc] |= 1u << octave;
            externInt(KeyDownOct, pc) = 1;
        }
        // One bit per key, packed eight to a byte: key 61 is bit 5 of byte 7.
        instrument->keyboard.heldKeys[key / 8] |= static_cast<uint8_t>(1u << (key % 8));
    }
    else
    {
        keyChannels[key] &= ~(1u << channel);
        externInt(KeyDown, key) = keyChannels[key] != 0 ? 1 : 0;
        octaveKeys[pc] &= ~(1u << octave);
        externInt(KeyDownOct, pc) = octaveKeys[pc] != 0 ? 1 : 0;
        instrument->keyboard.heldKeys[key / 8] &= static_cast<uint8_t>(~(1u << (key % 8)));
    }
    ++instrument->keyboard.heldCounter;
    ++instrument->keyboard.changeCounter;
}

// Takes one raw message, updates the tables scripts read and sends the matching event through
// them. Releases branch off early, because each released note gets an event of its own in
// releaseNotes.
void ScriptInterface::midi(const MIDI& message, float transpose)
{
    const int kind = message.status & 0xF0;
    const int channel = message.status & 0x0F;
    const int data1 = message.data1;
    const int data2 = std::clamp(message.data2, 0, 127);
    // For these kinds data1 indexes the key or controller arrays, so a value outside 0..127 is
    // dropped. Channel pressure and pitch bend clamp it instead.
    const bool keyed = kind == 0x80 || kind == 0x90 || kind == 0xA0 || kind == 0xB0;
    if (keyed && (data1 < 0 || data1 > 127))
        return;
    // A note-on with velocity 0 is a note-off by the MIDI standard. It carries no release
    // velocity, so the middle value 64 stands in.
    if (kind == 0x80 || (kind == 0x90 && data2 == 0))
    {
        // The tables change before the release callbacks run, so a script asking about the key
        // during its release already finds the new state.
        updateKeyTables(data1, channel, false, true);
        releaseNotes(data1, channel, kind == 0x80 ? data2 : 64);
        return;
    }
    if (kind != 0x90 && kind != 0xA0 && kind != 0xB0 && kind != 0xD0 && kind != 0xE0)
        return; // program changes and system messages run no callback
    // Controllers that end notes (sustain, all sound off, reset all controllers, all notes off)
    // count as releases.
    const bool releasing = kind == 0xB0 && (data1 == 64 || data1 == 120 || data1 == 121 || data1 == 123);
    ScriptEvent* e = takeEvent(releasing);
    if (e == nullptr)
    {
        if (releasing)
        {
            // Even with no event at all the notes must end: the controller does what it does
            // to the instrument and the notes, without its callbacks.
            ScriptEvent bare{};
            // This event lives on the stack and belongs to no pool slot. It goes to postAction
            // directly, which for a controller neither stores it nor links it into a list.
            bare.type = ScriptProgram::Controller;
            bare.channel = channel;
            bare.number = data1;
            bare.value = data2;
            bare.originScript = -1;
            bare.gain = 1.0f;
            // The switch below stores the value on the normal path; this early exit has to do it
            // itself.
            ccValues[data1] = data2;
            bool noteSent = false;
            int lastSentNote = -1;
            postAction(&bare, noteSent, lastSentNote);
        }
        return;
    }
    e->channel = channel;
    switch (kind)
    {
    case 0x90:
    {
        const int key = data1;
        // Keys with this display flag still count as down by key, but are left out of the
        // per-octave table.
        const bool keySwitch = (instrument->keyboard.display[key] & 0x20) != 0;
        updateKeyTables(key, channel, true, !keySwitch);
        // A new note meets notes the pedal still holds. In mode 2 it releases them all; in the
        // other modes only earlier strikes of the same key and channel are affected, which are
        // marked to end once silent.
        if (sustainDown && sustainMode() != 0)
        {
            if (sustainMode() == 2)
                releaseNotes(keyHeldByPedal, 0, 64);
            else
            {
                for (ScriptEvent* n = noteList; n != nullptr;)
                {
                    // Read in advance, because the note may be unlinked and freed below, which
                    // clears its link.
                    ScriptEvent* next = n->noteNext;
                    if (n->number == keyHeldByPedal && n->key == key && n->channel == channel)
                    {
                        // Mode 3 also gives the note its key number back, so the next release of
                        // that key matches it again.
                        if (sustainMode() == 3)
                            n->number = n->key;
                        if (!n->endWhenSilent)
                        {
                            n->endWhenSilent = true;
                            // A note that is already silent will have no last voice to report its
                            // end, so it is freed on the spot unless its callback is still
                            // suspended.
                            if (n->firstVoice == nullptr && n->resumePosition == 0)
                            {
                                unlinkNote(n);
                                freeEvent(n);
                            }
                        }
                    }
                    n = next;
                }
            }
        }
        e->type = ScriptProgram::Note;
        // The three start equal but serve different ends: note is the pitch to play, key remembers
        // the pressed key, and number is what a key release is matched against.
        e->note = e->key = e->number = key;
        e->value = data2;
        e->releaseVelocity = 64;
        if (transpose != 0.0f)
        {
            // Adding 1000.5 before truncating rounds negative values to the nearest as well: -1.3
            // becomes 999.2, then 999, then -1.
            const int shift = static_cast<int>(std::trunc(transpose + 1000.5f)) - 1000;
            e->note = std::clamp(key + shift, 0, 127);
            const int applied = e->note - key;
            // Whatever the whole-note shift could not cover becomes tuning in octaves. Key 126
            // moved up by 5 is clamped to note 127, so 4 semitones remain and tune is 4/12.
            e->tune = (transpose - static_cast<float>(applied)) / 12.0f;
        }
        // The note joins the list before dispatch so that its callbacks can address it, and
        // because callScripts frees at the end of its pass what is not in that list.
        pushNote(e);
        break;
    }
    case 0xA0:
        e->type = ScriptProgram::PolyAt;
        e->number = data1;
        e->value = data2;
        externInt(PolyAt, data1) = data2;
        break;
    case 0xB0:
        e->type = ScriptProgram::Controller;
        e->number = data1;
        e->value = data2;
        ccValues[data1] = data2;
        break;
    case 0xD0:
        e->type = ScriptProgram::Controller;
        // Channel pressure and pitch bend share the controller callback and array as numbers 129
        // and 128, just above the 128 real controllers.
        e->number = 129;
        e->value = std::clamp(data1, 0, 127);
        ccValues[129] = e->value;
        break;
    default: // 0xE0
        e->type = ScriptProgram::Controller;
        e->number = 128;
        // Joins two 7-bit halves into a signed bend of -8192 to 8191; the centre position, 0 and
        // 64, gives 64 * 128 - 8192 = 0.
        e->value = std::clamp(data1, 0, 127) + 128 * data2 - 8192;
        ccValues[128] = e->value;
        break;
    }
    callScripts(e);
}

// Ends the notes of one key or, when given keyHeldByPedal, all notes the pedal was holding. While
// the pedal is down a key release just relabels the notes, and their release callbacks wait until
// the pedal lifts.
void ScriptInterface::releaseNotes(int number, int channel, int velocity)
{
    if (number != keyHeldByPedal && sustainDown)
    {
        for (ScriptEvent* n = noteList; n != nullptr; n = n->noteNext)
            if (n->number == number && !n->released)
            {
                // The key keeps the old number so that the pedal sweep can restore it; number
                // itself now marks the note as held.
                n->key = number;
                n->number = keyHeldByPedal;
            }
        return;
    }
    const bool pedalSweep = number == keyHeldByPedal;
    int counted = 0;
    // Each round continues from releaseCursor and not from the note's own link, because the
    // release callbacks may unlink this note or the one after it.
    for (ScriptEvent* n = noteList; n != nullptr; n = releaseCursor)
    {
        releaseCursor = n->noteNext;
        const bool match = !n->released && (pedalSweep ? n->number == keyHeldByPedal
                                                       : n->number == number && n->channel == channel);
        if (!match)
            continue;
        n->releaseVelocity = velocity;
        if (pedalSweep)
        {
            // The real key number returns before the callbacks run, so scripts do not see the
            // pedal mark.
            n->number = n->key;
            if (!n->endWhenSilent)
            {
                // The first 16 notes without the mark, which are the newest, pass as they are; the
                // rest are marked to end once silent. With 20 held notes, 4 get the mark.
                if (counted < 16)
                    ++counted;
                else
                    n->endWhenSilent = true;
            }
        }
        ScriptEvent* r = takeEvent(true);
        if (r == nullptr)
        {
            // No event for the release callbacks: the note still ends, so that keys up always
            // means silence after the release.
            releaseNote(n);
            continue;
        }
        r->type = ScriptProgram::Release;
        r->timeStamp = n->timeStamp;
        // A release event names its note by id, not by key. Dispatch and postAction look the note
        // up again through that id, which fails harmlessly if the note is gone by then.
        r->number = n->id;
        r->channel = n->channel;
        callScripts(r);
    }
    // Null means no sweep is under way, so unlinkNote has no cursor to move.
    releaseCursor = nullptr;
}

// ---- Dispatch ------------------------------------------------------------------------------

void ScriptInterface::callScripts(ScriptEvent* first)
{
    // Runs an event through the scripts, then the events those scripts appended to its chain, in
    // order. A callback can itself lead to another dispatch, so the outer current event is kept
    // and put back at the end.
    ScriptEvent* const outer = currentEvent;
    ++dispatchDepth;
    bool noteSent = false;
    int lastSentNote = -1;
    for (ScriptEvent* event = first; event != nullptr;)
    {
        externInt(NiCallbackType) = event->type;
        externInt(EventId) = externInt(NiCallbackId) = event->id;
        currentEvent = event;
        // Must be read now: the position is cleared once the script continues, and the steps after
        // the loop still need to know which kind of pass this was.
        const bool resuming = event->resumePosition != 0;
        switch (event->type)
        {
        case ScriptProgram::Note:
            externInt(PolyId) = event->id & (poolSize - 1);
            externInt(EventNote) = event->note;
            externInt(EventVelocity) = event->value;
            externInt(MidiChannel) = event->channel;
            externInt(NoteDuration) = 0;
            // A note callback that resumes after its wait finds NOTE_HELD at 0 if the release was
            // dispatched in the meantime.
            externInt(NoteHeld) = event->releaseSeen ? 0 : 1;
            break;
        case ScriptProgram::Release:
        {
            // EVENT_ID becomes the id of the ending note, while the callback id set above stays
            // that of the release event.
            externInt(EventId) = event->number;
            externInt(PolyId) = event->number & (poolSize - 1);
            // If the note no longer exists, the note variables keep their previous values.
            if (ScriptEvent* note = liveEvent(event->number))
            {
                externInt(EventNote) = note->note;
                externInt(EventVelocity) = note->value;
                externInt(EventReleaseVel) = note->releaseVelocity;
                externInt(MidiChannel) = note->channel;
                // Time since the note began, in microseconds: 24000 samples at 48000 Hz give
                // 500000.
                externInt(NoteDuration) =
                    clampToInt(static_cast<double>(context->invSampleRate) * 1000000.0 *
                               (static_cast<double>(context->sampleClock) - note->timeStamp));
                note->releaseSeen = true;
                externInt(NoteHeld) = 0;
            }
            break;
        }
        case ScriptProgram::Controller:
            externInt(CcNum) = event->number;
            if (event->number >= 0 && event->number < config::numControllerValues)
                externInt(CcTouched, event->number) = 1;
            externInt(MidiChannel) = event->channel;
            break;
        case ScriptProgram::Rpn:
        case ScriptProgram::Nrpn:
            externInt(RpnAddress) = event->number;
            externInt(RpnValue) = event->value;
            externInt(MidiChannel) = event->channel;
            break;
        case ScriptProgram::IoChanged:
            externInt(BusIndex) = event->number;
            externInt(BusConnected) = event->value;
            break;
        case ScriptProgram::PolyAt:
            externInt(PolyAtNum) = event->number;
            externInt(MidiChannel) = event->channel;
            break;
        case ScriptProgram::UiControl:
            if (!resuming)
            {
                // A control's callback concerns its own script alone. The entry is planted as if
                // it were a resume position in that script's slot, and the ignored flag then ends
                // the pass there and keeps postAction out.
                event->suspendedScript = event->originScript;
                Script* s = scriptAt(event->originScript);
                const ScriptProgram* p = s != nullptr ? &s->getProgram() : nullptr;
                UIControl* c = p != nullptr && event->number >= 0 && event->number < p->controlCount
                                   ? p->variables[event->number].control.get()
                                   : nullptr;
                event->resumePosition = c != nullptr ? c->callbackEntry : 0;
                event->ignored = true;
            }
            break;
        default:
            break;
        }

        const int count = scriptCount();
        // A suspended callback continues in its own slot. Other events begin after the script that
        // made them, so a note played by slot 1 enters at slot 2 and does not come back to its
        // maker.
        int index = event->resumePosition != 0 ? event->suspendedScript : event->originScript + 1;
        for (; index < count; ++index)
        {
            Script* s = scriptAt(index);
            if (s == nullptr)
                continue;
            int entry = event->resumePosition;
            // The position belongs to this script alone. Clearing it makes the following slots
            // begin at their own entry points.
            if (entry != 0)
                event->resumePosition = 0;
            else if (event->type >= 0 && event->type < config::scriptCallbackTypes)
                entry = s->getProgram().entryPoints[event->type];
            // A script without this callback lets the event pass on to the next slot.
            if (entry == 0)
            {
                if (event->ignored)
                    break;
                continue;
            }
            externInt(CurrentScriptSlot) = index;
            currentEvent = event;
            int wait = 0;
            const int result = s->getVM().run(entry, wait);
            // Events created or dispatched inside the callback may have moved the current event,
            // so it is set back before the next slot runs.
            currentEvent = event;
            // A failed callback is logged, and the event still goes on to the remaining scripts
            // unless it was ignored.
            if (result < 0)
            {
                errorText(s->getProgram().statusText);
            }
            else if (wait > 0 && result > 0)
            {
                // Slot and position are stored so that renderScriptEvents can continue here later.
                // The scripts behind this one see the event after it has resumed and finished.
                event->suspendedScript = index;
                event->resumePosition = result;
                queueWait(event, wait);
                break;
            }
            if (event->ignored)
                break;
        }

        // The event's own effect follows the first pass, even if that pass ended in a wait: a note
        // starts at once and is not started again when its callback resumes.
        if (!resuming && !event->ignored)
            postAction(event, noteSent, lastSentNote);

        // The link is read after the scripts ran, since they may have appended events to it, and
        // is cleared because freeEvent uses the same field.
        ScriptEvent* next = event->chainNext;
        event->chainNext = nullptr;
        // Suspended events are kept for their continuation. Notes in the list are kept until they
        // end, normally through lastVoiceDetached.
        if (event->resumePosition == 0 && !event->inNoteList && !event->isFree)
            freeEvent(event);
        event = next;
    }
    // The glide source changes once the whole chain is done, so several notes generated in one
    // dispatch all glide from the same earlier note.
    if (noteSent)
        lastNote = lastSentNote;
    --dispatchDepth;
    currentEvent = outer != nullptr ? outer : currentEvent;
}

// Carries out what an event means for the instrument once the scripts have let it through. Notes
// report back through the two references, so that callScripts can set the glide source after the
// chain.
void ScriptInterface::postAction(ScriptEvent* event, bool& noteSent, int& lastSentNote)
{
    switch (event->type)
    {
    case ScriptProgram::Controller:
    {
        instrument->controllerEvent(event);
        // The touched flag is up while the callbacks run and is lowered again here.
        if (event->number >= 0 && event->number < config::numControllerValues)
            externInt(CcTouched, event->number) = 0;
        if (event->number == 123)
        {
            // All notes off ends notes directly, without release callbacks. Notes the pedal holds
            // are passed over; they end when the pedal lifts.
            for (ScriptEvent* n = noteList; n != nullptr; n = n->noteNext)
                if (n->type == ScriptProgram::Note && n->number != keyHeldByPedal && !n->released)
                {
                    n->released = true;
                    instrument->noteEvent(n);
                }
            clearKeyDownArrays();
            instrument->keyboard.allNotesOff();
            ++instrument->keyboard.heldCounter;
            ++instrument->keyboard.changeCounter;
        }
        else if (event->number == 121)
        {
            for (int c : {129, 128, 66, 67, 64, 1})
                ccValues[c] = 0;
            ccValues[11] = 127;
            // With the pedal down, the event is rewritten as a pedal value of 0, so the block
            // below lifts the pedal and releases its notes in the usual way.
            if (sustainDown)
            {
                event->value = 0;
                event->number = 64;
            }
        }
        if (event->number == 64)
        {
            const bool wasDown = sustainDown;
            // Values of 64 and up count as down. In mode 0 the pedal state stays off, so key
            // releases end their notes at once.
            sustainDown = event->value > 63 && sustainMode() != 0;
            // The sweep runs on the change from down to up, so repeated zero values do nothing.
            if (wasDown && !sustainDown)
                releaseNotes(keyHeldByPedal, 0, 64);
        }
        break;
    }
    case ScriptProgram::Release:
    {
        // The callbacks may have ended the note already, so it is looked up afresh instead of
        // being remembered from before.
        ScriptEvent* note = liveEvent(event->number);
        if (note != nullptr && !note->released)
            releaseNote(note);
        break;
    }
    case ScriptProgram::Note:
        if (event->value <= 0)
            break;
        switch (glideMode())
        {
        case 1:
            // The distance back to the last note in octaves: from 48 to a new 60 it is (48 - 60) /
            // 12 = -1.
            if (lastNote != -1)
                event->glide = static_cast<float>(lastNote - event->note) / 12.0f;
            break;
        case 2:
            // Searches backwards in time for the latest note not yet released. Notes with the same
            // time stamp are skipped, so the notes of a chord do not glide from each other.
            for (ScriptEvent* n = event->noteNext; n != nullptr; n = n->noteNext)
                if (!n->released && n->timeStamp != event->timeStamp)
                {
                    event->glide = static_cast<float>(n->note - event->note) / 12.0f;
                    break;
                }
            break;
        default:
            event->glide = 0.0f;
            break;
        }
        noteSent = true;
        lastSentNote = event->note;
        instrument->noteEvent(event);
        event->pendingFadeRate = 0.0f;
        break;
    default:
        break;
    }
}

// Ends a note at the instrument. Its suspended callback is cancelled first, unless waits are to
// outlive the release.
void ScriptInterface::releaseNote(ScriptEvent* note)
{
    if (!keepWaitsOnRelease && note->resumePosition != 0)
        unlinkWait(note);
    note->released = true;
    instrument->noteEvent(note);
    // A note without voices has none whose end could trigger the clean-up, so it is done here.
    if (note->firstVoice == nullptr)
        lastVoiceDetached(note);
}

// Decides whether a silent note may leave the pool. A note still held by a key stays even without
// voices, because its release callback has yet to run.
void ScriptInterface::lastVoiceDetached(ScriptEvent* event)
{
    if (event == nullptr || event->isFree)
        return;
    if (!event->released && !event->endWhenSilent && event->number != keyUnbound)
        return;
    if (event->inNoteList)
        unlinkNote(event);
    if (event->resumePosition != 0)
    {
        // The note is out of the list by now, so callScripts frees it when the suspended callback
        // finally finishes.
        if (keepWaitsOnRelease)
            return;
        unlinkWait(event);
    }
    // An event still being dispatched is freed when its dispatch ends.
    if (inCurrentChain(event))
        return;
    freeEvent(event);
}

// ---- Render loop ---------------------------------------------------------------------------

int ScriptInterface::renderScriptEvents(int, int frames)
{
    // Changes are compared at three levels, runtime, VM and control, so a render call with no
    // changes costs one comparison. Only inequality is tested, so a counter that wraps does no
    // harm.
    const int32_t changes = uiChangeCounter.load(std::memory_order_relaxed);
    if (changes != uiChangeSeen)
    {
        uiChangeSeen = changes;
        for (int i = 0; i < scriptCount(); ++i)
        {
            Script* s = scriptAt(i);
            if (s == nullptr)
                continue;
            VM& vm = s->getVM();
            const int32_t counter = vm.controlChangeCounter.load(std::memory_order_relaxed);
            if (counter == vm.controlChangeSeen.load(std::memory_order_relaxed))
                continue;
            vm.controlChangeSeen.store(counter, std::memory_order_relaxed);
            for (int v = 0; v < s->getProgram().controlCount; ++v)
            {
                UIControl* c = s->getProgram().variables[v].control.get();
                if (c == nullptr)
                    continue;
                const int32_t pending = c->pendingCallbacks.load(std::memory_order_relaxed);
                if (pending == c->deliveredCallbacks.load(std::memory_order_relaxed))
                    continue;
                // Taking over the count before the call merges several changes into one callback,
                // while a change counted during the callback is picked up by a later pass.
                c->deliveredCallbacks.store(pending, std::memory_order_relaxed);
                uiControlChanged(&vm, v, i);
            }
        }
    }
    for (;;)
    {
        if (waitQueue == nullptr)
            return frames;
        // Several events can be due at once. Each is dispatched before any frames are granted, and
        // events they queue with no delay are handled in the same loop.
        if (waitQueue->wait <= 0)
        {
            ScriptEvent* due = waitQueue;
            // Taken off by hand, because unlinkWait would clear the resume position that
            // callScripts needs to continue the callback.
            waitQueue = due->waitNext;
            due->waitNext = nullptr;
            due->wait = 0;
            callScripts(due);
            continue;
        }
        // Returns how many frames may be rendered before the next event, and the caller comes back
        // for the rest. With 64 frames and a wait of 20 it returns 20; the next call, with 44,
        // runs the event first.
        const int n = std::min(frames, waitQueue->wait);
        waitQueue->wait -= n;
        return n;
    }
}

// Resume positions refer to the old program, so callbacks suspended in this script are dropped.
// Delayed releases have no position and stay queued.
void ScriptInterface::scriptRecompiled(Script* script)
{
    int index = -1;
    for (int i = 0; i < scriptCount(); ++i)
        if (scriptAt(i) == script)
            index = i;
    if (index < 0)
        return;
    for (ScriptEvent* e = waitQueue; e != nullptr;)
    {
        // unlinkWait clears the link, so the next entry is fetched beforehand.
        ScriptEvent* next = e->waitNext;
        if (e->resumePosition != 0 && e->suspendedScript == index)
        {
            unlinkWait(e);
            // A note that lost its callback goes on sounding and ends in the usual way; other
            // events have nothing left to do and are freed.
            if (!e->inNoteList && !inCurrentChain(e))
                freeEvent(e);
        }
        e = next;
    }
}

// Runs a script's init callback under a temporary event, so that built-ins using the current event
// work. A wait inside init is not queued: the position returned by the VM is not kept.
void ScriptInterface::initScript(Script* script)
{
    ScriptEvent* e = takeEvent(false);
    if (e == nullptr)
        return;
    ScriptEvent* const outer = currentEvent;
    currentEvent = e;
    e->type = ScriptProgram::Init;
    externInt(NiCallbackType) = ScriptProgram::Init;
    externInt(PolyId) = config::scriptInitPolyId;
    // Counts as a running dispatch, without which appendEvent would refuse the events that init
    // generates.
    ++dispatchDepth;
    int wait = 0;
    script->getVM().run(script->getProgram().entryPoints[ScriptProgram::Init], wait);
    --dispatchDepth;
    // The generated events are detached before the init event is freed, because freeing overwrites
    // its link, and are dispatched once init has finished.
    ScriptEvent* chain = e->chainNext;
    e->chainNext = nullptr;
    freeEvent(e);
    currentEvent = outer;
    if (chain != nullptr)
        callScripts(chain);
}

// Runs the callback of one control. A negative slot means the caller knows just the VM, and the
// slot is searched for.
void ScriptInterface::uiControlChanged(VM* vm, int variable, int scriptIndex)
{
    if (scriptIndex < 0)
    {
        for (int i = 0; i < scriptCount(); ++i)
            if (Script* s = scriptAt(i); s != nullptr && &s->getVM() == vm)
                scriptIndex = i;
        if (scriptIndex < 0)
        {
            // The VM is in no slot yet, so the change is counted at the three levels that
            // renderScriptEvents compares, and the callback is left to that path.
            ScriptProgram* p = vm != nullptr ? vm->script : nullptr;
            if (p != nullptr && variable >= 0 && variable < p->controlCount)
                if (UIControl* c = p->variables[variable].control.get())
                    c->pendingCallbacks.fetch_add(1, std::memory_order_relaxed);
            if (vm != nullptr)
                vm->controlChangeCounter.fetch_add(1, std::memory_order_relaxed);
            uiChangeCounter.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    ScriptEvent* e = takeEvent(false);
    if (e == nullptr)
        return;
    e->type = ScriptProgram::UiControl;
    e->originScript = scriptIndex;
    e->number = variable;
    callScripts(e);
}

// ---- Generated events ----------------------------------------------------------------------

ScriptEvent* ScriptInterface::appendEvent(bool release)
{
    // Only a running callback has a chain to append to.
    if (dispatchDepth == 0)
        return nullptr;
    ScriptEvent* e = takeEvent(release);
    if (e == nullptr)
        return nullptr;
    // Marks the running script as origin, so the new event reaches the scripts after it but not
    // the script itself.
    e->originScript = externInt(CurrentScriptSlot);
    ScriptEvent* tail = currentEvent;
    // If the fresh event occupies the very slot currentEvent points to, chaining it would link it
    // to itself and the walk along the chain would not end.
    if (tail == nullptr || tail == e)
    {
        currentEvent = e;
        return e;
    }
    // Appending at the tail makes generated events run in the order the script created them, after
    // the current event is finished.
    while (tail->chainNext != nullptr)
        tail = tail->chainNext;
    tail->chainNext = e;
    return e;
}

// Creates a note behind the running event and returns its id, or 0 if there is no dispatch or no
// event. It goes through the later scripts before it sounds, so the caller can still change it by
// id.
int ScriptInterface::play_note(int note, int velocity, int offset, int duration)
{
    ScriptEvent* const cur = currentEvent;
    ScriptEvent* e = appendEvent();
    if (e == nullptr)
        return 0;
    e->type = ScriptProgram::Note;
    e->channel = cur != nullptr ? cur->channel : 0;
    // A duration of -1 ties the note to the one that triggered it: with the same number and key,
    // releasing that key ends both.
    if (duration == -1 && cur != nullptr && cur->type == ScriptProgram::Note)
    {
        e->number = cur->number;
        e->key = cur->key;
    }
    else
        e->number = e->key = keyUnbound;
    const int clamped = std::clamp(note, 0, 127);
    // Pitches beyond the range are kept as tuning: note 130 is stored as 127 plus 3/12 of an
    // octave.
    e->tune += static_cast<float>(note - clamped) / 12.0f;
    e->note = clamped;
    e->value = std::min(velocity, 127);
    e->releaseVelocity = 64;
    // The offset arrives in microseconds and is stored in seconds.
    e->startOffset = static_cast<float>(offset) * 1e-6f;
    pushNote(e);
    const ScriptEvent* from = cur;
    // In a release callback the group choice belongs to the note being released, not to the
    // release event.
    if (cur != nullptr && cur->type == ScriptProgram::Release)
        if (ScriptEvent* n = liveEvent(cur->number))
            from = n;
    if (from != nullptr && from->allowedGroupMode != 0)
    {
        e->allowedGroupMode = from->allowedGroupMode;
        // One bit per group, rounded up to whole bytes: 10 groups copy 2 bytes.
        if (from->allowedGroupMode == 2)
            std::memcpy(e->allowedGroups, from->allowedGroups, static_cast<size_t>((numGroups + 7) / 8));
    }
    if (duration > 0)
    {
        ScriptEvent* r = takeEvent(true);
        if (r != nullptr)
        {
            r->type = ScriptProgram::Release;
            // The timed release is bound to the note's id, so it cannot end a later note that
            // reuses the slot.
            r->number = e->id;
            r->channel = e->channel;
            r->originScript = externInt(CurrentScriptSlot);
            queueWait(r, duration);
        }
    }
    return e->id;
}

// Appends a release for one note to the running dispatch. Timed releases still waiting for that
// note are dropped first, so that its release callbacks do not run twice.
void ScriptInterface::sendReleaseEvent(int id)
{
    for (ScriptEvent* q = waitQueue; q != nullptr;)
    {
        ScriptEvent* next = q->waitNext;
        // A resume position of 0 singles out releases that have not started; a release callback
        // suspended in a wait is left to finish.
        if (q->type == ScriptProgram::Release && q->number == id && q->resumePosition == 0)
        {
            unlinkWait(q);
            freeEvent(q);
        }
        q = next;
    }
    if (ScriptEvent* r = appendEvent(true))
    {
        r->type = ScriptProgram::Release;
        r->number = id;
        if (ScriptEvent* n = liveEvent(id))
            r->channel = n->channel;
    }
}

// An id of 1 or more ends that note, 0 ends all notes, and a negative id ends the notes carrying
// one of the mark bits in its absolute value: -5 selects marks 1 and 4.
void ScriptInterface::note_off(int id)
{
    if (id >= 1)
    {
        ScriptEvent* n = liveEvent(id);
        if (n != nullptr && n->inNoteList)
            sendReleaseEvent(id);
        return;
    }
    // Widening to 64 bits first lets the smallest int be negated without overflow.
    const uint32_t mask = static_cast<uint32_t>(-static_cast<int64_t>(id));
    for (ScriptEvent* n = noteList; n != nullptr; n = n->noteNext)
        if (n->type == ScriptProgram::Note && (id == 0 || (n->marks & mask) != 0))
            sendReleaseEvent(n->id);
}

void ScriptInterface::ignore_event(int id)
{
    if (id < 1)
        return;
    ScriptEvent* cur = currentEvent;
    // Ignoring a note's release from inside its release callback: postAction is skipped, so the
    // instrument is not told to release the note, and its voices play on to their own end.
    if (cur != nullptr && cur->type == ScriptProgram::Release && cur->number == id)
    {
        cur->ignored = true;
        if (ScriptEvent* n = liveEvent(id))
        {
            // Marked as released so that no second release is sent and lastVoiceDetached may free
            // the note when it falls silent.
            n->released = true;
            if (n->firstVoice == nullptr)
            {
                if (n->inNoteList)
                    unlinkNote(n);
                // A suspended note, or one in the chain, is still in use; callScripts frees it
                // when its pass ends.
                if (n->resumePosition == 0 && !inCurrentChain(n))
                    freeEvent(n);
            }
        }
        return;
    }
    if (ScriptEvent* n = liveEvent(id))
        n->ignored = true;
}

void ScriptInterface::ignore_controller()
{
    if (currentEvent != nullptr)
        currentEvent->ignored = true;
}

// Cuts a wait short by moving the event to the head of the queue with no time left, so the next
// render call continues it. A nonzero flag also turns its later waits into zero-length ones.
void ScriptInterface::stop_wait(int id, int flag)
{
    ScriptEvent* found = nullptr;
    for (ScriptEvent* q = waitQueue; q != nullptr; q = q->waitNext)
        if (q->id == id)
            found = q;
    if (found == nullptr)
        return;
    if (flag != 0)
        found->skipWaits = true;
    // unlinkWait cancels the callback by clearing this position, so it is saved and restored
    // around the call.
    const int32_t resume = found->resumePosition;
    unlinkWait(found);
    found->resumePosition = resume;
    found->wait = 0;
    found->waitNext = waitQueue;
    waitQueue = found;
}

void ScriptInterface::set_cc_rpn_nrpn(int type, int number, int value)
{
    if (type == ScriptProgram::Controller && number >= 133)
    {
        // Packs number and value into one word with the number above bit 24 and an offset that
        // keeps negative values positive. Number 134 with value 5 gives 16777216 + 8000005 =
        // 24777221.
        const uint32_t word =
            static_cast<uint32_t>(number - 133) * 16777216u + 8000000u + static_cast<uint32_t>(value);
        instrument->outgoingControllers[instrument->outgoingWrite] = word;
        // The ring does not check for unread words; when it wraps, the oldest are overwritten.
        instrument->outgoingWrite = (instrument->outgoingWrite + 1) % Instrument::outgoingRingSize;
        return;
    }
    // Controllers are limited to the 128 real ones plus 128 and 129; 130 to 132 and negative
    // numbers do nothing.
    if (type == ScriptProgram::Controller && (number < 0 || number > 129))
        return;
    if (ScriptEvent* e = appendEvent())
    {
        e->type = type;
        e->number = number;
        e->value = value;
    }
}

void ScriptInterface::set_cc_hd(int channel, int controller, int value, int range)
{
    // A range of 0 would divide by zero below.
    if (controller < 0 || controller > 127 || range == 0)
        return;
    if (ScriptEvent* e = appendEvent())
    {
        e->type = ScriptProgram::Controller;
        e->channel = channel & 0x0F;
        e->number = controller;
        // The callback value is cut to whole steps, while pan carries the exact fraction: 500 of
        // 1000 gives 63 and 0.5.
        e->value = clampToInt(static_cast<double>(value) * 127.0 / range);
        e->pan = static_cast<float>(value) / static_cast<float>(range);
    }
}

void ScriptInterface::set_bar_start(int ticks)
{
    // Ticks are counted 960 to the unit, so 1920 becomes 2.0.
    context->scriptBarStart = ticks / 960.0;
}

void ScriptInterface::pgs_changed()
{
    // One pending notification is enough for several changed keys, so a second is not added while
    // the first is still in the chain.
    for (ScriptEvent* e = currentEvent != nullptr ? currentEvent->chainNext : nullptr; e != nullptr;
         e = e->chainNext)
        if (e->type == ScriptProgram::PgsChanged)
            return;
    ScriptEvent* e = takeEvent(false);
    if (e == nullptr)
        return;
    // Unlike events from appendEvent, this one keeps -1 as its origin, so the script that made the
    // change is notified along with the others.
    e->type = ScriptProgram::PgsChanged;
    ScriptEvent* tail = currentEvent;
    if (tail == nullptr)
    {
        callScripts(e);
        return;
    }
    while (tail->chainNext != nullptr)
        tail = tail->chainNext;
    tail->chainNext = e;
}

void ScriptInterface::print_active_events()
{
    // Mapping changes print as "on ui"; poly aftertouch and UI-control events get names of
    // their own.
    static const char* const names[] = {"on init",     "on note", "on release", "on controller",
                                        "on listener", "on rpn",  "on nrpn",    "on pgs",
                                        "on io",       "on ui",   "on poly_at", "on ui_control"};
    char line[96];
    // The range test keeps a type without an entry from reading past the table.
    auto name = [](int type) { return type >= 0 && type < 12 ? names[type] : "on ?"; };
    // One log line each: the log ends every line itself.
    debugText("### Note Events ###");
    for (const ScriptEvent* e = noteList; e != nullptr; e = e->noteNext)
    {
        std::snprintf(line, sizeof line, "%s %d key=%d vel=%d", name(e->type), e->id, e->key, e->value);
        debugText(line);
    }
    debugText("### Delayed Events ###");
    for (const ScriptEvent* e = waitQueue; e != nullptr; e = e->waitNext)
    {
        // The delay shown is the stored distance in samples to the entry printed before it, not
        // the time from now.
        std::snprintf(line, sizeof line, "%s %d del=%d", name(e->type), e->id, e->wait);
        debugText(line);
    }
}
