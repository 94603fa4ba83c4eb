// Instruction throughput of the script VM in tight loops.
#include "scripting/ScriptEnvironment.h"
#include "scripting/ScriptProgram.h"
#include "scripting/VM.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Below the VM's limit of 1,000,000 jumps per run.
constexpr int iterations = 900000;

void runLoop(benchmark::State& state, const std::string& body, int instructionsPerIteration)
{
    ScriptEnvironment environment;
    ScriptProgram program(&environment);
    const std::string source =
        "on init\n  declare $i\n  declare $x\nend on\non note\n  $i := 0\n  while $i < " +
        std::to_string(iterations) + "\n" + body + "  end while\nend on\n";
    if (!program.compile(source))
    {
        state.SkipWithError(program.statusText);
        return;
    }
    VM vm(&program);
    const int entry = program.entryPoints[ScriptProgram::Note];
    for (auto _ : state)
    {
        int wait = 0;
        const int r = vm.run(entry, wait);
        benchmark::DoNotOptimize(r);
        if (r != 0)
            state.SkipWithError(program.statusText);
    }
    // Items are VM instructions executed (the loop's per-pass count; setup is negligible).
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(iterations) * instructionsPerIteration);
}
} // namespace

// push $i, push N, less, jump if zero, increment, jump: 6 per pass.
static void BM_VMCountingLoop(benchmark::State& state)
{
    runLoop(state, "    inc($i)\n", 6);
}
BENCHMARK(BM_VMCountingLoop)->Unit(benchmark::kMillisecond);

// The condition (4), $x := ($x + $i * 3) mod 1000 (push, push, push, multiply, add, push,
// remainder, store: 8), increment and jump (2): 14 per pass.
static void BM_VMArithmeticLoop(benchmark::State& state)
{
    runLoop(state, "    $x := ($x + $i * 3) mod 1000\n    inc($i)\n", 14);
}
BENCHMARK(BM_VMArithmeticLoop)->Unit(benchmark::kMillisecond);
