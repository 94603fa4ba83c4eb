/*
 * Times FFT's real transforms, which work in place, at each power of two from 64 to 16384 points.
 * Each iteration first restores its input from a saved copy, so the time includes that copy, and
 * the reported items are points.
 */
#include "audio/FFT.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
std::vector<float> testSignal(int n)
{
    std::vector<float> data(n);
    for (int i = 0; i < n; ++i)
        data[i] = std::sin(0.01f * static_cast<float>(i)) + 0.25f * std::sin(0.37f * static_cast<float>(i));
    return data;
}

void realForward(benchmark::State& state)
{
    FFT fft(static_cast<int>(state.range(0)));
    const auto signal = testSignal(fft.getSize());
    auto data = signal;
    for (auto _ : state)
    {
        data = signal;
        fft.realForward(data.data());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations() * fft.getSize());
}

void realInverse(benchmark::State& state)
{
    FFT fft(static_cast<int>(state.range(0)));
    // The inverse gets a spectrum in the layout realForward itself leaves, made once outside the
    // timed loop.
    auto spectrum = testSignal(fft.getSize());
    fft.realForward(spectrum.data());
    auto data = spectrum;
    for (auto _ : state)
    {
        // Without this copy each pass would transform the previous pass's output.
        data = spectrum;
        fft.realInverse(data.data());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations() * fft.getSize());
}
} // namespace

BENCHMARK(realForward)->RangeMultiplier(2)->Range(64, 16384);
BENCHMARK(realInverse)->RangeMultiplier(2)->Range(64, 16384);
