#pragma once

#include <cstdint>

class Voice;
struct ScriptEvent;

// What the voices need of the script runtime that owns an event: the runtime lives in the
// scripting layer above, so a voice reaches it only through this interface.
class ScriptEventOwner
{
public:
    virtual ~ScriptEventOwner() = default;
    // The event's last voice has ended; a released note event can then be freed.
    virtual void lastVoiceDetached(ScriptEvent* event) = 0;
};

// One note, controller or callback event of the script runtime. The runtime keeps a fixed pool
// of them; groups and voices read the fields that shape a note (note, velocity, tune, allowed
// groups) and voices chain themselves onto the event that started them. Taking an event clears
// the whole record, so every field starts at 0.
struct ScriptEvent
{
    ScriptEvent* chainNext;
    ScriptEvent* noteNext;
    ScriptEvent* waitNext;
    ScriptEventOwner* owner;
    int32_t type; // callback type: 1 note, 2 release, 3 controller, ...
    int32_t id;
    uint32_t marks;
    int64_t timeStamp; // the context's sampleClock when the event was taken
    int32_t wait;
    float waitCarry;
    int32_t resumePosition;
    int32_t suspendedScript;
    int32_t originScript;
    int32_t channel;
    int32_t number; // key, controller number (128 bend, 129 pressure), released note id; 129 on a
                    // note held only by the sustain pedal
    int32_t value;  // velocity, controller value, ...
    int32_t releaseVelocity;
    bool ignored;
    bool isFree;
    bool inNoteList;
    bool released;
    bool endWhenSilent;
    bool releaseSeen;
    bool pendingFadeStop;
    bool skipWaits;
    int32_t note;
    int32_t altMapping;
    int32_t key;
    float gain;
    float pan;
    float tune;
    float startOffset;
    float fadeOutDelay;
    float fadeOutTime;
    float pendingFadeRate;
    float eventParFloat[8];
    int32_t eventParInt[8];
    float glide;
    Voice* firstVoice;
    uint8_t allowedGroups[32]; // group g at byte g / 8, bit g % 8
    int32_t allowedGroupMode;  // 0 every group, 1 none, 2 those whose bit is set
};
