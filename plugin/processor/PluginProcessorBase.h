#pragma once

#include "DSPParameter.h"
#include "EnhancedImage.h"
#include "KeyboardStateManager.h"
#include "MidiLearnManager.h"
#include "SessionState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class ProgramManagerBase;

// The host-facing base of the processor: the plug-in's fixed answers to the host, every host
// parameter by key with the keys changed since the editor last asked (a lock-free mark on each
// parameter, which the audio thread sets without allocating), MIDI learn, the
// on-screen keyboard's requests and held notes, MIDI program changes handed to the preset
// manager (which applies them at their event), the session state, and the hooks the engine-bound
// processor fills in.
//
// Threads (each declaration below says its own): the audio thread (processBlock, and from it
// handleMidiEvent and triggerMidiFromUI; a host's automation through each parameter's setValue)
// allocates nothing, takes no lock and never waits: what it shares with the other threads is
// atomics (the parameters' values and marks, the MIDI-learn tables, the keyboard's state), the
// program changes' table handed over by pointer, and the engine's own lock-free ways in. The
// message thread (the editor, the reports' timer, and the host's state, preset and prepare
// calls; some hosts make those on a thread of their own, one at a time) changes what the audio
// thread reads only in those ways: values through the parameters, bindings one table write at a
// time, program-change tables by publishing a new one.
class PluginProcessorBase : public juce::AudioProcessor, public juce::AsyncUpdater
{
public:
    PluginProcessorBase();
    ~PluginProcessorBase() override;

    // juce::AudioProcessor: fixed answers, any thread.
    const juce::String getName() const override { return "PV-TOLLIS"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Presets belong to the preset library; the host's one program only needs a name (LV2 hosts
    // list it). Any thread: they change nothing.
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    // The message thread (or the host's own); nothing in the base.
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    // Channels are numbered "1", "2", in stereo pairs. JUCE keeps these for older hosts only.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    const juce::String getInputChannelName(int channel) const override { return juce::String(channel + 1); }
    const juce::String getOutputChannelName(int channel) const override { return juce::String(channel + 1); }
    bool isInputChannelStereoPair(int) const override { return true; }
    bool isOutputChannelStereoPair(int) const override { return true; }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    // The session state: UTF-8 JSON (see SessionState). Bytes that are no state document of
    // ours restore nothing. The message thread, or a host's own thread, while the audio thread
    // may render: see processStateInformation.
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // Audio thread, ahead of the block's own MIDI: the on-screen key and wheel requests that
    // changed since the last block go to the engine through triggerMidiFromUI.
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // Host parameters. Message thread: the keys of the parameters changed since the last call,
    // taken (each parameter's mark is cleared as it is read). Nothing changed costs one atomic
    // read.
    virtual std::set<int> getChangeSet();
    // Any thread, lock-free: a parameter was given a value the host did not give (a learned
    // controller, a preset), which the host is to learn (see DSPParameter::setValueAndReportLater).
    void requestHostReport() noexcept { hostReportRequested.store(true, std::memory_order_release); }
    // Tells the host the value that plays of every parameter waiting to be reported, when it is
    // not the value the host was told or gave last; in gestures, each inside a gesture (each
    // plug-in format's wrapper passes it on: the VST3 one as an edit between its begin and end,
    // the LV2 one as the parameter message its host reads in the next block). Only for a thread
    // the host calls the plug-in on (its message thread, as the reports' timer finds it: in
    // gestures) or the plug-in's own reporting thread (without). Nothing to do costs one atomic
    // read.
    void reportPlayedValuesToHost(bool inGestures = true);
    // Once all parameters are made (initializeAllParameters), a timer on JUCE's message thread
    // runs every hostReportIntervalMs: it takes the MIDI program change the audio thread applied
    // (the preset manager then makes its preset current and tells the listeners), reads the
    // program changes' presets again when their files changed (every programRefreshTicks
    // ticks), and reports the values that wait, on that thread when it is the host's own, else
    // from a reporting thread of the plug-in's own (see hostReportTick).
    static constexpr int hostReportIntervalMs = 50;
    static constexpr int programRefreshTicks = 20;
    // Building the parameters: the thread that makes the processor, before the host renders.
    virtual DSPParameter* addMeterParam(const juce::String& name, bool inverted);
    virtual void addMeterParams() {}
    // The message thread (the editor's tick, inside getChangeSet).
    virtual void updateMeterParamsAndAddToChangeSet() {}
    virtual void initializeAllParameters();
    // The message thread: every parameter back to its initial value, as a preset would set it.
    virtual void reinitializeAllParameters();
    virtual void retrieveAllDspParameters() = 0;
    // Any thread, the audio thread included (a parameter's change callback): the engine takes the
    // value without a lock or an allocation.
    virtual void setParameterInDspLib(int index, float normalisedValue) = 0;
    // The same with the generation the value was stored with (DSPParameter::getStamped; 0: none).
    virtual void setStampedParameterInDspLib(int index, float normalisedValue, uint32_t generation)
    {
        (void)generation;
        setParameterInDspLib(index, normalisedValue);
    }
    virtual void updateDSPValue(DSPParameter* parameter);
    virtual void updateDSPValueAndAddToChangeSet(DSPParameter* parameter);

    // The state document: for the session (every parameter kept in sessions, controller
    // bindings, the current preset with its edited flag, the product's state) or for a preset
    // file (the parameters kept in presets, the preset's category and author). The message
    // thread (or the host's, for getStateInformation): it reads the values and bindings the
    // audio thread may be changing, each an atomic, and allocates as it likes.
    virtual juce::DynamicObject::Ptr collectStateInformation(bool forSession, bool forPreset);
    // A setting of a state document, resolved for the parameter it names (the first parameter of
    // its key): a stored step name wins over a stored value whose step has moved. Settings of no
    // parameter, or of one kept in neither sessions nor presets, are left out.
    struct ResolvedSetting
    {
        int key = -1;
        DSPParameter* parameter = nullptr;
        float value = 0.0f;
        int controller = -1;
    };
    std::vector<ResolvedSetting> resolveSettings(const SessionState& state) const;
    // Applies a state document from the session or from a preset file. Members that are missing
    // or of another shape are skipped; a document with none of the state's members changes
    // nothing. The message thread (or the host's, for setStateInformation), beside the audio
    // thread: on the message thread a program change the audio thread applied before is taken
    // first (its preset does not become current over the state's afterwards); each value goes to the engine
    // the way a value from that thread goes (at once, or waiting for the engine's render lock, never making
    // the audio thread wait); a session's bindings replace the old ones in one pass, so a learned controller
    // bound before and after drives its parameter throughout.
    virtual void processStateInformation(juce::DynamicObject* document, bool fromSession);
    // The product's own part of the session state, and its restoring; none in the base.
    virtual juce::DynamicObject::Ptr getPluginSpecificStateData() { return nullptr; }
    virtual void processPluginSpecificStateData(juce::DynamicObject*) {}

    // Audio thread, for every event of two bytes or more: notes the host holds, wheel displays,
    // program changes, whose preset's values the preset manager applies here, at the event
    // (read ahead on the message thread; nothing is posted from here), and controllers bound by
    // MIDI learn, which set their parameter (the host is told by the next report) and are
    // consumed (true: the event must not reach the engine). A program change reaches the engine
    // too.
    virtual bool handleMidiEvent(const juce::uint8* data, int numBytes);
    // Audio thread (processBlock, ahead of the block's MIDI): sends one on-screen gesture's MIDI
    // to the engine at once; nothing in the base.
    virtual void triggerMidiFromUI(int, int, int) {}
    // Any thread (the editor's displays).
    virtual int getArpeggiatorActiveStep() { return -1; }
    // Message thread: the preset manager takes the program change the audio thread applied
    // (ProgramManagerBase::takeAppliedProgramChange). The reports' timer and the editor's run it;
    // the audio thread never triggers it, since posting JUCE's message takes a lock and may
    // allocate.
    void handleAsyncUpdate() override;

    // Any thread: the managers say their own threads.
    MidiLearnManager& getMidiLearnManager() noexcept { return midiLearnManager; }
    KeyboardStateManager& getKeyboardStateManager() noexcept { return keyboardStateManager; }
    // The instance's preset manager, or null; owned by the product processor.
    ProgramManagerBase* getProgramManager() const noexcept { return programManager; }

    // Takes ownership: a host-visible parameter goes to JUCE, which deletes it; hidden ones are
    // kept here. While the parameters are built only; the map never changes afterwards, so any
    // thread may look a key up (lookups by name make a string: not on the audio thread).
    void addDSPParameter(std::unique_ptr<DSPParameter> parameter);
    const std::map<int, DSPParameter*>& getDSPParameters() const noexcept { return dspParameters; }
    DSPParameter* getDSPParameter(int key) const;
    int getParameterIndex(const juce::String& key) const;
    juce::String getParameterText(int key, int maximumStringLength);

    // What the editor keeps here so that it outlives each editor window (never part of the saved
    // state): the decoded images, each UI state group's chosen state, and the values of controls
    // without a parameter by component ID. Message thread only.
    std::map<juce::String, EnhancedImage> imageCache;
    std::map<juce::String, juce::String> uiStates;
    std::map<juce::String, juce::var> controlValues;

protected:
    // Marks the parameter of a key as changed for the editor; lock-free, allocation-free.
    void addToChangeSet(int key) noexcept;
    void addToChangeSet(DSPParameter& parameter) noexcept;
    // Marks every parameter (a script changed values inside the engine).
    void addAllToChangeSet() noexcept;
    // Sizes the MIDI-learn tables for every parameter and binds the default controllers.
    void initializeMidiLearn();
    // Ends the host reports, waiting for a report that is under way on the message thread (the
    // host may destroy the processor on a thread of its own) or on the reporting thread; a
    // processor whose parameters read an engine calls it before the engine goes.
    void stopHostReports();

    std::map<int, DSPParameter*> dspParameters;
    KeyboardStateManager keyboardStateManager;
    MidiLearnManager midiLearnManager;
    ProgramManagerBase* programManager = nullptr;

private:
    // The timer's tick (see hostReportIntervalMs).
    void hostReportTick();

    std::vector<std::unique_ptr<DSPParameter>> hiddenParameters;
    std::atomic<bool> hostReportRequested{false};
    // Some parameter is marked changed: the editor's tick walks the parameters only then.
    std::atomic<bool> changesPending{false};
    // Held by a tick while it runs and by stopHostReports; recursive, should the host destroy
    // the processor from inside a tick's call to it.
    std::recursive_mutex hostReportLock;
    bool hostReportsStopped = false;
    // Ticks since the program changes' presets were last looked at (message thread).
    int ticksSinceProgramRefresh = 0;

    // Tells the host the values that wait, without gestures, each time the timer wakes it.
    struct HostReportThread final : juce::Thread
    {
        explicit HostReportThread(PluginProcessorBase& owner)
            : juce::Thread("Tromlek host reports"), owner(owner)
        {
        }
        void run() override;
        PluginProcessorBase& owner;
    };
    // Made by the first tick that needs it; only the ticks and stopHostReports touch it.
    std::unique_ptr<HostReportThread> hostReportThread;

    struct HostReportTimer final : juce::Timer
    {
        explicit HostReportTimer(PluginProcessorBase& owner) : owner(owner) {}
        void timerCallback() override { owner.hostReportTick(); }
        PluginProcessorBase& owner;
    };
    HostReportTimer hostReportTimer{*this};
};
