#pragma once

#include <juce_events/juce_events.h>

// The stand-alone program's own settings: its audio and MIDI devices, its window's place and the
// last session (JUCE's stand-alone window keeps these under "audioSetup", "windowX", "windowY",
// "filterState" and its other keys). They live beside the content location, in the product's
// per-user settings folder, as StandaloneSettings::fileName, in JUCE's XML properties form.
// JUCE's own stand-alone application kept them at ~/.config/PV-TOLLIS.settings whatever
// $XDG_CONFIG_HOME said: what is found there is taken over once, and that file goes once the new
// one is written.
//
// The file is outside input, read as every settings file is (SettingsFile): a file that is there
// but refused is named in one line and never written over, and the program then runs on its
// defaults and keeps nothing.
class StandaloneSettings final : public juce::PropertySet, private juce::Timer
{
public:
    static constexpr const char* fileName = "Standalone.settings";

    // $XDG_CONFIG_HOME/ZAVU/PV-TOLLIS/Standalone.settings, the folder of the content location.
    static juce::File getDefaultFile();
    // ~/.config/PV-TOLLIS.settings, where JUCE's stand-alone kept them.
    static juce::File getFormerFile();

    // Reads `file`, or, when nothing stands there, `former` (when given).
    explicit StandaloneSettings(const juce::File& file, const juce::File& former = {});
    // Saves what changed.
    ~StandaloneSettings() override;
    StandaloneSettings(const StandaloneSettings&) = delete;
    StandaloneSettings& operator=(const StandaloneSettings&) = delete;

    // Writes the file when something changed (or was taken over) since it was last written; then
    // the former file goes. False when a change could not be written, or the file is one this
    // program refused to read.
    bool saveIfNeeded();

    const juce::File& getFile() const noexcept { return file; }
    bool isWritable() const noexcept { return writable; }

private:
    void propertyChanged() override;
    void timerCallback() override;

    juce::File file;
    juce::File formerToRemove;
    bool writable = true;
    bool needsWriting = false;
};
