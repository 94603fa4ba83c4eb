#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The developer programs that drive the processor itself (tromlek-render, tromlek-snapshot,
// tromlek-presets, tromlek-lv2-state) create it as a host would: createPluginFilter, with the
// content found through the per-user settings file. They point the per-user folders (and HOME)
// at a temporary folder of their own first, so that the user's settings and presets stay out of
// what they make and nothing of the user's is written; the factory presets come from the folder
// given, or there are none (so that no installed initial patch changes a render).
class TemporaryPluginHome
{
public:
    // Makes the folder, PROGRAM-<uuid> in the temporary folder, and points the process's per-user
    // folders at it, the content among its settings. `presetsDataFolder`, when given, is a data
    // folder holding ZAVU/PV-TOLLIS/Presets.
    TemporaryPluginHome(const juce::String& program, const juce::File& content,
                        const juce::File& presetsDataFolder = {});
    // Removes the folder, if remove() has not.
    ~TemporaryPluginHome();
    TemporaryPluginHome(const TemporaryPluginHome&) = delete;
    TemporaryPluginHome& operator=(const TemporaryPluginHome&) = delete;

    // The processor over the content; standard error is silenced while it starts (without a
    // display the processor's content notice goes there, and each program reports a failure in
    // one line of its own). Null when the plug-in made none.
    std::unique_ptr<juce::AudioProcessor> createProcessor();

    // The folder; none once it is removed.
    const juce::File& path() const { return folder; }

    // Removes the folder now: once the processor is made, or when the processor is gone if it
    // keeps writing its settings there.
    void remove();

private:
    juce::File folder;
};
