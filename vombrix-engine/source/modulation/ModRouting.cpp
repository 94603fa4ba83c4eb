/*
 * Turns a routing's stored rows into the numbers a voice's Mod record works with: a signed depth
 * factor, a multiplying offset, a smoothing coefficient and a curve. The constructor derives the
 * list of destinations from the parent module, since the same class serves groups, generators and
 * elements. From then on setParameter stores a value, clamps it where it is used as an index, and
 * recomputes what depends on it. Smoothing also depends on the control-block length, which
 * Mod::init supplies at note start, so it is recomputed there too.
 */
#include "modulation/ModRouting.h"

#include "audio/Instrument.h"
#include "filters/ElementLaws.h"
#include "filters/Filter.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace
{
const char* const groupDestNames = "Volume|Pan|Tune|Sample Start|Custom";

// Template for each routing's own copy. Its order must match the storage array in the constructor,
// and the last entry, with a null name, ends walks over the table.
const Param routingRows[ModRouting::NumRows + 1] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "ModRouting", nullptr},
    {"Active", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Source", nullptr, 0, 18, 34, 0, 1, Param::Int, 16,
     "Constant|Random|Random +|Pitch Bend|Aftertouch|MIDI CC|Key|Velocity|Release Timer|Glide|Event Param 0|"
     "Event Param 1|Event Param 2|Event Param 3|Release Vel|Vel In Zone|Zone Param 1|Zone Param 2|Mod 1|Mod "
     "2|"
     "Mod 3|Mod 4|Mod 5|Mod 6|Mod 7|Mod 8|Mod 9|Mod 10|Mod 11|Mod 12|Mod 13|Mod 14|Mod 15|Mod 16|Mod 17|Mod "
     "18",
     nullptr},
    {"CC", nullptr, 0, 1, 127, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Invert", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Depth", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Smooth", "s", 0.01, 0, 10, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Dest", nullptr, 0, 0, 4, 0, 1, Param::Int, 0, groupDestNames, nullptr},
    {"Curve Active", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Curve", nullptr, -1, 0, 1, 0, config::modCurvePoints, Param::Real, 24, nullptr, nullptr},
    {"Use MIDI Channel", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Custom Dest", nullptr, 0, 0, 999999, 0, 1, Param::Int, 3, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};

// Ten names, to agree with the destCount set where they are appended.
const char* const customSourceNames =
    "Intensity|Rate|Level 1|Time 1|Level 2|Time 2|Level 3|Time 3|Level 4|Time 4";
constexpr float semitoneRange = 12.0f;
constexpr float tuneRowMaximum = 36.0;
constexpr double cutoffRowMaximum = 25000.0;

int clampInt(int v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}

// Clamps to 0..1. The negated comparison also sends a NaN to 0.
double unit(double v)
{
    if (!(v > 0.0))
        return 0.0;
    return v < 1.0 ? v : 1.0;
}

ModuleRegistrar<ModRouting> reg("ModRouting");
} // namespace

ModRouting::ModRouting(Module* parent) : Module(parent)
{
    // Each routing needs its own rows because units, maximum and options change with its parent
    // and destination. The loop includes NumRows itself to copy the terminator.
    for (int r = 0; r <= NumRows; ++r)
        rows[r] = routingRows[r];
    // Finds the nearest enclosing instrument. It stays null when there is none, so later uses test
    // it.
    for (Module* m = parent; m; m = m->parent)
        if (auto* i = dynamic_cast<Instrument*>(m))
        {
            instrument = i;
            break;
        }
    // Must come before initParams, so that the rows handed over already carry this parent's
    // destination list and maximum.
    buildDestinations();
    void* const storage[NumRows] = {&typeName, &active, &source,      &cc,   &invert,         &depth,
                                    &smooth,   &dest,   &curveActive, curve, &useMidiChannel, &customDest};
    initParams(rows, storage, true);
}

ModRouting::~ModRouting() = default;

void ModRouting::buildDestinations()
{
    const char* parentType = parent ? parent->getTypeName() : nullptr;
    if (parentType && std::strcmp(parentType, "Group") == 0)
    {
        groupParent = true;
        // Bit n of the mask set means destination n is multiplied rather than added to.
        multiplyMask = 1; // Volume multiplies
        rangedDest = DestTune;
        rangedDepth = semitoneRange;
        destCount = 5;
        return; // the row keeps the fixed group list and destNames stay empty
    }
    if (parentType && std::strncmp(parentType, "ModSource", 9) == 0)
    {
        // The letter after "ModSource" tells the generator kinds apart. For a bare "ModSource"
        // this reads the terminating zero and takes the last branch.
        const char kind = parentType[9];
        if (kind == 'C')
            appendName(customSourceNames), destCount = 10;
        else if (kind == 'A')
            appendName("Intensity|Rate"), destCount = 2;
        else
            appendName("Intensity"), destCount = 1;
        multiplyMask = 1; // Intensity scales the generator's output
    }
    else
        toElement = true;

    // Runs after the fixed names, so those keep the lowest indices: under a 'C' generator the
    // first accepted table row becomes destination 10.
    if (parent)
        appendRows(parent->getParameterList());
    rows[RowDest].options = destNames;
    rows[RowDest].maximum = destCount > 0 ? destCount - 1 : 0;
}

// Appends one name, or several already joined by '|', which is why callers keep destCount
// themselves. The strict length test leaves room for the terminating zero; a refused name leaves
// the list as it was.
bool ModRouting::appendName(const char* name)
{
    const int length = static_cast<int>(std::strlen(name));
    const int separator = destNamesLength > 0 ? 1 : 0;
    // Every table's list fits; a table that breaks this keeps the names that fit.
    assert(destNamesLength + separator + length < (int)sizeof(destNames) &&
           "nameLen < (int)sizeof(destNames)");
    if (destNamesLength + separator + length >= (int)sizeof(destNames))
    {
        errorText("ModRouting: destination list too long");
        return false;
    }
    if (separator)
        destNames[destNamesLength++] = '|';
    std::memcpy(destNames + destNamesLength, name, length);
    destNamesLength += length;
    destNames[destNamesLength] = 0;
    return true;
}

void ModRouting::appendRows(const Param* table)
{
    for (const Param* row = table; row && row->name; ++row)
    {
        if (!Filter::isModDestination(*row))
            continue;
        if (!appendName(row->name))
            return;
        // Destinations are numbered by accepted rows, not by table position. The mask has 32 bits,
        // so a later destination can't be marked as multiplying.
        const int n = destCount++;
        if ((row->flags & Param::ModSpecial) != 0 && n < 32)
            multiplyMask |= 1u << n;
        // Name and maximum must both match, so a row that merely shares the name keeps the percent
        // display. The sign of rangedDepth carries the unit: negative for octaves, positive for
        // semitones.
        if (std::strcmp(row->name, "Cutoff") == 0 && row->maximum == cutoffRowMaximum)
        {
            rangedDest = n;
            rangedDepth = static_cast<float>(-ElementLaws::cutoffOctaveSpan);
        }
        else if (std::strcmp(row->name, "Tune") == 0 && row->maximum == tuneRowMaximum)
        {
            rangedDest = n;
            rangedDepth = semitoneRange;
        }
    }
}

void ModRouting::setParameter(int row, ParamValue& value)
{
    // Stores first, so the cases below work on the members' new values.
    Module::setParameter(row, value);
    switch (row)
    {
    case RowActive:
    case RowInvert:
    case RowDepth:
        updateDepth();
        break;
    case RowSource:
        // The source picks a table entry and a generator: held to the row's range.
        source = clampInt(source, Constant, LastSource);
        updateDepth();
        break;
    case RowCC:
        cc = clampInt(cc, 0, 127);
        break;
    case RowSmooth:
        updateSmoothing();
        break;
    case RowDest:
        // The destination addresses a slot: held to the list.
        dest = clampInt(dest, 0, static_cast<int>(rows[RowDest].maximum));
        destChanged();
        break;
    case RowCurve:
    {
        // For this row count is the index of the curve point. The copy is clamped to -1..1, and a
        // NaN fails both comparisons and becomes -1.
        const int k = value.count;
        if (k >= 0 && k < config::modCurvePoints)
        {
            const double v = curve[k];
            curvePoints[k] = v > 1.0 ? 1.0f : (v > -1.0 ? static_cast<float>(v) : -1.0f);
        }
        break;
    }
    case RowCustomDest:
        customDest = clampInt(customDest, 0, 999999);
        if (groupParent)
            setCustomDest(customDest);
        break;
    default:
        break;
    }
}

// Brings everything that follows from dest into line. Only a group's depth depends on its
// destination (pitch bend to Tune), and choosing a listed destination there drops the custom code.
void ModRouting::destChanged()
{
    if (groupParent)
    {
        updateDepth();
        if (dest < DestCustom)
            customDest = 0;
    }
    // The range test comes first because shifting by 32 or more is undefined.
    destMultiplies = dest < 32 && (multiplyMask >> dest & 1u) != 0;
    updateDestDisplay();
    if (instrument)
        instrument->noteInternalChange(); // host views re-read the depth's units
}

void ModRouting::updateDestDisplay()
{
    Param& depthRow = rows[RowDepth];
    if (dest == rangedDest && rangedDepth > 0.0f)
    {
        depthRow.units = "semi";
        depthRow.maximum = rangedDepth;
    }
    else if (dest == rangedDest && rangedDepth < 0.0f)
    {
        depthRow.units = "oct";
        depthRow.maximum = -rangedDepth;
    }
    else
    {
        depthRow.units = "%";
        depthRow.maximum = 100.0;
    }
}

// A non-zero code forces the destination to Custom and decides toElement, which selects the voice
// value a Key source reads in Mod::init. Code 200, for example, has no bits in 0xFF00, so
// toElement becomes false. Code 0 leaves dest as it is.
void ModRouting::setCustomDest(int code)
{
    customDest = clampInt(code, 0, 999999);
    if (customDest != 0)
    {
        dest = DestCustom;
        destMultiplies = (multiplyMask >> DestCustom & 1u) != 0;
        toElement = (customDest & 0xFF00) != 0 && (customDest & customGeneratorInput) == 0;
        rows[RowDepth].units = "%";
        rows[RowDepth].maximum = 100.0;
    }
    updateDepth();
}

void ModRouting::updateDepth()
{
    const double d = unit(depth);
    // The depth is squared and keeps its sign: 0.5 gives 0.25, or -0.25 when inverted. An inactive
    // routing gets 0.
    double factor = active == 0 ? 0.0 : (invert != 0 ? -d : d) * d;
    if (groupParent && source == PitchBend && dest == DestTune)
        factor *= instrument ? instrument->getPitchBendRange() : 1.0f; // full depth bends by the range
    depthFactor = static_cast<float>(factor);
    // Keeps a multiplying routing at or below unity for sources in 0..1. Factor 0.25 gives offset
    // 0.75, so the gain runs from 0.75 to 1; factor -0.25 gives offset 1 and runs from 1 down to
    // 0.75. Factor 0 multiplies by 1.
    multiplyOffset = depthFactor > 0.0f ? 1.0f - depthFactor : 1.0f;
}

void ModRouting::updateSmoothing()
{
    const double v = unit(smooth);
    // Exponential time scale: 0.5 gives about 0.32 s and 1 about 10 s, whose half just passes the
    // five-second limit below. The tiny addend keeps the divisor above zero when the row is 0.
    const double t = v > 0.01 ? std::exp(6.909 * v - 4.605) : v + 0.00000001;
    halfSmoothTime = static_cast<float>(t / 2.0);
    // Beyond five seconds the routed value keeps its note-start value.
    if (halfSmoothTime >= 5.0f)
        smoothCoeff = 0.0f;
    else
    {
        const float c = blockTime / halfSmoothTime;
        // Capped at 1, where a step lands on the source instead of overshooting it.
        smoothCoeff = c < 1.0f ? c : 1.0f;
    }
}

void ModRouting::setBlockTime(float seconds)
{
    blockTime = seconds > 0.0f ? seconds : 0.0f;
    updateSmoothing();
}

// Inserts when value.data holds a module, otherwise removes the entry at value.count. A rejected
// module is destroyed here, so the caller must not use it afterwards. A negative index inserts at
// the front, but an index out of range removes nothing.
void ModRouting::editList(ModuleList& list, ParamValue& value)
{
    Module* module = static_cast<Module*>(value.data);
    if (module)
    {
        // The list is handed its new child; one that does not belong here is dropped, since the
        // voice reads every entry as a routing.
        if (!isRouting(*module))
        {
            Module::destruct(module);
            return;
        }
        list.insertDelete(value.count < 0 ? 0 : value.count, module);
        return;
    }
    if (value.count >= 0 && value.count < list.size())
        delete list.insertDelete(value.count, nullptr);
}

bool ModRouting::isRouting(const Module& module)
{
    const char* type = module.getTypeName();
    return type && std::strcmp(type, "ModRouting") == 0;
}
