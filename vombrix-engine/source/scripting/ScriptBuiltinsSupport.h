#pragma once

#include "scripting/ScriptEnvironment.h"
#include "scripting/VM.h"

class ScriptInterface;

// Argument access shared by the built-in handlers (see VM.h for the stack convention).
namespace builtins
{
inline ScriptInterface* runtimeOf(VM& vm)
{
    return vm.interface != nullptr ? vm.interface->runtime() : nullptr;
}

// A handler without arguments pushes its result.
inline void pushResult(VM& vm, int& s, int32_t value)
{
    ++s;
    vm.setInteger(s, value);
}

// The n arguments of a call, the first at `base`.
struct Args
{
    Args(VM& machine, int s, int n) : vm(machine), base(s - n + 1), count(n) {}
    int32_t value(int k) const { return vm.stack[base + k].value; }
    Variable* variable(int k) const { return vm.stack[base + k].variable; }
    int32_t index(int k) const { return vm.stack[base + k].index; }
    // The stack index after the arguments are removed: the result's entry with a result.
    int done(bool hasResult) const { return hasResult ? base : base - 1; }

    VM& vm;
    int base;
    int count;
};
} // namespace builtins
