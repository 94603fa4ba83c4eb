/*
 * Runs a sampler instrument as the root of a module tree: it owns the lists of groups, mappings,
 * voice groups, effect buses and files, and drives them for audio. Edits arrive as paths through
 * set(), which resolves them with find(), builds and checks new subtrees, takes the render lock
 * where the row asks for it, and hands single elements to setParameter(); exitSet() then starts
 * audio again and lets the lock go. Notes and controllers update the shared controller values
 * before they reach the groups. Per block, renderVoices() comes first and renderEffects() closes
 * it, with cutEffects() in between when a change falls inside the block. Glides and MIDI bindings
 * hold plain module pointers, so a module has to be forgotten before it is destroyed.
 */
#include "audio/Instrument.h"

#include "audio/AudioRenderLock.h"
#include "audio/Bus.h"
#include "audio/Condition.h"
#include "audio/Context.h"
#include "audio/EffectBusBase.h"
#include "audio/ElementHooks.h"
#include "audio/Group.h"
#include "audio/Mapping.h"
#include "audio/ParameterChangeCallback.h"
#include "audio/RowValues.h"
#include "audio/SamplePool.h"
#include "audio/ScriptEvent.h"
#include "audio/VoiceGroup.h"
#include "audio/VoiceInputs.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "state/InstrumentText.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr uint32_t structural = Param::Structural;
constexpr uint32_t needsLock = Param::NeedsLock;
// Packed the same way as checkVersion packs a version text: 65536 + 256 + 8 = 65800.
constexpr int maxVersion = (1 << 16) + (1 << 8) + 8; // 1.1.8

// clang-format off
const Param instrumentRows[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "Instrument", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Blob Number", nullptr, 0, 1, 999, 0, 1, Param::Int, 0, "None", nullptr},
    {"Blob Path", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Volume", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Tune", nullptr, -36, 0, 36, 0, 1, Param::Real, 23, nullptr, nullptr},
    {"Output", nullptr, 1, 1, 999, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Voices", nullptr, 0, 0, 999, 0, 1, Param::Int, 4, nullptr, nullptr},
    {"Sustain Pedal", nullptr, 0, 1, 3, 0, 1, Param::Int, 0, "Off|On|Latch|Damper", nullptr},
    {"Glide", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Off|On|Auto", nullptr},
    {"Default Keyswitch", nullptr, 0, 36, 127, 0, 1, Param::Int, 10, nullptr, nullptr},
    {"Pitch Bend Range", "semi", 0, 12, 96, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Active Events", nullptr, 0, 0, 99999, 0, 1, Param::Int, 4, nullptr, nullptr},
    {"Script Defines", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Overview Size", "points", 0, 0, 4000, 0, 1, Param::Int, 0, "-", nullptr},
    {"Version", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, "1.1.8", nullptr},
    {"Editor Data", nullptr, 0, 0, 0, 0, 1, Param::Text, 3, nullptr, nullptr},
    {"Groups", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Mappings", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Voice Groups", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"FX Busses", nullptr, 0, 0, 0, needsLock, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Wavetables", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"MIDI Files", nullptr, 0, 0, 0, needsLock, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Data Files", nullptr, 0, 0, 0, needsLock, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {"Scripts", nullptr, 0, 0, 0, structural, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<Instrument> reg("Instrument");

// Shared by the instruments of the process and read once in each constructor, so an instrument
// built before it is set stays without a script runtime.
ScriptHostFactory scriptHostFactory = nullptr;

// Climbs the parent links, so a module counts as within itself and a null module is within
// nothing. The links up to the root must still be intact when it is called.
bool isWithin(const Module* module, const Module* root)
{
    for (const Module* m = module; m != nullptr; m = m->parent)
        if (m == root)
            return true;
    return false;
}

// A module may have no type name, so a can be null and then matches nothing; b must be a real
// string.
bool sameName(const char* a, const char* b)
{
    return a != nullptr && std::strcmp(a, b) == 0;
}

// Appends what fits and returns the new length, keeping the text terminated. It needs a capacity
// of at least 1 and a length below it. With capacity 8 and length 5 there is room for 2
// characters, so "Groups" adds "Gr" and 7 is returned; a further call then adds nothing.
int appendText(char* out, int capacity, int length, const char* text, int textLength = -1)
{
    if (textLength < 0)
        textLength = static_cast<int>(std::strlen(text));
    const int room = capacity - 1 - length;
    const int n = std::max(0, std::min(room, textLength));
    std::memcpy(out + length, text, static_cast<size_t>(n));
    out[length + n] = '\0';
    return length + n;
}

int appendInt(char* out, int capacity, int length, int value)
{
    // Sixteen characters hold the longest 32-bit value, -2147483648, with its terminator.
    char digits[16];
    const int n = std::snprintf(digits, sizeof(digits), "%d", value);
    return appendText(out, capacity, length, digits, n);
}
} // namespace

// Moves the value by the given share of the remaining distance, writes it through setParameter so
// that derived values follow, and returns true once the target has been written. From 0 to 1 at
// rate 0.5 the values are 0.5, 0.75 and so on; after the seventh step 0.0078 is left, which is
// under 0.01, and the value snaps to 1. Rate 1 lands at once. Without the snap the approach would
// go on in ever smaller steps and the glide would keep its slot.
bool Instrument::SmoothedParameter::smooth(double rate)
{
    current += (target - current) * rate;
    const bool reached = std::fabs(current - target) < 0.01;
    if (reached)
        current = target;
    const Param& p = module->getParameterList()[row];
    if (p.type == Param::Int)
    {
        // The row gets the rounded value while current keeps its fraction; otherwise steps smaller
        // than half a unit would be lost and a slow glide would stand still.
        int32_t v = static_cast<int32_t>(std::lround(current));
        ParamValue value{&v, 0};
        module->setParameter(row, value);
    }
    else
    {
        double v = current;
        ParamValue value{&v, 0};
        module->setParameter(row, value);
    }
    return reached;
}

// Reaches instruments constructed after the call; those that exist keep the runtime they have.
void Instrument::setScriptHostFactory(ScriptHostFactory factory) noexcept
{
    scriptHostFactory = factory;
}

ScriptHostFactory Instrument::getScriptHostFactory() noexcept
{
    return scriptHostFactory;
}

Instrument::Instrument(Module* parent) : Module(parent)
{
    std::memset(&controllers, 0, sizeof(controllers));
    // One address per entry of instrumentRows, in the same order, because the table and the
    // storage are matched by position. The eight null entries at the end are the list rows, whose
    // values the lists take over below. A new row has to be added at the same place in both arrays
    // and in the row numbers.
    void* const storage[] = {&typeName,
                             &name,
                             &blobNumber,
                             &blobPath,
                             &volume,
                             &tuneRow,
                             &output,
                             &idleVoices,
                             &scriptSettings.sustainPedal,
                             &scriptSettings.glide,
                             &defaultKeyswitch,
                             &pitchBendRange,
                             &scriptSettings.activeEvents,
                             &scriptSettings.scriptDefines,
                             overviewSizeStorage(parent),
                             &version,
                             &editorData,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
    // Defaults pass through setParameter, so the master gain, tune and bend range hold from
    // the start and a text that omits default rows reads back the same.
    initParams(instrumentRows, storage, true);
    scriptList.init(values[RowScripts]);
    groups.init(values[RowGroups]);
    mappings.init(values[RowMappings]);
    voiceGroups.init(values[RowVoiceGroups]);
    fxBusses.init(values[RowFxBusses]);
    wavetables.init(values[RowWavetables]);
    midiFiles.init(values[RowMidiFiles]);
    dataFiles.init(values[RowDataFiles]);
    // An empty range: no note is both at least 127 and at most 0, so noteEvent leaves the
    // keyswitch alone until a condition widens it.
    ksLow = 127;
    ksHigh = 0;
    // Comes last because the factory receives the instrument itself, with its rows and lists ready
    // for use.
    if (scriptHostFactory != nullptr)
        scripts.reset(scriptHostFactory(*this));
}

// The "Overview Size" row belongs to the sample pool, which makes the overviews of file samples
// loaded whole; an instrument without a pool keeps the value itself.
int32_t* Instrument::overviewSizeStorage(Module* parent) noexcept
{
    // The cast also gives null for a null parent, so an instrument without a parent keeps its own
    // value.
    auto* samplePool = dynamic_cast<SamplePool*>(parent);
    return samplePool != nullptr ? &samplePool->overviewPoints : &overviewSize;
}

// Takes the tree down in dependency order: voices, then the plain pointers into the tree, then the
// scripts, then the lists. Elements are taken straight out of their lists and not through
// setParameter, which would rebind rows, renumber buses and refuse to remove the first voice
// group.
Instrument::~Instrument()
{
    if (pool != nullptr)
        pool->freeAll();
    // Nothing may be learned or glided while the tree goes.
    for (auto& binding : controllerTable)
        binding = ControllerBinding{};
    numGlides = 0;
    // The table points at buses without owning them, and they are destroyed further down.
    busTable.clear();
    // The scripts go first, while their runtime and the modules their controls watch are still
    // there: a control detaching from a zone or a bus tells the runtime.
    while (scriptList.size() > 0)
        Module::destruct(scriptList.insertDelete(scriptList.size() - 1, nullptr));
    scripts.reset();
    ModuleList* order[] = {&dataFiles, &midiFiles, &wavetables, &fxBusses, &voiceGroups, &mappings, &groups};
    for (ModuleList* list : order)
        while (list->size() > 0)
            Module::destruct(list->insertDelete(list->size() - 1, nullptr));
    // rebindVoicesRow may have pointed this row into the first voice group, which no longer
    // exists; the member is valid for as long as the instrument is.
    values[RowVoices].data = &idleVoices;
}

// Decides what each list may hold, and the casts elsewhere depend on it. Where the code later uses
// static_cast, as for groups and mappings, the C++ class is checked along with the type name.
// Effect buses are admitted by name alone, which is why they are reached through dynamic_cast and
// may yield null.
bool Instrument::acceptsChild(int row, const Module& child) const
{
    const char* type = child.getTypeName();
    switch (row)
    {
    case RowGroups:
        return sameName(type, "Group") && dynamic_cast<const Group*>(&child) != nullptr;
    case RowMappings:
        // Group derives from Mapping, so the class test for Mapping would let a group through; the
        // second cast keeps it out.
        return sameName(type, "Mapping") && dynamic_cast<const Mapping*>(&child) != nullptr &&
               dynamic_cast<const Group*>(&child) == nullptr;
    case RowVoiceGroups:
        return sameName(type, "VoiceGroup") && dynamic_cast<const VoiceGroup*>(&child) != nullptr;
    case RowFxBusses:
        return sameName(type, "EffectBus");
    case RowWavetables:
        return sameName(type, "Wavetable");
    case RowMidiFiles:
        return sameName(type, "MidiFile");
    case RowDataFiles:
        return sameName(type, "DataFile");
    case RowScripts:
        return sameName(type, "Script");
    default:
        return Module::acceptsChild(row, child);
    }
}

// Each group carries its own copy of the pointer, so a new pool must be handed on to the groups
// already present. Groups put in later receive it in setParameter.
void Instrument::setVoicePool(VoicePool* voicePool) noexcept
{
    pool = voicePool;
    for (Module* m : groups)
        static_cast<Group*>(m)->pool = pool;
}

// Splits a list edit into its two cases: a module in value.data asks for an insertion at
// value.count, null asks for a removal there. For an insertion the module comes back checked but
// not yet in the list, so the caller can prepare it first. For a removal it comes back already out
// of the list, and the caller must destroy it. Null means that nothing is left to do.
Module* Instrument::editList(ModuleList& list, int row, ParamValue& value, bool& inserted, int& index)
{
    Module* module = static_cast<Module*>(value.data);
    index = value.count;
    inserted = false;
    if (module != nullptr)
    {
        // An insertion may name the place just past the end, a removal may not: in a list of 3
        // elements, 0 to 3 can be inserted at and 0 to 2 removed.
        if (!acceptsChild(row, *module) || index < 0 || index > list.size())
        {
            // A list owns what it is handed; what it refuses is deleted here.
            Module::destruct(module);
            return nullptr;
        }
        // Set before the module joins the list, because setParameter starts its audio first and
        // the instrument must be reachable from it by then.
        module->parent = this;
        inserted = true;
        return module;
    }
    if (index < 0 || index >= list.size())
        return nullptr;
    Module* removed = list.insertDelete(index, nullptr);
    // Bindings and glides under the removed module would otherwise write into it after the caller
    // has destroyed it.
    forgetModuleTree(removed);
    return removed;
}

// Writes one row. For plain rows it stores the clamped value and refreshes what is derived from
// it; for list rows it inserts or removes one element and then repairs what depends on positions
// in that list. It takes no lock itself: for list edits while audio runs, set() does that before
// calling it.
void Instrument::setParameter(int row, ParamValue& value)
{
    ModuleList* list = nullptr;
    switch (row)
    {
    case RowGroups:
        list = &groups;
        break;
    case RowMappings:
        list = &mappings;
        break;
    case RowVoiceGroups:
        list = &voiceGroups;
        break;
    case RowFxBusses:
        list = &fxBusses;
        break;
    case RowWavetables:
        list = &wavetables;
        break;
    case RowMidiFiles:
        list = &midiFiles;
        break;
    case RowDataFiles:
        list = &dataFiles;
        break;
    case RowScripts:
        list = &scriptList;
        break;
    default:
        break;
    }

    if (list == nullptr)
    {
        RowValues::storeClamped(*this, row, value);
        switch (row)
        {
        case RowVolume:
        {
            const float v = static_cast<float>(volume);
            // The gain is four times the cube of the row: 1 gives 4, about 12.04 dB, and 0.5 gives
            // 0.5. The default 0.629960525 is the cube root of one quarter, so values within 0.001
            // of 0.63 are taken as exactly 1 and unity gain carries no rounding error.
            masterGain = std::fabs(v - 0.63f) < 0.001f ? 1.0f : 4.0f * v * v * v;
            break;
        }
        case RowTune:
            // Semitones to octaves, with the host's master tune added: 2 and 4 semitones give 0.5.
            // The store has to be counted afterwards, or held voices keep their old pitch.
            tuneOctaves = (masterTune + tuneRow) / 12.0;
            VoiceInputs::stored();
            break;
        case RowPitchBendRange:
            pitchBendOctaves = static_cast<float>(pitchBendRange) / 12.0f;
            break;
        default:
            break;
        }
        return;
    }

    // The first voice group is the instrument-wide pool: it stays while there are voice groups.
    if (row == RowVoiceGroups && value.count == 0 && voiceGroups.size() > 0)
    {
        // Covers both an insertion in front of the first voice group and its removal. The module
        // handed over is owned by this call, so a refused one is destroyed.
        if (value.data != nullptr)
            Module::destruct(static_cast<Module*>(value.data));
        return;
    }

    bool inserted = false;
    int index = 0;
    Module* module = editList(*list, row, value, inserted, index);
    if (module == nullptr)
        return;

    if (inserted)
    {
        switch (row)
        {
        case RowGroups:
        {
            // The group is made ready before it enters the list, so loops over the groups cannot
            // meet one without its pool, its conditions' instrument or its audio state.
            auto* group = static_cast<Group*>(module);
            group->pool = pool;
            for (int i = 0; i < group->conditionCount(); ++i)
                group->conditionAt(i)->setInstrument(this);
            // Without a context audio has not started yet, and initAudio will reach the group
            // through the list.
            if (context != nullptr)
                group->initAudio(context);
            break;
        }
        case RowMappings:
            if (context != nullptr)
                static_cast<Mapping*>(module)->initAudio(context);
            break;
        case RowFxBusses:
            if (context != nullptr)
                if (auto* bus = dynamic_cast<EffectBusBase*>(module))
                    bus->initAudio(context);
            break;
        case RowWavetables:
            if (ElementHooks::wavetableInserted != nullptr)
                ElementHooks::wavetableInserted(module);
            break;
        case RowMidiFiles:
            if (ElementHooks::midiFileInserted != nullptr)
                ElementHooks::midiFileInserted(module);
            break;
        default:
            break;
        }
        list->insertDelete(index, module);
    }
    else
    {
        // The runtime is told while the MIDI file still exists, since the module is destroyed
        // right after.
        if (row == RowMidiFiles && scripts)
            scripts->moduleRemoved(module);
        Module::destruct(module);
    }

    // These values depend on positions or counts, so they are brought up to date after the list
    // has changed, for insertions and removals alike.
    switch (row)
    {
    case RowGroups:
        recalcConditionRanges();
        // Scripts pick groups through a fixed-size bit mask, so they are told of no more groups
        // than it covers.
        if (scripts)
            scripts->setNumGroups(std::min(groups.size(), maxScriptGroups));
        break;
    case RowVoiceGroups:
        rebindVoicesRow();
        break;
    case RowFxBusses:
        writeBusNumbers();
        break;
    default:
        break;
    }
}

// The "Voices" row shows a field of the first voice group, or the instrument's own value when
// there is none. It has to run after a change to the voice group list, since the row would
// otherwise point into a group that may be gone.
void Instrument::rebindVoicesRow() noexcept
{
    VoiceGroup* first = voiceGroups.size() > 0 ? dynamic_cast<VoiceGroup*>(voiceGroups[0]) : nullptr;
    values[RowVoices].data = first != nullptr ? &first->voices : &idleVoices;
}

// Gives each bus the number that outputs name it by: ~i is -i - 1, so bus 0 becomes -1 and bus 2
// becomes -3, and getBus turns -3 back into 2. An element that is not an EffectBusBase leaves a
// null entry, so the places in the table stay equal to those in the list.
void Instrument::writeBusNumbers() noexcept
{
    busTable.assign(static_cast<size_t>(fxBusses.size()), nullptr);
    for (int i = 0; i < fxBusses.size(); ++i)
        if (auto* bus = dynamic_cast<EffectBusBase*>(fxBusses[i]))
        {
            bus->ownNumber = ~i;
            busTable[static_cast<size_t>(i)] = bus;
        }
}

void Instrument::setMasterTune(double semitones) noexcept
{
    masterTune = semitones;
    tuneOctaves = (masterTune + tuneRow) / 12.0;
    VoiceInputs::stored();
}

void Instrument::audioOutputConnected(int bus, bool connected)
{
    if (scripts)
        scripts->audioOutputConnected(bus, connected);
}

// Reads up to three numbers separated by dots and compares them as one packed number. "1.1.8"
// gives 65800 and passes, while "1.2" gives 65536 + 512 = 66048 and is refused. A missing version
// passes, missing parts count as 0, and other characters are skipped.
bool Instrument::checkVersion() const
{
    if (version == nullptr)
        return true;
    int parts[3] = {0, 0, 0};
    int part = 0;
    for (const char* c = version; *c != '\0' && part < 3; ++c)
    {
        // The ceiling of 1048576 keeps a long run of digits from overflowing int, here and in the
        // packing below.
        if (*c >= '0' && *c <= '9')
            parts[part] = std::min(parts[part] * 10 + (*c - '0'), 1 << 20);
        else if (*c == '.')
            ++part;
    }
    const long long packed = static_cast<long long>(parts[0]) * 65536 + parts[1] * 256 + parts[2];
    if (packed <= maxVersion)
        return true;
    debugText(version);
    debugText("Instrument version is later than 1.1.8!\n");
    return false;
}

// Null for an index outside the list. The cast holds because acceptsChild admits nothing but Group
// objects to this row.
Group* Instrument::getGroup(int index) const noexcept
{
    return index >= 0 && index < groups.size() ? static_cast<Group*>(groups[index]) : nullptr;
}

Mapping* Instrument::getMapping(int index) const noexcept
{
    return index >= 0 && index < mappings.size() ? static_cast<Mapping*>(mappings[index]) : nullptr;
}

Module* Instrument::getEffectBus(int index) const noexcept
{
    return index >= 0 && index < fxBusses.size() ? fxBusses[index] : nullptr;
}

// ---- Paths ---------------------------------------------------------------------------------

Module* Instrument::find(const char* path, int& row, int& type, int& elementIndex, int& elementCount,
                         int& rowElementCount) const
{
    // Walks a path of row names and indexes in turn. In "Groups/2/Volume" the first round steps
    // into group 2 and the second ends on its "Volume" row. "Groups/2" ends one level higher: the
    // result is the instrument, with the "Groups" row and elementIndex 2. The outputs are reset
    // first, so a failed walk leaves no values from an earlier one.
    row = -1;
    type = -1;
    elementIndex = -1;
    elementCount = 0;
    rowElementCount = 0;
    if (path == nullptr)
        return nullptr;
    const char* p = path;
    if (*p == '/')
        ++p;
    Module* module = const_cast<Instrument*>(this);
    while (*p != '\0')
    {
        const char* end = std::strchr(p, '/');
        const int length = end != nullptr ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        const Param* table = module->getParameterList();
        if (length == 0 || table == nullptr)
            return nullptr;
        // The name is passed with its length because it ends at a slash, not at a terminator.
        const int r = Param::find(table, p, length);
        if (r < 0 || r >= module->rowCount())
            return nullptr;
        const Param& param = table[r];
        ParamValue& value = module->getParameterValues()[r];
        if (end == nullptr)
        {
            // A path that ends on a row name leaves elementIndex at -1, which tells callers that
            // no element was named.
            row = r;
            type = param.type;
            elementCount = value.count;
            rowElementCount = param.elementCount;
            return module;
        }
        p = end + 1;
        if (param.elementCount == 1)
            return nullptr;
        if (*p < '0' || *p > '9')
        {
            debugText("Expected index in path");
            return nullptr;
        }
        long long index = 0;
        while (*p >= '0' && *p <= '9')
        {
            // Held at 2 to the power of 31, so a long run of digits cannot overflow and is still
            // far beyond the limit tested below.
            index = std::min(index * 10 + (*p - '0'), 1LL << 31);
            ++p;
        }
        if (*p != '\0' && *p != '/')
        {
            debugText("Expected index in path");
            return nullptr;
        }
        // A trailing slash is accepted, so "Groups/2/" means the same as "Groups/2". The index is
        // not compared with the element count here, because set() needs the place just past the
        // end to append; callers that read must check it themselves.
        if (*p == '\0' || (*p == '/' && p[1] == '\0'))
        {
            if (index > (1LL << 30))
            {
                debugText("Invalid index in path");
                return nullptr;
            }
            row = r;
            type = param.type;
            elementIndex = static_cast<int>(index);
            elementCount = value.count;
            rowElementCount = param.elementCount;
            return module;
        }
        ++p;
        if (!param.isList())
            return nullptr;
        if (index >= value.count)
        {
            debugText("Invalid index in path");
            return nullptr;
        }
        Module* child = static_cast<Module**>(value.data)[index];
        if (child == nullptr)
            return nullptr;
        module = child;
    }
    // Reached for an empty path or a lone slash, which name no row.
    return nullptr;
}

// Steps from a list element to the module itself: "Groups/2" gives the group with row -1, while
// "Groups" gives the instrument with the number of that row. An index past the end gives null, as
// there is no module to return.
Module* Instrument::find(const char* path, int& row) const
{
    int type = 0, elementIndex = 0, elementCount = 0, rowElementCount = 0;
    Module* module = find(path, row, type, elementIndex, elementCount, rowElementCount);
    if (module == nullptr)
        return nullptr;
    const Param& param = module->getParameterList()[row];
    if (elementIndex >= 0 && param.isList())
    {
        if (elementIndex >= elementCount)
            return nullptr;
        Module* child = static_cast<Module**>(module->getParameterValues()[row].data)[elementIndex];
        row = -1;
        return child;
    }
    return module;
}

// Returns the live row value, not a copy, and leaves picking the element to the caller. A path
// without an index has elementIndex -1 and so passes the test against the count.
ParamValue* Instrument::get(const char* path, int& type, int& elementIndex) const
{
    int row = 0, elementCount = 0, rowElementCount = 0;
    Module* module = find(path, row, type, elementIndex, elementCount, rowElementCount);
    if (module != nullptr && elementIndex < elementCount)
        return &module->getParameterValues()[row];
    debugText("Path not found");
    debugText(path != nullptr ? path : "");
    return nullptr;
}

Instrument::WriterGate::WriterGate(Instrument& instrument) : owner(instrument)
{
    // Lets a thread enter again while it holds the gate. Relaxed order is enough: a thread can
    // read its own id here only if it stored it itself, and any other value sends it to the mutex.
    if (owner.writerThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
    {
        owner.writerMutex.lock();
        owner.writerThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    // Changed only by the thread that holds the mutex, so it needs no atomic.
    ++owner.writerDepth;
}

Instrument::WriterGate::~WriterGate()
{
    // A set() that keeps the render lock keeps the gate: no other writer may change the tree, or
    // let go of a lock it did not take, until this thread's set() lets it go.
    if (--owner.writerDepth == 0 && owner.lockState == 0)
    {
        // Cleared before the unlock; afterwards the store could wipe out the id of the thread that
        // takes the gate next.
        owner.writerThread.store(std::thread::id(), std::memory_order_relaxed);
        owner.writerMutex.unlock();
    }
}

namespace
{
// The render lock for one rebuild, let go however the rebuild ends.
class RebuildLock
{
public:
    // Holds nothing when there was no lock to take or taking it failed, and the destructor then
    // unlocks nothing; held() tells the caller which it was.
    explicit RebuildLock(AudioRenderLock* toTake)
        : lock(toTake != nullptr && toTake->audioRenderLock_lock() ? toTake : nullptr)
    {
    }
    ~RebuildLock()
    {
        if (lock != nullptr)
            lock->audioRenderLock_unlock();
    }
    RebuildLock(const RebuildLock&) = delete;
    RebuildLock& operator=(const RebuildLock&) = delete;
    bool held() const noexcept { return lock != nullptr; }

private:
    AudioRenderLock* lock;
};
} // namespace

// The gate is built outside the try block, so it outlives the handler: abandonLock first lets the
// render lock go and sets lockState to 0, and the gate's destructor then sees that 0 and frees the
// other writers. With keepLocked the same thread can make several changes under one lock and
// closes the series with a call that does not keep it.
bool Instrument::set(const char* path, int type, const ParamValue& value, bool keepLocked)
{
    const WriterGate gate(*this);
    try
    {
        return setUnderGate(path, type, value, keepLocked);
    }
    catch (...)
    {
        abandonLock();
        throw;
    }
}

// The way out after an exception. It does the same work as the releasing part of exitSet, but
// swallows further failures, because audio must resume and the first exception is still on its way
// to the caller.
void Instrument::abandonLock() noexcept
{
    if (lockState == 0)
        return;
    if (reinitPending)
    {
        // Cleared before the attempt, so a second failure does not lead to another try here.
        reinitPending = false;
        try
        {
            initAudio(context);
        }
        catch (...)
        {
            // The voices stay freed; the next structural change initialises audio again.
        }
    }
    // The tree is as far as the change got: the preload and the scripts' view of the mapping
    // follow it before audio resumes, as after a change that went through.
    requestUpdatePreload();
    if (scripts)
    {
        try
        {
            scripts->mappingChanged();
        }
        catch (...)
        {
            // The runtime failed once more; audio resumes all the same.
        }
    }
    lockState = 0;
    if (renderLock != nullptr)
        renderLock->audioRenderLock_unlock();
}

// Does what can be refused first: resolving the path, checking ranges, building subtrees and
// taking the lock all come before the first write. Every return goes through exitSet, so a refused
// change still ends a lock kept from an earlier call.
bool Instrument::setUnderGate(const char* path, int type, const ParamValue& value, bool keepLocked)
{
    int row = 0, rowType = 0, elementIndex = 0, elementCount = 0, rowElementCount = 0;
    Module* module = find(path, row, rowType, elementIndex, elementCount, rowElementCount);
    if (module == nullptr)
        return exitSet(keepLocked, "Path not found", path);
    const Param& param = module->getParameterList()[row];
    if (Param::isDerivedKind(param.displayKind) && rowType != Param::ModuleRow)
        return exitSet(keepLocked, "Wrong data type", path);

    const int start = elementIndex < 0 ? 0 : elementIndex;
    // A negative count is a number of elements, so -3 writes three; zero or more writes one. The
    // first place comes from the path, and a path without an index starts at 0.
    int n = value.count < 0 ? -value.count : 1;
    if (rowElementCount > 1)
    {
        if (start >= rowElementCount)
            return exitSet(keepLocked, "Invalid index in path", path);
        // Rows with a fixed number of elements cut the span at their end: with 8 elements, a start
        // of 6 and a count of -4, two are written.
        n = std::min(n, rowElementCount - start);
    }
    else if (rowElementCount == 0 && start > elementCount)
        return exitSet(keepLocked, "Invalid index in path", path);
    if (value.data == nullptr && rowType != Param::ModuleRow)
        return exitSet(keepLocked, "Wrong data type", path);

    // A module row is given as instrument text; build the subtrees first so that a failure
    // leaves the tree as it was.
    std::vector<Module*> built;
    if (rowType == Param::ModuleRow && (type == Param::Text || type == Param::ModuleRow))
    {
        const auto* texts = static_cast<const char* const*>(value.data);
        for (int i = 0; i < n; ++i)
        {
            // A missing text stands for a removal and stays a null entry in built, unlike a text
            // that cannot be read, which fails the whole call.
            const char* text = texts != nullptr ? texts[i] : nullptr;
            Module* child = text != nullptr ? deserialize(text, module) : nullptr;
            if (text != nullptr && child == nullptr)
            {
                for (Module* m : built)
                    Module::destruct(m);
                return exitSet(keepLocked, "Deserialize failed", path);
            }
            built.push_back(child);
        }
        // Both accepted types were read as text above, so from here on the type matches the row.
        type = Param::ModuleRow;
    }
    // Until setParameter takes them the built subtrees belong to this call, so each refusal below
    // has to destroy them.
    auto discard = [&built]
    {
        for (Module* m : built)
            Module::destruct(m);
        built.clear();
    };
    if (type != rowType)
    {
        discard();
        return exitSet(keepLocked, "Wrong data type", path);
    }
    if (rowType == Param::ModuleRow)
    {
        // The first entry decides whether the call removes. A removal needs an element at the
        // start, whereas an insertion may begin just past the last one.
        const bool removing = n > 0 && built[0] == nullptr;
        if (param.isList() && (start > elementCount || (removing && start >= elementCount)))
        {
            discard();
            return exitSet(keepLocked, "Invalid index in path", path);
        }
        // setParameter would also refuse such a child, but by then the lock would be taken and
        // earlier elements changed; testing here keeps the call whole.
        for (Module* child : built)
            if (child != nullptr && !module->acceptsChild(row, *child))
            {
                discard();
                return exitSet(keepLocked, "Wrong data type", path);
            }
    }

    // The flags are compared as levels, a higher one including what the lower ones ask for.
    // Without a context no audio has been started that could be walking the tree, so no lock is
    // needed.
    if (param.flags >= needsLock && context != nullptr)
    {
        if (renderLock == nullptr)
        {
            discard();
            return exitSet(keepLocked, "AudioRenderLock missing", path);
        }
        // A lock kept by an earlier call is used again and not taken a second time.
        if (lockState == 0)
        {
            if (!renderLock->audioRenderLock_lock())
            {
                discard();
                return exitSet(keepLocked, "AudioRenderLock failed", path);
            }
            lockState = 1;
        }
        // Audio is re-initialised once all changes under this lock are made (see exitSet), so
        // that it sees the new structure.
        if (param.flags >= Param::NeedsAudioInit)
        {
            reinitPending = true;
            // 0 means not locked, 1 locked, and 2 locked with a new start of audio due before
            // release.
            lockState = 2;
        }
    }

    for (int i = 0; i < n; ++i)
    {
        // setParameter reads count as the place of the element, so three modules inserted from 2
        // land at 2, 3 and 4. The casts below rest on the type test above, which made the caller's
        // type equal to the row's.
        ParamValue element{nullptr, start + i};
        switch (rowType)
        {
        case Param::ModuleRow:
            element.data = built[static_cast<size_t>(i)];
            break;
        case Param::Int:
            element.data = const_cast<int32_t*>(static_cast<const int32_t*>(value.data) + i);
            break;
        case Param::Text:
            element.data = const_cast<const char**>(static_cast<const char* const*>(value.data) + i);
            break;
        default:
            element.data = const_cast<double*>(static_cast<const double*>(value.data) + i);
            break;
        }
        module->setParameter(row, element);
    }
    return exitSet(keepLocked, nullptr, path);
}

// The single way out of setUnderGate, for success and failure. It first rebuilds stale lookups,
// then ends the lock unless the caller keeps it, and reports the message last, when audio is
// already free to run.
bool Instrument::exitSet(bool keepLocked, const char* message, const char* path)
{
    if (lookupRecalc)
    {
        // Cleared before the rebuild and set again when the lock is refused, so that the next
        // set() tries once more.
        lookupRecalc = false;
        // The rebuild rewrites chains the audio thread walks: it happens under the lock.
        const bool takeLock = context != nullptr && lockState == 0 && renderLock != nullptr;
        const RebuildLock rebuild(takeLock ? renderLock : nullptr);
        if (!takeLock || rebuild.held())
            doLookupRecalc();
        else
            lookupRecalc = true;
    }
    if (lockState != 0 && !keepLocked && renderLock != nullptr)
    {
        if (reinitPending)
        {
            // Cleared once it has gone through: should it throw, abandonLock tries again.
            initAudio(context);
            reinitPending = false;
        }
        // Preload and scripts follow the finished tree while audio is still held, after the groups
        // have been started again; the unlock comes last so that the audio thread meets a
        // consistent state.
        requestUpdatePreload();
        if (scripts)
            scripts->mappingChanged();
        lockState = 0;
        renderLock->audioRenderLock_unlock();
    }
    if (message != nullptr)
    {
        debugText(message);
        debugText(path != nullptr ? path : "");
        return false;
    }
    return true;
}

// Starts again just the groups and mappings whose lookup is marked stale, leaving the audio state
// of the others as it is.
void Instrument::doLookupRecalc()
{
    for (Module* m : groups)
    {
        auto* group = static_cast<Group*>(m);
        if (group->lookupDirty)
            group->initAudio(context);
    }
    for (Module* m : mappings)
    {
        auto* mapping = static_cast<Mapping*>(m);
        if (mapping->lookupDirty)
            mapping->initAudio(context);
    }
}

// The reverse of the path walk: it climbs from the module to this instrument, noting the row and
// index at each level, and then writes them from the top down, as in "Groups/2/Volume". It fails
// for a module that is not below this instrument. The instrument itself has no levels, so without
// a row its text is empty and the result is false.
bool Instrument::find(char* out, int capacity, const Module* module, int row, int elementIndex) const
{
    if (out == nullptr || capacity < 1)
        return false;
    out[0] = '\0';
    if (module == nullptr)
        return false;
    const Param* table = module->getParameterList();
    if (row >= 0 && (table == nullptr || row >= module->rowCount()))
        return false;

    // The chain of (row name, index) from the instrument down to the module.
    constexpr int maxDepth = 32;
    const char* names[maxDepth];
    int indexes[maxDepth];
    int depth = 0;
    for (const Module* m = module; m != this; m = m->parent)
    {
        const Module* parentModule = m->parent;
        // Either the climb left the tree without meeting this instrument, or the module lies
        // deeper than the arrays can hold.
        if (parentModule == nullptr || depth == maxDepth)
            return false;
        const Param* parentTable = parentModule->getParameterList();
        bool found = false;
        for (int r = 0; parentTable != nullptr && r < parentModule->rowCount() && !found; ++r)
        {
            if (!parentTable[r].isList())
                continue;
            const ParamValue& list = const_cast<Module*>(parentModule)->getParameterValues()[r];
            auto* const* items = static_cast<Module* const*>(list.data);
            for (int i = list.count - 1; i >= 0 && items != nullptr; --i)
                if (items[i] == m)
                {
                    names[depth] = parentTable[r].name;
                    indexes[depth] = i;
                    ++depth;
                    found = true;
                    break;
                }
        }
        if (!found)
            return false;
    }

    int length = 0;
    for (int d = depth - 1; d >= 0; --d)
    {
        length = appendText(out, capacity, length, names[d]);
        length = appendText(out, capacity, length, "/");
        length = appendInt(out, capacity, length, indexes[d]);
        // The slash is left out after the last index when no row name follows, so a module's path
        // ends in its index.
        if (d > 0 || row >= 0)
            length = appendText(out, capacity, length, "/");
    }
    if (row >= 0)
    {
        length = appendText(out, capacity, length, table[row].name);
        if (elementIndex >= 0)
        {
            length = appendText(out, capacity, length, "/");
            length = appendInt(out, capacity, length, elementIndex);
        }
    }
    return length > 0;
}

// ---- MIDI learn ----------------------------------------------------------------------------

bool Instrument::setMidiCCAssignment(int controller, Module* module, int row)
{
    // Controller -1 clears instead of assigning: every binding when no module is given, else those
    // of exactly that module, not of modules below it. Slot 0 is the waiting place for learning:
    // what is stored there moves to the first controller that midi() sees.
    if (controller == -1)
    {
        for (auto& binding : controllerTable)
            if (module == nullptr || binding.module == module)
                binding = ControllerBinding{};
        return true;
    }
    if (controller < 0 || controller >= config::numLearnableControllers)
        return false;
    if (module == nullptr)
    {
        controllerTable[controller] = ControllerBinding{};
        return true;
    }
    const Param* table = module->getParameterList();
    if (table == nullptr || row < 1 || row >= module->rowCount())
        return false;
    const Param& p = table[row];
    // Leaves rows with a single numeric value, the types that midi() knows how to scale.
    if (p.elementCount > 1 || p.type > Param::Int || p.displayKind == 2 || p.displayKind == 3 ||
        p.displayKind == 4)
        return false;
    controllerTable[controller] = ControllerBinding{module, row};
    return true;
}

// Fills the gap with the last entry and looks at the same place again, because the entry moved
// there has not been tested. With three glides and a match at 0, entry 2 moves to 0, the count
// becomes 2 and place 0 is tested once more.
void Instrument::freeGlidesFor(const Module* module) noexcept
{
    for (int i = 0; i < numGlides;)
    {
        if (isWithin(glides[i].module, module))
            glides[i] = glides[--numGlides];
        else
            ++i;
    }
}

// Has to run before the tree is destroyed, since it follows the parent links of the bound modules
// to see whether they lie under it.
void Instrument::forgetModuleTree(const Module* module) noexcept
{
    if (module == nullptr)
        return;
    for (auto& binding : controllerTable)
        if (binding.module != nullptr && isWithin(binding.module, module))
            binding = ControllerBinding{};
    freeGlidesFor(module);
}

// ---- Audio ---------------------------------------------------------------------------------

void Instrument::initAudio(Context* audioContext)
{
    // Starts or restarts audio for the whole tree. With a null argument the context already known
    // stays in use. It frees the voices and rewrites state that rendering uses, so while audio
    // runs the callers in set() hold the render lock.
    if (audioContext != nullptr)
    {
        context = audioContext;
        audioNotStarted = false;
        // The share of the remaining distance a glide covers per block: at 48000 Hz, 3000 / 48000
        // = 0.0625, one sixteenth.
        glideRate = 3000.0 * static_cast<double>(context->invSampleRate);
    }
    // The first start of a run seeds every element from its place; whatever starts later in the
    // run (a module put in while audio runs, started here or by its list) takes a numbered stream.
    struct PlaceSeeds
    {
        RandomStreams* streams = nullptr;
        // Turns place seeding off however initAudio ends, so an exception cannot leave it on for
        // modules started later in the run.
        ~PlaceSeeds()
        {
            if (streams != nullptr)
                streams->placeSeeds = false;
        }
    } placeSeeds;
    // A restart within the same run, such as after a structural edit, finds runStart equal to the
    // context's count and leaves place seeding off.
    if (context != nullptr && (!runStarted || runStart != context->audioStarts))
    {
        runStart = context->audioStarts;
        runStarted = true;
        placeSeeds.streams = &context->random;
        context->random.placeSeeds = true;
    }
    // Open glides jump to their targets before the tree starts, so nothing is initialised from a
    // value halfway and dropping the entries loses no change.
    for (int i = 0; i < numGlides; ++i)
    {
        glides[i].current = glides[i].target;
        glides[i].smooth(1.0);
    }
    numGlides = 0;

    recalcConditionRanges();
    // A keyswitch of 0 counts as not chosen yet. One that has been played survives a restart.
    if (controllers.ints[ControllerValues::keyswitch] == 0)
        controllers.ints[ControllerValues::keyswitch] = defaultKeyswitch;

    if (pool != nullptr)
    {
        pool->setVoiceGroups(&voiceGroups);
        // Voices are freed before groups and mappings start again below, so none sounds on across
        // the rebuild of what it plays.
        pool->freeAll();
        if (audioContext != nullptr)
        {
            auto* first = voiceGroups.size() > 0 ? dynamic_cast<VoiceGroup*>(voiceGroups[0]) : nullptr;
            pool->updateMaxPolyphony(first != nullptr ? first->maxVoices : 0);
        }
    }

    if (scripts)
        scripts->initAudio(context);
    for (Module* m : groups)
    {
        auto* group = static_cast<Group*>(m);
        group->pool = pool;
        group->initAudio(context);
    }
    for (Module* m : mappings)
        static_cast<Mapping*>(m)->initAudio(context);
    for (EffectBusBase* bus : busTable)
        if (bus != nullptr)
            bus->initAudio(context);
    effectsCut = 0;
}

// Setting both positions to 0 makes the next note begin the cycles anew: with round-robin
// conditions present it gets position 1. The keyswitch is kept.
void Instrument::restart() noexcept
{
    if (pool != nullptr)
        pool->freeAll();
    controllers.ints[ControllerValues::roundRobin] = 0;
    controllers.ints[ControllerValues::random] = 0;
}

// Renders the groups in pieces that end where the script runtime has something due. With 64 frames
// and a first answer of 20, the groups render 20 frames at the offset, the runtime is asked again
// with 44 left, and the rest follows from offset + 20. Without scripts the span is a single piece.
void Instrument::renderVoices(int offset, int frames)
{
    if (context == nullptr)
        return;
    if (context->syncCounter != lastSyncCounter)
    {
        if (scripts)
            scripts->updateSync();
        lastSyncCounter = context->syncCounter;
    }
    while (frames > 0)
    {
        // Tells the context where the current piece begins before the runtime may start notes in
        // it; it goes back to 0 after the last piece.
        context->renderOffset = offset;
        int due = scripts ? scripts->renderScriptEvents(0, frames) : frames;
        // A runtime that keeps answering "nothing may be rendered" must not stall the audio
        // thread: after a few more questions the span is rendered as a whole.
        for (int retry = 0; due <= 0 && retry < 8; ++retry)
            due = scripts->renderScriptEvents(0, frames);
        if (due <= 0 || due > frames)
            due = frames;
        for (Module* m : groups)
            static_cast<Group*>(m)->renderVoices(offset, due);
        offset += due;
        frames -= due;
    }
    context->renderOffset = 0;
}

// Moves glides by one step per block. With onlyNew, those already stepped in this block are passed
// over, which lets renderEffects finish a cut block without moving them twice.
void Instrument::stepGlides(bool onlyNew)
{
    for (int i = 0; i < numGlides; ++i)
    {
        SmoothedParameter& glide = glides[i];
        if (onlyNew && glide.stepped)
            continue;
        glide.stepped = true;
        if (!glide.smooth(glideRate))
            continue;
        // Copied out first, because glide refers to the slot that the last entry is about to
        // overwrite.
        Module* module = glide.module;
        const int row = glide.row;
        // The last entry takes this place and is processed again on the next call.
        glides[i] = glides[--numGlides];
        if (internalParamCallback != nullptr)
            internalParamCallback->parameterChanged(module, row);
        noteInternalChange();
    }
}

// Closes the block. After a cut the glides have had their step, so just those added or redirected
// since are moved; then the marks are cleared for the next block and the buses render.
void Instrument::renderEffects(int frames)
{
    stepGlides(effectsCut > 0);
    for (int i = 0; i < numGlides; ++i)
        glides[i].stepped = false;
    for (EffectBusBase* bus : busTable)
        if (bus != nullptr)
            bus->renderAudio(frames);
    effectsCut = 0;
}

// Has the buses render up to a frame inside the block, so that a change made there is heard from
// that frame on. In a block of 64 with cuts at 16 and 40, the parts are 0 to 16 and 16 to 40, and
// renderEffects does the rest. A frame at or before the last cut, or at the end of the block,
// needs no part.
void Instrument::cutEffects(int frame)
{
    if (context == nullptr || frame <= effectsCut || frame >= context->renderBlockSize)
        return;
    // The frames before the change sound with the block's glide step, as without the change.
    if (effectsCut == 0)
        stepGlides(false);
    bool held = false;
    // Buses run in list order, and the answer of one is passed on to the next.
    for (EffectBusBase* bus : busTable)
        if (bus != nullptr)
            held = bus->renderPart(effectsCut, frame, held);
    effectsCut = frame;
}

void Instrument::clearEffectInputs() noexcept
{
    for (EffectBusBase* bus : busTable)
        if (bus != nullptr)
        {
            bus->dropParts();
            if (Bus* input = bus->getInputBus())
                input->clear(config::renderBlockSize);
        }
    effectsCut = 0;
}

void Instrument::midi(const MIDI& message, float transpose)
{
    const int controller = message.data1;
    bool consumed = false;
    // Control changes on any channel. Controller 0 is left out because its slot holds the binding
    // that waits to be learned.
    if ((message.status & 0xF0) == 0xB0 && controller >= 1 && controller < config::numLearnableControllers)
    {
        if (controllerTable[0].module != nullptr)
        {
            // The first controller moved takes over the waiting binding, replacing what it had,
            // and its value is applied in the same call.
            controllerTable[controller] = controllerTable[0];
            controllerTable[0] = ControllerBinding{};
        }
        const ControllerBinding binding = controllerTable[controller];
        Module* module = binding.module;
        if (module != nullptr && binding.row >= 0 && binding.row < module->rowCount())
        {
            consumed = true;
            const Param& p = module->getParameterList()[binding.row];
            // Seven bits become 0 to 1, with out-of-range data clamped. Normalised rows take this
            // as it is; others spread it over their range, so "Tune" gets -36 at 0 and 36 at 127.
            // An integer row from 0 to 3 gets 1.51 at 64, rounded to 2.
            const double v = std::clamp(message.data2, 0, 127) / 127.0;
            bool changed = true;
            if (p.type == Param::Normalised || p.type == Param::Real)
            {
                double x = p.type == Param::Normalised ? v : p.minimum + (p.maximum - p.minimum) * v;
                ParamValue value{&x, 0};
                module->setParameter(binding.row, value);
            }
            else if (p.type == Param::Int)
            {
                int32_t x = static_cast<int32_t>(std::round(p.minimum + (p.maximum - p.minimum) * v));
                ParamValue value{&x, 0};
                module->setParameter(binding.row, value);
            }
            else
                changed = false;
            if (changed)
            {
                ++module->changeCounter;
                noteInternalChange();
                if (scriptParamCallback != nullptr)
                    scriptParamCallback->parameterChanged(module, binding.row);
            }
        }
    }
    // A controller that is bound to a row is kept from the scripts.
    if (!consumed && scripts)
        scripts->midi(message, transpose);
    ++changeCounter;
}

// Moves the keyswitch, round-robin and random positions on before the groups see the event, so
// their start conditions are checked against this note. A released event leaves the positions
// alone but still goes to the groups.
void Instrument::noteEvent(ScriptEvent* event)
{
    if (event == nullptr)
        return;
    if (!event->released)
    {
        int32_t* ints = controllers.ints;
        // The range runs from the lowest to the highest keyswitch condition, so a note in a gap
        // between two of them also becomes the current keyswitch.
        if (event->note >= ksLow && event->note <= ksHigh)
            ints[ControllerValues::keyswitch] = event->note;
        if (rrCount > 0)
        {
            // Positions run from 1 to rrCount: with 3 they go 1, 2, 3, 1. A value that has left
            // the range is brought back to 1.
            const int next = ints[ControllerValues::roundRobin] + 1;
            ints[ControllerValues::roundRobin] = next > rrCount || next < 1 ? 1 : next;
        }
        if (randomConditions > 0 && context != nullptr)
        {
            const int c = randomConditions;
            const int32_t r = context->random.notes.next();
            // With more than two random conditions a non-negative draw gives a step from 1 to c -
            // 1, so a position does not come up twice in a row. For c = 4, position 3 and a draw
            // whose remainder by 3 is 1, the step is 2, and 5 wraps to 1. With two the step is 0
            // or 1, so a repeat is possible.
            const int step = c > 2 ? r % (c - 1) + 1 : r & 1;
            int position = ints[ControllerValues::random] + step;
            while (position > c)
                position -= c;
            ints[ControllerValues::random] = position;
        }
    }
    // Mode 0 reaches all groups and mode 2 those whose bit is set; with other values the event
    // reaches none.
    if (event->allowedGroupMode == 0)
    {
        for (Module* m : groups)
            static_cast<Group*>(m)->noteEvent(event);
    }
    else if (event->allowedGroupMode == 2)
    {
        const int n = std::min(groups.size(), maxScriptGroups);
        for (int j = 0; j < n; ++j)
            if (event->allowedGroups[j / 8] & (1u << (j % 8)))
                static_cast<Group*>(groups[j])->noteEvent(event);
    }
}

// Stores a controller as integer and as float in the same slot, then acts on the two channel mode
// messages. Numbers outside the table are dropped before they can index it.
void Instrument::controllerEvent(ScriptEvent* event)
{
    if (event == nullptr)
        return;
    const int c = event->number;
    if (c < 0 || c >= ControllerValues::count)
        return;
    int32_t v = event->value;
    float f = 0.0f;
    if (c == ControllerValues::pitchBend)
    {
        v = std::clamp(v, -8192, 8191);
        // Dividing by 8191 gives exactly 1 at the top; -8192 would fall just below -1 and is held
        // there.
        f = std::max(-1.0f, static_cast<float>(v) / 8191.0f);
    }
    else
    {
        v = std::clamp(v, 0, 127);
        // A non-zero pan takes the place of the seven-bit value in the float, while the integer
        // still comes from the value.
        f = event->pan != 0.0f ? event->pan : static_cast<float>(v) / 127.0f;
    }
    controllers.ints[c] = v;
    controllers.floats[c] = f;
    // Only the lower controllers have a table per channel; it is one flat array with perChannel
    // entries for each of the 16 channels.
    if (c < ControllerValues::perChannel)
    {
        const int channel = std::clamp(event->channel, 0, 15);
        controllers.channels[channel * ControllerValues::perChannel + c] = f;
    }
    // In MIDI, 120 is All Sound Off, so voices are cut without a release; 121 is Reset All
    // Controllers.
    if (c == 120)
    {
        if (pool != nullptr)
            pool->freeAll();
    }
    else if (c == 121)
    {
        for (int reset : {1, 64, 66, 67, 128, 129})
        {
            controllers.ints[reset] = 0;
            controllers.floats[reset] = 0.0f;
        }
        // Expression rests at full level; at 0 a reset would silence whatever follows it.
        controllers.ints[11] = 127;
        controllers.floats[11] = 1.0f;
    }
}

// Starts a glide, or redirects the one already running on the same row, so that two glides never
// write to one value. A redirected glide goes on from where it is, ignores the start given and may
// be stepped again in this block. Rows that are not a single number are ignored.
void Instrument::smoothParameter(Module* module, int row, double start, double target)
{
    if (module == nullptr || row < 0 || row >= module->rowCount())
        return;
    const Param& p = module->getParameterList()[row];
    if (p.elementCount > 1 || p.type > Param::Int)
        return;
    for (int i = 0; i < numGlides; ++i)
        if (glides[i].module == module && glides[i].row == row)
        {
            glides[i].target = target;
            glides[i].stepped = false;
            return;
        }
    if (numGlides == maxGlides)
    {
        // With the table full the change is made at once: start and target are equal, so the step
        // at rate 1 writes the final value.
        SmoothedParameter now{module, row, target, target};
        now.smooth(1.0);
        return;
    }
    glides[numGlides++] = SmoothedParameter{module, row, start, target};
}

// Finds where a group or bus mixes to. Negative numbers are effect buses, -1 being the first, and
// leave the gain as it is; master gain is applied on the way to an instrument output alone, so
// sound passing through a bus gets it once. A bus that is missing or has no input falls through to
// the instrument's output.
Bus* Instrument::getBus(int outputNumber, float& gain)
{
    if (outputNumber < 0 && outputNumber >= -static_cast<int>(busTable.size()))
        if (EffectBusBase* bus = busTable[static_cast<size_t>(-outputNumber - 1)])
            if (Bus* input = bus->getInputBus())
                return input;
    if (context == nullptr || context->numOutputBuses < 1 || context->outputBuses == nullptr)
        return nullptr;
    // 0 and numbers without a matching output mean the instrument's own "Output" row. If that is
    // too high as well, the last bus is used: output 5 with 2 buses gives the second.
    if (outputNumber < 1 || outputNumber > context->numOutputBuses)
        outputNumber = output;
    gain *= masterGain;
    return context->outputBuses[std::min(outputNumber, static_cast<int>(context->numOutputBuses)) - 1];
}

// Decodes a zone number. Positive ones belong to groups: 2000005 minus 1 splits into group 2, zone
// 4. Negative ones belong to mappings and count their zones from the far end of each million:
// -999999 is mapping 0, zone 0, and -1999998 is mapping 1, zone 1.
Zone* Instrument::findZone(int zoneId) const noexcept
{
    if (zoneId > 0)
    {
        const int g = (zoneId - 1) / 1000000;
        const int z = (zoneId - 1) % 1000000;
        const Group* group = getGroup(g);
        return group != nullptr ? group->zoneAt(z) : nullptr;
    }
    // Widened before negating, since the lowest int has no positive counterpart.
    const long long x = -static_cast<long long>(zoneId);
    const int m = static_cast<int>(x / 1000000);
    const int z = 999999 - static_cast<int>(x % 1000000);
    const Mapping* mapping = getMapping(m);
    return mapping != nullptr ? mapping->zoneAt(z) : nullptr;
}

Zone* Instrument::getAlternateMapping(int mappingNumber, int key) const noexcept
{
    // Mapping numbers start at 1 here, so 0 looks up index -1 and gives no zone.
    Mapping* mapping = getMapping(mappingNumber - 1);
    return mapping != nullptr ? mapping->lookupHead(key) : nullptr;
}

// Gathers from the groups' conditions what noteEvent needs to move its positions. Without a
// context it just notes that the work is due; initAudio calls it again once there is one. It
// depends on the group order, so it runs after groups are added or removed.
void Instrument::recalcConditionRanges()
{
    if (context == nullptr)
    {
        rangesPending = true;
        return;
    }
    rangesPending = false;
    ksLow = 127;
    ksHigh = 0;
    rrCount = 0;
    randomConditions = 0;
    for (Module* m : groups)
    {
        auto* group = static_cast<Group*>(m);
        for (int i = 0; i < group->conditionCount(); ++i)
        {
            Condition* c = group->conditionAt(i);
            switch (c->valueSlot)
            {
            case Condition::keyswitchSlot:
                // The ranges are joined into one: keyswitches 24 to 26 and 30 to 31 give 24 to 31.
                ksLow = std::min(ksLow, c->from);
                ksHigh = std::max(ksHigh, c->to);
                break;
            case Condition::alternateSlot:
                // The highest alternate position asked for sets the length of the round-robin
                // cycle.
                rrCount = std::max(rrCount, c->from);
                break;
            case Condition::randomSlot:
                ++randomConditions;
                // Each random condition gets a position of its own in group order, so three of
                // them become 1, 2 and 3 and one drawn position selects one. This overwrites the
                // condition's range.
                c->from = c->to = randomConditions;
                break;
            default:
                break;
            }
        }
    }
}

// Keeps links by number pointing at the same module after an element has been inserted or removed
// at index. The list is named by its row for effect buses and voice groups; zero or a negative
// value means the modulation sources of group -list, so 0 is the first group.
void Instrument::renumberCrossModuleLinks(int list, int index, bool inserted)
{
    auto shiftRow = [](Module* module, const char* rowName, auto rule)
    {
        const Param* table = module->getParameterList();
        if (table == nullptr)
            return;
        // Looked up by name because the modules handed in are of different types, which may keep
        // the same row at different numbers.
        const int row = Param::find(table, rowName, static_cast<int>(std::strlen(rowName)));
        if (row < 0 || table[row].type != Param::Int || table[row].elementCount != 1)
            return;
        const int32_t old = *static_cast<const int32_t*>(module->getParameterValues()[row].data);
        int32_t v = rule(old);
        // Links that do not move are not written, so they cause no needless updates; the others go
        // through setParameter, which refreshes derived values.
        if (v == old)
            return;
        ParamValue value{&v, 0};
        module->setParameter(row, value);
    };

    if (list == RowFxBusses)
    {
        // Effect buses are named by negative numbers; positive instrument outputs never move.
        auto rule = [index, inserted](int32_t v) -> int32_t
        {
            // With index 1, which is bus -2: an insertion keeps -1 and turns -2 into -3. A removal
            // turns -2 into 0, the instrument's output, and -3 into -2.
            if (v >= 0 || -v < index + 1)
                return v;
            if (inserted)
                return v - 1;
            return -v == index + 1 ? 0 : v + 1;
        };
        for (Module* bus : fxBusses)
            shiftRow(bus, "Output", rule);
        for (Module* group : groups)
            shiftRow(group, "Output", rule);
    }
    else if (list == RowVoiceGroups)
    {
        auto rule = [index, inserted](int32_t v) -> int32_t
        {
            // 0 is the instrument-wide voice group and stays.
            if (v == 0 || v < index)
                return v;
            if (inserted)
                return v + 1;
            return v == index ? 0 : v - 1;
        };
        for (Module* group : groups)
            shiftRow(group, "Voice Group", rule);
    }
    else if (list <= 0 && list != std::numeric_limits<int>::min())
    {
        Group* group = getGroup(-list);
        if (group == nullptr)
            return;
        const int sources = group->getModSources().size();
        // Source i of the group is numbered 18 + i, and the sign of a link is kept when it shifts.
        // With index 1 an insertion turns 19 into 20 and -19 into -20; a removal turns 20 into 19.
        // A link to the removed source gets the number just past the last source counted at the
        // call.
        auto rule = [index, inserted, sources](int32_t v) -> int32_t
        {
            const int magnitude = v < 0 ? -v : v;
            if (magnitude < 18 + index)
                return v;
            if (inserted)
                return v < 0 ? v - 1 : v + 1;
            if (magnitude == 18 + index)
                return 18 + sources;
            return v < 0 ? v + 1 : v - 1;
        };
        auto shiftRoutingsOf = [&](Module* owner)
        {
            const Param* table = owner->getParameterList();
            if (table == nullptr)
                return;
            const int row = Param::find(table, "ModRoutings", 11);
            if (row < 0 || !table[row].isList())
                return;
            const ParamValue& routings = owner->getParameterValues()[row];
            auto* const* items = static_cast<Module* const*>(routings.data);
            for (int i = 0; items != nullptr && i < routings.count; ++i)
                if (items[i] != nullptr)
                    shiftRow(items[i], "Source", rule);
        };
        // The group, its sources and its filter elements can each hold routings that name the
        // group's sources, so all three places are visited.
        shiftRoutingsOf(group);
        for (Module* source : group->getModSources())
            shiftRoutingsOf(source);
        for (Module* element : group->getFilters())
            shiftRoutingsOf(element);
    }
}
