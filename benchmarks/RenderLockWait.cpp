// How long a structural change waits for the render lock while the audio thread renders back to
// back, as an offline bounce (or a DSP load near 100 %) drives it: the demo beat through the
// engine facade, 512-frame host blocks cut at each MIDI event and rendered in 64-frame spans,
// without a pause, on one thread; another thread inserts a data file into the instrument and
// removes it again through path access (each a change that takes the render lock), 1 ms apart,
// and times each call. Both threads share one core, or four (the first of the cores the process
// may use). Reports the worst and the median wait (ms), per change, and the longest render call
// of the audio thread (a writer waits for one at most, plus the time the system takes to run it
// again once woken); the iteration time is the pair's.
//
// The _RealTime rows run both threads at real-time priority, the writer above the audio thread
// (one core): a writer that spun for the lock there would never let the audio thread finish the
// render call it waits for. They need the right to set such a priority and are skipped without.

#include "../tests/demo/DemoFiles.h"

#include "VEPub.h"
#include "state/Log.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <thread>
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

class BouncingHost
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

    // The song over and over, host block after host block, until told to stop.
    void bounce(const std::atomic<bool>& running)
    {
        int64_t start = 0;
        size_t next = 0;
        while (running.load(std::memory_order_relaxed))
        {
            hostBlockAt(start, next);
            start += hostBlock;
            if (start >= frames)
            {
                start = 0;
                next = 0;
                VEPub::TransportInfo t;
                t.tempo = tempo;
                t.playing = false;
                pub.syncToHostTransport(t);
            }
        }
    }

    VEPub pub;
    // The longest render call (one span's voices and effects) of the bounce, in ms: the most a
    // writer should wait, scheduling aside.
    double longestSpan = 0.0;

private:
    void hostBlockAt(int64_t start, size_t& next)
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
        while (from < end)
        {
            const int64_t until = next < events.size() ? std::min(events[next].frame, end) : end;
            while (from < until)
            {
                const int n = static_cast<int>(std::min<int64_t>(pub.getMaxBlockSize(), until - from));
                std::fill(left, left + n, 0.0f);
                std::fill(right, right + n, 0.0f);
                const auto t0 = std::chrono::steady_clock::now();
                pub.renderVoices(0, n);
                pub.renderEffects(n);
                const auto t1 = std::chrono::steady_clock::now();
                longestSpan =
                    std::max(longestSpan, std::chrono::duration<double, std::milli>(t1 - t0).count());
                from += n;
            }
            while (next < events.size() && events[next].frame <= from && from < end)
                pub.receiveMidi(events[next++].bytes, 0.0f);
        }
    }

    std::vector<Event> events;
    double tempo = 120.0;
    int64_t frames = 0;
    float left[64] = {};
    float right[64] = {};
    float* outs[2] = {};
};

// The first n cores of those the process may use.
cpu_set_t firstCores(int n)
{
    cpu_set_t allowed, chosen;
    CPU_ZERO(&allowed);
    CPU_ZERO(&chosen);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c)
        if (CPU_ISSET(c, &allowed))
        {
            CPU_SET(c, &chosen);
            ++taken;
        }
    return chosen;
}

bool setFifo(pthread_t thread, int priority)
{
    sched_param p{};
    p.sched_priority = priority;
    return pthread_setschedparam(thread, SCHED_FIFO, &p) == 0;
}

void waitForStructuralChange(benchmark::State& state, int cores, bool realTime, bool rendering = true)
{
    auto host = std::make_unique<BouncingHost>();
    if (!host->open())
    {
        state.SkipWithError("the demo content is missing: build the demo-blob target");
        return;
    }
    const cpu_set_t set = firstCores(cores);
    cpu_set_t before;
    pthread_getaffinity_np(pthread_self(), sizeof before, &before);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    sched_param plain{};
    int policyBefore = SCHED_OTHER;
    pthread_getschedparam(pthread_self(), &policyBefore, &plain);

    std::atomic<bool> running{rendering};
    std::thread audio(
        [&]
        {
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            host->bounce(running);
        });
    bool priorities = true;
    if (realTime)
        priorities = setFifo(audio.native_handle(), 10) && setFifo(pthread_self(), 20);

    std::vector<double> waits;
    const char* text = "{ 'Module': 'DataFile', 'Name': 'Wait' }";
    auto change = [&](const char* value)
    {
        VEPub::ValueAtPath v;
        v.type = VEPub::ValueAtPath::ModuleText;
        v.value = value;
        const auto t0 = std::chrono::steady_clock::now();
        const bool done = host->pub.setValueAtPath("Data Files/0", v);
        const auto t1 = std::chrono::steady_clock::now();
        waits.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        return done;
    };
    bool changed = priorities;
    // Let the audio thread get going first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto _ : state)
    {
        if (!changed)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        changed = change(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        changed = change(nullptr) && changed;
    }
    running.store(false);
    audio.join();
    setFifo(pthread_self(), 0);
    pthread_setschedparam(pthread_self(), policyBefore, &plain);
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    if (!priorities)
    {
        state.SkipWithError("real-time priorities are not allowed here");
        return;
    }
    if (!changed)
    {
        state.SkipWithError("the structural change failed");
        return;
    }
    std::sort(waits.begin(), waits.end());
    state.counters["worst_ms"] = waits.empty() ? 0.0 : waits.back();
    state.counters["median_ms"] = waits.empty() ? 0.0 : waits[waits.size() / 2];
    state.counters["changes"] = static_cast<double>(waits.size());
    state.counters["longest_render_ms"] = host->longestSpan;
}

void BM_StructuralChangeWait(benchmark::State& state)
{
    waitForStructuralChange(state, static_cast<int>(state.range(0)), false);
}
BENCHMARK(BM_StructuralChangeWait)
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_StructuralChangeWait_RealTime(benchmark::State& state)
{
    waitForStructuralChange(state, 1, true);
}
BENCHMARK(BM_StructuralChangeWait_RealTime)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same changes with the audio thread idle: what the change itself costs, to set beside the
// waits above.
void BM_StructuralChangeAlone(benchmark::State& state)
{
    waitForStructuralChange(state, 1, false, false);
}
BENCHMARK(BM_StructuralChangeAlone)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
