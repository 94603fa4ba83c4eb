// Reading speed of instrument texts with many zones: a drum library maps tens of thousands of
// samples into one group, and its text must read in time proportional to its length.
#include "state/InstrumentText.h"
#include "state/Module.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
// One instrument, one group, `zones` zones: each its own sample, key and velocity box, the
// rows a mapped library writes.
std::string generatedText(int zones)
{
    std::string s = "{\r\n  \"Module\": \"Instrument\",\r\n  \"Groups\": [\r\n    {\r\n"
                    "      \"Module\": \"Group\",\r\n      \"Name\": \"Kit\",\r\n      \"Zones\": [";
    for (int z = 0; z < zones; ++z)
    {
        const int key = z % 128;
        s += z == 0 ? "\r\n        " : ",\r\n        ";
        s += "{ \"Module\": \"Zone\", \"Sample\": \"Kit/Hit " + std::to_string(z) +
             ".wav\", \"Root Key\": " + std::to_string(key) + ", \"Low Key\": " + std::to_string(key) +
             ", \"High Key\": " + std::to_string(key) + ", \"Low Vel\": " + std::to_string(1 + z % 127) +
             ", \"Volume\": -3.5, \"End\": 44100 }";
    }
    s += "\r\n      ]\r\n    }\r\n  ]\r\n}\r\n";
    return s;
}
} // namespace

static void BM_ReadInstrumentText(benchmark::State& state)
{
    const int zones = static_cast<int>(state.range(0));
    const std::string text = generatedText(zones);
    for (auto _ : state)
    {
        std::unique_ptr<Module> instrument(deserialize(text.c_str(), nullptr));
        if (instrument == nullptr)
            state.SkipWithError("the text did not read");
        benchmark::DoNotOptimize(instrument.get());
        state.PauseTiming();
        instrument.reset();
        state.ResumeTiming();
    }
    // Zones per second.
    state.SetItemsProcessed(state.iterations() * zones);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadInstrumentText)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
