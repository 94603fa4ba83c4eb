#pragma once

#include "state/Module.h"

#include <cstdint>

class Voice;

// The polyphony rules the voice pool enforces for the groups that name this voice group. Entry
// 0 of the instrument's "Voice Groups" is the instrument-wide group that counts every voice.
class VoiceGroup : public Module
{
public:
    enum Row
    {
        RowName = 1,
        RowMaxVoices = 2,
        RowPerKeyVoices = 3,
        RowVoices = 4,
        RowVoiceStealing = 5,
        RowPreferReleased = 6,
        RowExclusiveGroup = 7,
        RowFadeTime = 8,
    };

    explicit VoiceGroup(Module* parent);
    ~VoiceGroup() override;
    void setParameter(int row, ParamValue& value) override;

    const char* name = nullptr;
    int32_t maxVoices = 32;
    int32_t perKeyVoices = 0;
    int32_t voices = 0; // live count, kept by the voice pool
    int32_t voiceStealing = 0;
    int32_t preferReleased = 1;
    int32_t exclusiveGroup = 0;
    int32_t fadeTime = 10; // ms
    // Head of the voice list; the voice pool keeps it on the audio thread.
    Voice* firstVoice = nullptr;
};
