// The demo beat through the engine facade as the offline renderer drives it: 512-frame host
// blocks at 48 kHz, cut at each MIDI event, rendered in 64-frame engine spans. Reports the
// render speed as a multiple of real time (start-up excluded; target at least 500) and the time
// from opening the content file to the first audible block.

#include "../tests/demo/DemoFiles.h"

#include "VEPub.h"
#include "state/Log.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using VombrixEngine::VEPub;

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;

void quiet(const char*) {}

struct Event
{
    int64_t frame;
    uint8_t bytes[3];
};

class DemoHost
{
public:
    bool open()
    {
        setLogSink(quiet);
        if (!pub.initialiseFromBlobFile((demofiles::dir() / "demo.blob").string()))
            return false;
        const auto names = pub.getInstrumentNames();
        if (names.empty() || !pub.loadInstrument(names.front()))
            return false;
        pub.startStreamingSampleData(true);
        pub.setSampleRate(static_cast<float>(rate));
        pub.startStreamingSampleData(true);
        outs[0] = left;
        outs[1] = right;
        const int counts[] = {2, 0};
        pub.setAudioOutputBuffers(outs, counts);
        pub.startAudio();
        return true;
    }

    bool readSong()
    {
        const demofiles::Smf smf = demofiles::parseSmf(demofiles::read(demofiles::dir() / "demo.mid"));
        if (!smf.wellFormed || smf.division <= 0)
            return false;
        tempo = smf.tempo > 0 ? 60e6 / smf.tempo : 120.0;
        const double framesPerTick = rate * 60.0 / tempo / smf.division;
        for (const auto& e : smf.events)
            events.push_back({std::llround(e.tick * framesPerTick),
                              {static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                               static_cast<uint8_t>(e.data2)}});
        frames = (events.empty() ? 0 : events.back().frame) + static_cast<int64_t>(rate);
        return true;
    }

    // One host block: transport, then the block cut at its events and rendered in spans.
    // With measure set, returns the block's peak level.
    float hostBlockAt(int64_t start, size_t& next, bool measure)
    {
        VEPub::TransportInfo t;
        t.tempo = tempo;
        t.playing = true;
        t.songPosition = start * tempo / (60.0 * rate);
        t.barStart = std::floor(t.songPosition / 4.0) * 4.0;
        pub.setOfflineRenderingMode(true);
        pub.syncToHostTransport(t);
        const int64_t end = start + hostBlock;
        int64_t from = start;
        float level = 0.0f;
        while (from < end)
        {
            const int64_t until = next < events.size() ? std::min(events[next].frame, end) : end;
            while (from < until)
            {
                const int n = static_cast<int>(std::min<int64_t>(pub.getMaxBlockSize(), until - from));
                if (measure)
                {
                    std::fill(left, left + n, 0.0f);
                    std::fill(right, right + n, 0.0f);
                }
                pub.renderVoices(0, n);
                pub.renderEffects(n);
                for (int i = 0; measure && i < n; ++i)
                    level = std::max({level, std::abs(left[i]), std::abs(right[i])});
                from += n;
            }
            while (next < events.size() && events[next].frame <= from && from < end)
                pub.receiveMidi(events[next++].bytes, 0.0f);
        }
        return level;
    }

    void stop()
    {
        VEPub::TransportInfo t;
        t.tempo = tempo;
        t.playing = false;
        pub.syncToHostTransport(t);
    }

    VEPub pub;
    std::vector<Event> events;
    double tempo = 120.0;
    int64_t frames = 0;
    float left[64] = {};
    float right[64] = {};
    float* outs[2] = {};
};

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
