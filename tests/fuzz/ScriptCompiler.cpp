// Compiles arbitrary text as a script and, when it compiles, runs its callbacks, resuming
// waits, for a few runs in all. The VM's jump limit keeps each run finite; a lower limit and the
// run budget keep inputs that loop around message from dominating the time under the sanitizers
// (the unit tests hold the real limit).
#include "FuzzSeeds.h"
#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/VM.h"
#include "state/Log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{
void discardLog(const char*) {}
} // namespace

// Deep nesting of calls, brackets, blocks and comments, and UI declarations written with an
// initialiser, which once reached the built-ins with too few values on the stack.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink(discardLog);
    constexpr int levels = 2000;
    auto repeated = [](const std::string& piece, int times)
    {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    fuzzseeds::addGeneratedSeeds(
        *argc, *argv,
        {"on init\ndeclare $x\n$x := " + repeated("abs(", levels) + "1" + repeated(")", levels) + "\n$x := " +
             repeated("(", levels) + "2" + repeated(")", levels) + "\n" + repeated("if 1\n", 70) +
             repeated("end if\n", 70) + repeated("{", levels) + repeated("}", levels) + "\nend on\n",
         "on init\ndeclare ui_label $l := (0, 1)\ndeclare ui_label $m=(0, 1)\ndeclare ui_knob $k=(0, 100, "
         "1)\nend on\n"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
