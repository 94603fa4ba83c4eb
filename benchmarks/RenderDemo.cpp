// The demo beat through the engine facade as the offline renderer drives it: 512-frame host
// blocks at 48 kHz, cut at each MIDI event, rendered in 64-frame engine spans. Reports the
// render speed as a multiple of real time (start-up excluded; target at least 500) and the time
// from opening the content file to the first audible block.

#include "DemoHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using VombrixEngine::VEPub;

namespace
{
using demohost::DemoHost;
using demohost::hostBlock;
using demohost::rate;

void BM_RenderDemoBeat(benchmark::State& state)
{
    DemoHost host;
    if (!host.open() || !host.readSong())
    {
        state.SkipWithError("the demo content is missing: build the demo-blob target");
        return;
    }
    for (auto _ : state)
    {
        size_t next = 0;
        float level = 0.0f;
        for (int64_t start = 0; start < host.frames; start += hostBlock)
            level = std::max(level, host.hostBlockAt(start, next, false));
        host.stop();
        benchmark::DoNotOptimize(level);
    }
    const double seconds = static_cast<double>(host.frames) / rate;
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderDemoBeat)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StartupToFirstAudibleBlock(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto host = std::make_unique<DemoHost>();
        if (!host->open())
        {
            state.SkipWithError("the demo content is missing: build the demo-blob target");
            return;
        }
        host->events.push_back({0, {0x90, 36, 110}}); // the kick
        size_t next = 0;
        int blocks = 0;
        for (int64_t start = 0; blocks < 100; start += hostBlock, ++blocks)
            if (host->hostBlockAt(start, next, true) > 1e-4f)
                break;
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
        if (blocks == 100)
        {
            state.SkipWithError("the kick was not heard");
            return;
        }
    }
}
BENCHMARK(BM_StartupToFirstAudibleBlock)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
