#pragma once

#include "audio/Context.h"
#include "audio/ScriptEvent.h"
#include "audio/ScriptHost.h"
#include "scripting/ScriptEnvironment.h"
#include "state/EngineConfig.h"

#include <cstdint>

class Instrument;
class MidiFile;
class Module;
class ParameterChangeCallback;
class Script;
class VM;
class Zone;

// One event of a MIDI pattern as scripts read it: tick, data bytes, status and track.
struct MIDIEvent
{
    int32_t tick = 0;
    uint8_t data2 = 0;
    uint8_t data1 = 0;
    uint8_t status = 0;
    uint8_t track = 0;
};
static_assert(sizeof(MIDIEvent) == 8, "pattern events are read straight from the packed words");

// The script runtime of one instrument. Every MIDI message the instrument does not consume
// becomes an event from a fixed pool, runs through the callbacks of the instrument's scripts in
// slot order and is then handed back to the instrument (notes to start or release voices,
// controllers to the controller table) unless a script ignored it. A callback that waits is
// suspended and resumed at its exact sample from the render loop.
//
// Threads: everything runs on the audio thread except initScript, which runs on the thread
// that sets a script's source before audio starts. Nothing here allocates after construction.
class ScriptInterface : public ScriptHost, public ScriptEnvironment, public ScriptEventOwner
{
public:
    static constexpr int poolSize = config::scriptEventPoolSize;
    static constexpr int keptForReleases = config::scriptEventsKeptForReleases;
    static constexpr int idWrap = 0x2000000;
    static constexpr int maxGroups = 256;

    explicit ScriptInterface(Instrument& instrument);
    // Makes every instrument created from now on get this runtime (linking the scripting layer
    // does it once; a program that swapped the factory calls it again).
    static void installFactory() noexcept;
    ~ScriptInterface() override;

    // ScriptHost
    void initAudio(Context* context) override;
    void midi(const MIDI& message, float transpose) override;
    int renderScriptEvents(int unused, int frames) override;
    void updateSync() override;
    void mappingChanged() override;
    void audioOutputConnected(int bus, bool connected) override;
    void setNumGroups(int count) override;
    void moduleRemoved(Module* module) override;

    // ScriptEnvironment
    const char* scriptDefines() const override;
    void parameterChanged(ScriptProgram* program, int row) override;
    void scriptMessage(const char* text, int line) override;
    ScriptInterface* runtime() override { return this; }
    // Each script's own stream, started from its place in the instrument's list when it first
    // draws after audio started: one script's draws never move another's values.
    RandomGenerator& random(VM& vm) override;

    // ScriptEventOwner
    void lastVoiceDetached(ScriptEvent* event) override;

    // A script's code is about to be replaced: its suspended callbacks cannot resume in code
    // that is gone, so they are cancelled.
    void scriptRecompiled(Script* script);
    // Runs a newly compiled script's init callback.
    void initScript(Script* script);
    // Runs the ui_control callback of one control; a negative script index is looked up by VM.
    void uiControlChanged(VM* vm, int variable, int scriptIndex);

    // Told (module, row) when a script UI control changes inside the engine.
    ParameterChangeCallback* scriptParamListener = nullptr;
    // Told (module, row) when a script changes a module parameter.
    ParameterChangeCallback* moduleParamListener = nullptr;
    // Told each line message writes, with the sample clock at the current frame; must not
    // allocate (it runs on the audio thread).
    using MessageListener = void (*)(void* user, const char* text, int64_t sample);
    void setMessageListener(MessageListener listener, void* user) noexcept
    {
        messageListener = listener;
        messageUser = user;
    }
    // The listener every runtime made from now on starts with, so that the lines of init
    // callbacks, which run while an instrument loads, are heard too.
    static void setDefaultMessageListener(MessageListener listener, void* user) noexcept;

    // ---- Event operations (the built-ins call these) -------------------------------------
    ScriptEvent* getFreeEvent();
    void freeEvent(ScriptEvent* event);
    ScriptEvent* getEvent(int id);
    bool isLive(int id) const;
    ScriptEvent* liveEvent(int id);
    // A release may take the events kept for releases.
    ScriptEvent* appendEvent(bool release = false);
    int play_note(int note, int velocity, int offset, int duration);
    void note_off(int id);
    void sendReleaseEvent(int id);
    void ignore_event(int id);
    void ignore_controller();
    void stop_wait(int id, int flag);
    void delayEvent(ScriptEvent* event);
    void set_cc_rpn_nrpn(int type, int number, int value);
    void set_cc_hd(int channel, int controller, int value, int range);
    void set_bar_start(int ticks);
    void pgs_changed();
    void print_active_events();

    // ---- Engine access ----------------------------------------------------------------------
    int getEventPar(int id, int parameter, int argument);
    void setEventPar(int id, int parameter, int value, int flag);
    void allowGroup(ScriptEvent* event, int groupCount, int group, bool allow);
    void applyFade(ScriptEvent* event, int time, bool fadeOut, bool stop);
    void fade_out_after(int id, int delay, int time);
    int find_group(const char* name);
    int find_mapping(const char* name);
    int find_zone(const char* name);
    const char* group_name(int containerCode);
    int num_zones(int containerCode);
    int purge_group(int group, int flag);
    void set_mod_dest(int group, int routing, int code);
    int get_slice_length_or_num_zones(int containerCode, int zoneNumber);
    Zone* findZone(int zoneCode, Variable* variable);
    int get_sample_length(int zoneCode, Variable* variable);
    int slice_count_start_or_length(int zoneCode, Variable* variable, int what, int slice);
    int get_event_ids(int32_t* array, int size);
    void set_key_display(int first, int last, int colour, const char* name);
    void set_key_selected(int key, bool on);
    void attach_meter(Variable* variable, int moduleCode, int elementCode);
    void attach_waveform(Variable* control, int group);
    void set_waveform(Variable* variable, int code, int key, int velocity);
    int get_set_module_param(int moduleCode, int elementCode, int subElement, int parameter, int value,
                             Variable* target, int targetIndex, bool get);
    void load_save_array(int32_t* array, int size, const char* name, int index, bool load);

    // Timing queries, at the current frame of the block.
    double songPositionBeats() const;
    double barPositionBeats() const;
    int barPosPpq() const;
    int distanceBarStart() const;
    double uptimeSeconds() const;

    // ---- MIDI patterns ----------------------------------------------------------------------
    int load_midi_file(const char* name, int index);
    int midiNavigate(int track, int how, int tick, bool byIndex);
    int get_midi_event_length();
    const char* get_midi_name(int index);
    int getMidiTicksPerBar();
    MidiFile* currentMidiFile = nullptr;
    MIDIEvent currentMidiEvent;

    // ---- State the scripts and tests read ----------------------------------------------------
    Instrument& getInstrument() const noexcept { return *instrument; }
    Context* getContext() const noexcept { return context; }
    int activeEventCount() const noexcept { return activeEvents; }
    int groupCount() const noexcept { return numGroups; }
    double beatsPerSecondValue() const noexcept { return beatsPerSecond; }
    int scriptCount() const;
    Script* scriptAt(int index) const;
    ScriptEvent* current() const noexcept { return currentEvent; }
    ScriptEvent* noteListHead() const noexcept { return noteList; }
    ScriptEvent* waitQueueHead() const noexcept { return waitQueue; }
    bool sustainIsDown() const noexcept { return sustainDown; }
    int32_t* controllerValues() const noexcept { return ccValues; }

    bool keepWaitsOnRelease = false;
    int32_t timerBase = 0;

private:
    int sustainMode() const;
    int glideMode() const;
    int32_t& externInt(int index, int element = 0);
    // Takes a free event, else steals an older note without voice or suspended callback; null
    // when neither is there. Only a release takes the last free events.
    ScriptEvent* takeEvent(bool release);
    // What a release does to its note once its callbacks ran: the voices release.
    void releaseNote(ScriptEvent* note);
    bool inCurrentChain(const ScriptEvent* event) const;
    void unlinkNote(ScriptEvent* event);
    void unlinkWait(ScriptEvent* event);
    void queueWait(ScriptEvent* event, int microseconds);
    void pushNote(ScriptEvent* event);
    void releaseNotes(int number, int channel, int velocity);
    void callScripts(ScriptEvent* event);
    void postAction(ScriptEvent* event, bool& noteSent, int& lastSentNote);
    void noteOffKey(int key, int channel, int velocity);
    void updateKeyTables(int key, int channel, bool down, bool countOctave);
    void clearKeyDownArrays();
    void dispatchNew(int type, int number, int value);
    void reset();
    // Gives every voice of the event whose stop-after-fade flag is clear the fade rate.
    void applyVoiceFade(ScriptEvent* event, float rate, bool stop);
    Module* moduleTarget(int moduleCode, int elementCode, int subElement, bool& childList, bool& mayGlide);

    Instrument* instrument;
    Context* context;
    int32_t uiChangeSeen = 0;
    int32_t activeEvents = 0;
    int32_t numGroups = 0;
    double beatsPerSecond = 2.0;
    double beatsPerBar = 4.0;
    int32_t* ccValues = nullptr;
    bool sustainDown = false;
    uint32_t keyChannels[config::numKeys] = {};
    uint32_t octaveKeys[12] = {};
    int32_t lastNote = -1;
    ScriptEvent events[poolSize];
    ScriptEvent* currentEvent = nullptr;
    ScriptEvent* freeList = nullptr;
    ScriptEvent* noteList = nullptr;
    ScriptEvent* waitQueue = nullptr;
    ScriptEvent* releaseCursor = nullptr;
    int32_t dispatchDepth = 0;
    MessageListener messageListener = nullptr;
    void* messageUser = nullptr;
    Context ownContext;
};

// Float-to-integer conversion that cannot overflow: NaN gives 0, out-of-range values the
// nearest end of the int range.
int32_t clampToInt(double x) noexcept;
