// What scripts reach of the running instrument: event parameters, fades, groups, zones and
// mappings by name or code, module parameters by numeric address, meters, waveform displays,
// data files, the on-screen keyboard and the timing queries.
#include "scripting/ScriptInterface.h"

#include "audio/DataFile.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/Mapping.h"
#include "audio/ParameterChangeCallback.h"
#include "audio/Zone.h"
#include "effects/EffectBus.h"
#include "modulation/ModRouting.h"
#include "scripting/UIControl.h"
#include "state/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// These numbers select the value in getEventPar and setEventPar. Custom parameters 1 to 8 map to
// array elements 0 to 7. A number without a case reads as 0 and is ignored when set: ParSource can
// only be read, and the two fades can only be set.
enum EventPar
{
    ParFirstCustom = 1,
    ParLastCustom = 8,
    ParAllowGroup = 9,
    ParAltMapping = 10,
    ParMidiChannel = 11,
    ParNote = 12,
    ParPan = 13,
    ParPlayPos = 14,
    ParStartPos = 15,
    ParSource = 16,
    ParTune = 17,
    ParVelocity = 18,
    ParVolume = 19,
    ParZoneId = 20,
    ParFadeIn = 21,
    ParFadeOut = 22,
};

// A module's children in a module-list row: the row's published items.
Module* childAt(Module* m, int row, int index)
{
    // The tests run from left to right, so the row is known to exist before the parameter list is
    // indexed, and the row is known to be a list before its data is taken as module pointers.
    if (m == nullptr || row < 0 || row >= m->rowCount() || !m->getParameterList()[row].isList())
        return nullptr;
    const ParamValue& v = m->getParameterValues()[row];
    if (index < 0 || index >= v.count || v.data == nullptr)
        return nullptr;
    return static_cast<Module* const*>(v.data)[index];
}

// Compares paths with both slash styles equal and ASCII letters folded to lower case, so
// "Drums\Kick.WAV" matches "drums/kick.wav". Bytes outside A to Z must match exactly. Neither
// pointer may be null; find_zone checks both first.
bool sameSamplePath(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        char x = *a == '\\' ? '/' : *a;
        char y = *b == '\\' ? '/' : *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
        // The characters are already known to be equal here, so a zero means both strings end
        // together. A shorter string fails the test above, and the loop never reads past its end.
        if (x == '\0')
            return true;
    }
}

// Never returns null, so callers can pass the result straight to strcmp: a null module, a missing
// row 1 and a null text all give "".
const char* nameOf(const Module* m)
{
    const char* n = m != nullptr && m->rowCount() > 1 ? m->getText(1) : nullptr;
    return n != nullptr ? n : "";
}

// Gives null unless the variable has a control of exactly the wanted kind, so callers need only
// one test. The variable keeps ownership of the control.
UIControl* controlOf(Variable* v, int kind)
{
    if (v == nullptr || v->control == nullptr || v->control->kind != kind)
        return nullptr;
    return v->control.get();
}
} // namespace

// ---- Event parameters ----------------------------------------------------------------------

int ScriptInterface::getEventPar(int id, int parameter, int argument)
{
    // The low bits of the id are the pool slot, which requires poolSize to be a power of two. The
    // mask also keeps the index inside the array for a negative id.
    const ScriptEvent& e = events[id & (poolSize - 1)];
    if (parameter >= ParFirstCustom && parameter <= ParLastCustom)
        return e.eventParInt[parameter - ParFirstCustom];
    switch (parameter)
    {
    case ParAllowGroup:
        // Mode 0 allows every group, mode 1 allows none, and only mode 2 consults the bit table.
        // There group 10 is bit 2 of byte 1, and a group outside the range counts as not allowed.
        if (e.allowedGroupMode == 0)
            return 1;
        if (e.allowedGroupMode == 2 && argument >= 0 && argument < numGroups)
            return (e.allowedGroups[argument / 8] >> (argument % 8)) & 1;
        return 0;
    case ParAltMapping:
        return e.altMapping;
    case ParMidiChannel:
        return e.channel;
    case ParNote:
        return e.note;
    case ParPan:
        // Undoes the 0.0005 scale of setEventPar: a pan of 0.5 reads as 1000.
        return clampToInt(e.pan * 2000.0f);
    case ParStartPos:
        return clampToInt(e.startOffset * 1000000.0f);
    case ParSource:
        return e.originScript;
    case ParTune:
        // Tune is held in octaves, so one semitone, 1/12, reads as 100000.
        return clampToInt(e.tune * 1200000.0f);
    case ParVelocity:
        return e.value;
    // The factor is 20000 / ln 10, which turns the natural logarithm into thousandths of a
    // decibel: a gain of 0.5 gives about -6021.
    case ParVolume:
        // A gain of 0 has no level in decibels; the clamp gives the lowest one.
        return clampToInt(std::log(e.gain) * 8685.886f);
    default:
        return 0;
    }
}

// Modes 0 (all) and 1 (none) need no table. The first single group that differs from them switches
// the event to mode 2, and from then on only a negative group, meaning all groups at once, leads
// back to mode 0 or 1.
void ScriptInterface::allowGroup(ScriptEvent* e, int groupCount, int group, bool allow)
{
    // Rounded up to whole bytes: 10 groups need 2.
    const size_t bytes = static_cast<size_t>((groupCount + 7) / 8);
    if (group >= groupCount)
        return;
    if (group < 0)
    {
        if (e->allowedGroupMode == 2)
            std::memset(e->allowedGroups, 0, sizeof e->allowedGroups);
        e->allowedGroupMode = allow ? 0 : 1;
        return;
    }
    const uint8_t bit = static_cast<uint8_t>(1u << (group % 8));
    if (allow)
    {
        if (e->allowedGroupMode == 0)
            return;
        // Mode 1 never looks at the table, so it may hold old bits. Without clearing it, those
        // groups would become allowed along with the requested one.
        if (e->allowedGroupMode == 1)
            std::memset(e->allowedGroups, 0, sizeof e->allowedGroups);
        e->allowedGroupMode = 2;
        e->allowedGroups[group / 8] |= bit;
    }
    else
    {
        if (e->allowedGroupMode == 1)
            return;
        // Leaving "all allowed" for one exception starts from a full table and then clears one
        // bit. With 10 groups, forbidding group 3 fills two bytes with 0xFF and turns the first
        // into 0xF7.
        if (e->allowedGroupMode == 0)
            std::memset(e->allowedGroups, 0xFF, bytes);
        e->allowedGroups[group / 8] &= static_cast<uint8_t>(~bit);
        e->allowedGroupMode = 2;
    }
}

void ScriptInterface::applyFade(ScriptEvent* e, int time, bool fadeOut, bool stop)
{
    // The +1 keeps a fade of 0 microseconds finite: it completes within one block.
    const float span = time < 0 ? 1.0f : static_cast<float>(time) + 1.0f;
    // This is the share of the fade covered by 64 frames, with the span in microseconds. At 48000
    // Hz a time of 999999 gives 64 / 48000, about 0.00133, so the fade takes 750 such steps. A
    // negative time acts like 0.
    float rate = 6.4e7f / (context->sampleRate * span);
    if (fadeOut)
        rate = -rate;
    // An event that already has voices passes the rate on to them at once. Otherwise the rate
    // waits on the event, where a later call replaces it. The stop flag is dropped for a fade in.
    if (e->firstVoice != nullptr)
    {
        applyVoiceFade(e, rate, fadeOut && stop);
        return;
    }
    e->pendingFadeRate = rate;
    e->pendingFadeStop = fadeOut && stop;
}

// An id of 1 or more addresses one live event, 0 addresses every event in the note list, and a
// negative id addresses the listed events that carry at least one of the given marks.
void ScriptInterface::setEventPar(int id, int parameter, int value, int flag)
{
    auto apply = [&](ScriptEvent* e)
    {
        if (parameter >= ParFirstCustom && parameter <= ParLastCustom)
        {
            // Kept in two forms that must change together: the script's integer and the same value
            // scaled to millionths, so 500000 is also stored as 0.5.
            e->eventParInt[parameter - ParFirstCustom] = value;
            e->eventParFloat[parameter - ParFirstCustom] = static_cast<float>(value) * 1e-6f;
            return;
        }
        // The meaning of flag depends on the parameter. It is the group number for ParAllowGroup,
        // "relative to the present value" for pan, tune and volume, and "stop when done" for a
        // fade out. The other cases ignore it.
        switch (parameter)
        {
        case ParAllowGroup:
            allowGroup(e, numGroups, flag, value != 0);
            break;
        case ParAltMapping:
            e->altMapping = value;
            break;
        case ParMidiChannel:
            e->channel = value & 0x0F;
            break;
        case ParNote:
        {
            // A note outside the MIDI range keeps its pitch through tuning: 130 becomes note 127
            // plus 3/12 of an octave, and -2 becomes note 0 minus 2/12.
            const int clamped = std::clamp(value, 0, 127);
            if (clamped != value)
                e->tune += static_cast<float>(value - clamped) / 12.0f;
            e->note = clamped;
            break;
        }
        case ParPan:
            e->pan = (flag != 0 ? e->pan : 0.0f) + static_cast<float>(value) * 0.0005f;
            break;
        case ParStartPos:
            e->startOffset = static_cast<float>(value) * 1e-6f;
            break;
        case ParTune:
            e->tune = (flag != 0 ? e->tune : 0.0f) + static_cast<float>(value) * 8.3333333e-7f;
            break;
        case ParVelocity:
            e->value = std::clamp(value, 1, 127);
            break;
        case ParVolume:
            // The factor is ln 10 / 20000, the inverse of the one in getEventPar: 6000 gives a
            // gain of about 1.995. A relative change multiplies the gains, which adds the
            // decibels.
            e->gain = std::exp(static_cast<float>(value) * 0.0001151293f) * (flag != 0 ? e->gain : 1.0f);
            break;
        case ParFadeIn:
            applyFade(e, value, false, false);
            break;
        case ParFadeOut:
            applyFade(e, value, true, flag != 0);
            break;
        default:
            break;
        }
    };
    if (id >= 1)
    {
        // An id whose event is no longer live gives null, and the call then does nothing.
        if (ScriptEvent* e = liveEvent(id))
            apply(e);
        return;
    }
    // The negated id is a bit mask: -6 gives 6 and selects events with mark bit 2 or 4. Negating
    // in 64 bits keeps the lowest int from overflowing and gives the mask 0x80000000.
    const uint32_t mask = static_cast<uint32_t>(-static_cast<int64_t>(id));
    for (ScriptEvent* e = noteList; e != nullptr; e = e->noteNext)
        if (id == 0 || (e->marks & mask) != 0)
            apply(e);
}

// Starts no fade itself. It stores both times on the event, converted from microseconds to
// seconds, so a delay of 250000 is kept as 0.25.
void ScriptInterface::fade_out_after(int id, int delay, int time)
{
    if (ScriptEvent* e = liveEvent(id))
    {
        e->fadeOutDelay = static_cast<float>(delay) * 1e-6f;
        e->fadeOutTime = static_cast<float>(time) * 1e-6f;
    }
}

// ---- Groups, mappings, zones ---------------------------------------------------------------

int ScriptInterface::find_group(const char* name)
{
    if (name == nullptr)
        return -1;
    // Both counts bound the search, because numGroups is held here separately from the
    // instrument's own count. If several groups share a name, the lowest index wins.
    for (int g = 0; g < numGroups && g < instrument->groupCount(); ++g)
        if (std::strcmp(nameOf(instrument->getGroup(g)), name) == 0)
            return g;
    return -1;
}

// The result counts from 1, unlike that of find_group. Negated, it is the container code of the
// mapping: the first mapping gives 1, and containerOf turns -1 back into index 0.
int ScriptInterface::find_mapping(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int m = 0; m < instrument->mappingCount(); ++m)
        if (std::strcmp(nameOf(instrument->getMapping(m)), name) == 0)
            return m + 1;
    return -1;
}

// Returns a zone code that packs container and position, searching the groups before the mappings.
// The fifth zone of group 2 is 2000005, the first zone of the first mapping is -999999, and 0
// means not found.
int ScriptInterface::find_zone(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    for (int g = 0; g < instrument->groupCount(); ++g)
    {
        const Group* group = instrument->getGroup(g);
        // The limit keeps the zone part at 999999 or below, so it cannot run into the codes of the
        // next container.
        for (int z = 0; group != nullptr && z < group->zoneCount() && z < 999999; ++z)
        {
            const Zone* zone = group->zoneAt(z);
            // Calculated in double, because a group index above 2147 would overflow an int before
            // clampToInt could limit it.
            if (zone != nullptr && zone->samplePath != nullptr && sameSamplePath(zone->samplePath, name))
                return clampToInt(g * 1000000.0 + z + 1);
        }
    }
    for (int m = 0; m < instrument->mappingCount(); ++m)
    {
        const Mapping* mapping = instrument->getMapping(m);
        for (int z = 0; mapping != nullptr && z < mapping->zoneCount() && z < 999999; ++z)
        {
            const Zone* zone = mapping->zoneAt(z);
            if (zone != nullptr && zone->samplePath != nullptr && sameSamplePath(zone->samplePath, name))
                return clampToInt(-(m + 1) * 1000000.0 + z + 1);
        }
    }
    return 0;
}

namespace
{
// Codes from 0 up are group indexes, and negative codes are mappings counted from -1, so -3 is
// mapping index 2. A group is returned as a Mapping, which lets the callers treat both alike.
Mapping* containerOf(Instrument& instrument, int code)
{
    if (code >= 0)
        return instrument.getGroup(code);
    // The lowest int has no positive counterpart, so negating it below would overflow.
    if (code == INT32_MIN)
        return nullptr;
    return instrument.getMapping(-code - 1);
}
} // namespace

// Null means there is no such container, while a container without a name gives "".
const char* ScriptInterface::group_name(int containerCode)
{
    Mapping* m = containerOf(*instrument, containerCode);
    return m != nullptr ? nameOf(m) : nullptr;
}

int ScriptInterface::num_zones(int containerCode)
{
    Mapping* m = containerOf(*instrument, containerCode);
    return m != nullptr ? m->zoneCount() : -1;
}

int ScriptInterface::purge_group(int group, int flag)
{
    if (group < 0 || group >= numGroups)
        return 0;
    Group* g = instrument->getGroup(group);
    if (g == nullptr)
        return 0;
    auto* active = static_cast<int32_t*>(g->getParameterValues()[Group::RowActive].data);
    if (active == nullptr)
        return 0;
    // This flag value asks for the present state instead of setting it. Any other flag writes the
    // state and returns 0, so only a query has a meaningful result.
    if (flag == -9999999)
        return *active;
    *active = flag != 0 ? 1 : 0;
    // The value was written directly into the parameter's storage, not through setParameter, so
    // this request is the only notice the instrument gets from here. moduleParamListener is not
    // told.
    instrument->requestUpdatePreload();
    return 0;
}

void ScriptInterface::set_mod_dest(int group, int routing, int code)
{
    if (group < 0 || group >= numGroups)
        return;
    // A null child stays null through the cast, so one test covers both a routing that does not
    // exist and a child of another type.
    auto* r = dynamic_cast<ModRouting*>(childAt(instrument->getGroup(group), Group::RowModRoutings, routing));
    if (r == nullptr)
        return;
    r->setCustomDest(code);
}

int ScriptInterface::get_slice_length_or_num_zones(int containerCode, int zoneNumber)
{
    Mapping* m = containerOf(*instrument, containerCode);
    if (m == nullptr)
        return -1;
    // Zone numbers start at 1. Anything lower asks for the number of zones instead of a slice
    // length.
    if (zoneNumber < 1)
        return m->zoneCount();
    const Zone* z = zoneNumber <= m->zoneCount() ? m->zoneAt(zoneNumber - 1) : nullptr;
    if (z == nullptr)
        return -1;
    // Dividing beats by beats per second gives seconds: at 2 beats per second, a length of 1 gives
    // 500000 microseconds.
    return clampToInt(z->sliceLength * 1000000.0 / beatsPerSecond + 0.5);
}

Zone* ScriptInterface::findZone(int zoneCode, Variable* variable)
{
    // A waveform control takes priority over the code, even when no zone is attached to it: the
    // result is then null, with no fallback to zoneCode.
    if (UIControl* c = controlOf(variable, UIControl::Waveform))
        return dynamic_cast<Zone*>(c->meterModule);
    return instrument->findZone(zoneCode);
}

int ScriptInterface::get_sample_length(int zoneCode, Variable* variable)
{
    const Zone* z = findZone(zoneCode, variable);
    const SampleProperties* p = z != nullptr ? z->getSampleProperties() : nullptr;
    // Missing properties give a length of 0, and so does a rate of 0 or less, which would make the
    // division below meaningless.
    if (p == nullptr || p->sampleRate <= 0.0f)
        return 0;
    return clampToInt(p->frames / (p->sampleRate * 1e-6));
}

int ScriptInterface::slice_count_start_or_length(int zoneCode, Variable* variable, int what, int slice)
{
    const Zone* z = findZone(zoneCode, variable);
    if (z == nullptr)
        return 0;
    if (what == 0)
    {
        const int32_t* t = z->sliceTable();
        return t != nullptr && z->sliceCount() > 0 ? t[0] : 0;
    }
    if (what == 1)
        return clampToInt(static_cast<double>(z->getSliceMicrosec(slice, nullptr)));
    return clampToInt(static_cast<double>(z->getSliceMicrosec(slice, &context->tempo)));
}

int ScriptInterface::get_event_ids(int32_t* array, int size)
{
    int n = 0;
    for (const ScriptEvent* e = noteList; e != nullptr && n < size; e = e->noteNext)
        array[n++] = e->id;
    // The terminating 0 is written only if there is room. With four notes and an array of four
    // there is none, so a caller must rely on the returned count.
    if (n < size)
        array[n] = 0;
    return n;
}

// ---- Keyboard display ----------------------------------------------------------------------

void ScriptInterface::set_key_display(int first, int last, int colour, const char* name)
{
    if (first < 0 || first > last || last > 127)
        return;
    KeyboardState& k = instrument->keyboard;
    // A colour of 0 or more paints the whole range, while a negative one sets a name on the first
    // key only. The low byte of display is the colour and the bits above it count changes: 0x302
    // painted with colour 5 becomes 0x405.
    if (colour >= 0)
    {
        // The colour field is one byte wide; a wider value must not spill into the count.
        for (int key = first; key <= last; ++key)
            k.display[key] = (k.display[key] & 0xFFFF00u) + (static_cast<uint32_t>(colour) & 0xFFu) + 256u;
    }
    else
    {
        char* slot = k.names[first];
        size_t n = 0;
        // A null name leaves the slot empty. A long one is cut so that the last byte stays free
        // for the terminator.
        if (name != nullptr)
            while (n < sizeof k.names[0] - 1 && name[n] != '\0')
            {
                slot[n] = name[n];
                ++n;
            }
        slot[n] = '\0';
        k.display[first] += 256u;
    }
    ++k.displayCounter;
    ++k.changeCounter;
}

void ScriptInterface::set_key_selected(int key, bool on)
{
    if (key < 0 || key > 127)
        return;
    KeyboardState& k = instrument->keyboard;
    // One bit per key: key 60 is bit 4 of byte 7.
    const uint8_t bit = static_cast<uint8_t>(1u << (key % 8));
    if (on)
        k.selectedKeys[key / 8] |= bit;
    else
        k.selectedKeys[key / 8] &= static_cast<uint8_t>(~bit);
    ++k.selectionCounter;
    ++k.changeCounter;
}

// ---- Module addressing ---------------------------------------------------------------------

Module* ScriptInterface::moduleTarget(int m, int e, int s, bool& childList, bool& mayGlide)
{
    // The module code chooses the kind: negative is the instrument, 0 to 0x100000 a group, then
    // effect buses from 0x100001, mappings from 0x200001 and voice groups from 0x400000. Both
    // flags are set before any return, so they are defined even when the result is null.
    childList = false;
    mayGlide = false;
    if (m < 0)
    {
        mayGlide = true;
        return instrument;
    }
    if (m <= 0x100000)
    {
        Module* group = instrument->getGroup(m);
        if (group == nullptr)
            return nullptr;
        Module* target = group;
        if (e >= 1)
        {
            int row = Group::RowZones;
            // Bits 8 to 15 of the element code choose the list and the low byte is a position
            // counted from 1. 0x402 is the second condition; a list number without a case here
            // means zones.
            switch (e & 0xFF00)
            {
            case 0:
                row = Group::RowFilters;
                break;
            case 0x400:
                row = Group::RowConditions;
                break;
            case 0x800:
                row = Group::RowModSources;
                break;
            default:
                break;
            }
            target = childAt(group, row, (e & 0xFF) - 1);
            if (target == nullptr)
                return nullptr;
            mayGlide = row != Group::RowModSources;
            // Filters and modulation sources keep a list of children in row 2. A sub-element picks
            // one of them; without one the module itself is the target, and childList tells the
            // caller that row 2 is not a plain parameter.
            if (row == Group::RowFilters || row == Group::RowModSources)
            {
                if (s >= 1)
                {
                    target = childAt(target, 2, s - 1);
                    mayGlide = true;
                }
                else
                    childList = true;
            }
            return target;
        }
        // Without an element, the sub-element counts through the group's own modulation routings.
        if (s >= 1)
        {
            mayGlide = true;
            return childAt(group, Group::RowModRoutings, s - 1);
        }
        return group;
    }
    if (m <= 0x200000)
    {
        Module* bus = instrument->getEffectBus(m - 0x100001);
        // mayGlide stays false in this whole branch, so parameters of buses and their effects are
        // set at once.
        if (bus == nullptr || e < 1)
            return bus;
        Module* effect = childAt(bus, EffectBus::RowEffects, e - 1);
        if (effect == nullptr)
            return nullptr;
        if (s >= 1)
            return childAt(effect, 2, s - 1);
        childList = true;
        return effect;
    }
    mayGlide = true;
    if (m < 0x400000)
        return instrument->getMapping(m - 0x200001);
    const ModuleList& vg = instrument->getVoiceGroups();
    const int index = m - 0x400000;
    // Only the upper end needs a test, since smaller codes have already returned.
    return index < vg.size() ? vg[index] : nullptr;
}

int ScriptInterface::get_set_module_param(int moduleCode, int elementCode, int subElement, int parameter,
                                          int value, Variable* variable, int targetIndex, bool get)
{
    bool childList = false, mayGlide = false;
    Module* target = moduleTarget(moduleCode, elementCode, subElement, childList, mayGlide);
    if (target == nullptr || parameter < 0)
        return 0;
    // Script numbering skips the child list in row 2: parameters 0 and 1 keep their row, and
    // parameter 2 becomes row 3.
    const int row = childList && parameter >= 2 ? parameter + 1 : parameter;
    if (row >= target->rowCount())
        return 0;
    const Param& p = target->getParameterList()[row];
    const ParamValue& slot = target->getParameterValues()[row];
    if (slot.data == nullptr)
        return 0;
    if (get)
    {
        if (variable == nullptr)
            return 0;
        // Only the two array types tested here use targetIndex. Other variables ignore it and
        // receive the value in element 0.
        int element = 0;
        if (variable->type == Variable::IntegerArray || variable->type == Variable::StringArray)
        {
            if (targetIndex < 0 || targetIndex >= variable->count)
                return 0;
            element = targetIndex;
        }
        if (!variable->isString())
        {
            int32_t x = 0;
            if (p.type == Param::Int)
                x = *static_cast<const int32_t*>(slot.data);
            else if (p.type == Param::Real)
            {
                // Real values reach scripts in thousandths. The half unit is added away from zero,
                // so negative values are rounded in the same way as positive ones.
                const double d = *static_cast<const double*>(slot.data);
                x = clampToInt(d * 1000.0 + (d > 0 ? 0.5 : (d < 0 ? -0.5 : 0.0)));
            }
            else if (p.type == Param::Normalised)
                x = clampToInt(*static_cast<const double*>(slot.data) * 1000000.0 + 0.5);
            else
                return 0;
            variable->ints()[element] = x;
            // When the target variable belongs to a control, the control has to be given the new
            // value as well.
            if (variable->control != nullptr)
                variable->control->updateKnobValue(x);
            return 1;
        }
        char text[Param::ValueTextSize];
        if (p.type == Param::Normalised || p.type == Param::Real)
            p.valueToString(text, *static_cast<const double*>(slot.data));
        else if (p.type == Param::Int)
            p.valueToString(text, *static_cast<const int32_t*>(slot.data));
        else if (p.type == Param::Text)
        {
            const char* t = *static_cast<const char* const*>(slot.data);
            // strncpy leaves out the terminator when the source fills the limit, so the last byte
            // is set by hand. This relies on ValueTextSize being at least 128.
            std::strncpy(text, t != nullptr ? t : "", 127);
            text[127] = '\0';
        }
        else
            return 0;
        variable->setString(text, element, false);
        return 1;
    }
    // Parameters of a derived kind can be read above but not set.
    if (Param::isDerivedKind(p.displayKind))
        return 0;
    bool glide = false;
    ParamValue v{nullptr, 0};
    // These locals live outside the switch because v points to one of them until setParameter has
    // been called.
    int32_t asInt = 0;
    double asDouble = 0.0;
    switch (p.type)
    {
    case Param::Int:
        // The limits are doubles and may lie beyond the int range, so the value is limited first
        // and converted afterwards.
        asInt = clampToInt(std::clamp(static_cast<double>(value), p.minimum, p.maximum));
        v.data = &asInt;
        break;
    case Param::Real:
        asDouble = std::clamp(value * 0.001, p.minimum, p.maximum);
        v.data = &asDouble;
        break;
    case Param::Normalised:
        // Scripts use 0 to 1000000 for 0 to 1, so 250000 becomes 0.25. Only this type can glide,
        // and only if moduleTarget allowed it.
        asDouble = std::clamp(value, 0, 1000000) * 1e-6;
        v.data = &asDouble;
        glide = mayGlide;
        break;
    default:
        return 0;
    }
    // A glide starts from the present value and is left to the instrument. This path returns
    // without calling setParameter, noteInternalChange or moduleParamListener itself.
    if (glide)
    {
        // The instrument sets the value at once when its glide list is full.
        instrument->smoothParameter(target, row, *static_cast<const double*>(slot.data), asDouble);
        return 1;
    }
    // The parameter is set before the listener is told, so a listener that reads it back does not
    // get the old value.
    target->setParameter(row, v);
    instrument->noteInternalChange();
    if (moduleParamListener != nullptr)
        moduleParamListener->parameterChanged(target, row);
    return 1;
}

// ---- Meters, waveforms, data files ---------------------------------------------------------

void ScriptInterface::attach_meter(Variable* variable, int m, int e)
{
    UIControl* c = controlOf(variable, UIControl::LevelMeter);
    if (c == nullptr)
        return;
    c->dbScale = false;
    Module* target = nullptr;
    // The ranges are tested from the top down with the same base numbers as in moduleTarget. Only
    // a whole effect bus turns dbScale on.
    if (m > 0x200000)
        target = instrument->getMapping(m - 0x200001);
    else if (m > 0x100000)
    {
        Module* bus = instrument->getEffectBus(m - 0x100001);
        if (e >= 1)
            target = childAt(bus, EffectBus::RowEffects, e - 1);
        else
        {
            target = bus;
            c->dbScale = true;
        }
    }
    else if (m >= 0)
    {
        bool childList = false, mayGlide = false;
        target = moduleTarget(m, e, 0, childList, mayGlide);
    }
    else
        target = instrument;
    if (target == nullptr)
        return;
    c->setMeterModule(target);
}

void ScriptInterface::attach_waveform(Variable* variable, int group)
{
    UIControl* c = controlOf(variable, UIControl::Waveform);
    if (c == nullptr)
        return;
    // The link between control and group runs both ways. The old group is cleared only if it still
    // points to this control, because another control may have taken it over since.
    if (auto* old = dynamic_cast<Group*>(c->linkedGroup); old != nullptr && old->waveformControl == c)
        old->waveformControl = nullptr;
    c->linkedGroup = nullptr;
    // The old link is already gone at this point, so a group number outside the range simply
    // detaches the control.
    if (group < 0 || group >= numGroups)
        return;
    Group* g = instrument->getGroup(group);
    if (g == nullptr)
        return;
    // A group tells one control of its zones: a control it told before lets go of it.
    if (auto* before = dynamic_cast<UIControl*>(g->waveformControl); before != nullptr && before != c)
        before->linkedGroup = nullptr;
    g->waveformControl = c;
    c->linkedGroup = g;
}

void ScriptInterface::set_waveform(Variable* variable, int code, int key, int velocity)
{
    UIControl* c = controlOf(variable, UIControl::Waveform);
    if (c == nullptr)
        return;
    Zone* zone = nullptr;
    // A negative key means that code names a zone directly. With a key from 0 to 127, code names a
    // group or mapping and the zone is looked up by key and velocity. Higher keys leave the zone
    // null.
    if (key < 0)
        zone = instrument->findZone(code);
    else if (key <= 127)
        if (Mapping* m = containerOf(*instrument, code))
            zone = m->findZone(key, velocity);
    // Null is passed on too, so a failed lookup replaces the earlier zone. findZone reads this
    // attachment whenever it is given the control's variable.
    c->setMeterModule(zone);
}

void ScriptInterface::load_save_array(int32_t* array, int size, const char* name, int index, bool load)
{
    const ModuleList& files = instrument->getDataFiles();
    DataFile* file = nullptr;
    // A name takes priority over the index, and a name that matches nothing does not fall back to
    // it.
    if (name != nullptr)
    {
        for (Module* m : files)
            if (std::strcmp(nameOf(m), name) == 0)
            {
                file = dynamic_cast<DataFile*>(m);
                break;
            }
    }
    else if (index >= 0 && index < files.size())
        file = dynamic_cast<DataFile*>(files[index]);
    if (file == nullptr || array == nullptr || size <= 0)
        return;
    file->access(array, size, load);
}

// ---- Timing --------------------------------------------------------------------------------

double ScriptInterface::songPositionBeats() const
{
    // Adds the frames already rendered in this block to the beat position: at 2 beats per second
    // and 48000 Hz, frame 240 lies 0.01 beats further on.
    return context->renderOffset * context->beatsPerSample + context->beatPosition;
}

double ScriptInterface::barPositionBeats() const
{
    // A bar start set by a script replaces the one from the context; a negative value means none
    // is set.
    const double start = context->scriptBarStart >= 0.0 ? context->scriptBarStart : context->barStart;
    double r = std::fmod(songPositionBeats() - start, beatsPerBar);
    // fmod keeps the sign of its first argument, so a position before the bar start comes out
    // negative. One beat before it in a 4-beat bar gives -1, which becomes 3.
    if (r < 0.0)
        r += beatsPerBar;
    return r;
}

int ScriptInterface::barPosPpq() const
{
    // Uses 960 ticks per beat: 1.5 beats into the bar gives 1440.
    return clampToInt(barPositionBeats() * 960.0);
}

int ScriptInterface::distanceBarStart() const
{
    // The number of ticks per beat comes from a script variable here. The const_cast is needed
    // because externVariable is not a const method; the variable is only read.
    return clampToInt(barPositionBeats() * const_cast<ScriptInterface*>(this)->externVariable(9).intValue());
}

// Both counters are in frames, so their sum is the time at the current frame and not at the start
// of the block. A sample rate that is not positive gives 0.
double ScriptInterface::uptimeSeconds() const
{
    // Divided by the rate rather than multiplied by its single-precision reciprocal: after an
    // hour that would be off by a millisecond.
    return context->sampleRate > 0.0f
               ? (static_cast<double>(context->renderOffset) + static_cast<double>(context->sampleClock)) /
                     static_cast<double>(context->sampleRate)
               : 0.0;
}
