// Built-ins that compute in place: arithmetic, text output and the wait family.
#include "scripting/ScriptBuiltins.h"

#include "scripting/ScriptArithmetic.h"
#include "scripting/ScriptEnvironment.h"
#include "scripting/UIControl.h"
#include "state/Log.h"

#include <cstdlib>
#include <cstring>

void builtinAbs(VM& vm, int& s)
{
    vm.setInteger(s, scriptmath::absolute(vm.stack[s].value));
}

namespace
{
void step(VM& vm, int& s, int delta)
{
    const VM::StackEntry& e = vm.stack[s--];
    Variable* v = e.variable;
    if (v == nullptr || v->isString() || e.index < 0 || e.index >= v->capacity())
        return;
    int32_t& element = v->ints()[e.index];
    element = scriptmath::add(element, delta);
}
} // namespace

void builtinInc(VM& vm, int& s)
{
    step(vm, s, 1);
}

void builtinDec(VM& vm, int& s)
{
    step(vm, s, -1);
}

void builtinInRange(VM& vm, int& s)
{
    s -= 2;
    const int32_t x = vm.stack[s].value;
    vm.setInteger(s, vm.stack[s + 1].value <= x && x <= vm.stack[s + 2].value ? 1 : 0);
}

void builtinLsb(VM& vm, int& s)
{
    vm.setInteger(s, vm.stack[s].value & 0x7F);
}

void builtinMsb(VM& vm, int& s)
{
    vm.setInteger(s, vm.stack[s].value >> 7);
}

void builtinShLeft(VM& vm, int& s)
{
    --s;
    vm.setInteger(s, scriptmath::shiftLeft(vm.stack[s].value, vm.stack[s + 1].value));
}

void builtinShRight(VM& vm, int& s)
{
    --s;
    vm.setInteger(s, scriptmath::shiftRight(vm.stack[s].value, vm.stack[s + 1].value));
}

void builtinRandom(VM& vm, int& s)
{
    --s;
    const int32_t low = vm.stack[s].value;
    const int32_t high = vm.stack[s + 1].value;
    int32_t r = low;
    if (low < high)
    {
        // The span is computed in 64 bits: max - min + 1 overflows 32 bits for wide ranges.
        const int64_t span = static_cast<int64_t>(high) - low + 1;
        r = static_cast<int32_t>(low + static_cast<int64_t>(vm.random().next()) % span);
    }
    vm.setInteger(s, r);
}

// The code generator passes the statement's source line after the text.
void builtinMessage(VM& vm, int& s)
{
    const int line = vm.stack[s].value;
    const char* text = vm.text(s - 1);
    std::strncpy(vm.messageText, text, sizeof vm.messageText - 1);
    vm.messageText[sizeof vm.messageText - 1] = '\0';
    s -= 2;
    if (vm.messageText[0] == '\0')
        return;
    char withLineEnd[sizeof vm.messageText + 1];
    const size_t n = std::strlen(vm.messageText);
    std::memcpy(withLineEnd, vm.messageText, n);
    withLineEnd[n] = '\n';
    withLineEnd[n + 1] = '\0';
    debugText(withLineEnd, line);
    if (vm.interface != nullptr)
        vm.interface->scriptMessage(vm.messageText, line);
}

void builtinWait(VM& vm, int& s)
{
    const int32_t microseconds = vm.stack[s].value;
    if (microseconds >= 1)
        s = -microseconds;
    else
        --s;
}
