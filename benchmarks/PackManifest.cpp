// Reading a pack manifest of many samples: the check for twin sample names looks each name up
// once, so the time grows with the manifest's length (a manifest may hold 16 MiB, some 200,000
// samples).
#include "PackManifest.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
std::string manifestOf(int samples)
{
    std::string text = R"({"instruments": [{"name": "Kit", "file": "kit.txt"}], "samples": [)";
    for (int i = 0; i < samples; ++i)
        text += (i > 0 ? ", " : "") + std::string(R"({"name": "kits/acoustic/snare/hit-)") +
                std::to_string(i) + R"(.wav", "file": "x.wav"})";
    return text + "]}";
}

void BM_PackManifestParse(benchmark::State& state)
{
    const std::string text = manifestOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        PackManifest m;
        std::string error;
        benchmark::DoNotOptimize(PackManifest::parse(text, m, error));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PackManifestParse)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(80000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
} // namespace
