// vombrix script FILE [--run-init]: compiles a script; optionally runs its init callback.
#include "Command.h"

#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/ScriptTables.h"
#include "scripting/VM.h"
#include "state/EngineConfig.h"

#include <cstdio>

namespace
{
// Prints what the script writes with message, one line each, on standard output.
class ToolEnvironment : public ScriptEnvironment
{
public:
    void scriptMessage(const char* text, int) override { std::printf("%s\n", text); }
};

int runScript(const std::vector<std::string>& args)
{
    std::string path;
    bool runInit = false;
    for (const auto& a : args)
    {
        if (a == "--run-init")
            runInit = true;
        else if (path.empty())
            path = a;
        else
            return fail("script: unexpected argument " + a);
    }
    if (path.empty())
        return fail("script: missing FILE");
    std::string source;
    if (!readWholeFile(path, source))
        return 1;

    ToolEnvironment environment;
    ScriptProgram program(&environment);
    if (!program.compile(source))
    {
        std::printf("%s\n", program.statusText);
        return 1;
    }
    std::printf("OK\n");
    if (!runInit || program.entryPoints[ScriptProgram::Init] == 0)
        return 0;

    environment.externVariable(externCallbackType).ints()[0] = ScriptProgram::Init;
    environment.externVariable(externPolyId).ints()[0] = config::scriptInitPolyId;
    VM vm(&program);
    int wait = 0;
    // A wait ends the init callback where it stands.
    if (vm.run(program.entryPoints[ScriptProgram::Init], wait) < 0)
    {
        std::printf("%s\n", program.statusText);
        return 1;
    }
    return 0;
}

const CommandRegistrar
    registrar({"script", "script FILE [--run-init]   compile a script, optionally run on init", runScript});
} // namespace
