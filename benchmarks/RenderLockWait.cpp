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

#include "DemoHost.h"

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
using demohost::hostBlock;

// The demo song over and over, host block after host block, each span's render call timed.
class BouncingHost
{
public:
    bool open() { return host.open() && host.readSong(); }

    // Until told to stop.
    void bounce(const std::atomic<bool>& running)
    {
        int64_t start = 0;
        size_t next = 0;
        while (running.load(std::memory_order_relaxed))
        {
            host.hostBlockAt(start, next, true, true);
            start += hostBlock;
            if (start >= host.frames)
            {
                start = 0;
                next = 0;
                host.stop();
            }
        }
    }

    demohost::DemoHost host;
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
        const bool done = host->host.pub.setValueAtPath("Data Files/0", v);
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
    state.counters["longest_render_ms"] = host->host.longestSpan;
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
