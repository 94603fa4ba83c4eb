#pragma once

#include "PendingMidi.h"
#include "RenderLock.h"
#include "VEParameter.h"
#include "audio/ParameterChangeCallback.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Bus;
class Context;
class CustomModuleFactory;
class Instrument;
class Module;
class SamplePool;
struct KeyboardState;
struct Param;
struct ParamValue;

namespace VombrixEngine
{
class BlobAccessAdapter;
class ContentAdapter;
class DiskStreamServer;
class IBlobAccess;
class IContentManager;
class VEPub;

class VEParameterChangeCallback;

// The engine's public interface: the one way into the engine for the plug-in processor (and
// the offline renderer). One instance serves one plug-in instance: it opens the content,
// builds the instrument, hands over sample rate and output buffers, passes MIDI and transport,
// renders spans of one engine block and offers the host-facing parameters built from the UI
// controls of the instrument's first script.
//
// Threads (each declaration below says its own):
// - The audio thread (one at a time: the host's render thread): setOfflineRenderingMode,
//   syncToHostTransport, receiveMidi, renderVoices, renderEffects, audioInput, getActiveOutputs,
//   and setParamInVE as the host automates. Live, it allocates nothing, takes no mutex and never
//   waits. Whatever of these reaches the instrument does so only while the audio side of the
//   render lock is held (one compare-exchange). When a writer holds or wants the lock, a render
//   call renders nothing, a block's clock advance is counted up, MIDI and host parameter values
//   wait in a fixed queue (PendingMidi: order and place in the block kept) and the latest
//   transport waits in one slot; all of it reaches the instrument, in order, at the first call
//   that gets the lock, each message at its place in the block. So nothing the host hands over,
//   nor the scripts it runs, ever meets a structural change or the script runtime it runs,
//   which run on the writer's thread under the lock. Offline (setOfflineRenderingMode) the
//   audio thread waits for the writer instead, as it waits for the disk streamer: a bounce
//   renders every block however many changes go on beside it.
// - Writers, on any control thread, one at a time (the instrument's writer gate; the render lock
//   for structural changes): the path access (getValueAtPath, setValueAtPath, findModulePath),
//   MIDI learn (set/getMidiCCAssignment), getWaveformOverview, getMissingSamples and startAudio.
//   Beside a render call they wait for the render call in progress at most.
// - setParamInVE on any other thread: it never waits (see there).
// - The control thread, with audio stopped (the host does not render while it builds or
//   prepares the processor): loading (content, instruments, the custom module factory),
//   setSampleRate, setAudioOutputBuffers, setRenderBlockSize, setFineTune, setPitchBendRange,
//   setMaxPolyphony, setTempo, setStreambufferSizeSeconds, setParameterChangeListener and
//   destruction. These swap or resize what the audio thread reads without the render lock.
// - Any thread, without a lock: the parameter lists (built at loading), internalParamChangeOccurred
//   (one thread at a time: the host's parameter reports), getLoadingStatus, getCurrentPolyphony.
// - Background threads of the facade's own: the unload thread lets the sample pool apply
//   requested preload changes every 100 ms; the disk-stream thread (DiskStreamServer) fills the
//   sample regions that the voices read, through the buffers' own atomics.
class VEPub
{
public:
    struct TransportInfo
    {
        double tempo = 120.0; // quarter notes per minute
        int32_t numerator = 4;
        int32_t denominator = 4;
        double barStart = 0.0;     // quarter notes
        double songPosition = 0.0; // quarter notes
        bool playing = false;
    };

    struct ValueAtPath
    {
        enum Type : int32_t
        {
            Normalised = 0,
            Real = 1,
            Integer = 2,
            Text = 3,
            ModuleText = 4,
        };
        int32_t type = 0;
        int32_t count = 1;
        // doubles (types 0, 1), int32s (2), a text pointer's target (3) or a text (4).
        const void* value = nullptr;
    };

    class ParameterChangeListener
    {
    public:
        virtual ~ParameterChangeListener() = default;
        virtual void parameterChanged(VEParameter* parameter) = 0;
    };

    VEPub();
    ~VEPub();
    VEPub(const VEPub&) = delete;
    VEPub& operator=(const VEPub&) = delete;

    // Content and instrument: the control thread, audio stopped.
    void setBlobAccessAdapterDelegate(IBlobAccess* source);
    void setContentAdapterDelegate(IContentManager* reader);
    bool initialiseFromBlobFile(const std::string& path);
    bool loadContent();
    std::vector<std::string> getInstrumentNames();
    bool loadInstrument(const std::string& name);
    void startStreamingSampleData(bool wait);
    void setCustomModuleFactory(CustomModuleFactory* factory);
    void stopUnloadThread();
    // The samples of the loaded instrument's content that cannot play, one line each ("name:
    // reason"): index records the engine refuses or whose data lie past the end of the file,
    // samples that zones name but the content does not hold, and samples of the zones whose
    // lossless blocks were found not to decode by a load so far (the preload, or a stream read
    // of an offline render). Empty when all are there. A writer.
    std::vector<std::string> getMissingSamples();
    // The files that a load of the loaded instrument's sample data could not read in full (cut
    // short or changed while in use, or a read error), each named once: the content file (by the
    // path it was opened with, else "the content") and sample files. What could not be read
    // plays as silence; a render with such holes is no good render. On the control thread.
    std::vector<std::string> getUnreadableFiles();

    // Host parameters. The lists: any thread (they change only as an instrument loads).
    const std::map<int, VEParameter*>& getParamsByIndex() const { return paramsByIndex; }
    const std::map<std::string, VEParameter*>& getParamsByKey() const { return paramsByKey; }
    std::vector<VEParameter*> getParamsInCategory(const std::string& category) const;
    // Any thread; it never waits, takes no mutex and allocates nothing. On the audio thread (the
    // one of the latest render call) the value goes in under the lock at once or waits in the
    // MIDI queue, in order and at its place. On any other thread it goes in at once when no one
    // holds the lock (as a guest, RenderLock::tryLockGuest), else it waits in the inbox for the
    // next that gets the lock (a render call, a writer letting go, the next value set there).
    // Whichever way values go, the one set last (on any thread) is the one that stays.
    void setParamInVE(int index, float x);
    // The same with a generation the caller took before (takeGeneration), so that a copy it keeps
    // of the value can keep the one of two set at once that the engine keeps: the later by that
    // generation, whichever reaches here first. A value sent twice with one generation goes in
    // once.
    void setParamInVE(int index, float x, uint32_t generation);
    // Any thread, lock-free: the next generation of a host parameter; 0 for one past the counted.
    uint32_t takeGeneration(int index) noexcept { return nextGeneration(index); }
    // Any thread, lock-free: whether every value set on a host parameter so far has gone in
    // (none waits for the render lock in the queue or the inbox), so what the row reads back is
    // what plays from now on. True for an index past the counted ones.
    bool valuesSettled(int index) const noexcept;
    // Any thread, one at a time.
    bool internalParamChangeOccurred();
    // The control thread.
    void setParameterChangeListener(ParameterChangeListener* listener);
    // Writers.
    bool setMidiCCAssignment(int controller, const char* path);
    const char* getMidiCCAssignment(int controller);
    int getMidiCCAssignment(const char* path);

    // Prepare: the control thread, audio stopped; startAudio is a writer (a host may prepare
    // again beside a render call still under way).
    void setSampleRate(float rate);
    void setAudioOutputBuffers(float** channels, const int* counts);
    void startAudio();
    int getMinBlockSize() const;
    int getMaxBlockSize() const;
    bool setRenderBlockSize(int size);
    KeyboardState* getKeyboardState();
    void setFineTune(double tune);
    void setPitchBendRange(int semitones);
    void setMaxPolyphony(int voices);
    void setStreambufferSizeSeconds(double seconds);
    void setTempo(double tempo);

    // The audio thread. Offline rendering makes its calls wait for a writer rather than skip.
    void setOfflineRenderingMode(bool offline);
    void syncToHostTransport(const TransportInfo& t);
    void receiveMidi(const uint8_t bytes[3], float transpose);
    void receiveMidi(int status, int data1, int data2, float transpose);
    void renderVoices(int offset, int count);
    void renderEffects(int count);
    bool audioInput(const float* const* in, int channels, int frames, int bus);
    uint32_t getActiveOutputs() const;

    // Status: any thread; getWaveformOverview is a writer.
    bool getLoadingStatus() const;
    int getCurrentPolyphony() const;
    // Draws the overview of the span start..end (0..1) of the sample of zone `key` (an
    // Instrument::findZone id) with size points into out, which holds
    // Overview::sizeInBytes(size) bytes; returns end, or 0 when nothing was drawn.
    float getWaveformOverview(uint8_t* out, int size, int key, float start, float end, float gain);

    // Path access: writers.
    bool getValueAtPath(const char* path, ValueAtPath& v);
    bool setValueAtPath(const char* path, const ValueAtPath& v);
    const char* findModulePath(const char* listPath, const char* name);
    char* storeReturnedStringValue(char* text);

    // Views for the host side and tests.
    Instrument* getInstrument() const { return instrument; }
    Context* getContext() const { return context; }
    SamplePool* getSamplePool() const { return samplePool.load(std::memory_order_acquire); }
    Module* getFirstScript() const { return firstScript; }

private:
    friend class VEParameterChangeCallback;

    // The audio thread's way into the instrument: tries the render lock and, when it has it,
    // brings the instrument up to date with what waited for the lock. leaveAudio lets go.
    bool enterAudio() noexcept;
    // Drops the MIDI and transport that waited when audio has started again since (startAudio),
    // and leaves the host values that waited in the inbox; called before anything is added to
    // the waiting state and when the lock is got.
    void followAudioRun() noexcept;
    void leaveAudio() noexcept { renderLock->unlockAudio(); }
    // Under the audio side of the lock.
    void renderVoicesHeld(int offset, int frames);
    void deliverDue(int offset);
    void deliverFirst(int messages);
    void deliver(int status, int data1, int data2, float transpose);
    void deliver(const PendingMidi::Message& m);
    void deliverOwed();
    // Under the lock, before a value changes at `frame` of the engine block (a host parameter, a
    // controller or a program change; notes change none): the effects render the block's frames
    // before it with the values in force, as the voices did.
    void cutEffectsAt(int frame);
    // Whether a message may change values the effects read.
    static bool changesValues(int status) noexcept
    {
        const int kind = status & 0xF0;
        return status == 0 || kind == 0xB0 || kind == 0xC0;
    }
    // A host value into the first script's control, under the lock, unless a later value of the
    // parameter (by its generation; 0: none counted) went in already.
    void applyParameter(int index, float x, uint32_t generation);
    // Under the lock: the value into the script's control row, in the row's own type.
    void setScriptRow(int index, float x);
    // Under the lock: the values other threads left in the inbox.
    void applyInbox();
    // Any thread, lock-free: a value for the next holder of the lock, unless a later one of the
    // parameter waits there already.
    void leaveInInbox(int index, float x, uint32_t generation) noexcept;
    // Remembers the calling thread as the audio thread.
    void noteAudioThread() noexcept;
    void applyTransport(const TransportInfo& t);
    // Where the next message goes in the block: the start of the next span.
    int32_t blockPlace() const noexcept;

    bool loadContentUnguarded();
    bool loadInstrumentUnguarded(const std::string& name);
    void setupVeParams();
    void deleteParameters();
    void deleteOutputBuses();
    // Replaces the current instrument and lets the new one use the engine's voice pool.
    void installInstrument(Instrument* next);
    bool fillSampleHeaders();
    void unloadThreadRun();

    Context* context = nullptr;
    Module* firstScript = nullptr;
    Instrument* instrument = nullptr;
    std::atomic<SamplePool*> samplePool{nullptr};
    RenderLock* renderLock = nullptr;
    bool offline = false;
    // Audio thread only: an engine block ended without its effects (a writer held the render
    // lock), so the effect buses' inputs still hold what that block's voices and buses put there
    // for them. The next call that takes the lock drops it before anything renders, rather than
    // let the next block's effects hear it a block late, added to their own.
    bool staleEffectInputs = false;
    // Audio thread only: what waits for the render lock (see the class comment).
    struct Waiting
    {
        PendingMidi midi;
        // Engine blocks that ended while a writer held the lock: their frames and beats.
        int64_t frames = 0;
        double beats = 0.0;
        // The latest transport that found the lock held, the messages that came before it, the
        // beats of the blocks after it and whether one of the transports it replaced stopped.
        bool transport = false;
        TransportInfo latest;
        int midiBeforeTransport = 0;
        double beatsAfterTransport = 0.0;
        bool stopped = false;
        // Frames into the current engine block where the next span starts.
        int32_t position = 0;
        // Where the messages being delivered take effect in the block.
        int32_t deliveryFrame = 0;
        // A span of this block got the lock: a message still waiting at its end was passed over.
        bool spanRendered = false;
        // The audio start the waiting belongs to (startAudio drops what waited before it).
        uint32_t run = 0;
    };
    Waiting waiting;
    // Bumped by startAudio under the render lock.
    std::atomic<uint32_t> audioRun{0};
    // The thread of the latest render call: there setParamInVE keeps the order of the MIDI.
    std::atomic<std::thread::id> audioThread{};
    // The latest value of each host parameter set on another thread while the lock was held: its
    // generation (the high word, never 0) and its bits in one word, 0 once taken, so that a value
    // and its generation are read together and a slot keeps the later of two values set at once.
    struct Inbox
    {
        static constexpr int words = (OwedMidi::parameterCount + 31) / 32;
        std::atomic<uint64_t> slots[OwedMidi::parameterCount] = {};
        std::atomic<uint32_t> changed[words] = {};
    };
    Inbox inbox;
    // Each host parameter's generation: every value set, on whatever thread, takes the next
    // number of its parameter, and a value goes in only when it is later than the one that went
    // in last. A value that waited (in the MIDI queue, past its end or in the inbox) so never
    // overwrites one set after it on another thread that went in first.
    struct Generations
    {
        std::atomic<uint32_t> set[OwedMidi::parameterCount] = {};
        // Written under the render lock, once the value is in: the generation of the value that
        // went in last. Read on any thread (valuesSettled).
        std::atomic<uint32_t> applied[OwedMidi::parameterCount] = {};
        // Audio thread only: that of the latest value queued, which the owed value is.
        uint32_t queued[OwedMidi::parameterCount] = {};
    };
    Generations generations;
    // The next generation of a parameter (any thread); 0 for an index past the counted ones.
    uint32_t nextGeneration(int index) noexcept;
    // Wraps around: a generation is compared only with those of values still under way.
    static bool later(uint32_t a, uint32_t b) noexcept { return static_cast<int32_t>(a - b) > 0; }
    ContentAdapter* contentAdapter = nullptr;
    IBlobAccess* blobAccess = nullptr;
    // The content file's path, when initialiseFromBlobFile opened it.
    std::string contentPath;
    BlobAccessAdapter* blobAdapter = nullptr;
    IContentManager* contentManager = nullptr;
    DiskStreamServer* streamServer = nullptr;
    const Param* scriptRows = nullptr;
    ParamValue* scriptValues = nullptr;
    const int32_t* polyphonyMeter = nullptr;
    int32_t lastChangeCount = 0;
    char* returnedText = nullptr;
    std::vector<std::string> missingSamples;
    std::map<std::string, VEParameter*> paramsByKey;
    std::map<int, VEParameter*> paramsByIndex;
    VEParameterChangeCallback* changeCallback = nullptr;
    std::atomic<bool> unloadRunning{false};
    std::thread unloadThread;
};
// Passes the engine's own changes of the first script's controls on to the host side.
class VEParameterChangeCallback : public ParameterChangeCallback
{
public:
    explicit VEParameterChangeCallback(VEPub* owner) : facade(owner) {}
    void parameterChanged(Module* module, int row) override;

    VEPub* facade;
    std::atomic<Module*> watched{nullptr};
    std::atomic<VEPub::ParameterChangeListener*> listener{nullptr};
};

} // namespace VombrixEngine
