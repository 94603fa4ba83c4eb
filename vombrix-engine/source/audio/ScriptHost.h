#pragma once

#include "audio/MIDI.h"

class Context;
class Instrument;
class Module;

// What the instrument asks of its script runtime. The runtime lives in the scripting layer,
// above this one, so the instrument reaches it only through this interface; the runtime is made
// by the factory the scripting layer installs (Instrument::setScriptHostFactory). Until one is
// installed an instrument has no scripts: controller-table bindings still work, every other MIDI
// message is dropped and renders are not split.
class ScriptHost
{
public:
    virtual ~ScriptHost() = default;

    // Binds the engine context and resets for playback.
    virtual void initAudio(Context* context) = 0;
    // Every MIDI message the controller table did not consume.
    virtual void midi(const MIDI& message, float transpose) = 0;
    // Runs what is due and returns how many of the frames may be rendered before the next due
    // event.
    virtual int renderScriptEvents(int unused, int frames) = 0;
    // Tempo, signature, bar start or play state changed.
    virtual void updateSync() = 0;
    virtual void mappingChanged() = 0;
    virtual void audioOutputConnected(int bus, bool connected) = 0;
    virtual void setNumGroups(int count) = 0;
    // A MIDI-pattern module is about to be deleted; the runtime drops any reference to it.
    virtual void moduleRemoved(Module* module) = 0;
};

using ScriptHostFactory = ScriptHost* (*)(Instrument& instrument);
