#pragma once

#include "scripting/Bytecode.h"
#include "scripting/Variable.h"
#include "state/EngineConfig.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Parser;
class ScriptEnvironment;

// The compiled form of one script source: its bytecode with one entry point per callback type,
// its variables (UI-control variables first) and its status text. The source is kept because
// variable names and string literals point into it.
class ScriptProgram
{
public:
    enum Callback : int32_t
    {
        Init = 0,
        Note = 1,
        Release = 2,
        Controller = 3,
        Listener = 4,
        Rpn = 5,
        Nrpn = 6,
        PgsChanged = 7,
        IoChanged = 8,
        MappingChanged = 9,
        PolyAt = 10,
        UiControl = 11,
    };

    explicit ScriptProgram(ScriptEnvironment* environment);
    ScriptProgram(const ScriptProgram&) = delete;
    ScriptProgram& operator=(const ScriptProgram&) = delete;
    ~ScriptProgram();

    // Compiles a copy of `source`. On failure statusText holds the message with its line and
    // the program has no code, variables or callbacks.
    bool compile(std::string_view source);
    // Drops code, variables, controls and entry points.
    void clearCompiled();

    bool hasCode() const { return !code.empty(); }
    const std::string& source() const { return sourceText; }

    ScriptEnvironment* environment = nullptr;
    char statusText[config::scriptStringSlot] = {};
    int32_t entryPoints[config::scriptCallbackTypes] = {};
    std::vector<Instruction> code; // element 0 is never executed
    std::unique_ptr<Variable[]> variables;
    int32_t variableCount = 0;
    int32_t controlCount = 0;
    int32_t errorPosition = -1;

private:
    std::string sourceText;
    std::unique_ptr<Parser> parser;
};
