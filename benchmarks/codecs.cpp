// Decode throughput of the two lossless codecs, in frames per second.

#include "LosslessAudio.h"
#include "LosslessAudioEncoder.h"
#include "audio/Lossless.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
// A decaying drum-like tone with a little noise: what kits are made of.
std::vector<int32_t> drum(int frames, int channels, int bits)
{
    std::vector<int32_t> v;
    uint32_t seed = 7;
    // For 16 bits the peak is 0.8 * 32768 = 26214.4. Tone and hiss together stay within 1.002 of
    // it, so the cast below cannot overflow.
    const double peak = std::ldexp(0.8, bits - 1);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // Unsigned arithmetic wraps by definition, and the fixed seed gives the same signal on
            // every run.
            seed = seed * 1664525u + 1013904223u;
            // The level falls to 1/e after 20000 frames, and each channel starts one radian
            // further on.
            const double tone = std::sin(f * 0.01 + c) * std::exp(-f / 20000.0);
            const double hiss = (static_cast<int32_t>(seed) / 2147483648.0) * 0.002;
            v.push_back(static_cast<int32_t>(peak * (tone + hiss)));
        }
    return v;
}

// Serves compressed bytes straight from memory. The pointer leads into region, so region must not
// be resized while a decode is using it; the requested length is ignored.
class MemoryLossless : public LosslessAudio
{
public:
    std::vector<uint8_t> region;
    const uint8_t* getCompressedData(int32_t offset, int32_t) override { return region.data() + offset; }
};

void contentCodec(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    const int frames = 256 * 256; // one stream buffer's worth many times over
    const auto values = drum(frames, channels, bits);
    MemoryLossless codec;
    std::vector<uint8_t> table;
    // Fills both the table and codec.region, the two inputs expand needs below.
    LosslessAudioEncoder::encode(values.data(), channels, frames, bits, table, codec.region);
    std::vector<float> out(static_cast<size_t>(frames * channels));
    for (auto _ : state)
    {
        codec.expand(out.data(), table, channels, 0, frames);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts frames, not samples: a stereo pass adds 65536, the same as a mono one.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
}

void engineCodec(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int frames = 960 * 64;
    const auto wide = drum(frames, channels, 16);
    // Narrowing loses nothing, as drum was asked for 16-bit values.
    const std::vector<int16_t> values(wide.begin(), wide.end());
    int size = 0;
    auto words = Lossless::compress(values.data(), channels, frames, size);
    // Compression can yield no result; the error is reported and the function returns before the
    // timed loop.
    if (!words)
    {
        state.SkipWithError("signal did not compress");
        return;
    }
    std::vector<float> out(static_cast<size_t>(frames * channels));
    Lossless decoder;
    for (auto _ : state)
    {
        // The decoder object is reused, so it is reset before each pass starts again at the first
        // word.
        decoder.init();
        decoder.expand(out.data(), channels, frames, 1.0f, words.get(), size / 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
}
} // namespace

// Each pair is channels, then bits per sample.
BENCHMARK(contentCodec)->Args({1, 16})->Args({2, 16})->Args({2, 24});
BENCHMARK(engineCodec)->Arg(1)->Arg(2);
