#include "PluginTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// JUCE's message manager and its singletons exist for the whole run, as in a host. The home
// folder points at a temporary folder of the run: every editor of the product's script makes an
// update notice, and a web base the user set in the real home folder must not reach the tests.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto home = plugintest::newTemporaryFolder("tromlek-ui-tests-");
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}
