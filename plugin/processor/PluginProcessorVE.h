#pragma once

#include "ContentLocation.h"
#include "CountedScope.h"
#include "IEngineBridge.h"
#include "PluginProcessorBase.h"

#include "state/EngineConfig.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The processor bound to the engine: opens the content, loads its first instrument, wraps the
// engine's parameters as host parameters, cuts every host block at its MIDI events, passes the
// host transport on, and renders the engine's voices and effects into the host buffer, directly
// or one engine block late through a ring when the engine needs fixed blocks.
//
// Without an instrument (no content, or content that lists none) the engine is never called once
// construction is over: the processor outputs silence. Construction never waits for a dialog.
class PluginProcessorVE : public PluginProcessorBase
{
public:
    PluginProcessorVE(std::unique_ptr<IEngineBridge> engine, IUserDialogs& dialogs,
                      VombrixEngine::IBlobAccess* blobAccess = nullptr);
    ~PluginProcessorVE() override;

    // The message thread (or the host's own): waits for a block still under way on the audio
    // thread, and a block that starts before it is done outputs silence; its MIDI is kept, in
    // order, for the start of the first block after the prepare (the voices it started afresh
    // then hear it a block or so late rather than never).
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    // The audio thread. Whether the host renders offline (setNonRealtime, JUCE's atomic, from any
    // thread) is read at every block and passed on: offline the engine's calls wait for a writer
    // instead of skipping, so a bounce repeats.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using PluginProcessorBase::processBlock;

    // The message thread (the editor's tick), one thread at a time.
    std::set<int> getChangeSet() override;
    void retrieveAllDspParameters() override;
    void setParameterInDspLib(int index, float normalisedValue) override;
    void setStampedParameterInDspLib(int index, float normalisedValue, uint32_t generation) override;
    void triggerMidiFromUI(int status, int data1, int data2) override;

    // Content location: the stored path, and the editor's command to pick the file again (its
    // dialogs come asynchronously). The message thread; the content the engine plays is the one
    // it opened as the processor was made (a new path takes effect with the next instance).
    juce::String getContentPath() { return ContentLocation::getContentPath(); }
    void associateBlobFile() { contentLocation.associateBlobFile(); }

    bool hasInstrument() const noexcept { return instrumentLoaded; }
    // Any thread: MIDI messages dropped since construction because blocks that came during
    // prepares held more than the processor keeps (KeptMidi::capacity).
    int getMidiDroppedWhilePreparing() const noexcept { return midiDropped.load(std::memory_order_relaxed); }
    // The dialogs the processor was made with; the editor reports through them too.
    IUserDialogs& getDialogs() noexcept { return dialogs; }
    IEngineBridge& getEngine() noexcept { return *engine; }
    // The engine's keyboard display block as of the last prepare, and its change counter as of
    // the last block (the on-screen keyboards repaint when it moves).
    const KeyboardState* getEngineKeyboardState() const noexcept { return keyboardState.load(); }
    int getEngineKeyboardChanges() const noexcept { return keyboardChanges.load(std::memory_order_relaxed); }

protected:
    void setupInstrument(VombrixEngine::IBlobAccess* blobAccess);
    void renderAudio(int frames);

private:
    // Once per instance, after construction: the warning naming the path, after a chance to pick
    // the missing file when askForContent.
    void showContentMessage(const juce::String& path, bool askForContent);
    void pollKeyboardState() noexcept;

    std::unique_ptr<IEngineBridge> engine;
    ContentLocation contentLocation;
    IUserDialogs& dialogs;

    // Written by prepareToPlay, otherwise used on the audio thread only.
    int ringPosition = 0;
    int minBlockSize = 0;
    int maxBlockSize = 0;
    std::vector<float> ringBuffer;
    float* outputs[2] = {nullptr, nullptr};
    // The host gave one channel: the engine's left and right are summed into it.
    bool monoOutput = false;

    // Audio thread only: the MIDI of the blocks that came during a prepare, for the first block
    // after it. Fixed storage; what does not fit is counted in midiDropped.
    struct KeptMidi
    {
        static constexpr int capacity = config::pendingMidiEvents;
        struct Message
        {
            juce::uint8 bytes[3];
            juce::uint8 size;
        };
        std::array<Message, capacity> messages{};
        int count = 0;
    };
    void keepMidi(const juce::MidiBuffer& midi) noexcept;
    void deliverKeptMidi() noexcept;
    KeptMidi keptMidi;
    std::atomic<int> midiDropped{0};

    std::atomic<bool> prepared{false};
    // Blocks under way on the audio thread, which a prepare waits to end.
    std::atomic<int> blocksRendering{0};
    bool instrumentLoaded = false;
    bool contentMessageShown = false;
    bool firstPrepare = true;
    std::atomic<const KeyboardState*> keyboardState{nullptr};
    std::atomic<int> keyboardChanges{0};
};
