#pragma once

#include "audio/KeyboardState.h"
#include "audio/MIDI.h"
#include "audio/ScriptHost.h"
#include "state/EngineConfig.h"
#include "state/Module.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AudioRenderLock;
class Bus;
class Context;
class EffectBusBase;
class Group;
class Mapping;
class ParameterChangeCallback;
class VoicePool;
class Zone;
struct ScriptEvent;

// The instrument's controller values: MIDI controllers 0..127, 128 pitch bend, 129 channel
// pressure, 130 current key switch, 131 round-robin position, 132 random position, 133..196
// values written by scripts; and per MIDI channel the floats of indexes 0..129. Conditions,
// voices and modulation read them directly.
struct ControllerValues
{
    static constexpr int count = config::numControllerValues;
    static constexpr int perChannel = 130;
    static constexpr int pitchBend = 128;
    static constexpr int channelPressure = 129;
    static constexpr int keyswitch = 130;
    static constexpr int roundRobin = 131;
    static constexpr int random = 132;

    int32_t ints[count];
    float floats[count];
    float channels[16 * perChannel];
};

// The settings rows the script runtime reads; the instrument keeps their storage.
struct ScriptSettings
{
    int32_t sustainPedal = 1; // Off, On, Latch, Damper
    int32_t glide = 0;        // Off, On, Auto
    int32_t activeEvents = 0; // live count, written by the runtime
    const char* scriptDefines = nullptr;
};

// The top module of one loaded instrument. It owns the instrument's module lists, keeps the
// controller table (MIDI-learn bindings), the controller values, the glide table for
// script-driven parameter changes and the master gain and tune, answers path access to any
// parameter of its tree, and runs the render loop over its groups and effect buses.
//
// Threads:
// - The audio thread: midi, renderVoices, renderEffects, clearEffectInputs and, from the script
//   runtime, noteEvent, controllerEvent and smoothParameter. They take no lock and wait for
//   nothing; the caller (the engine facade) makes each such call only while it holds the render
//   lock's audio side, so none of them ever runs beside a structural change.
// - Writers, on any control thread (path access, loading, data files, the host's prepare):
//   set, find, get and setMidiCCAssignment, initAudio and restart. Writers take turns through the
//   writer gate (WriterGate); set() takes it itself, and a caller that walks the tree or starts
//   audio holds one around its calls. set() then takes the render lock around every change of a
//   row that the audio thread walks (lists, samples) once audio has started, and runs what follows
//   such a change under it too (audio re-initialisation, the scripts' mapping-changed callback),
//   so the script runtime is never entered from two threads at once. A set() that keeps the lock
//   (keepLocked) keeps the gate for its thread until the set() that lets the lock go.
// - Plain parameter rows (no list, no sample) are written without the render lock; the audio
//   thread reads them as they come, one value at a time.
class Instrument : public Module
{
public:
    // Writers one at a time. Held by the calling thread for its life; a thread that holds the
    // gate already (an outer gate, or a set() that kept the render lock) passes straight through.
    // Unwinding through it after an exception lets go of the render lock a set() had taken, so
    // the audio thread does not stay shut out.
    class WriterGate
    {
    public:
        explicit WriterGate(Instrument& instrument);
        ~WriterGate();
        WriterGate(const WriterGate&) = delete;
        WriterGate& operator=(const WriterGate&) = delete;

    private:
        Instrument& owner;
    };

    enum Row
    {
        RowName = 1,
        RowBlobNumber,
        RowBlobPath,
        RowVolume,
        RowTune,
        RowOutput,
        RowVoices,
        RowSustainPedal,
        RowGlide,
        RowDefaultKeyswitch,
        RowPitchBendRange,
        RowActiveEvents,
        RowScriptDefines,
        RowOverviewSize,
        RowVersion,
        RowEditorData,
        RowGroups,
        RowMappings,
        RowVoiceGroups,
        RowFxBusses,
        RowWavetables,
        RowMidiFiles,
        RowDataFiles,
        RowScripts,
    };
    static constexpr int maxGlides = 8;
    static constexpr int maxScriptGroups = 256;
    // Outgoing controller ring written by scripts for controllers above 132.
    static constexpr int outgoingRingSize = 64;

    struct ControllerBinding
    {
        Module* module = nullptr;
        int32_t row = 0;
    };

    struct SmoothedParameter
    {
        Module* module = nullptr;
        int32_t row = 0;
        double current = 0.0;
        double target = 0.0;
        // It took its step of the current engine block (a block with changes inside it takes the
        // step before its first part; a glide begun or turned at a change takes one at the end).
        bool stepped = false;
        // Moves toward the target, applies the value, and says whether it arrived.
        bool smooth(double rate);
    };

    explicit Instrument(Module* parent);
    ~Instrument() override;

    void setParameter(int row, ParamValue& value) override;
    bool acceptsChild(int row, const Module& child) const override;

    // The scripting layer installs the maker of each instrument's script runtime.
    static void setScriptHostFactory(ScriptHostFactory factory) noexcept;
    static ScriptHostFactory getScriptHostFactory() noexcept;
    ScriptHost* getScriptInterface() const noexcept { return scripts.get(); }

    void setAudioRenderLock(AudioRenderLock* lock) noexcept { renderLock = lock; }
    // True on the writer thread whose set() keeps the render lock (keepLocked): it is in already,
    // and taking the lock again there would wait for itself.
    bool renderLockHeldHere() const noexcept
    {
        // lockState is the gate holder's own: read only once this thread is known to be it.
        return writerThread.load(std::memory_order_relaxed) == std::this_thread::get_id() && lockState != 0;
    }
    void setScriptParameterChangeCallback(ParameterChangeCallback* cb) noexcept { scriptParamCallback = cb; }
    void setInternalParameterChangeCallback(ParameterChangeCallback* cb) noexcept
    {
        internalParamCallback = cb;
    }
    ParameterChangeCallback* getScriptParameterChangeCallback() const noexcept { return scriptParamCallback; }
    void setVoicePool(VoicePool* voicePool) noexcept;
    VoicePool* getVoicePool() const noexcept { return pool; }

    const double* getTune() const noexcept { return &tuneOctaves; }
    void setMasterTune(double semitones) noexcept;
    float getMasterGain() const noexcept { return masterGain; }
    float getPitchBendRange() const noexcept { return pitchBendOctaves; }
    // Bumps the preload request counter the sample pool polls.
    void requestUpdatePreload() noexcept { ++preloadRequests; }
    int getPreloadRequests() const noexcept { return preloadRequests; }
    void audioOutputConnected(int output, bool connected);
    // False (with a log line) when the instrument was saved by a later engine than this one.
    bool checkVersion() const;

    // Path access.
    Module* find(const char* path, int& row, int& type, int& elementIndex, int& elementCount,
                 int& rowElementCount) const;
    // Like the first form, but a path ending in an index into a module list gives that child
    // and row -1.
    Module* find(const char* path, int& row) const;
    ParamValue* get(const char* path, int& type, int& elementIndex) const;
    // Sets the row at path: value.data points at the value(s) (double, int32, or a text; a text
    // for a module row is instrument text), value.count is 0 or -n for n consecutive elements.
    bool set(const char* path, int type, const ParamValue& value, bool keepLocked);
    // Writes the path of module (and row, element) into out; true when it is not empty.
    bool find(char* out, int capacity, const Module* module, int row, int elementIndex) const;
    void requestLookupRecalc() noexcept { lookupRecalc = true; }
    void doLookupRecalc();

    // MIDI learn.
    bool setMidiCCAssignment(int controller, Module* module, int row);
    const ControllerBinding& getMidiCCAssignment(int controller) const noexcept
    {
        return controllerTable[controller];
    }
    // Drops every controller binding and glide that points at module or anything below it;
    // called before a module leaves the tree.
    void forgetModuleTree(const Module* module) noexcept;

    // Audio.
    void initAudio(Context* audioContext);
    // Audio starts anew through the facade (not a re-initialisation for a structural edit),
    // before the context restarts: the voices still sounding end under the run that is ending
    // (what their elements keep for a later note is left behind with it), and the round-robin
    // and random positions start as in a new engine, so the notes of a song rendered again pick
    // the groups they picked the first time.
    void restart() noexcept;
    void renderVoices(int offset, int frames);
    // A value is about to change at `frame` of the engine block, whose voices have rendered the
    // frames before it: the effect buses render those frames first with the values in force
    // (EffectBus), so that the change reaches them at its frame as it reaches the voices.
    void cutEffects(int frame);
    // Renders the engine block's effects, or what the cuts left of them.
    void renderEffects(int frames);
    // Silences every effect bus's input, for an engine block whose effects did not run: what
    // its voices and buses left there belongs to no later block.
    void clearEffectInputs() noexcept;
    void midi(const MIDI& message, float transpose);
    void noteEvent(ScriptEvent* event);
    void controllerEvent(ScriptEvent* event);
    void smoothParameter(Module* module, int row, double start, double target);
    int glideCount() const noexcept { return numGlides; }
    Bus* getBus(int output, float& gain);
    Zone* findZone(int zoneId) const noexcept;
    Zone* getAlternateMapping(int mappingNumber, int key) const noexcept;
    void recalcConditionRanges();
    // After an element at index was inserted into or removed from a list, references to later
    // elements follow them: list RowFxBusses (the "Output" rows naming effect buses),
    // RowVoiceGroups (the groups' "Voice Group" rows), or -g for the modulation sources of
    // group g (the "Source" rows of its routings, where source s is 18 + s).
    void renumberCrossModuleLinks(int list, int index, bool inserted);

    int groupCount() const noexcept { return groups.size(); }
    Group* getGroup(int index) const noexcept;
    int mappingCount() const noexcept { return mappings.size(); }
    Mapping* getMapping(int index) const noexcept;
    int effectBusCount() const noexcept { return fxBusses.size(); }
    Module* getEffectBus(int index) const noexcept;
    const ModuleList& getVoiceGroups() const noexcept { return voiceGroups; }
    const ModuleList& getScripts() const noexcept { return scriptList; }
    const ModuleList& getDataFiles() const noexcept { return dataFiles; }
    const ModuleList& getMidiFiles() const noexcept { return midiFiles; }
    const ModuleList& getWavetables() const noexcept { return wavetables; }
    Context* getContext() const noexcept { return context; }

    int keyswitchLow() const noexcept { return ksLow; }
    int keyswitchHigh() const noexcept { return ksHigh; }
    int roundRobinCount() const noexcept { return rrCount; }
    int randomCount() const noexcept { return randomConditions; }

    // Bumped when the engine changes a parameter on its own (learned controller, glide end), on
    // the thread that renders or writes; the host's reports read it on theirs.
    int32_t internalChangeCounter = 0;
    void noteInternalChange() noexcept
    {
        std::atomic_ref<int32_t>(internalChangeCounter).fetch_add(1, std::memory_order_relaxed);
    }
    KeyboardState keyboard;
    uint32_t outgoingControllers[outgoingRingSize] = {};
    int32_t outgoingWrite = 0;
    bool audioNotStarted = true;
    // The context's audioStarts of the run whose elements this instrument started (runStarted:
    // it has started one): its first initAudio of a run seeds the elements from their places.
    uint32_t runStart = 0;
    bool runStarted = false;
    // Set when a convolution effect joins the instrument; the host then sees block latency.
    bool needsFixedBlocks = false;
    ControllerValues controllers;
    ScriptSettings scriptSettings;
    // The script language's controller array, when a runtime binds it.
    int32_t* scriptControllers = nullptr;

private:
    void freeGlidesFor(const Module* module) noexcept;
    void rebindVoicesRow() noexcept;
    void writeBusNumbers() noexcept;
    // Inserts or removes one child of a list row; true when the list changed.
    Module* editList(ModuleList& list, int row, ParamValue& value, bool& inserted, int& index);
    // After an exception inside set(): the change is given up where it stood, audio, the preload
    // and the scripts' mapping-changed callback see the tree as it is now, and the render lock is
    // let go.
    void abandonLock() noexcept;
    bool setUnderGate(const char* path, int type, const ParamValue& value, bool keepLocked);
    bool exitSet(bool keepLocked, const char* message, const char* path);

    // Declared before the lists: the lists' children reach back into these while they are
    // destroyed.
    ControllerBinding controllerTable[config::numLearnableControllers];
    SmoothedParameter glides[maxGlides];
    int32_t numGlides = 0;
    // Frames of the current engine block the effect buses have rendered before changes.
    int effectsCut = 0;
    // The glides' step of the block, before the buses render: every glide, or (after parts) the
    // ones begun or turned since the block's step.
    void stepGlides(bool onlyNew);
    double glideRate = 0.0;

    Context* context = nullptr;
    int32_t lastSyncCounter = 0;
    VoicePool* pool = nullptr;
    float masterGain = 1.0f;
    AudioRenderLock* renderLock = nullptr;
    // The writer gate: the mutex, the thread that holds it and how many gates of that thread are
    // open (only that thread touches the count, lockState and reinitPending).
    std::mutex writerMutex;
    std::atomic<std::thread::id> writerThread{};
    int32_t writerDepth = 0;
    // 0: the render lock is not held by set(); 1: held; 2: held, audio re-initialises on release.
    int32_t lockState = 0;
    bool lookupRecalc = false;
    int32_t preloadRequests = 0;
    ParameterChangeCallback* scriptParamCallback = nullptr;
    ParameterChangeCallback* internalParamCallback = nullptr;

    // The storage of "Overview Size": the sample pool's, when the parent is one.
    int32_t* overviewSizeStorage(Module* parent) noexcept;

    // Row storage.
    const char* name = nullptr;
    int32_t blobNumber = 1;
    const char* blobPath = nullptr;
    double volume = 0.629960525;
    double tuneRow = 0.0;
    int32_t output = 1;
    int32_t pitchBendRange = 12;
    int32_t defaultKeyswitch = 36;
    int32_t overviewSize = 0;
    const char* version = nullptr;
    const char* editorData = nullptr;
    // What row 7 shows while there is no voice group.
    int32_t idleVoices = 0;
    bool reinitPending = false;

    double masterTune = 0.0;
    // What held voices start from: every write counts a store (VoiceInputs).
    double tuneOctaves = 0.0;
    float pitchBendOctaves = 1.0f;

    bool rangesPending = false;
    int32_t ksLow = 127, ksHigh = 0, rrCount = 0, randomConditions = 0;

    ModuleList scriptList;
    ModuleList groups;
    ModuleList mappings;
    ModuleList voiceGroups;
    ModuleList fxBusses;
    // The entries of fxBusses as buses, rebuilt with their numbers after every change of the list
    // (under the render lock), so the render loop and getBus need no cast per block.
    std::vector<EffectBusBase*> busTable;
    ModuleList wavetables;
    ModuleList midiFiles;
    ModuleList dataFiles;
    std::unique_ptr<ScriptHost> scripts;
};
