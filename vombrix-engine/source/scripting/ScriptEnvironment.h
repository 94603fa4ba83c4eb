#pragma once

#include "audio/RandomGenerator.h"
#include "scripting/Variable.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class ScriptInterface;
class ScriptProgram;
class VM;

// What the scripts of one instrument share: the extern-variable table, the named global
// variables of the pgs_ built-ins, the defines text of conditional compilation, and the change
// counter that UI controls advance. It works on its own (the command-line tool, tests); the
// instrument's script runtime derives from it to reach the engine.
class ScriptEnvironment
{
public:
    ScriptEnvironment();
    ScriptEnvironment(const ScriptEnvironment&) = delete;
    ScriptEnvironment& operator=(const ScriptEnvironment&) = delete;
    virtual ~ScriptEnvironment();

    // The words that USE_CODE_IF tests; the instrument's "Script Defines" text.
    virtual const char* scriptDefines() const { return defines.c_str(); }
    void setScriptDefines(const char* text) { defines = text != nullptr ? text : ""; }

    Variable* externVariables() { return externs.get(); }
    Variable& externVariable(int index) { return externs[index]; }

    // The named global variable behind a pgs_ key: 256 integers, zeroed when created.
    static constexpr int pgsKeySize = 256;
    Variable* globalVariable(const char* name, int length);

    // A UI control announced a change: counts it and tells the host-parameter bridge.
    void controlChanged(ScriptProgram* script, int row);
    // The bridge to host parameters; nothing here.
    virtual void parameterChanged(ScriptProgram* script, int row);
    // A line written by message/print, after it went to the log.
    virtual void scriptMessage(const char* text, int line);
    // The instrument's script runtime behind this environment; null when scripts run on their
    // own (the built-ins that need an instrument then give their neutral results).
    virtual ScriptInterface* runtime() { return nullptr; }
    // Where the random built-in of a script's VM draws from: the script's own stream behind an
    // instrument's runtime, this environment's own when scripts run on their own.
    virtual RandomGenerator& random(VM&) { return ownRandom; }

    // Advanced by every control change, polled by the host side.
    std::atomic<int32_t> changeCounter{0};
    // Advanced by control changes that call for a ui_control callback.
    std::atomic<int32_t> uiChangeCounter{0};

private:
    std::unique_ptr<Variable[]> externs;
    std::map<std::string, std::unique_ptr<Variable>, std::less<>> globals;
    std::string defines;
    RandomGenerator ownRandom;
};
