#pragma once

#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/VM.h"
#include "state/EngineConfig.h"
#include "state/Module.h"
#include "state/Param.h"

#include <memory>

class ScriptInterface;

// One entry of an instrument's "Scripts" list. Setting its source (row 2) compiles it, runs its
// init callback through the instrument's script runtime and publishes its UI controls as
// parameter rows from row 4 on. Setting such a row from outside stores the control's value and
// schedules its ui_control callback, which the runtime runs on the audio thread.
class Script : public Module
{
public:
    enum Row
    {
        RowPath = 1,
        RowSource = 2,
        RowStatus = 3,
        FirstControlRow = 4,
    };
    static constexpr int maxRows = FirstControlRow + config::scriptMaxControlRows + 1;

    explicit Script(Module* instrument);
    ~Script() override;

    void setParameter(int row, ParamValue& value) override;

    void updateParamList();
    void assignMidiCCs();
    Variable* getUIControls() const { return program->variables.get(); }
    int controlCount() const { return program->controlCount; }
    void resetMeters();
    int getScriptErrorPos() const { return program->errorPosition; }
    const char* getStatus() const { return program->statusText; }

    ScriptProgram& getProgram() const { return *program; }
    VM& getVM() const { return *vm; }
    // The instrument's runtime, or null for a script outside an instrument.
    ScriptInterface* getInterface() const { return runtime; }

private:
    void compile();
    void controlChanged(int row);
    void clearControlBindings();

    ScriptInterface* runtime = nullptr;
    // A script outside an instrument still compiles and runs its init callback on its own.
    std::unique_ptr<ScriptEnvironment> ownEnvironment;
    std::unique_ptr<ScriptProgram> program;
    std::unique_ptr<VM> vm;
    char* path = nullptr;
    char* source = nullptr;
    char* statusPointer = nullptr;
    Param rowTable[maxRows] = {};
    ParamValue rowValues[maxRows] = {};
    // Text rows of controls point at the variable's string slot through these.
    char* rowTexts[maxRows] = {};
    const char* rowUnits[maxRows] = {};
    bool updatingRows = false;
};
