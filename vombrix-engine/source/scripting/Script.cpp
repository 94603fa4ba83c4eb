/*
 * Presents a compiled script as a module of an instrument, with each control shown as a parameter
 * row. Writing the source row compiles the text, runs its init code, then rebuilds the rows and
 * the MIDI controller assignments. Later writes to a control row are turned into the variable's
 * value and counted as pending callbacks. The rows point straight into the program's variables and
 * controls, so bindings must be cleared before a compile and the rows rebuilt after it.
 */
#include "scripting/Script.h"

#include "audio/Group.h"
#include "audio/Instrument.h"
#include "scripting/ScriptInterface.h"
#include "scripting/UIControl.h"
#include "state/Log.h"
#include "state/ModuleFactory.h"
#include "state/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
ModuleRegistrar<Script> registrar("Script");

// The order must match the row constants, because updateParamList copies these by index and fills
// the value slots through the constants.
const Param staticRows[Script::FirstControlRow] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "Script", nullptr},
    {"Script Path", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, nullptr, nullptr},
    {"Script", nullptr, 0, 0, 0, Param::Structural, 1, Param::Text, 20, nullptr, nullptr},
    {"Status", nullptr, 0, 0, 0, 0, 1, Param::Text, 4, nullptr, nullptr},
};

// The value slot of row 0 takes the address of this pointer, so it has to be an object with static
// lifetime and not just a literal.
const char* const typeNameText = "Script";

// Gives null if the parent is not an instrument or has no script interface; the script then runs
// in an environment of its own.
ScriptInterface* interfaceOf(Module* parent)
{
    auto* instrument = dynamic_cast<Instrument*>(parent);
    if (instrument == nullptr)
        return nullptr;
    return dynamic_cast<ScriptInterface*>(instrument->getScriptInterface());
}

double rangeWidth(const UIControl& c)
{
    // Converts before subtracting, so a wide range does not overflow an int. An empty range counts
    // as 1, which keeps the divisions by it finite.
    const double w = static_cast<double>(c.max) - c.min;
    return w == 0.0 ? 1.0 : w;
}
} // namespace

Script::Script(Module* instrument) : Module(instrument), runtime(interfaceOf(instrument))
{
    ScriptEnvironment* environment = runtime;
    // Outside an instrument nothing supplies an environment, so the script owns one. The program
    // needs it at construction, and the VM needs the program.
    if (environment == nullptr)
    {
        ownEnvironment = std::make_unique<ScriptEnvironment>();
        environment = ownEnvironment.get();
    }
    program = std::make_unique<ScriptProgram>(environment);
    vm = std::make_unique<VM>(program.get());
    statusPointer = program->statusText;
    typeName = typeNameText;
    updateParamList();
}

Script::~Script()
{
    // Has to run while the program still exists, because it compares against the addresses of its
    // controls.
    clearControlBindings();
    // The rows point into this object and the program; the base must not free them.
    rows = 0;
    values = nullptr;
    table = nullptr;
    delete[] path;
    delete[] source;
}

// Does nothing without an instrument or before the first compile has created variables.
void Script::clearControlBindings()
{
    auto* instrument = dynamic_cast<Instrument*>(parent);
    if (instrument == nullptr || program->variables == nullptr)
        return;
    instrument->setMidiCCAssignment(-1, this, 0);
    // Groups that show a zone in one of these controls must not keep them once they go. The
    // groups are found through the instrument rather than the controls' links, which may name
    // a group that is already gone.
    for (int g = 0; g < instrument->groupCount(); ++g)
    {
        Group* group = instrument->getGroup(g);
        if (group == nullptr || group->waveformControl == nullptr)
            continue;
        for (int i = 0; i < program->controlCount; ++i)
            if (group->waveformControl == program->variables[i].control.get())
                group->waveformControl = nullptr;
    }
}

// Path and source are stored as owned copies, text controls write into their variable, and the
// remaining control rows go through the base class. Rows out of range are ignored.
void Script::setParameter(int row, ParamValue& value)
{
    if (row < 0 || row >= rows)
        return;
    if (row == RowPath || row == RowSource)
    {
        char** slot = row == RowPath ? &path : &source;
        const char* incoming = value.data ? *static_cast<const char* const*>(value.data) : nullptr;
        // The row's own pointer may be handed back, in which case there is nothing to copy.
        // Otherwise the copy is made before the old text is freed, since the incoming pointer
        // might lie inside it.
        if (incoming != *slot)
        {
            char* copy = StringUtils::copy(incoming);
            delete[] * slot;
            *slot = copy;
        }
        // Compiles even if the text is unchanged, so writing the source row again restarts the
        // script.
        if (row == RowSource)
            compile();
        return;
    }
    if (row < FirstControlRow)
        return; // type name and status are derived
    const Param& p = table[row];
    if (p.displayKind == 27 && p.type == Param::Text)
        return; // a waveform row shows its zone's sample and takes nothing
    if (p.type == Param::Text)
    {
        // The control's variable holds its text; a row value is copied in, never kept.
        const int v = row - FirstControlRow;
        Variable& variable = program->variables[v];
        const char* incoming = value.data ? *static_cast<const char* const*>(value.data) : nullptr;
        if (variable.isString())
            variable.setString(incoming, 0, false);
        // Read back after the write so that the row shows the text the variable now holds.
        rowTexts[row] = variable.getString(0);
        controlChanged(row);
        return;
    }
    Module::setParameter(row, value);
    controlChanged(row);
}

// Brings the variable in line with its row and notes that the control's callback is due. The
// callback itself is not run here, only counted.
void Script::controlChanged(int row)
{
    const int v = row - FirstControlRow;
    if (v < 0 || v >= program->controlCount)
        return;
    Variable& variable = program->variables[v];
    UIControl* c = variable.control.get();
    if (c == nullptr)
        return;
    if (table[row].type == Param::Normalised && !variable.isString())
    {
        const float w = static_cast<float>(static_cast<double>(c->max) - c->min);
        // Rounds the position to the nearest step: with a range of 0 to 127, 0.5 gives 63.5 + 0.5
        // = 64. A move that stays on the same integer returns early and triggers no callback.
        const int32_t x = clampToInt(c->min + std::trunc(w * c->normalised + 0.5));
        if (x == variable.ints()[0])
            return;
        variable.ints()[0] = x;
    }
    // An entry of 0 means that the script has no callback for this control. The change is counted
    // on the control, the VM and the environment alike.
    if (c->callbackEntry != 0)
    {
        c->pendingCallbacks.fetch_add(1, std::memory_order_relaxed);
        vm->controlChangeCounter.fetch_add(1, std::memory_order_relaxed);
        program->environment->uiChangeCounter.fetch_add(1, std::memory_order_relaxed);
    }
}

void Script::compile()
{
    // Compiling replaces the controls, so the instrument and its groups must let go of the old
    // ones first.
    clearControlBindings();
    if (runtime != nullptr)
        runtime->scriptRecompiled(this);
    program->compile(source != nullptr ? source : "");
    if (program->statusText[0] != '\0')
    {
        // The extra bytes are for the newline and the terminator; snprintf cuts anything longer.
        char line[config::scriptStringSlot + 2];
        std::snprintf(line, sizeof line, "%s\n", program->statusText);
        debugText(line);
    }
    if (!program->hasCode())
    {
        // An empty source also produces no code, but that is not reported as a failure.
        if (source != nullptr && source[0] != '\0')
            errorText("Script failed to load!");
    }
    else if (program->entryPoints[ScriptProgram::Init] != 0)
    {
        if (runtime != nullptr)
            runtime->initScript(this);
        else
        {
            // run needs a variable for the wait time; the value is not used here.
            int wait = 0;
            vm->run(program->entryPoints[ScriptProgram::Init], wait);
        }
    }
    // The rows copy ranges, defaults and names from the controls, so they follow the init step,
    // and the controller assignments follow the rows.
    updateParamList();
    assignMidiCCs();
}

// Rebuilds the fixed rows and one row for each control. Row r belongs to variable r -
// FirstControlRow, a mapping that setParameter, controlChanged and assignMidiCCs share.
void Script::updateParamList()
{
    for (int r = 0; r < FirstControlRow; ++r)
        rowTable[r] = staticRows[r];
    rowValues[0] = {const_cast<char**>(&typeNameText), 1};
    // The slots hold the address of the pointer, not the text, so a new path or source shows
    // without rebuilding the rows.
    rowValues[RowPath] = {&path, 1};
    rowValues[RowSource] = {&source, 1};
    rowValues[RowStatus] = {&statusPointer, 1};

    int r = FirstControlRow;
    // Controls beyond the limit stay in the program but get no row.
    const int controls = std::min<int>(program->controlCount, config::scriptMaxControlRows);
    for (int i = 0; i < controls; ++i, ++r)
    {
        Variable& v = program->variables[i];
        UIControl* c = v.control.get();
        Param& p = rowTable[r];
        ParamValue& slot = rowValues[r];
        p = Param{};
        p.name = c != nullptr && c->name.get() != nullptr ? c->name.get() : "";
        p.elementCount = 1;
        p.type = Param::Int;
        p.displayKind = 0;
        // By default a row is an integer that reads and writes the variable's data directly; the
        // cases below redirect it where the control needs another form.
        slot = {v.data, 1};
        rowTexts[r] = nullptr;
        rowUnits[r] = nullptr;
        // A variable without a control still takes a row, so the mapping from row to variable
        // stays intact.
        if (c == nullptr)
        {
            if (v.isString())
            {
                p.type = Param::Text;
                rowTexts[r] = v.getString(0);
                slot = {&rowTexts[r], 1};
            }
            continue;
        }
        p.minimum = c->min;
        p.maximum = c->max;
        p.def = c->defaultValue;
        if (c->units.get() != nullptr)
            rowUnits[r] = c->units.get();
        c->rowUnits = &rowUnits[r];
        p.units = rowUnits[r];
        if (c->valueNames)
            p.options = c->getValueStrings();
        const double width = rangeWidth(*c);
        const bool isArray = v.count >= 2 && !v.isString();
        switch (c->kind)
        {
        case UIControl::Button:
            p.displayKind = 1;
            if (!c->valueNames)
                p.options = "Off|On";
            p.maximum = c->style == 1 ? 0 : 1;
            break;
        case UIControl::Decibels:
            p.type = Param::Normalised;
            p.displayKind = 6;
            p.maximum = c->ratio;
            p.def = (c->defaultValue - c->min) / width;
            // Turns the value into a position within the range: 50 in 0 to 200 gives 0.25.
            // controlChanged does the reverse.
            c->normalised = (v.isString() ? 0 : v.intValue() - c->min) / width;
            slot = {&c->normalised, 1};
            break;
        case UIControl::Knob:
        {
            p.options = nullptr;
            p.type = Param::Normalised;
            p.displayKind = 14;
            // The divisor scales the shown range only: 0 to 1000 with a ratio of 100 reads 0 to
            // 10, while the variable keeps its integers. A ratio of 0 counts as 1 to avoid
            // dividing by zero.
            const int divisor = c->ratio == 0 ? 1 : c->ratio;
            p.flags = static_cast<uint32_t>(divisor);
            p.minimum = static_cast<double>(c->min) / divisor;
            p.maximum = static_cast<double>(c->max) / divisor;
            p.def = (c->defaultValue - c->min) / width;
            c->normalised = (v.isString() ? 0 : v.intValue() - c->min) / width;
            slot = {&c->normalised, 1};
            break;
        }
        case UIControl::Menu:
            break;
        case UIControl::Label:
        case UIControl::TextEdit:
            p.type = Param::Text;
            p.displayKind = c->kind == UIControl::Label ? 2 : 0;
            rowTexts[r] = v.isString() ? v.getString(0) : nullptr;
            slot = {&rowTexts[r], 1};
            p.options = nullptr;
            break;
        case UIControl::Waveform:
            // The row carries what the control shows: the overview bytes or the sample's name of
            // the zone it watches, or an empty text.
            p.type = Param::Text;
            p.displayKind = 27;
            slot = {&c->values, 1};
            p.options = nullptr;
            break;
        case UIControl::Exponential:
        case UIControl::Squared:
        {
            p.options = nullptr;
            p.type = Param::Normalised;
            if (c->kind == UIControl::Squared)
            {
                p.displayKind = 5;
                p.minimum = c->curve1;
                p.maximum = c->curve2;
            }
            else if (c->curve1 <= 0)
            {
                p.displayKind = 11;
                p.minimum = std::abs(c->curve1 / 1000.0);
                p.maximum = std::abs(c->curve2 / 1000.0);
                if (p.minimum == 0.0)
                    p.minimum = 0.01;
            }
            else
            {
                p.displayKind = 12;
                p.minimum = std::abs(c->curve1 / 1000.0);
                p.maximum = std::abs(c->curve2 / 1000.0);
            }
            const double w = static_cast<double>(c->max) - c->min;
            p.def = w == 0.0 ? 0.0 : (c->defaultValue - c->min) / w;
            c->normalised = w == 0.0 || v.isString() ? 0.0 : (v.intValue() - c->min) / w;
            slot = {&c->normalised, 1};
            break;
        }
        case UIControl::LevelMeter:
            p.type = Param::Normalised;
            p.displayKind = 4;
            p.options = nullptr;
            if (c->dbScale)
                p.minimum = -50;
            // A meter shows the control's own levels instead of the variable, with one element
            // unless it has several values.
            slot = {c->values, 1};
            if (c->valueCount > 1)
            {
                p.elementCount = c->valueCount;
                slot.count = c->valueCount;
            }
            break;
        default:
            break;
        }
        // An array is shown whole as integers, replacing the normalised slot chosen above. Meters
        // are left out because their slot already covers their levels.
        if (isArray && c->kind != UIControl::LevelMeter)
        {
            p.type = Param::Int;
            p.elementCount = v.count;
            slot = {v.data, v.count};
        }
        // Comes last so that it overrides the kind chosen above. Waveform rows are exempt because
        // setParameter recognises them by kind 27 and refuses writes to them.
        if ((c->setBy & 8) != 0 && c->kind != UIControl::Waveform)
            p.displayKind = 4;
    }
    // An empty entry closes the table and is not counted in rows, so rowTable needs space for one
    // more than the largest row count.
    rowTable[r] = Param{};
    table = rowTable;
    values = rowValues;
    rows = r;
}

void Script::assignMidiCCs()
{
    auto* instrument = dynamic_cast<Instrument*>(parent);
    if (instrument == nullptr)
        return;
    for (int r = FirstControlRow; r < rows; ++r)
    {
        const UIControl* c = program->variables[r - FirstControlRow].control.get();
        // Controller 0 stands for no assignment, so it cannot be bound to a control.
        if (c != nullptr && c->midiController > 0)
            instrument->setMidiCCAssignment(c->midiController, this, r);
    }
}

void Script::resetMeters()
{
    for (int i = 0; i < program->controlCount; ++i)
    {
        UIControl* c = program->variables[i].control.get();
        // A meter with a valueCount of 0 still shows one value, hence the minimum of 1.
        if (c != nullptr && c->kind == UIControl::LevelMeter && c->values != nullptr)
            std::memset(c->values, 0, sizeof(double) * static_cast<size_t>(std::max(1, c->valueCount)));
    }
}
