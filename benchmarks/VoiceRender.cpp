// Voice rendering throughput: voice-seconds of 48 kHz stereo output per CPU-second for one group
// of N voices playing a 44.1 kHz stereo 16-bit sample, per interpolation quality. The sample is
// held entirely in its preload region and loops, so the figure is the voices' own cost.
#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/Mapping.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/ScriptEvent.h"
#include "audio/StreamBuffer.h"
#include "audio/StreamServer.h"
#include "audio/VoiceGroup.h"
#include "audio/VoicePool.h"
#include "audio/WideKernels.h"
#include "audio/Zone.h"
#include "state/InstrumentText.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int sampleFrames = 441000; // ten seconds at 44.1 kHz

// Loads every region at once on the caller's thread: the benchmark measures rendering only.
class ImmediateServer : public StreamServer
{
public:
    std::vector<uint8_t> pcm;

    void fillPreloadBuffers(StreamBuffer* list) override
    {
        for (StreamBuffer* b = list; b != nullptr; b = b->next)
            load(b);
    }
    void deletePreloadBuffers(StreamBuffer* list) override
    {
        while (list != nullptr)
        {
            StreamBuffer* n = list->next;
            delete list;
            list = n;
        }
    }
    void stream(StreamBuffer* b) override { load(b); }
    const void* lock(const void* data, int64_t, Sample*) override { return data; }

private:
    void load(StreamBuffer* b)
    {
        const int64_t frameBytes = 4;
        const int64_t bytes = static_cast<int64_t>(b->endFrame - b->startFrame) * frameBytes;
        b->reserve(static_cast<int32_t>(bytes));
        std::memcpy(b->data.get(), pcm.data() + b->startFrame * frameBytes, static_cast<size_t>(bytes));
        b->state.store(StreamBuffer::Loaded);
    }
};

Sample* makeSample(const char* path, SamplePool* pool)
{
    auto* s = new Sample(path, pool);
    s->sampleRate = 44100.0f;
    s->channels = 2;
    s->format = 16;
    s->frames = sampleFrames;
    s->state.store(Sample::Loaded);
    return s;
}

const char* instrumentText = R"({
  "Module": "Instrument",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 256 } ],
  "Groups": [ { "Module": "Group", "Name": "Bench",
    "Zones": [ { "Module": "Zone", "Sample": "bench.wav", "Root Key": 60, "End": 441000,
                 "Loop": "On", "Loop Start": 0, "Loop End": 441000 } ] } ]
})";

void voices(benchmark::State& state)
{
    const int quality = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    // The third argument, where given, switches the 256-bit kernels off: the figures of a
    // processor without them.
    const bool wideKernels = state.range(2) != 0 && wide::use(true);
    wide::use(wideKernels);

    auto* server = new ImmediateServer;
    server->pcm.resize(static_cast<size_t>(sampleFrames) * 4);
    for (int i = 0; i < sampleFrames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto v = static_cast<int16_t>(12000.0 * std::sin(0.05 * i + ch) + 3000.0 * std::sin(0.9 * i));
            std::memcpy(server->pcm.data() + (i * 2 + ch) * 2, &v, 2);
        }
    SamplePool pool(server);
    pool.setSampleFactory(&makeSample);
    pool.setDouble(SamplePool::RowPreload, 999.0);
    std::unique_ptr<Instrument> instrument(static_cast<Instrument*>(deserialize(instrumentText, &pool)));
    instrument->setVoicePool(pool.getVoicePool());
    pool.attachZone(*instrument->getGroup(0)->zoneAt(0));
    instrument->getGroup(0)->setInt(Group::RowQuality, quality);
    pool.updatePreload();

    Context context;
    context.setSampleRate(48000.0f);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    Bus output(outs, 2, 64);
    Bus* outputList[1] = {&output};
    context.outputBuses = outputList;
    context.numOutputBuses = 1;
    instrument->initAudio(&context);

    std::vector<ScriptEvent> events(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        ScriptEvent& e = events[static_cast<size_t>(i)];
        e = ScriptEvent{};
        e.type = 1;
        e.note = 60;
        e.value = 100;
        e.gain = 1.0f;
        instrument->noteEvent(&e);
    }
    for (auto _ : state)
    {
        instrument->renderVoices(0, 64);
        context.sampleClock += 64;
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["voice_s_per_cpu_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * 64.0 / 48000.0, benchmark::Counter::kIsRate);
    static const char* names[] = {"Eco", "Mid", "High", "Lagrange", "Hermite", "Sinc8", "Vintage"};
    state.SetLabel(std::string(names[quality]) + (wideKernels ? "" : " (128-bit)"));
    pool.getVoicePool()->freeAll();
    instrument.reset();
}
} // namespace

BENCHMARK(voices)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 16, 128}, {1}})
    ->ArgNames({"quality", "voices", "wide"});
BENCHMARK(voices)->ArgsProduct({{0, 3, 4, 5}, {16}, {0}})->ArgNames({"quality", "voices", "wide"});

// Oscillators: the same voices with one oscillator in their group's element chain, beside the
// plain playback of the first row ("none"). The figures are voice-seconds per CPU-second; the
// oscillator's own cost per voice-second is the difference of the reciprocals.
namespace
{
const char* const oscillatorKinds[] = {
    "",
    R"({ "Module": "FilterWavetableOsc", "Wavetable": 0, "Wave": 0.3, "Smooth": "On" })",
    R"({ "Module": "FilterAnalogOsc", "Pulse": 0.5, "Sub": 0.5 })",
    R"({ "Module": "FilterSuperOsc", "Oscillators": 7, "Detune": 0.4 })",
    R"({ "Module": "FilterSineOsc" })",
    R"({ "Module": "FilterFMOsc", "Op2 Level": 0.5, "Op3 Level": 0.4, "Op4 Level": 0.3 })",
    R"({ "Module": "FilterSampleOsc", "Mapping": 1 })",
    R"({ "Module": "FilterSampleOsc", "Mapping": 1, "Grain Mode": "On", "Grain Size": 0.4 })",
};
const char* const oscillatorNames[] = {
    "none",          "FilterWavetableOsc", "FilterAnalogOsc", "FilterSuperOsc (7)",
    "FilterSineOsc", "FilterFMOsc",        "FilterSampleOsc", "FilterSampleOsc grains"};

void oscillators(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    wide::use(true);

    auto* server = new ImmediateServer;
    server->pcm.resize(static_cast<size_t>(sampleFrames) * 4);
    for (int i = 0; i < sampleFrames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto v = static_cast<int16_t>(12000.0 * std::sin(0.05 * i + ch));
            std::memcpy(server->pcm.data() + (i * 2 + ch) * 2, &v, 2);
        }
    SamplePool pool(server);
    pool.setSampleFactory(&makeSample);
    pool.setDouble(SamplePool::RowPreload, 999.0);
    const std::string text = std::string(R"({
  "Module": "Instrument",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 256 } ],
  "Wavetables": [ { "Module": "Wavetable" } ],
  "Mappings": [ { "Module": "Mapping", "Zones": [ { "Module": "Zone", "Sample": "bench.wav", "Root Key": 60,
                  "End": 441000, "Loop": "On", "Loop Start": 0, "Loop End": 441000 } ] } ],
  "Groups": [ { "Module": "Group", "Name": "Bench", "Filters": [ )") +
                             oscillatorKinds[kind] + R"( ],
    "Zones": [ { "Module": "Zone", "Sample": "bench.wav", "Root Key": 60, "End": 441000,
                 "Loop": "On", "Loop Start": 0, "Loop End": 441000 } ] } ]
})";
    std::unique_ptr<Instrument> instrument(static_cast<Instrument*>(deserialize(text.c_str(), &pool)));
    instrument->setVoicePool(pool.getVoicePool());
    pool.attachZone(*instrument->getGroup(0)->zoneAt(0));
    pool.attachZone(*instrument->getMapping(0)->zoneAt(0));
    pool.updatePreload();

    Context context;
    context.setSampleRate(48000.0f);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    Bus output(outs, 2, 64);
    Bus* outputList[1] = {&output};
    context.outputBuses = outputList;
    context.numOutputBuses = 1;
    instrument->initAudio(&context);

    std::vector<ScriptEvent> events(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        ScriptEvent& e = events[static_cast<size_t>(i)];
        e = ScriptEvent{};
        e.type = 1;
        e.note = 48 + i % 24;
        e.value = 100;
        e.gain = 1.0f;
        instrument->noteEvent(&e);
    }
    for (auto _ : state)
    {
        instrument->renderVoices(0, 64);
        context.sampleClock += 64;
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["voice_s_per_cpu_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * 64.0 / 48000.0, benchmark::Counter::kIsRate);
    state.SetLabel(oscillatorNames[kind]);
    pool.getVoicePool()->freeAll();
    instrument.reset();
}
} // namespace

BENCHMARK(oscillators)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {16, 128}})
    ->ArgNames({"oscillator", "voices"});
