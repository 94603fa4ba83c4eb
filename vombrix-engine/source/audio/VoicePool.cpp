/*
 * Creates the voices ahead of time, lends them to groups as notes start and takes them back. A
 * sounding voice hangs on its group's list, on its voice group's if it has one, and on the
 * instrument-wide list, each with its own link and count; poolNext threads every voice whatever
 * its use. A new note first steals to keep the limits, then takes a free voice, and cuts a
 * sounding one only when none is free. Stealing merely starts a fade, so a stolen voice stays
 * linked and counted until it is detached.
 */
#include "audio/VoicePool.h"

#include "audio/Group.h"
#include "audio/ScriptEvent.h"
#include "audio/Voice.h"
#include "audio/VoiceGroup.h"
#include "filters/PhaseVoc.h"
#include "state/Module.h"

#include <algorithm>

namespace
{
// The mark the script runtime puts on a note released while the sustain pedal holds it.
constexpr int32_t pedalHeldMark = 129;

bool pedalHeld(const Voice* v)
{
    return v->event != nullptr && v->event->number == pedalHeldMark;
}

float score(const Voice* v)
{
    // The age term keeps a note still in its attack from passing as quiet: gain 0 at age 0.2
    // scores 0.8, while a voice at gain 0.3 past age 1 scores 0.3.
    return v->gainCurrent + (v->age < 1.0f ? 1.0f - v->age : 0.0f);
}

// Unlinks v from a list threaded through `link`; the list's count goes down when it was there.
template <class Link> void unlink(Voice*& head, int32_t& count, Voice* v, Link link)
{
    // Walks the address of each link rather than the voices, so that the head and a middle entry
    // are unlinked by the same store. When v is not on the list the walk ends at the null link and
    // nothing changes.
    Voice** p = &head;
    while (*p != nullptr && *p != v)
        p = &((*p)->*link);
    if (*p == v)
    {
        *p = v->*link;
        v->*link = nullptr;
        if (count > 0)
            --count;
    }
}
} // namespace

namespace
{
// The slot of a window size in the pool's tables, or -1 for a size the vocoder does not take.
int phaseVocSlot(int frameSize) noexcept
{
    // Sizes double from the smallest, so the slot is the number of doublings: the smallest gives
    // 0, four times the smallest gives 2.
    int slot = 0;
    for (int n = PhaseVocShared::smallestFrameSize; n <= PhaseVocShared::largestFrameSize; n *= 2, ++slot)
        if (n == frameSize)
            return slot;
    return -1;
}
} // namespace

VoicePool::VoicePool()
{
    preparePhaseVoc(PhaseVocShared::standardFrameSize);
}

PhaseVocShared* VoicePool::getPhaseVocShared(int frameSize) const noexcept
{
    // Null also for a valid size that preparePhaseVoc has not been called for; nothing is built
    // here.
    const int slot = phaseVocSlot(frameSize);
    return slot >= 0 ? phaseVocShared[slot].get() : nullptr;
}

void VoicePool::preparePhaseVoc(int frameSize)
{
    // Allocates, so it belongs outside rendering. Tables that exist are kept, which leaves
    // pointers already handed out valid.
    const int slot = phaseVocSlot(frameSize);
    if (slot >= 0 && phaseVocShared[slot] == nullptr)
        phaseVocShared[slot] = std::make_unique<PhaseVocShared>(frameSize);
}

VoicePool::~VoicePool()
{
    while (allVoices != nullptr)
    {
        Voice* n = allVoices->poolNext;
        delete allVoices;
        allVoices = n;
    }
}

VoiceGroup* VoicePool::instrumentWide() const noexcept
{
    return voiceGroups != nullptr && voiceGroups->size() > 0 ? static_cast<VoiceGroup*>((*voiceGroups)[0])
                                                             : nullptr;
}

VoiceGroup* VoicePool::voiceGroupAt(int index) const noexcept
{
    // Index 0 gives null on purpose of the counts: the instrument-wide group already holds every
    // voice through `next`, and must not be linked a second time as a voice's own group.
    if (index == 0 || voiceGroups == nullptr || index < 0 || index >= voiceGroups->size())
        return nullptr;
    return static_cast<VoiceGroup*>((*voiceGroups)[index]);
}

Voice* VoicePool::activeVoices() const noexcept
{
    const VoiceGroup* all = instrumentWide();
    return all != nullptr ? all->firstVoice : nullptr;
}

void VoicePool::updateMaxPolyphony()
{
    const VoiceGroup* all = instrumentWide();
    if (all != nullptr)
        updateMaxPolyphony(all->maxVoices);
}

void VoicePool::updateMaxPolyphony(int maxVoices)
{
    if (instrumentWide() == nullptr)
        return;
    maxVoices = std::max(0, maxVoices);
    // The spare voices let new notes start while stolen ones still fade: a limit of 32 asks for 32
    // + 3 + 10 = 45. The pool only grows, so a lower limit deletes nothing.
    const int wanted = maxVoices + maxVoices / 10 + 10;
    while (numVoices < wanted)
    {
        auto* v = new Voice;
        v->setMemory(voiceMemoryBytes);
        v->poolNext = allVoices;
        allVoices = v;
        v->next = freeVoices;
        freeVoices = v;
        ++numVoices;
    }
}

int VoicePool::getMaxPolyphony(bool created) const noexcept
{
    if (created)
        return numVoices;
    const VoiceGroup* all = instrumentWide();
    return all != nullptr ? all->maxVoices : 0;
}

void VoicePool::perVoiceExtraBuffer(int bytes)
{
    if (bytes <= voiceMemoryBytes)
        return;
    // Kept for voices created later too, which take this size in updateMaxPolyphony.
    voiceMemoryBytes = bytes;
    for (Voice* v = allVoices; v != nullptr; v = v->poolNext)
        if (v->memoryBytes() < bytes)
            v->setMemory(bytes);
}

namespace
{
// Candidates of one stealing pass, kept while the pass's list is scanned newest first.
struct Candidates
{
    Voice* sameNote = nullptr;
    Voice* releasedSameNote = nullptr;
    Voice* overall = nullptr;
    Voice* releasedAny = nullptr;
    Voice* pedal = nullptr;

    // Replaces `best` by v when there is none yet or when v beats it.
    template <class Beats> static void keep(Voice*& best, Voice* v, Beats beats)
    {
        // The first candidate is taken without a comparison, so `beats` may rely on a voice to
        // compare with.
        if (best == nullptr || beats(best))
            best = v;
    }
    // Leaves the first voice met in place, which in a newest-first scan is the newest.
    static bool never(const Voice*) { return false; }

    void consider(Voice* v, int mode, int note)
    {
        const bool same = v->key == note;
        const bool rel = v->state == Voice::Released;
        const bool ped = pedalHeld(v);
        switch (mode)
        {
        // Plain assignment leaves the last voice met, the one started longest ago. Released voices
        // go by release time instead, the earliest release winning.
        case 0: // Oldest
            if (same)
                sameNote = v;
            if (same && rel)
                keep(releasedSameNote, v, [&](const Voice* b) { return v->releaseClock < b->releaseClock; });
            overall = v;
            if (rel)
                keep(releasedAny, v, [&](const Voice* b) { return v->releaseClock < b->releaseClock; });
            if (ped)
                pedal = v;
            break;
        // No pedal-held candidate is recorded in this mode or in Quietest, so without a released
        // voice the choice falls straight to the overall one.
        case 1: // Newest
            if (same)
                keep(sameNote, v, never);
            if (same && rel)
                keep(releasedSameNote, v, [&](const Voice* b) { return v->releaseClock > b->releaseClock; });
            keep(overall, v, never);
            if (rel)
                keep(releasedAny, v, [&](const Voice* b) { return v->releaseClock > b->releaseClock; });
            break;
        case 2: // Highest
        case 3: // Lowest
        {
            const bool highest = mode == 2;
            // Equal keys count as beyond, so among voices on the same extreme key the oldest is
            // chosen.
            auto beyond = [highest](const Voice* a, const Voice* b)
            { return highest ? a->key >= b->key : a->key <= b->key; };
            if (same)
                sameNote = v;
            if (same && rel)
                keep(releasedSameNote, v, [&](const Voice* b) { return v->releaseClock <= b->releaseClock; });
            keep(overall, v, [&](const Voice* b) { return beyond(v, b); });
            if (rel)
                keep(releasedAny, v, [&](const Voice* b) { return beyond(v, b); });
            if (ped)
                keep(pedal, v, [&](const Voice* b) { return beyond(v, b); });
            break;
        }
        // The strict comparison keeps the newer voice on a tie; the others below pass a tie to the
        // older one.
        case 4: // Quietest
            if (same)
                keep(sameNote, v, [&](const Voice* b) { return score(v) < score(b); });
            if (same && rel)
                keep(releasedSameNote, v, [&](const Voice* b) { return score(v) <= score(b); });
            keep(overall, v, [&](const Voice* b) { return score(v) <= score(b); });
            if (rel)
                keep(releasedAny, v, [&](const Voice* b) { return score(v) <= score(b); });
            break;
        default:
            break;
        }
    }
};
} // namespace

// Applies one group's limits before a note is added and steals at most one voice. `self` is the
// note's own voice group, or null, and tells which link threads the list.
void VoicePool::steal(VoiceGroup* pass, VoiceGroup* self, int note) noexcept
{
    const int count = pass->voices;
    const int maxVoices = pass->maxVoices;
    const int perKey = pass->perKeyVoices;
    if (count < maxVoices && perKey == 0)
        return;
    const int mode = pass->voiceStealing;
    if (mode < 0 || mode > 4)
        return;
    // This count still includes stolen voices that are fading, so it only opens the check; nAll
    // decides. With a limit of 4, four linked voices and one of them stolen, nAll is 3 and nothing
    // is stolen.
    const bool overLimit = count >= maxVoices;
    Candidates c;
    int nKey = 0, nAll = 0;
    const bool viaGroupLink = pass == self;
    for (Voice* v = pass->firstVoice; v != nullptr; v = viaGroupLink ? v->nextInVoiceGroup : v->next)
    {
        if (v->state == Voice::Stolen)
            continue;
        if (v->key == note)
            ++nKey;
        if (overLimit)
            ++nAll;
        c.consider(v, mode, note);
    }
    const bool preferReleased = pass->preferReleased != 0;
    // The new note is not on the list yet, so a per-key limit of 1 steals as soon as one voice
    // sounds on the key.
    if (perKey != 0 && c.sameNote != nullptr && nKey >= perKey)
    {
        Voice* victim = preferReleased && c.releasedSameNote != nullptr ? c.releasedSameNote : c.sameNote;
        victim->steal();
        return;
    }
    if (overLimit && c.overall != nullptr && nAll >= maxVoices)
    {
        Voice* victim = c.overall;
        // Released voices go first, then notes held only by the pedal, then the mode's overall
        // choice.
        if (preferReleased)
            victim = c.releasedAny != nullptr ? c.releasedAny : (c.pedal != nullptr ? c.pedal : c.overall);
        victim->steal();
    }
}

// Last resort when the free list is empty: the lowest-scoring stolen voice, else the oldest other
// one, is cut without waiting for its fade. Voices whose two stream buffers are both pending are
// passed over, unless that leaves no voice at all; then the head of the list is taken.
Voice* VoicePool::takeSoundingVoice(VoiceGroup* all) noexcept
{
    Voice* stolenBest = nullptr;
    Voice* oldest = nullptr;
    for (Voice* v = all->firstVoice; v != nullptr; v = v->next)
    {
        if (v->allStreamBuffersBusy())
            continue;
        if (v->state == Voice::Stolen)
        {
            const float s = score(v);
            // Practically silent already, so the search can stop here.
            if (s < 0.0001f)
            {
                stolenBest = v;
                break;
            }
            if (stolenBest == nullptr || s <= score(stolenBest))
                stolenBest = v;
            continue;
        }
        oldest = v;
    }
    Voice* taken = stolenBest != nullptr ? stolenBest : (oldest != nullptr ? oldest : all->firstVoice);
    if (taken != nullptr)
        detach(taken);
    return taken;
}

void VoicePool::detach(Voice* v) noexcept
{
    // Runs while the group links are still set, since the unlinking below needs them. The voice
    // ends up on no list, and the caller must put it on the free list or reuse it.
    v->free();
    if (Group* g = v->group)
        unlink(g->firstVoice, g->voices, v, &Voice::nextInGroup);
    if (VoiceGroup* vg = v->voiceGroup)
        unlink(vg->firstVoice, vg->voices, v, &Voice::nextInVoiceGroup);
    if (VoiceGroup* all = instrumentWide())
        unlink(all->firstVoice, all->voices, v, &Voice::next);
    v->group = nullptr;
    v->voiceGroup = nullptr;
    v->active = false;
    v->playing = false;
    v->released = false;
}

Voice* VoicePool::allocVoice(Group* group, int voiceGroupIndex, int note) noexcept
{
    VoiceGroup* all = instrumentWide();
    if (all == nullptr || group == nullptr || numVoices == 0)
        return nullptr;
    VoiceGroup* own = voiceGroupAt(voiceGroupIndex);

    // Voices without a voice group and those of the note's own group are spared; only other groups
    // with the same nonzero number are faded out.
    if (own != nullptr && own->exclusiveGroup != 0)
        for (Voice* v = all->firstVoice; v != nullptr; v = v->next)
            if (v->voiceGroup != nullptr && v->voiceGroup != own && v->state != Voice::Stolen &&
                v->voiceGroup->exclusiveGroup == own->exclusiveGroup)
                v->steal();

    // The own group goes first because the second pass skips what it stole: with both limits at 8
    // and eight voices sounding in this group, one steal satisfies both.
    if (own != nullptr)
        steal(own, own, note);
    steal(all, own, note);

    Voice* v = freeVoices;
    if (v != nullptr)
    {
        freeVoices = v->next;
        v->next = nullptr;
    }
    else
        v = takeSoundingVoice(all);
    if (v == nullptr)
        return nullptr;

    // New voices go in at the head of each list, which gives the newest-first order the stealing
    // scan depends on.
    v->group = group;
    v->nextInGroup = group->firstVoice;
    group->firstVoice = v;
    ++group->voices;
    v->voiceGroup = own;
    if (own != nullptr)
    {
        v->nextInVoiceGroup = own->firstVoice;
        own->firstVoice = v;
        ++own->voices;
    }
    v->fadeTimeMs = own != nullptr ? own->fadeTime : all->fadeTime;
    v->next = all->firstVoice;
    all->firstVoice = v;
    ++all->voices;
    v->active = true;
    v->key = note;
    // A reused voice may have been cut in the middle of a fade. Gain 0 and age 0 also give it a
    // score of 1, so it does not look quiet before its first block.
    v->fading = false;
    v->fadeRate = 0.0f;
    v->fadeFactor = 1.0f;
    v->gainCurrent = 0.0f;
    v->age = 0.0f;
    return v;
}

void VoicePool::freeVoice(Voice* v) noexcept
{
    // A second call for the same voice must do nothing: pushing it on the free list twice would
    // make that list a loop.
    if (v == nullptr || !v->active)
        return;
    detach(v);
    v->next = freeVoices;
    freeVoices = v;
}

void VoicePool::freeAll() noexcept
{
    VoiceGroup* all = instrumentWide();
    if (all == nullptr)
        return;
    // The list is taken off its head first, so detach finds the instrument-wide list empty and
    // neither searches it nor lowers its count. The next voice is read before `next` is reused for
    // the free list.
    Voice* list = all->firstVoice;
    all->firstVoice = nullptr;
    all->voices = 0;
    while (list != nullptr)
    {
        Voice* n = list->next;
        list->next = nullptr;
        detach(list);
        list->next = freeVoices;
        freeVoices = list;
        list = n;
    }
}

void VoicePool::stopVoicesUsingSample(StreamBuffer* buffer) noexcept
{
    // Asks only voices on the instrument-wide list; they stay linked and are not freed here.
    for (Voice* v = activeVoices(); v != nullptr; v = v->next)
        v->dropBuffer(buffer);
}
