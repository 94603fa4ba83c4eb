#include "scripting/ScriptEnvironment.h"

#include "scripting/ScriptTables.h"

#include <string_view>

ScriptEnvironment::ScriptEnvironment() : externs(createExternVars()) {}

ScriptEnvironment::~ScriptEnvironment() = default;

Variable* ScriptEnvironment::globalVariable(const char* name, int length)
{
    const std::string_view key(name, static_cast<size_t>(length));
    auto found = globals.find(key);
    if (found != globals.end())
        return found->second.get();
    auto inserted = globals.emplace(std::string(key), std::make_unique<Variable>());
    Variable* v = inserted.first->second.get();
    // Every key holds 256 integers; the same buffer holds the key's text when a script stores
    // one, so switching between the two never allocates on the audio thread.
    v->allocArray(pgsKeySize, false);
    v->name = inserted.first->first.c_str();
    v->nameLength = length;
    return v;
}

void ScriptEnvironment::controlChanged(ScriptProgram* script, int row)
{
    changeCounter.fetch_add(1, std::memory_order_relaxed);
    parameterChanged(script, row);
}

void ScriptEnvironment::parameterChanged(ScriptProgram*, int) {}

void ScriptEnvironment::scriptMessage(const char*, int) {}
