#pragma once

// The product's processor over the demo content, as a host would make it: its content named in
// the per-user settings of a temporary home, the factory presets the build made found as an
// installed set, and nothing of the user's own in sight. The process's preset library is built
// by the first such processor, so every test of this program uses the same folders.
#include "ContentLocation.h"
#include "PluginTestSupport.h"
#include "TromlekAudioProcessor.h"

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace producttest
{
#ifdef TROMLEK_DEMO_DIR
struct DemoHome
{
    plugintest::TemporaryFolder home;
    std::unique_ptr<plugintest::ScopedEnvironment> config, data, dirs, homeVariable;

    DemoHome()
    {
        (home / "config").createDirectory();
        (home / "data").createDirectory();
        config = std::make_unique<plugintest::ScopedEnvironment>(
            "XDG_CONFIG_HOME", (home / "config").getFullPathName().toRawUTF8());
        data = std::make_unique<plugintest::ScopedEnvironment>("XDG_DATA_HOME",
                                                               (home / "data").getFullPathName().toRawUTF8());
#ifdef TROMLEK_PRESETS_DATA_DIR
        dirs = std::make_unique<plugintest::ScopedEnvironment>("XDG_DATA_DIRS", TROMLEK_PRESETS_DATA_DIR);
#endif
        homeVariable =
            std::make_unique<plugintest::ScopedEnvironment>("HOME", home.root.getFullPathName().toRawUTF8());
        ContentLocation::updateContentPath(true, juce::String(TROMLEK_DEMO_DIR) + "/demo.blob");
    }

    std::unique_ptr<TromlekAudioProcessor> makeProcessor() const
    {
        std::unique_ptr<TromlekAudioProcessor> processor(
            dynamic_cast<TromlekAudioProcessor*>(createPluginFilter()));
        return processor;
    }
};

// The process's one demo home: the preset library keeps the folders it was first built from.
inline DemoHome& demoHome()
{
    static DemoHome home;
    return home;
}
#endif
} // namespace producttest
