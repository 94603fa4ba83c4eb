// Compiles arbitrary text as a script and, when it compiles, runs every callback once with a
// bounded number of resumptions. The VM's jump limit keeps each run finite.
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
    for (int type = 0; type < config::scriptCallbackTypes; ++type)
    {
        int pc = program.entryPoints[type];
        for (int resumes = 0; pc > 0 && resumes < 4; ++resumes)
        {
            int wait = 0;
            pc = vm.run(pc, wait);
        }
    }
    return 0;
}
