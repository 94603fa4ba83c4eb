#pragma once

class ModSrc;
class RandomGenerator;

// What a voice offers its modulation routings at note start. The voice implements it; the
// addresses it hands out stay valid (and are re-read every block) for the whole note.
class ModVoice
{
public:
    enum Value
    {
        Pitch,           // the pitch slot in octaves (what elements see)
        KeyTrack,        // (key - 60) / 12
        Velocity,        // (velocity - 1) / 126
        ReleaseTimer,    // 1 falling to 0 after release, 0 until set
        ReleaseVelocity, // release velocity / 64 - 1, 0 until release
        Glide,           // the event's glide
        EventParam0,     // the event's float parameters 0..3
        EventParam1,
        EventParam2,
        EventParam3,
        VelocityInZone, // the velocity's place in the zone's range, fixed at note start
        ZoneParam1,
        ZoneParam2,
        NumValues,
    };

    virtual ~ModVoice() = default;

    // Address of a per-voice source value; never null.
    virtual const float* modValue(Value which) = 0;
    // The voice's generator `index` (0 = the group's first "ModSources" entry), or null.
    virtual ModSrc* modGenerator(int index) = 0;
    // MIDI channel (0..15) of the voice's event.
    virtual int midiChannel() const = 0;
    // The generator that shapes the voice's amplitude, or null.
    virtual ModSrc* amplitudeEnvelope() const = 0;
    virtual void setAmplitudeEnvelope(ModSrc* generator) = 0;
    // Where the "Random" and "Random +" sources draw their value at note start: the voice hands
    // each routing record a stream of its own (started from the note and the routing's place).
    virtual RandomGenerator& random() = 0;
};
