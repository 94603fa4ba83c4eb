/*
 * Gives the process a throwaway home: the constructor makes uniquely named folders, points the
 * environment at them and then records the content path, so it has to run before
 * createProcessor().
 */
#include "TemporaryPluginHome.h"

#include "ContentLocation.h"
#include "SilencedStandardError.h"

#include <cstdlib>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

TemporaryPluginHome::TemporaryPluginHome(const juce::String& program, const juce::File& content,
                                         const juce::File& presetsDataFolder)
    : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile(program + "-" + juce::Uuid().toString()))
{
    const auto config = folder.getChildFile("config");
    const auto data = folder.getChildFile("data");
    config.createDirectory();
    data.createDirectory();
    setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    // Without a presets folder this names the new, empty data folder, which keeps the system's
    // data folders out of the search.
    setenv("XDG_DATA_DIRS",
           (presetsDataFolder != juce::File() ? presetsDataFolder : data).getFullPathName().toRawUTF8(), 1);
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    ContentLocation::updateContentPath(true, content.getFullPathName());
}

TemporaryPluginHome::~TemporaryPluginHome()
{
    remove();
}

std::unique_ptr<juce::AudioProcessor> TemporaryPluginHome::createProcessor()
{
    // Lives until the return value is built, so it spans the whole createPluginFilter() call.
    const SilencedStandardError quietStart;
    return std::unique_ptr<juce::AudioProcessor>(createPluginFilter());
}

void TemporaryPluginHome::remove()
{
    if (folder != juce::File())
        folder.deleteRecursively();
    // With the path cleared, a second call, such as the destructor's after an explicit remove(),
    // deletes nothing.
    folder = juce::File();
}
