#pragma once

#include <cstdint>
#include <memory>

class Group;
class ModuleList;
struct PhaseVocShared;
class StreamBuffer;
class Voice;
class VoiceGroup;

// Owner of every voice of an engine instance. Voices are made when audio starts (the
// instrument-wide limit plus a tenth plus ten) and never deleted while the pool lives, so
// nothing allocates at note time. Allocation enforces the voice groups' limits: exclusive
// groups, per-key and total limits with five stealing modes; a stolen voice fades out over its
// voice group's Fade Time while the new note takes a free voice. Every list is intrusive and
// singly linked, newest first. All of it runs on the audio thread except updateMaxPolyphony,
// perVoiceExtraBuffer and preparePhaseVoc, which run while no audio is rendered.
class VoicePool
{
public:
    VoicePool();
    VoicePool(const VoicePool&) = delete;
    VoicePool& operator=(const VoicePool&) = delete;
    ~VoicePool();

    // The instrument's "Voice Groups" list; entry 0 is the instrument-wide voice group.
    void setVoiceGroups(ModuleList* list) noexcept { voiceGroups = list; }
    // Creates voices until there are maxVoices + maxVoices / 10 + 10 of them.
    void updateMaxPolyphony(int maxVoices);
    void updateMaxPolyphony();
    // Voices created (true) or the instrument-wide Max Voices (false).
    int getMaxPolyphony(bool created) const noexcept;
    int getNumVoices() const noexcept { return numVoices; }
    // Every voice gets at least this much scratch memory, also those created later.
    void perVoiceExtraBuffer(int bytes);
    int getVoiceMemoryBytes() const noexcept { return voiceMemoryBytes; }
    // The tables every time-stretching voice of the pool shares for one window size (a power of
    // two): null until made. The pool makes those of the standard window when it is built.
    PhaseVocShared* getPhaseVocShared(int frameSize) const noexcept;
    // Makes the tables of a window size where there are none yet (while no audio is rendered).
    void preparePhaseVoc(int frameSize);

    // A voice linked into every list, ready for Voice::noteOn; null only without voice groups or
    // before audio has started.
    Voice* allocVoice(Group* group, int voiceGroupIndex, int note) noexcept;
    // Ends the voice at once and puts it on the free list.
    void freeVoice(Voice* voice) noexcept;
    void freeAll() noexcept;
    // Voices playing from the buffer drop it and play no further sample data.
    void stopVoicesUsingSample(StreamBuffer* buffer) noexcept;

    // The instrument-wide list (every active voice), newest first.
    Voice* activeVoices() const noexcept;

private:
    VoiceGroup* instrumentWide() const noexcept;
    VoiceGroup* voiceGroupAt(int index) const noexcept;
    void steal(VoiceGroup* pass, VoiceGroup* self, int note) noexcept;
    Voice* takeSoundingVoice(VoiceGroup* all) noexcept;
    void detach(Voice* voice) noexcept;

    // By window size: the smallest the vocoder takes at index 0, doubling up to the largest (room
    // for seven sizes).
    static constexpr int phaseVocSizes = 7;
    std::unique_ptr<PhaseVocShared> phaseVocShared[phaseVocSizes];
    int32_t numVoices = 0;
    int32_t voiceMemoryBytes = 0;
    Voice* freeVoices = nullptr;
    // Every voice ever made, for deletion and memory changes (linked through Voice::poolNext).
    Voice* allVoices = nullptr;
    ModuleList* voiceGroups = nullptr;
};
