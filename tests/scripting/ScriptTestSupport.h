#pragma once

#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/VM.h"
#include "support/LogCapture.h"

#include <string>
#include <vector>

// An environment that keeps every line a script writes with message.
class CapturingEnvironment : public ScriptEnvironment
{
public:
    void scriptMessage(const char* text, int line) override
    {
        lines.emplace_back(text);
        lineNumbers.push_back(line);
    }
    void parameterChanged(ScriptProgram*, int row) override { changedRows.push_back(row); }

    std::vector<std::string> lines;
    std::vector<int> lineNumbers;
    std::vector<int> changedRows;
};

// One compiled script with its VM.
struct ScriptUnderTest
{
    CapturingEnvironment environment;
    ScriptProgram program{&environment};
    VM vm{&program};
    LogCapture log; // keeps the engine log of printing scripts out of the test output

    bool compile(const std::string& source) { return program.compile(source); }
    std::string status() const { return program.statusText; }
    // Runs a callback from its entry point; the VM's result.
    int run(int callback, int& wait) { return vm.run(program.entryPoints[callback], wait); }
    int runInit()
    {
        int wait = 0;
        return run(ScriptProgram::Init, wait);
    }
    std::string output() const
    {
        std::string all;
        for (const auto& l : environment.lines)
            all += l + "\n";
        return all;
    }
    Variable* variable(const char* name)
    {
        const std::string wanted(name);
        for (int i = 0; i < program.variableCount; ++i)
        {
            Variable& v = program.variables[i];
            if (v.name != nullptr && std::string(v.name, static_cast<size_t>(v.nameLength)) == wanted)
                return &v;
        }
        return nullptr;
    }
};
