#pragma once

#include "scripting/Variable.h"

#include <cstdint>
#include <memory>

class VM;

// A built-in function: receives the VM and a reference to its stack index (see VM.h).
using BuiltinHandler = void (*)(VM& vm, int& s);

struct ScriptFunctionEntry
{
    const char* name;
    // Result character ('-' none, 'i' integer, 's' string), then one character per argument:
    // 'i' integer, 's' string, 'v' a variable, 'a' an array variable.
    const char* signature;
    int32_t inlineOpcode; // the opcode that replaces a call, 0 when none
    BuiltinHandler handler;

    int argumentCount() const;
    bool hasResult() const { return signature[0] != '-'; }
};

struct ExternVarEntry
{
    const char* altName;
    const char* name;
    int arraySize;
};

struct ScriptConstantEntry
{
    const char* name;
    int32_t value;
};

constexpr int scriptFunctionCount = 209;
constexpr int scriptFunctionAliasCount = 4;
constexpr int scriptConstantCount = 260;
constexpr int externVarCount = 40;
// Index of the extern variable that polyphonic variables are indexed by; no script can name it.
constexpr int externPolyId = 33;
constexpr int externCallbackType = 23;

extern const ScriptFunctionEntry scriptFunctions[];
extern const ScriptFunctionEntry scriptFunctionAliases[];
extern const ExternVarEntry externVars[];
extern const ScriptConstantEntry scriptConstants[];

// A leading "_" is skipped, a leading "$" only before an upper-case letter. Whole-name,
// case-sensitive match; null when no row has the name.
const ScriptFunctionEntry* lookupScriptFunction(const char* name, int length);
// A leading "$" or "%" is skipped; the name or alternative name of a row; -1 when none.
int lookupExternVar(const char* name, int length);
// A leading "$" or "%" is skipped. Names with an engine-parameter family prefix that no row
// holds read as the first row (value 0); null otherwise.
const ScriptConstantEntry* lookupScriptConstant(const char* name, int length);

// One instrument's extern variables, in row order: all const, arrays zeroed, "POLY ID" 512.
std::unique_ptr<Variable[]> createExternVars();
