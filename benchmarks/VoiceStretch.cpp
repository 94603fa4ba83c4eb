// Time-stretched voice throughput: voice-seconds of 48 kHz stereo output per CPU-second for one
// group of N voices whose element chain is a time stretch, playing a 48 kHz stereo 16-bit sample
// at the speeds 0.5, 1 and 2 ("Speed" 25, 50 and 100 %). At speed 2 the vocoder analyses twice
// as many hops as it synthesises. The sample is held entirely in its preload region and loops,
// so the figure is the voices' own cost.
#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/ScriptEvent.h"
#include "audio/StreamBuffer.h"
#include "audio/StreamServer.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "filters/FilterTimestretch.h"
#include "state/InstrumentText.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Synthesises a two-tone signal in memory, builds a pool, an instrument parsed from text and an
// output bus around it, starts the requested notes, then times block rendering alone. Sample data
// comes from the server, which copies slices of its pcm array into stream buffers on request. The
// setup runs in order: pcm is filled before the pool exists, the zone is attached and the speed
// set before updatePreload, and initAudio precedes the first note.
constexpr int sampleFrames = 480000; // ten seconds at 48 kHz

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
            // The link is read before the delete, since the node's memory is gone afterwards.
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
        // Two channels of 16-bit samples make 4 bytes a frame, so frames 0 to 480000 copy
        // 1,920,000 bytes. The range isn't checked against pcm, which must reach endFrame.
        const int64_t frameBytes = 4;
        const int64_t bytes = static_cast<int64_t>(b->endFrame - b->startFrame) * frameBytes;
        b->reserve(static_cast<int32_t>(bytes));
        std::memcpy(b->data.get(), pcm.data() + b->startFrame * frameBytes, static_cast<size_t>(bytes));
        // Marked Loaded only after the copy, so the state never announces bytes that aren't there
        // yet.
        b->state.store(StreamBuffer::Loaded);
    }
};

Sample* makeSample(const char* path, SamplePool* pool)
{
    // These fields are set by hand and must describe the layout of pcm: 48 kHz, stereo, 16-bit,
    // sampleFrames long.
    auto* s = new Sample(path, pool);
    s->sampleRate = 48000.0f;
    s->channels = 2;
    s->format = 16;
    s->frames = sampleFrames;
    s->state.store(Sample::Loaded);
    return s;
}

// "End" and "Loop End" repeat sampleFrames as literals, so a change of length must be made in both
// places.
const char* instrumentText = R"({
  "Module": "Instrument",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 256 } ],
  "Groups": [ { "Module": "Group", "Name": "Bench",
    "Filters": [ { "Module": "FilterTimestretch" } ],
    "Zones": [ { "Module": "Zone", "Sample": "bench.wav", "Root Key": 60, "End": 480000,
                 "Loop": "On", "Loop Start": 0, "Loop End": 480000 } ] } ]
})";

void stretchedVoices(benchmark::State& state)
{
    const double speedRow = static_cast<double>(state.range(0)) / 100.0;
    const int count = static_cast<int>(state.range(1));

    auto* server = new ImmediateServer;
    server->pcm.resize(static_cast<size_t>(sampleFrames) * 4);
    for (int i = 0; i < sampleFrames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            // The peaks add up to at most 15000, which fits int16_t. The channel index shifts the
            // slow tone by one radian, so left and right differ.
            const auto v =
                static_cast<int16_t>(12000.0 * std::sin(0.05 * i + ch) + 3000.0 * std::sin(0.9 * i));
            std::memcpy(server->pcm.data() + (i * 2 + ch) * 2, &v, 2);
        }
    SamplePool pool(server);
    pool.setSampleFactory(&makeSample);
    pool.setDouble(SamplePool::RowPreload, 999.0);
    std::unique_ptr<Instrument> instrument(static_cast<Instrument*>(deserialize(instrumentText, &pool)));
    instrument->setVoicePool(pool.getVoicePool());
    pool.attachZone(*instrument->getGroup(0)->zoneAt(0));
    instrument->getGroup(0)->getFilters()[0]->setDouble(FilterTimestretch::RowSpeed, speedRow);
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

    // Sized up front, so the event addresses passed to noteEvent stay fixed while the notes sound.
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
        // Advances by the same 64 frames as the block just rendered.
        context.sampleClock += 64;
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // With 16 voices, 1000 iterations count as 1000 * 16 * 64 / 48000, about 21.3 voice-seconds,
    // which kIsRate divides by the time taken.
    state.counters["voice_s_per_cpu_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * 64.0 / 48000.0, benchmark::Counter::kIsRate);
    // Row value 0.25 becomes "0.500000", cut to "0.5".
    state.SetLabel("speed " + std::to_string(2.0 * speedRow).substr(0, 3));
    // Voices are freed while the instrument they play still exists.
    pool.getVoicePool()->freeAll();
    instrument.reset();
}
} // namespace

BENCHMARK(stretchedVoices)->ArgsProduct({{25, 50, 100}, {1, 16}})->ArgNames({"speed_row_pct", "voices"});
