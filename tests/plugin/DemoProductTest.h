#pragma once

// The product processor on the generated demo content, over a preset library of its own in a
// temporary folder (settings/, user/, factory/) with the configuration folder there too: the
// fixture of the tests that run the real engine under the processor's entry points.
#include "ContentLocation.h"
#include "FakeEngine.h"
#include "PluginTestSupport.h"
#include "ProgramLibrary.h"
#include "TromlekAudioProcessor.h"
#include "VEPubEngineBridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#ifdef TROMLEK_DEMO_DIR

namespace plugintest
{
class DemoProductTest : public testing::Test
{
protected:
    TemporaryFolder folder;
    FakeDialogs dialogs;
    std::unique_ptr<ScopedEnvironment> config;
    std::unique_ptr<ProgramLibrary> library;
    std::unique_ptr<TromlekAudioProcessor> processor;
    ProgramLibrary::Locations locations;
    // The session as the derived fixture's set-up left it, for the tests to restore.
    juce::MemoryBlock start;

    static void write(const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(text));
    }

    // The factory presets (file name, text) and the program-change list, then the processor with
    // its parameters made and its instrument loaded.
    void makeProduct(const std::vector<std::pair<const char*, const char*>>& factoryPresets,
                     const char* programChangeList)
    {
        config = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME",
                                                     (folder / "config").getFullPathName().toRawUTF8());
        ContentLocation::updateContentPath(true, juce::String(TROMLEK_DEMO_DIR) + "/demo.blob");
        locations = {folder / "settings", folder / "user", folder / "factory"};
        for (const auto& [name, text] : factoryPresets)
            write(locations.factoryPresetDir.getChildFile(name), text);
        write(locations.settingsDir.getChildFile(ProgramLibrary::programChangeListFileName),
              programChangeList);
        library = std::make_unique<ProgramLibrary>(locations);
        processor =
            std::make_unique<TromlekAudioProcessor>(std::make_unique<VEPubEngineBridge>(), dialogs, *library);
        processor->initializeAllParameters();
        ASSERT_TRUE(processor->hasInstrument());
    }

    void TearDown() override { processor.reset(); }
};
} // namespace plugintest

#endif
