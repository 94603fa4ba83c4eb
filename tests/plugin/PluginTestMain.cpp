#include "PluginTestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// JUCE's message manager and its singletons exist for the whole run, as in a host; no display is
// needed. The home and XDG folders point at a temporary folder of the run, so that the process's preset
// library and settings never touch the user's own.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto home = plugintest::newTemporaryFolder("tromlek-tests-");
    const auto path = home.getFullPathName();
    // The home folder too: a web base the user set there for the update check must not reach
    // the tests.
    setenv("HOME", path.toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", path.toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", path.toRawUTF8(), 1);
    setenv("XDG_DATA_DIRS", path.toRawUTF8(), 1);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}
