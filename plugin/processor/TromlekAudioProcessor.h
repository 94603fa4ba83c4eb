#pragma once

#include "PluginProcessorVE.h"
#include "ProgramManager.h"

#include <atomic>
#include <memory>

class TromlekAudioProcessor;

// The product's editor window over the processor (defined with the editor, which lies above the
// processor: every program that links the processor links the editor too).
juce::AudioProcessorEditor* createTromlekEditor(TromlekAudioProcessor& processor);

// The processor the host gets: the engine-bound processor with this product's preset manager and
// its own session value, the one-shot key last pressed on the product keyboard. Its editor is the
// product's own.
class TromlekAudioProcessor final : public PluginProcessorVE
{
public:
    // The note of the first of the 16 one-shot instruments (36 to 51).
    static constexpr int firstOneShotKey = 36;

    TromlekAudioProcessor();
    // Over another engine, other dialogs, another preset library (which must outlive the
    // processor) and, when given, another content source (tests).
    TromlekAudioProcessor(std::unique_ptr<IEngineBridge> engine, IUserDialogs& dialogs,
                          ProgramLibrary& library, VombrixEngine::IBlobAccess* blobAccess = nullptr);
    ~TromlekAudioProcessor() override;

    juce::AudioProcessorEditor* createEditor() override;
    // JUCE's LV2 wrapper tells its host a value only when it changes, and prepares the processor
    // once, as it makes the instance: the first prepare there tells the host every value that
    // plays, so that a host that reads the plug-in's parameter messages shows them rather than
    // the metadata's defaults (which came from the demo content, not the user's).
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;

    // {"Last_One_Shot_Key_Pressed": note}, kept in the session only; with the state, on its
    // thread. The key itself is an atomic: the editor sets it, any thread reads it.
    juce::DynamicObject::Ptr getPluginSpecificStateData() override;
    void processPluginSpecificStateData(juce::DynamicObject* state) override;

    int getLastOneShotKeyPressed() const noexcept
    {
        return lastOneShotKeyPressed.load(std::memory_order_relaxed);
    }
    void setLastOneShotKeyPressed(int note) noexcept
    {
        lastOneShotKeyPressed.store(note, std::memory_order_relaxed);
    }

    ProgramManager& getProductProgramManager() noexcept { return *productProgramManager; }

private:
    std::atomic<int> lastOneShotKeyPressed{firstOneShotKey};
    bool valuesAnnounced = false;
    std::unique_ptr<ProgramManager> productProgramManager;
};
