#pragma once

#include <cstdint>

class Bus;
class Group;
class VoiceGroup;
class Zone;
struct ScriptEvent;

// Stand-in for the playing voice until voice playback is built: it carries the links and the
// state the groups read, and plays nothing (its render reports it has finished at once). The
// voice playback work replaces this class with the sounding one under the same name.
class Voice
{
public:
    void noteOn(ScriptEvent* noteEvent, Zone* playedZone) noexcept
    {
        event = noteEvent;
        zone = playedZone;
        playing = true;
        released = false;
    }
    // Renders frames into the group's output bus using work as scratch space; true when the
    // voice has finished.
    bool render(Bus* work, Bus* output, int offset, int frames) noexcept
    {
        (void)work;
        (void)output;
        (void)offset;
        (void)frames;
        return true;
    }
    // Starts the release phase with the release clock and the two release sources.
    void release(int32_t clock, float releaseVelocitySource, float releaseTimerSource) noexcept
    {
        released = true;
        releaseClock = clock;
        releaseVelocity = releaseVelocitySource;
        releaseTimer = releaseTimerSource;
    }
    // Play position in frames and the played sample's length, for the group's meter.
    double playPosition() const noexcept { return 0.0; }
    double sampleFrames() const noexcept { return 0.0; }

    Group* group = nullptr;
    Voice* nextInGroup = nullptr;
    Zone* zone = nullptr;
    ScriptEvent* event = nullptr;
    bool playing = false;
    bool released = false;
    int32_t releaseClock = 0;
    float releaseVelocity = 0.0f;
    float releaseTimer = 0.0f;
};
