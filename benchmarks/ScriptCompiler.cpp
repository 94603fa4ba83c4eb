// Compile speed of the script compiler on a generated 5,000-line script.
#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Declarations, arithmetic, branches, loops and calls in the proportions of a large script.
std::string generatedScript(int lines)
{
    std::string s = "on init\n";
    int n = 1;
    int v = 0;
    while (n < lines - 1)
    {
        const std::string name = "$v" + std::to_string(v++);
        s += "  declare " + name + " := " + std::to_string(v) + " * 3 + 1\n";
        s += "  " + name + " := " + name + " + (" + name + " mod 7) * 2 - abs(-" + name + ")\n";
        s += "  if " + name + " > 10 and " + name + " < 1000\n";
        s += "    inc(" + name + ")\n";
        s += "  else\n";
        s += "    message(\"value \" & " + name + ")\n";
        s += "  end if\n";
        s += "  while " + name + " < 5 ' counts up\n";
        s += "    inc(" + name + ")\n";
        s += "  end while\n";
        n += 10;
    }
    s += "end on\n";
    return s;
}
} // namespace

static void BM_CompileScript(benchmark::State& state)
{
    const int lines = 5000;
    const std::string source = generatedScript(lines);
    ScriptEnvironment environment;
    ScriptProgram program(&environment);
    for (auto _ : state)
    {
        const bool ok = program.compile(source);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError(program.statusText);
    }
    // Lines per second: items are source lines.
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_CompileScript)->Unit(benchmark::kMicrosecond);
