// Built-ins on arrays, data files, global (pgs) storage, chord analysis and the properties of
// UI controls.
#include "scripting/ScriptBuiltins.h"

#include "scripting/ScriptBuiltinsSupport.h"
#include "scripting/ScriptInterface.h"
#include "scripting/ScriptProgram.h"
#include "scripting/UIControl.h"

#include <algorithm>
#include <cstring>

using namespace builtins;

namespace
{
bool isIntArray(const Variable* v)
{
    return v != nullptr && v->type == Variable::IntegerArray;
}

// Stores into element `index` of an integer variable as a store instruction does, so that a
// control backed by it follows.
void storeInt(Variable* v, int index, int32_t value)
{
    if (v == nullptr || v->isString() || index < 0 || index >= v->capacity())
        return;
    v->ints()[index] = value;
    if (v->control != nullptr)
        v->control->updateKnobValue(value);
}

void quickSort(int32_t* values, int first, int last, bool descending)
{
    while (first < last)
    {
        const int32_t pivot = values[last];
        int store = first;
        for (int i = first; i < last; ++i)
            if (descending ? values[i] > pivot : values[i] < pivot)
                std::swap(values[i], values[store++]);
        std::swap(values[store], values[last]);
        // The smaller side recursively keeps the depth logarithmic.
        if (store - first < last - store)
        {
            quickSort(values, first, store - 1, descending);
            first = store + 1;
        }
        else
        {
            quickSort(values, store + 1, last, descending);
            last = store - 1;
        }
    }
}
} // namespace

// ---- Arrays --------------------------------------------------------------------------------

void builtinArrayCopy(VM& vm, int& s)
{
    Args a(vm, s, 2);
    Variable* source = a.variable(0);
    Variable* destination = a.variable(1);
    if (isIntArray(destination))
    {
        if (isIntArray(source))
        {
            if (source != destination)
                std::memmove(destination->ints(), source->ints(),
                             sizeof(int32_t) * static_cast<size_t>(std::min(source->count, destination->count)));
        }
        else
            std::fill(destination->ints(), destination->ints() + destination->count, a.value(0));
    }
    s = a.done(false);
}

void builtinArrayEqual(VM& vm, int& s)
{
    Args a(vm, s, 2);
    const Variable* x = a.variable(0);
    const Variable* y = a.variable(1);
    const bool equal = isIntArray(x) && isIntArray(y) && x->count == y->count &&
                       std::equal(x->ints(), x->ints() + x->count, y->ints());
    s = a.done(true);
    vm.setInteger(s, equal ? 1 : 0);
}

void builtinSearch(VM& vm, int& s)
{
    Args a(vm, s, 2);
    const Variable* v = a.variable(0);
    int found = -1;
    if (isIntArray(v))
        for (int i = 0; i < v->count; ++i)
            if (v->ints()[i] == a.value(1))
            {
                found = i;
                break;
            }
    s = a.done(true);
    vm.setInteger(s, found);
}

void builtinNumElements(VM& vm, int& s)
{
    const Variable* v = vm.stack[s].variable;
    const bool isArray = v != nullptr && (v->type == Variable::IntegerArray || v->type == Variable::StringArray);
    vm.setInteger(s, isArray ? v->count : 0);
}

void builtinSort(VM& vm, int& s)
{
    Args a(vm, s, 2);
    Variable* v = a.variable(0);
    if (isIntArray(v) && v->count > 1)
        quickSort(v->ints(), 0, v->count - 1, a.value(1) != 0);
    s = a.done(false);
}

namespace
{
void dataFileCopy(VM& vm, int& s, bool load)
{
    Args a(vm, s, 2);
    Variable* v = a.variable(0);
    if (ScriptInterface* r = runtimeOf(vm); r != nullptr && isIntArray(v))
        r->load_save_array(v->ints(), v->count, nullptr, a.value(1), load);
    s = a.done(false);
}
} // namespace

void builtinLoadArray(VM& vm, int& s)
{
    dataFileCopy(vm, s, true);
}

void builtinSaveArray(VM& vm, int& s)
{
    dataFileCopy(vm, s, false);
}

// ---- Global storage ------------------------------------------------------------------------

void builtinPgsCreateKey(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinPgsCreateStrKey(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinPgsKeyExists(VM& vm, int& s)
{
    vm.setInteger(s, 1);
}

namespace
{
// A key's storage: 256 integers, or a text in the same buffer.
bool isPgsKey(const Variable* v)
{
    return v != nullptr && v->control == nullptr &&
           ((v->type == Variable::IntegerArray && v->count == ScriptEnvironment::pgsKeySize) ||
            (v->type == Variable::String && v->count == 0 && v->data != &v->storage));
}
} // namespace

void builtinPgsGetKeyVal(VM& vm, int& s)
{
    Args a(vm, s, 2);
    const Variable* v = a.variable(0);
    const int index = a.value(1);
    int32_t x = 0;
    if (isPgsKey(v) && v->type == Variable::IntegerArray && index >= 0 && index < v->count)
        x = v->ints()[index];
    s = a.done(true);
    vm.setInteger(s, x);
}

void builtinPgsSetKeyVal(VM& vm, int& s)
{
    Args a(vm, s, 3);
    Variable* v = a.variable(0);
    const int index = a.value(1);
    if (isPgsKey(v) && index >= 0 && index < ScriptEnvironment::pgsKeySize)
    {
        if (v->type == Variable::String)
        {
            std::memset(v->data, 0, sizeof(int32_t) * ScriptEnvironment::pgsKeySize);
            v->type = Variable::IntegerArray;
            v->count = ScriptEnvironment::pgsKeySize;
        }
        v->ints()[index] = a.value(2);
        if (ScriptInterface* r = runtimeOf(vm))
            r->pgs_changed();
    }
    s = a.done(false);
}

void builtinPgsGetStrKeyVal(VM& vm, int& s)
{
    const Variable* v = vm.stack[s].variable;
    if (isPgsKey(v) && v->type == Variable::String)
        vm.setText(s, v->getString(0));
    else
        vm.setInteger(s, 0);
}

void builtinPgsSetStrKeyVal(VM& vm, int& s)
{
    Args a(vm, s, 2);
    Variable* v = a.variable(0);
    if (isPgsKey(v))
    {
        const char* text = vm.text(a.base + 1);
        char copy[config::scriptStringSlot];
        std::strncpy(copy, text, config::scriptStringMaxChars);
        copy[config::scriptStringMaxChars] = '\0';
        v->type = Variable::String;
        v->count = 0;
        v->setString(copy, 0, false);
        if (ScriptInterface* r = runtimeOf(vm))
            r->pgs_changed();
    }
    s = a.done(false);
}

void builtinReadPersistentVar(VM& vm, int& s)
{
    Variable* v = vm.stack[s].variable;
    if (v != nullptr && v->type == Variable::Integer && v->control != nullptr)
        v->ints()[0] = v->control->defaultValue;
    --s;
}

// ---- Chord analysis ------------------------------------------------------------------------

namespace
{
int chordHelper(int& root, uint32_t set, int preferred)
{
    int best = -99, bestCode = -1, bestRoot = -1;
    for (int i = 0; ((set >> i) & 0xFFF000u) != 0 && i < 24; ++i)
    {
        if (((set >> i) & 1u) == 0)
            continue;
        const uint32_t x = set >> i;
        const bool second = x & 0x4, minor3 = x & 0x8, major3 = x & 0x10, fourth = x & 0x20, tritone = x & 0x40,
                   fifth = x & 0x80, minor6 = x & 0x100, sixth = x & 0x200, minor7 = x & 0x400, major7 = x & 0x800;
        const int B = i == preferred ? 1 : 0;
        const int F = fifth ? 2 : 0;
        int code, score;
        if (major3 && major7)
            code = 4, score = B + F;
        else if (major3 && minor7)
            code = 3, score = B + F;
        else if (major3 && sixth && fifth)
            code = 2, score = B + F;
        else if (major3 && minor6)
            code = 6, score = B;
        else if (major3 && tritone)
            code = 5, score = B;
        else if (major3)
            code = 1, score = B + F - 2;
        else if (minor3 && major7)
            code = 10, score = B + F;
        else if (minor3 && minor7 && tritone)
            code = 11, score = B + 2;
        else if (minor3 && minor7)
            code = 9, score = B + F;
        else if (minor3 && sixth)
            code = 8, score = B + F;
        else if (minor3 && tritone)
            code = 12, score = B;
        else if (minor3)
            code = 7, score = B + F - 2;
        else if (fourth)
            code = 14, score = B + F - 2;
        else if (second)
            code = 13, score = B + F - 2;
        else if (fifth && sixth)
            code = 2, score = B + F;
        else if (fifth && minor7)
            code = 3, score = B + F;
        else if (fifth && major7)
            code = 4, score = B + F;
        else if (fifth)
            code = 0, score = B + F - 4;
        else if (major7)
            code = 4, score = B;
        else if (minor7)
            code = 3, score = B;
        else if (tritone)
            code = 5, score = B;
        else
            code = 0, score = B - 4;
        if (score > best)
        {
            best = score;
            bestCode = code;
            bestRoot = i % 12;
        }
    }
    root = bestRoot;
    return bestCode;
}

const int32_t* pitchClasses(const Variable* v)
{
    return v != nullptr && v->type == Variable::IntegerArray && v->count >= 12 ? v->ints() : nullptr;
}

uint32_t classSet(const int32_t* e)
{
    uint32_t set = 0;
    for (int k = 0; k < 12; ++k)
        if (e[k] != 0)
            set |= (1u << k) | (1u << (k + 12));
    return set;
}

int strongestClass(const int32_t* e)
{
    int best = 0;
    int32_t value = std::max(e[0], 0);
    for (int k = 0; k < 12; ++k)
        if (e[k] > value)
        {
            value = e[k];
            best = k;
        }
    return best;
}

uint32_t strength(int32_t value)
{
    auto x = static_cast<uint32_t>(value);
    x |= x >> 1 | x >> 2 | x >> 3;
    x |= x >> 4 | x >> 8 | x >> 12;
    return x;
}
} // namespace

void builtinIdentifyChord(VM& vm, int& s)
{
    Args a(vm, s, 2);
    const int32_t* e = pitchClasses(a.variable(1));
    int root = -1, code = -1;
    if (e != nullptr)
        code = chordHelper(root, classSet(e), strongestClass(e));
    storeInt(a.variable(0), 0, root);
    s = a.done(true);
    vm.setInteger(s, code);
}

void builtinIdentifyChordAndBass(VM& vm, int& s)
{
    Args a(vm, s, 3);
    const int32_t* e = pitchClasses(a.variable(2));
    int root = -1, bass = -1, code = -1;
    if (e != nullptr)
    {
        uint32_t set = classSet(e);
        int A = 0, S = 0, present = 0;
        uint32_t strongA = 0, strongS = 0;
        for (int k = 0; k < 12; ++k)
        {
            if (e[k] == 0)
                continue;
            ++present;
            const uint32_t x = strength(e[k]);
            if (x > strongA)
            {
                S = A;
                strongS = strongA;
                A = k;
                strongA = x;
            }
            else if (x > strongS)
            {
                S = k;
                strongS = x;
            }
        }
        int preferred = A;
        bool bassIsRoot = true;
        if (present >= 2)
        {
            const uint32_t m = A > S + 4 ? 2 * strongS : (A < S - 7 ? strongS >> 1 : strongS);
            const uint32_t y = static_cast<uint32_t>(e[A]) & m;
            if (y == static_cast<uint32_t>(e[A]))
                preferred = A;
            else if (y == 0)
            {
                set &= ~((1u << A) | (1u << (A + 12)));
                preferred = S;
                bassIsRoot = false;
                bass = A;
            }
            else
            {
                const uint32_t z = strength(static_cast<int32_t>(y));
                preferred = z < strongS || (A > S && z == strongS) ? S : A;
                bassIsRoot = false;
                bass = A;
            }
        }
        code = chordHelper(root, set, preferred);
        if (bassIsRoot)
            bass = root;
    }
    storeInt(a.variable(0), 0, root);
    storeInt(a.variable(1), 0, bass);
    s = a.done(true);
    vm.setInteger(s, code);
}

void builtinIdentifyInterval(VM& vm, int& s)
{
    Args a(vm, s, 2);
    const int32_t* e = pitchClasses(a.variable(1));
    int top = -1, result = -1;
    if (e != nullptr)
    {
        int present = 0, other = -1;
        const int T = strongestClass(e);
        for (int k = 0; k < 12; ++k)
            if (e[k] != 0)
            {
                ++present;
                if (k != T)
                    other = k;
            }
        if (present > 0)
            top = T;
        const int32_t maxValue = e[T];
        if (present == 1)
            result = (maxValue & (maxValue >> 1)) != 0 ? 12 : 0;
        else if (present == 2)
        {
            const int d = other - T;
            if ((e[other] & maxValue) != 0)
                result = d;
            else
            {
                const int base = ((e[other] * 2) & maxValue) != 0 ? 12 : 24;
                result = base + d < 24 ? base + d : base + d - 12;
            }
        }
    }
    storeInt(a.variable(0), 0, top);
    s = a.done(true);
    vm.setInteger(s, result);
}

// ---- UI control properties -----------------------------------------------------------------

namespace
{
// A control given as its variable or as its number among the script's UI controls.
UIControl* controlArgument(VM& vm, int entry)
{
    const VM::StackEntry& e = vm.stack[entry];
    if (e.variable != nullptr && e.variable->control != nullptr)
        return e.variable->control.get();
    ScriptProgram* p = vm.script;
    if (p == nullptr || e.value < 0 || e.value >= p->controlCount)
        return nullptr;
    return p->variables[e.value].control.get();
}

void announceText(UIControl* c)
{
    if (c != nullptr && c->script != nullptr && c->script->environment != nullptr)
        c->script->environment->controlChanged(c->script, c->index + 4);
}

void setControlText(VM& vm, Variable* v, int textEntry)
{
    if (v == nullptr)
        return;
    const char* text = vm.text(textEntry);
    if (v->type == Variable::String)
    {
        v->setString(text, 0, false);
        announceText(v->control.get());
    }
    else if (v->control != nullptr)
        v->control->text.set(text);
}
} // namespace

void builtinGetControlPar(VM& vm, int& s)
{
    Args a(vm, s, 2);
    UIControl* c = controlArgument(vm, a.base);
    int32_t v = 0;
    if (c != nullptr)
        switch (a.value(1))
        {
        case 2:
            v = c->midiController;
            break;
        case 3:
            v = c->defaultValue;
            break;
        case 12:
            v = c->max;
            break;
        case 14:
            v = c->min;
            break;
        case 22:
            v = c->variable != nullptr && !c->variable->isString() ? c->variable->intValue() : 0;
            break;
        default:
            break;
        }
    s = a.done(true);
    vm.setInteger(s, v);
}

namespace
{
void setControlParStr(VM& vm, UIControl* c, int code, int textEntry)
{
    if (c == nullptr)
        return;
    const bool isText = vm.isString(textEntry);
    switch (code)
    {
    case 1:
    case 20:
        c->remoteId.set(vm.text(textEntry));
        break;
    case 10:
        c->help.set(vm.text(textEntry));
        break;
    case 19:
        setControlText(vm, c->variable, textEntry);
        break;
    case 8:
        if (isText)
            c->group.set(vm.text(textEntry));
        break;
    case 21:
        if (isText)
            c->setUnits(0, vm.text(textEntry));
        break;
    default:
        break;
    }
}
} // namespace

void builtinSetControlPar(VM& vm, int& s)
{
    Args a(vm, s, 3);
    UIControl* c = controlArgument(vm, a.base);
    const int code = a.value(1);
    if (c != nullptr && vm.isString(a.base + 2))
        setControlParStr(vm, c, code, a.base + 2);
    else if (c != nullptr)
    {
        const int32_t value = a.value(2);
        switch (code)
        {
        case 2:
            c->midiController = value;
            break;
        case 3:
            c->defaultValue = value;
            break;
        case 11:
            c->visible = (value & 1) == 0;
            break;
        case 12:
            c->max = value;
            break;
        case 13:
            c->meterHistory = value;
            break;
        case 14:
            c->min = value;
            break;
        case 15:
            c->dragHorizontal = value >= 0;
            break;
        case 18:
            c->setBy = value;
            break;
        case 21:
            c->setUnits(value, nullptr);
            break;
        case 22:
            if (c->variable != nullptr && !c->variable->isString() && c->variable->intValue() != value)
            {
                c->variable->ints()[0] = value;
                c->normalised = c->normalise(value);
                c->meterUpdated();
            }
            break;
        case 23:
            c->dragHorizontal = false;
            break;
        default:
            break;
        }
    }
    s = a.done(false);
}

void builtinSetControlParStr(VM& vm, int& s)
{
    Args a(vm, s, 3);
    setControlParStr(vm, controlArgument(vm, a.base), a.value(1), a.base + 2);
    s = a.done(false);
}

void builtinSetText(VM& vm, int& s)
{
    Args a(vm, s, 2);
    setControlText(vm, a.variable(0), a.base + 1);
    s = a.done(false);
}

void builtinAddTextLine(VM& vm, int& s)
{
    Args a(vm, s, 2);
    Variable* v = a.variable(0);
    if (v != nullptr && v->type == Variable::String)
    {
        const char* text = vm.text(a.base + 1);
        char* slot = v->getString(0);
        size_t n = std::strlen(slot);
        // The line feed and at least one character must fit within 125 characters.
        if (n + 2 <= 125)
        {
            slot[n++] = '\n';
            for (const char* p = text; *p != '\0' && n < 125; ++p)
                slot[n++] = *p;
            slot[n] = '\0';
        }
        announceText(v->control.get());
    }
    s = a.done(false);
}

namespace
{
void addValueName(VM& vm, UIControl* c, int textEntry, int value)
{
    if (c == nullptr)
        return;
    const int before = c->valueNameCount();
    c->addValueName(value, vm.text(textEntry));
    if (static_cast<int64_t>(c->max) - c->min < before)
        c->max = c->min + before;
}
} // namespace

void builtinAddMenuItem(VM& vm, int& s)
{
    Args a(vm, s, 3);
    addValueName(vm, controlArgument(vm, a.base), a.base + 1, a.value(2));
    s = a.done(false);
}

void builtinAddStep(VM& vm, int& s)
{
    Args a(vm, s, 2);
    addValueName(vm, controlArgument(vm, a.base), a.base + 1, 0);
    s = a.done(false);
}

void builtinGetUiId(VM& vm, int& s)
{
    const Variable* v = vm.stack[s].variable;
    vm.setInteger(s, v != nullptr && v->control != nullptr ? v->control->index : -1);
}

void builtinHidePart(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (UIControl* c = controlArgument(vm, a.base))
        c->visible = (a.value(1) & 1) == 0;
    s = a.done(false);
}

void builtinSetControlHelp(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (UIControl* c = controlArgument(vm, a.base))
        c->help.set(vm.text(a.base + 1));
    s = a.done(false);
}

void builtinSetKnobDefval(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (UIControl* c = controlArgument(vm, a.base); c != nullptr && a.value(1) >= c->min && a.value(1) <= c->max)
        c->defaultValue = a.value(1);
    s = a.done(false);
}

void builtinSetKnobUnit(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (UIControl* c = controlArgument(vm, a.base))
        c->setUnits(a.value(1), nullptr);
    s = a.done(false);
}
