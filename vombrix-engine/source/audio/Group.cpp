/*
 * Turns note events into sounding voices and mixes those voices into an output bus. A note passes
 * the release-trigger test, the conditions and the zone lookup; a voice is then requested from the
 * pool for each zone found, and the render call walks the linked list of these voices from the
 * newest on. Edits arrive through setParameter, which also refreshes values derived from a row,
 * such as the linear gain, so the note and render code need not work them out again. initAudio
 * supplies the context without which nothing is rendered, and mixGain, with -1 meaning "no gain
 * yet", carries the gain from one block to the next.
 */
#include "audio/Group.h"

#include "audio/Bus.h"
#include "audio/Condition.h"
#include "audio/Context.h"
#include "audio/ElementHooks.h"
#include "audio/Instrument.h"
#include "audio/RowValues.h"
#include "audio/ScriptEvent.h"
#include "audio/Voice.h"
#include "audio/VoiceInputs.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t structural = Param::Structural;

// clang-format off
const Param groupRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "Group", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Active", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Volume", "dB", -100, 0.5, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Pan", nullptr, -100, 0.5, 100, 0, 1, Param::Normalised, 9, nullptr, nullptr},
    {"Tune", nullptr, -36, 0, 36, 0, 1, Param::Real, 23, nullptr, nullptr},
    {"Tracking", "%", -200, 100, 200, 0, 1, Param::Real, 22, nullptr, nullptr},
    {"Output", nullptr, -999, 0, 999, 0, 1, Param::Int, 8, nullptr, nullptr},
    {"Voice Group", nullptr, 0, 0, 999, 0, 1, Param::Int, 17, "-", nullptr},
    {"Voices", nullptr, 0, 0, 999, 0, 1, Param::Int, 4, nullptr, nullptr},
    {"Quality", nullptr, 0, 3, 6, 0, 1, Param::Int, 0, "Eco|Mid|High|Lagrange|Hermite|Sinc 8|Vintage", nullptr},
    {"Release Trigger", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Release Timer", "s", 0, 0, 999, 0, 1, Param::Real, 23, nullptr, nullptr},
    {"Sample Start", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Loop Follows Start", nullptr, 0, 0, 3, 0, 1, Param::Int, 0, "Off|On|Quantized|Quant+Phase", nullptr},
    {"Mapping Shift", nullptr, -128, 0, 128, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Alternate Mapping", nullptr, 0, 0, 9999, 0, 1, Param::Int, 0, "-", nullptr},
    {"De-glitch Start", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Conditions", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"ModSources", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"ModRoutings", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Filters", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Zones", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<Group> reg("Group");

// Controller values of a group outside any instrument: every condition reads 0.
const int32_t noControllers[config::numControllerValues] = {};

// Compares the type names as text, so two elements match by kind even if their name pointers
// differ. An element without a type name matches nothing, not even another nameless one.
bool sameType(const Module* a, const Module* b)
{
    const char* x = a->getTypeName();
    const char* y = b->getTypeName();
    return x != nullptr && y != nullptr && std::strcmp(x, y) == 0;
}

// Destination slots of an element: rows that are normalised or marked as plain destinations.
int countModSlots(const Module* element)
{
    // An element without a parameter table counts as having no destinations, since the loop tests
    // the pointer before it reads a row.
    const Param* table = element->getParameterList();
    int count = 0;
    for (int row = 0; table != nullptr && row < element->rowCount(); ++row)
        if (table[row].type == Param::Normalised || (table[row].flags & Param::ModTargetPlain))
            ++count;
    return count;
}
} // namespace

Group::Group(Module* parent) : Mapping(parent, true)
{
    // One entry per row of groupRows, in the same order; a row added to the table needs its entry
    // at the same place here, or later rows would be bound to the wrong field. The last five are
    // null because those rows hold child lists, which are attached below.
    void* const storage[] = {&typeName,
                             &name,
                             &active,
                             &volume,
                             &pan,
                             &tune,
                             &tracking,
                             &output,
                             &voiceGroup,
                             &voices,
                             &quality,
                             &releaseTrigger,
                             &releaseTimer,
                             &sampleStart,
                             &loopFollowsStart,
                             &mappingShift,
                             &alternateMapping,
                             &deglitchStart,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
    initParams(groupRows, storage, true);
    conditions.init(values[RowConditions]);
    modSources.init(values[RowModSources]);
    modRoutings.init(values[RowModRoutings]);
    filters.init(values[RowFilters]);
    zones.init(values[RowZones]);
}

Group::~Group()
{
    // The control is told which group goes, so that it drops its link to it.
    if (waveformControl != nullptr)
        waveformControl->setMeterModule(this);
    waveformControl = nullptr;
    // Runs in the destructor body because the child lists are members and are still intact here;
    // they are destroyed only after the body ends.
    if (Instrument* instrument = getInstrument())
        instrument->forgetModuleTree(this);
}

// Gatekeeper for the child lists, judging by the prefix of the type name. Conditions and zones
// must also pass a dynamic_cast, so a module that merely has a fitting name is refused. The
// condition code relies on this when it uses static_cast without a further check.
bool Group::acceptsChild(int row, const Module& child) const
{
    const char* type = child.getTypeName();
    switch (row)
    {
    case RowConditions:
        return RowValues::hasPrefix(type, "Condition") && dynamic_cast<const Condition*>(&child) != nullptr;
    case RowModSources:
        return RowValues::hasPrefix(type, "ModSource");
    case RowModRoutings:
        return RowValues::hasPrefix(type, "ModRouting");
    case RowFilters:
        return RowValues::hasPrefix(type, "Filter");
    case RowZones:
        return RowValues::hasPrefix(type, "Zone") && dynamic_cast<const Zone*>(&child) != nullptr;
    default:
        return Module::acceptsChild(row, child);
    }
}

// Returns null for an index outside the list. The static_cast rests on acceptsChild, which
// setParameter asks before it inserts a condition.
Condition* Group::conditionAt(int index) const noexcept
{
    if (index < 0 || index >= conditions.size())
        return nullptr;
    return static_cast<Condition*>(conditions[index]);
}

void Group::removeFromList(ModuleList& list, int index)
{
    if (index < 0 || index >= list.size())
        return;
    // Inserting null takes the entry out and hands it back. The instrument must forget the module
    // and its children before destruct, while that tree can still be walked.
    Module* removed = list.insertDelete(index, nullptr);
    if (Instrument* instrument = getInstrument())
        instrument->forgetModuleTree(removed);
    Module::destruct(removed);
}

// Plain rows are stored clamped, then any value derived from them is renewed. For a list row,
// value.data is the module to insert and value.count its index; null data removes the entry at
// that index instead. The group takes over the module passed in: if it is refused it is destroyed
// here, so the caller must not touch it afterwards.
void Group::setParameter(int row, ParamValue& value)
{
    ModuleList* list = nullptr;
    switch (row)
    {
    case RowConditions:
        list = &conditions;
        break;
    case RowModSources:
        list = &modSources;
        break;
    case RowModRoutings:
        list = &modRoutings;
        break;
    case RowFilters:
        list = &filters;
        break;
    case RowZones:
        editZones(value);
        return;
    default:
        break;
    }

    if (list == nullptr)
    {
        RowValues::storeClamped(*this, row, value);
        switch (row)
        {
        case RowVolume:
            // The gain is a cube law with unity at the middle: 0.5 gives 8 * 0.125 = 1 and 0.25
            // gives 0.125. Values within 0.001 of the middle snap to exactly 1.
            volumeGain =
                std::fabs(volume - 0.5) < 0.001 ? 1.0f : static_cast<float>(8.0 * volume * volume * volume);
            break;
        case RowTune:
            // Semitones become octaves: 12 gives 1 and -36 gives -3.
            tuneOctaves = static_cast<float>(tune / 12.0);
            VoiceInputs::stored();
            break;
        case RowPan:
        case RowSampleStart:
            VoiceInputs::stored();
            break;
        case RowReleaseTimer:
            // The reciprocal is kept so that noteEvent can multiply; 0 stands for "no timer" and
            // also avoids a division by zero.
            releaseTimerRate = releaseTimer > 0.0 ? static_cast<float>(1.0 / releaseTimer) : 0.0f;
            break;
        default:
            break;
        }
        return;
    }

    Module* module = static_cast<Module*>(value.data);
    const int index = value.count;
    Instrument* instrument = getInstrument();
    if (module != nullptr)
    {
        // An index equal to the list size is valid and appends; only larger or negative ones are
        // refused.
        if (!acceptsChild(row, *module) || index < 0 || index > list->size())
        {
            Module::destruct(module);
            return;
        }
        module->parent = this;
        if (row == RowConditions)
            static_cast<Condition*>(module)->setInstrument(instrument);
        list->insertDelete(index, module);
        // Before initAudio there is no context, and the element is left for initAudio to prepare.
        // Once running, the new element may sit anywhere in the list, so elements of its kind on
        // both sides are counted, not just the earlier ones.
        if (row == RowFilters && context != nullptr)
            initFilter(module, pool != nullptr ? pool->getNumVoices() : 0, false);
    }
    else
        removeFromList(*list, index);

    if (row == RowConditions && instrument != nullptr)
        instrument->recalcConditionRanges();
    // Inserting or removing shifts the elements from this index on, so their slot counts are taken
    // again; those in front keep theirs.
    if (row == RowFilters)
        updateNumFilterModDests(std::max(0, index));
}

void Group::initAudio(Context* audioContext)
{
    mixGain = -1.0f;
    context = audioContext;
    // Fixed for the run: a group put in front later does not move this one onto the stream of
    // the group that was behind it.
    if (context != nullptr && (!notesCounted || notesStart != context->audioStarts))
    {
        // Reached on the first call and again when the context's audioStarts has changed. A
        // repeated initAudio within the same start keeps the place and the note count, so the
        // sequence of random values goes on instead of starting over.
        randomPlace = context->random.startSeed(RandomStreams::placeOf(this, RandomStreams::voicesSeed));
        notesPlayed = 0;
        notesStart = context->audioStarts;
        notesCounted = true;
    }
    // Clearing the cached parent makes the next renderVoices look the instrument up again, unless
    // the group has no parent at all.
    renderParent = nullptr;
    renderInstrument = nullptr;
    if (lookupDirty)
        buildLookup();
    const int polyphony = pool != nullptr ? pool->getNumVoices() : 0;
    for (Module* element : filters)
        initFilter(element, polyphony, true);
}

// Passes the element a voice count multiplied by the number of elements of its kind. From
// initAudio only earlier ones count: with 16 voices, three filters of one type get 16, 32 and 48,
// so the last call names the full total. An element inserted later gets that total at once.
void Group::initFilter(Module* element, int polyphony, bool earlierOnly)
{
    int sameKind = 0;
    for (Module* other : filters)
    {
        if (other == element)
        {
            if (earlierOnly)
                break;
            continue;
        }
        if (sameType(other, element))
            ++sameKind;
    }
    if (ElementHooks::elementInitAudio != nullptr && context != nullptr)
        ElementHooks::elementInitAudio(element, context, polyphony * (1 + sameKind));
}

void Group::updateNumFilterModDests(int first) noexcept
{
    // The loop runs to the end of the fixed table, not of the list, so slots past the last filter
    // are set to 0 and a removed filter leaves no stale count. Filters beyond the table get no
    // entry.
    for (int i = std::max(0, first); i < config::filterSlotsPerVoice; ++i)
        modSlotCounts[i] = i < filters.size() ? countModSlots(filters[i]) : 0;
}

// Evaluates the conditions from left to right as alternatives separated by Or, without building an
// expression. `expect` is the result the next condition must give: AndNot turns it to false for
// one condition. Take "A AndNot B Or C": if A holds and B does not, the Or after B returns true at
// once; if A fails, the search stops at B and the loop continues with C. An empty list passes.
bool Group::checkConditions() const noexcept
{
    const Instrument* instrument = getInstrument();
    const int32_t* ints = instrument != nullptr ? instrument->controllers.ints : noControllers;
    const int n = conditions.size();
    bool expect = true;
    bool passed = true;
    for (int i = 0; i < n; ++i)
    {
        const auto* c = static_cast<const Condition*>(conditions[i]);
        passed = c->holds(ints) == expect;
        if (c->nextCondition == Condition::Or)
        {
            if (passed)
                return true;
            expect = true;
            continue;
        }
        if (!passed)
        {
            // This alternative failed: go on after the Or that ends it.
            int j = i;
            // The search starts at the failed condition itself and stops on the one whose link is
            // Or; the loop's own increment then steps to the first condition of the next
            // alternative.
            while (j < n && static_cast<const Condition*>(conditions[j])->nextCondition != Condition::Or)
                ++j;
            if (j >= n)
                return false;
            i = j;
            expect = true;
            continue;
        }
        expect = c->nextCondition != Condition::AndNot;
    }
    return passed;
}

int Group::selectZones(const ScriptEvent& event, Zone** out, int capacity)
{
    // A release-trigger group stays silent at note start and plays when the note is released,
    // except for events flagged endWhenSilent.
    if (releaseTrigger != 0 && (!event.released || event.endWhenSilent))
        return 0;
    const int k = std::clamp(event.note, 0, config::numKeys - 1);
    // The shift moves the mapping, so it is subtracted from the key: with a shift of 12, key 60
    // finds the zones lying at 48. Results beyond either end are held at the outermost key.
    const int lookupKey = mappingShift != 0 ? std::clamp(k - mappingShift, 0, config::numKeys - 1) : k;
    if (!checkConditions() || active == 0)
        return 0;
    Mapping* source = this;
    // The event's choice and the group's own row add up to a number counted from 1, so a sum of 1
    // reads mapping 0 of the instrument. A sum of 0 or less uses this group's zones. A number with
    // no mapping behind it plays nothing rather than falling back to them.
    const int m = event.altMapping + alternateMapping;
    if (m >= 1)
    {
        Instrument* instrument = getInstrument();
        source = instrument != nullptr ? instrument->getMapping(m - 1) : nullptr;
        if (source == nullptr)
            return 0;
    }
    // Capped so that the caller never reads past the end of its array.
    return std::min(source->collectZones(lookupKey, event.value, out, capacity), capacity);
}

// Handles both ends of a note. A released event ends the matching voices of a normal group, but in
// a release-trigger group it goes on to the code that starts voices.
void Group::noteEvent(ScriptEvent* event)
{
    if (event == nullptr)
        return;
    if (event->released && releaseTrigger == 0)
    {
        const Context* ctx = context;
        const int64_t clock = ctx != nullptr ? ctx->sampleClock : 0;
        for (Voice* voice = firstVoice; voice != nullptr; voice = voice->nextInGroup)
        {
            // Other notes' voices share this list, and a voice already released must not be
            // released a second time.
            if (voice->event != event || !voice->playing || voice->released)
                continue;
            float timer = 0.0f;
            if (releaseTimerRate > 0.0f && ctx != nullptr)
            {
                // The timer value is the share of the release time still left. With a timer of 2 s
                // the rate is 0.5, so a release after 0.5 s gives 1 - 0.25 = 0.75; from 2 s on it
                // stays 0.
                const float elapsed =
                    static_cast<float>(clock - event->timeStamp) * ctx->invSampleRate * releaseTimerRate;
                if (elapsed < 1.0f)
                    timer = 1.0f - elapsed;
            }
            // Release velocity is centred on 64: 0 becomes -1, 64 becomes 0 and 127 about 0.98.
            voice->release(clock, static_cast<float>(event->releaseVelocity) / 64.0f - 1.0f, timer);
        }
        return;
    }

    Zone* chosen[maxZonesPerNote];
    const int count = selectZones(*event, chosen, maxZonesPerNote);
    if (count <= 0)
        return;
    // Each voice's random values come from the note's number among the notes this group plays
    // and the zone's place among those it starts, not from what other groups or notes drew
    // before: a note this group does not play (another key, another group's part of a kit, a
    // condition that fails) must not move its count, or adding a part would reshuffle the rest.
    const uint64_t noteSeed = RandomStreams::mix(randomPlace, notesPlayed++);
    // Must be worked out just as in selectZones, since countStart is told the shifted key under
    // which the zone was found. The pool gets the unshifted key.
    const int k = std::clamp(event->note, 0, config::numKeys - 1);
    const int lookupKey = mappingShift != 0 ? std::clamp(k - mappingShift, 0, config::numKeys - 1) : k;
    for (int i = 0; i < count; ++i)
    {
        Zone* zone = chosen[i];
        Voice* voice = pool != nullptr ? pool->allocVoice(this, voiceGroup, k) : nullptr;
        // Without a voice the zone is skipped but i still advances, so the remaining zones keep
        // the seeds they would have had.
        if (voice == nullptr)
            continue;
        voice->noteOn(event, zone, RandomStreams::mix(noteSeed, static_cast<uint64_t>(i)));
        if (waveformControl != nullptr)
            waveformControl->setMeterModule(zone);
        zone->countStart(lookupKey, event->value & 0xFF);
        ++changeCounter;
    }
}

void Group::showPlayPosition() noexcept
{
    if (meter == nullptr)
        return;
    // Where the newest voice reads, as a share of its sample; the start once the last one ended.
    meter->setValue(firstVoice != nullptr ? static_cast<double>(firstVoice->getPlayPos()) : 0.0);
    meter->meterUpdated();
}

void Group::renderVoices(int offset, int frames)
{
    if (firstVoice == nullptr || context == nullptr)
    {
        // Forgets the old gain, so that the next note starts at the current one instead of gliding
        // from a value left over from before the silence.
        mixGain = -1.0f;
        return;
    }
    // The instrument is looked up only when the parent pointer changes, not on each block.
    if (parent != renderParent)
    {
        renderInstrument = getInstrument();
        renderParent = parent;
    }
    Instrument* instrument = renderInstrument;
    float target = volumeGain;
    Bus* destination = instrument != nullptr ? instrument->getBus(output, target) : nullptr;
    // First block after silence: starting at the target means there is no ramp at the onset.
    if (destination != nullptr && mixGain == -1.0f)
        mixGain = target;

    // A single voice at a steady, audible group gain mixes straight into the destination: the
    // same sums as mixing it into the group's sum and the sum into the destination, without the
    // second pass.
    Bus* work = &context->voiceScratchBus;
    Bus* sum = &context->groupScratchBus;
    const int viewChannels =
        destination != nullptr ? std::min(destination->numChannels, sum->numChannels) : 0;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full mask.
    const uint32_t viewBits = viewChannels >= 32 ? ~0u : (1u << viewChannels) - 1u;
    // Bits 0 and 1 count as active because they are opened below if needed. A stereo destination
    // has viewBits 3 and so meets the mask test in any state; with four channels viewBits is 15,
    // and channels 2 and 3 must already be active. A gain still moving towards its target takes
    // the longer road, where the mix receives both values.
    if (destination != nullptr && firstVoice->nextInGroup == nullptr && mixGain == target && target != 0.0f &&
        viewChannels >= 2 && ((destination->activeMask | 3u) & viewBits) == viewBits)
    {
        // The voice's elements (a downmix or a send into this same bus) add to the destination
        // itself while the voice renders, and the voice then mixes through the view: both must
        // find a channel active once either has written it. The voice writes both sides of
        // every span it plays, so those are opened here; further channels take this road only
        // while they are active already.
        Voice* voice = firstVoice;
        if (voice->sample != nullptr && frames > 0)
            for (int c = 0; c < 2; ++c)
                if ((destination->activeMask & (1u << c)) == 0)
                {
                    std::memset(destination->channels[c] + offset, 0,
                                sizeof(float) * static_cast<size_t>(frames));
                    destination->activeMask |= 1u << c;
                }
        // The view shares the destination's sample memory, shifted so that its frame 0 is the
        // block's frame `offset`. Its activity mask is a copy, which is why it is merged back
        // after the voice has rendered.
        Bus& view = context->groupTargetBus;
        view.numChannels = viewChannels;
        for (int c = 0; c < view.numChannels; ++c)
            view.channels[c] = destination->channels[c] + offset;
        view.activeMask = destination->activeMask;
        const bool finished = voice->render(work, &view, offset, frames, target);
        destination->activeMask |= view.activeMask;
        if (finished && pool != nullptr)
            pool->freeVoice(voice);
        showPlayPosition();
        return;
    }

    // Frees a finished voice and, if it was the newest, points the waveform control at the zone of
    // the voice after it. Whether it was the newest is read before the voice is freed, as the list
    // may change then, and the caller passes in `next` so that the freed voice's link is not read.
    const auto retire = [this](Voice* voice, Voice* next)
    {
        const bool wasNewest = voice == firstVoice;
        if (pool != nullptr)
            pool->freeVoice(voice);
        if (wasNewest && next != nullptr && waveformControl != nullptr)
            waveformControl->setMeterModule(next->zone);
    };
    for (Voice* voice = firstVoice; voice != nullptr;)
    {
        // Fetched before rendering, because the voice may be freed by the time the loop moves on.
        Voice* next = voice->nextInGroup;
        // Mono voices whose element filters two at once render in pairs, with the same sums, and
        // up to four pairs of one element side by side.
        if (next != nullptr && voice->pairsWith(*next))
        {
            Voice* lanes[Voice::laneVoices] = {voice, next};
            int count = 2;
            Voice* after = next->nextInGroup;
            // Voices join two at a time, so `after` and the one behind it must both exist and both
            // fit beside the first; an odd voice left over is handled by the next round of the
            // outer loop.
            while (count < Voice::laneVoices && after != nullptr && after->nextInGroup != nullptr &&
                   after->rendersBeside(*voice) && after->nextInGroup->rendersBeside(*voice))
            {
                lanes[count] = after;
                lanes[count + 1] = after->nextInGroup;
                count += 2;
                after = after->nextInGroup->nextInGroup;
            }
            if (count >= 4)
            {
                // Most blocks end no voice: the lanes are looked at only where one has ended.
                for (uint32_t finished = Voice::renderLanes(lanes, count, work, sum, frames); finished != 0;
                     finished &= finished - 1)
                {
                    // Each bit stands for a lane, lowest first, and the loop step clears the
                    // lowest set bit: a mask of 5 retires lanes 0 and 2. Going in list order lets
                    // the waveform control move on step by step when neighbouring voices end
                    // together.
                    const int v = std::countr_zero(finished);
                    retire(lanes[v], v + 1 < count ? lanes[v + 1] : after);
                }
                voice = after;
                continue;
            }
            bool finished[2];
            Voice::renderPair(*voice, *next, work, sum, frames, finished);
            if (finished[0])
                retire(voice, next);
            if (finished[1])
                retire(next, after);
            voice = after;
            continue;
        }
        if (voice->render(work, sum, offset, frames))
            retire(voice, next);
        voice = next;
    }
    showPlayPosition();

    // Without a destination the voices above were still rendered, so they advance and end as
    // usual; only their sum is dropped.
    if (destination != nullptr)
        sum->mix(destination, offset, frames, mixGain, target);
    // Only the activity mask needs resetting: every voice zeroes a channel of the sum before it
    // first adds to it, and the mix reads active channels only.
    sum->activeMask = 0;
}
