#pragma once

#include <cstdint>

class Group;
class ModuleList;
class Voice;

// Stand-in for the voice pool until voices and stealing are built: it owns no voices, so every
// allocation fails and the groups start nothing. The voice pool work replaces this class with
// the real one under the same name and interface.
class VoicePool
{
public:
    // A voice for a zone of group g under the group's voice group, for note key; null when none.
    Voice* allocVoice(Group* group, int voiceGroup, int key) noexcept
    {
        (void)group;
        (void)voiceGroup;
        (void)key;
        return nullptr;
    }
    void freeVoice(Voice* voice) noexcept { (void)voice; }
    void freeAll() noexcept {}
    void setVoiceGroups(ModuleList* voiceGroups) noexcept { groups = voiceGroups; }
    // Grows to the instrument-wide limit plus a tenth plus ten voices; never shrinks.
    void updateMaxPolyphony(int maxVoices) noexcept
    {
        const int wanted = maxVoices + maxVoices / 10 + 10;
        if (wanted > numVoices)
            numVoices = wanted;
    }
    int getNumVoices() const noexcept { return numVoices; }

private:
    ModuleList* groups = nullptr;
    int32_t numVoices = 0;
};
