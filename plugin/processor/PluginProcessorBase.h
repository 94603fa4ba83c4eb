#pragma once

#include "DSPParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// The host-facing base of the processor: the plug-in's fixed answers to the host, every host
// parameter by key with the set of keys changed since the editor last asked, and the hooks the
// engine-bound processor fills in.
//
// MIDI learn, the on-screen keyboard requests and the preset library are not part of this
// processor yet: handleMidiEvent consumes nothing, the learn tables are empty (so default
// controllers reach the engine's scripts like any other), no program manager exists and no
// initial patch is restored.
class PluginProcessorBase : public juce::AudioProcessor, public juce::AsyncUpdater
{
public:
    PluginProcessorBase();
    ~PluginProcessorBase() override;

    // juce::AudioProcessor: fixed answers.
    const juce::String getName() const override { return "PV-TOLLIS"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Presets belong to the preset library; the host's one program only needs a name (LV2 hosts
    // list it).
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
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
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    // The on-screen key and wheel requests would go to the engine here, ahead of the block's MIDI.
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;

    // Host parameters.
    virtual std::set<int> getChangeSet();
    virtual DSPParameter* addMeterParam(const juce::String& name, bool inverted);
    virtual void addMeterParams() {}
    virtual void updateMeterParamsAndAddToChangeSet() {}
    virtual void initializeAllParameters();
    virtual void reinitializeAllParameters();
    virtual void retrieveAllDspParameters() = 0;
    virtual void setParameterInDspLib(int index, float normalisedValue) = 0;
    virtual void updateDSPValue(DSPParameter* parameter);
    virtual void updateDSPValueAndAddToChangeSet(DSPParameter* parameter);

    // MIDI: true when the event was consumed and must not reach the engine. Nothing is consumed
    // while no controller is learned.
    virtual bool handleMidiEvent(const juce::uint8* data, int numBytes);
    virtual void triggerMidiFromUI(int, int, int) {}
    virtual int getArpeggiatorActiveStep() { return -1; }
    void handleAsyncUpdate() override {}

    // Takes ownership: a host-visible parameter goes to JUCE, which deletes it; hidden ones are
    // kept here.
    void addDSPParameter(std::unique_ptr<DSPParameter> parameter);
    const std::map<int, DSPParameter*>& getDSPParameters() const noexcept { return dspParameters; }
    DSPParameter* getDSPParameter(int key) const;
    int getParameterIndex(const juce::String& key) const;
    juce::String getParameterText(int key, int maximumStringLength);

protected:
    // Records a key under the change-set lock, held for the insertion only.
    void addToChangeSet(int key);

    std::set<int> changeSet;
    std::mutex changeSetMutex;
    std::map<int, DSPParameter*> dspParameters;

private:
    std::vector<std::unique_ptr<DSPParameter>> hiddenParameters;
};
