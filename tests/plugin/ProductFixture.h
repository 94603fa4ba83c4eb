#pragma once

// The product processor over a fake engine and a preset library of its own, in a temporary
// folder: factory presets in factory/Presets, user presets in user/Presets, settings files in
// settings/.
#include "FakeEngine.h"
#include "PluginTestSupport.h"
#include "ProgramLibrary.h"
#include "TromlekAudioProcessor.h"
#include "platform/multi/IBlobAccess.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plugintest
{
class NoBlob final : public VombrixEngine::IBlobAccess
{
public:
    bool readBlob(void*, uint64_t, uint32_t) override { return false; }
};

// Records what a preset manager tells its listeners.
struct ListenerLog final : IProgramListener
{
    std::vector<std::string> events;
    void programRestored() override { events.push_back("restored"); }
    void programWillBeSaved() override { events.push_back("will save"); }
    void programSaved() override { events.push_back("saved"); }
    void programChangeTriggered(int n) override { events.push_back("change " + std::to_string(n)); }
    void programEditedChanged(bool edited) override { events.push_back(edited ? "edited" : "not edited"); }
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

// Keys 0 .. 6: volume, tune, mode (steps A, X, B), sessiononly (session but not presets),
// presetonly (presets but not the session), cutoff (default controller 21), internal (hidden and
// kept nowhere).
inline void productParameters(FakeEngine& engine)
{
    const char* keys[] = {"volume", "tune", "mode", "sessiononly", "presetonly", "cutoff", "internal"};
    for (int i = 0; i < 7; ++i)
    {
        auto& p = engine.addParameter(i);
        p.key = keys[i];
        p.value = 0.5f;
    }
    auto& mode = *engine.ownedParameters[2];
    mode.resolution = 3;
    mode.maxValue = 2;
    mode.steps = {"A", "X", "B"};
    mode.persistentSteps = mode.steps;
    mode.value = 0.0f;
    engine.ownedParameters[3]->persistence = 3;
    engine.ownedParameters[4]->persistence = 5;
    engine.ownedParameters[5]->defaultCC = 21;
    engine.ownedParameters[6]->persistence = 0;
}

struct ProductFixture
{
    TemporaryFolder folder;
    FakeDialogs dialogs;
    NoBlob blob;
    std::unique_ptr<ProgramLibrary> library;

    ProgramLibrary::Locations locations() const
    {
        return {folder / "settings", folder / "user/Presets", folder / "factory/Presets"};
    }
    juce::File factory(const char* path) const { return locations().factoryPresetDir.getChildFile(path); }
    juce::File user(const char* path) const { return locations().userPresetDir.getChildFile(path); }
    juce::File settings(const char* name) const { return locations().settingsDir.getChildFile(name); }

    static void write(const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
    }
    // A preset file of category and author, setting the given keys.
    static void writePreset(const juce::File& file, const juce::String& category,
                            const std::map<std::string, double>& values = {}, const juce::String& author = "")
    {
        juce::String settings;
        for (const auto& [key, value] : values)
            settings << (settings.isEmpty() ? "" : ", ") << "{\"key\": \"" << key
                     << "\", \"value\": " << value << "}";
        write(file, "{\"general_program_information\": {\"category\": \"" + category + "\", \"author\": \"" +
                        author + "\"}, \"dsp_settings\": [" + settings + "]}");
    }

    // The library over the folder as it is now (built when the first processor starts).
    ProgramLibrary& freshLibrary()
    {
        library = std::make_unique<ProgramLibrary>(locations());
        return *library;
    }

    std::unique_ptr<TromlekAudioProcessor> makeProcessor()
    {
        if (library == nullptr)
            freshLibrary();
        auto fake = std::make_unique<FakeEngine>();
        productParameters(*fake);
        auto processor = std::make_unique<TromlekAudioProcessor>(std::move(fake), dialogs, *library, &blob);
        processor->initializeAllParameters();
        return processor;
    }
};

inline float valueOf(PluginProcessorBase& processor, const char* key)
{
    return processor.getDSPParameter(processor.getParameterIndex(key))->getValue();
}

inline void setValueOf(PluginProcessorBase& processor, const char* key, float value)
{
    processor.getDSPParameter(processor.getParameterIndex(key))->setValueNotifyingHost(value);
}
} // namespace plugintest
