#pragma once

// What a preset manager tells the editor and the preset browser, always on the message thread.
// A listener removes itself from the manager before it is destroyed.
class IProgramListener
{
public:
    virtual ~IProgramListener() = default;

    // A preset, a session or the initial patch was applied: re-read everything.
    virtual void programRestored() = 0;
    // The current state is about to be written to a preset file, and was written.
    virtual void programWillBeSaved() {}
    virtual void programSaved() {}
    // A MIDI program change mapped to a preset arrived; its preset is loaded next.
    virtual void programChangeTriggered(int /*programNumber*/) {}
    // The current preset's edited flag changed; the argument is the flag as it is now.
    virtual void programEditedChanged(bool /*edited*/) {}
};
