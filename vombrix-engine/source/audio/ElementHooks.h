#pragma once

class Context;
class Module;

// Calls from the structure layer up into the per-voice element and list-member layers, which
// sit above it. Each layer installs its function from a static initialiser; a hook left null
// means that kind of module is not built into this program.
struct ElementHooks
{
    // A per-voice element of a group's "Filters" starts audio: `polyphony` is the pool's voice
    // count times the element's ordinal among its group's elements of the same type.
    static void (*elementInitAudio)(Module* element, Context* context, int polyphony);
    // A wavetable joins an instrument: build all its tables.
    static void (*wavetableInserted)(Module* wavetable);
    // A MIDI-pattern module joins an instrument: index its data.
    static void (*midiFileInserted)(Module* midiFile);
};
