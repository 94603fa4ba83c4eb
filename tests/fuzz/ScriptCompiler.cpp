// Compiles arbitrary text as a script and, when it compiles, runs its callbacks, resuming
// waits, for a few runs in all. The VM's jump limit keeps each run finite; a lower limit and the
// run budget keep inputs that loop around message from dominating the time under the sanitizers
// (the unit tests hold the real limit).
#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/VM.h"
#include "state/Log.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace
{
void discardLog(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (setLogSink(discardLog), true);
    (void)quiet;
    if (size > 64 * 1024)
        return 0;
    ScriptEnvironment environment;
    environment.setScriptDefines("FOO;BAR");
    ScriptProgram program(&environment);
    if (!program.compile(std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    VM vm(&program);
    vm.jumpLimit = 20000;
    int runs = 0;
    constexpr int runBudget = 2;
    for (int type = 0; type < config::scriptCallbackTypes && runs < runBudget; ++type)
    {
        int pc = program.entryPoints[type];
        while (pc > 0 && runs < runBudget)
        {
            int wait = 0;
            pc = vm.run(pc, wait);
            ++runs;
        }
    }
    return 0;
}
