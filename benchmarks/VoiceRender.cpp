// Voice rendering throughput: voice-seconds of 48 kHz stereo output per CPU-second for one group
// of N voices playing a 44.1 kHz stereo 16-bit sample, per interpolation quality, and per kind of
// per-voice element (and oscillator) in the chain of four-point voices; the mono rows play a mono
// sample of the same left channel (benchmarks/compare-fluidsynth.sh sets them beside another
// engine). The sample is held entirely in its preload region and loops, so the figure is the
// voices' own cost.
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
#include "filters/TwoStateKernel.h"
#include "state/InstrumentText.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    int channels = 2;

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
        const int64_t frameBytes = 2 * channels;
        const int64_t bytes = static_cast<int64_t>(b->endFrame - b->startFrame) * frameBytes;
        b->reserve(static_cast<int32_t>(bytes));
        std::memcpy(b->data.get(), pcm.data() + b->startFrame * frameBytes, static_cast<size_t>(bytes));
        b->state.store(StreamBuffer::Loaded);
    }
};

int sampleChannels = 2; // of the next run's sample

Sample* makeSample(const char* path, SamplePool* pool)
{
    auto* s = new Sample(path, pool);
    s->sampleRate = 44100.0f;
    s->channels = sampleChannels;
    s->format = 16;
    s->frames = sampleFrames;
    s->state.store(Sample::Loaded);
    return s;
}

// One group of looping stereo voices; `groupRows` adds rows to the group (its "Filters",
// generators and routings). A mapping of the same sample is there for the elements that read one,
// a second one looping it for the sample oscillator, and a wavetable of the default waves.
std::string instrumentText(const std::string& groupRows = "")
{
    return R"({
  "Module": "Instrument",
  "Voice Groups": [ { "Module": "VoiceGroup", "Name": "All", "Max Voices": 256 } ],
  "Mappings": [ { "Module": "Mapping", "Name": "Control",
    "Zones": [ { "Module": "Zone", "Sample": "bench.wav", "End": 441000 } ] },
    { "Module": "Mapping", "Name": "Oscillator", "Zones": [ { "Module": "Zone", "Sample": "bench.wav",
      "End": 441000, "Loop": "On", "Loop Start": 0, "Loop End": 441000 } ] } ],
  "Wavetables": [ { "Module": "Wavetable" } ],
  "Groups": [ { "Module": "Group", "Name": "Bench", )" +
           (groupRows.empty() ? std::string() : groupRows + ", ") + R"(
    "Zones": [ { "Module": "Zone", "Sample": "bench.wav", "Root Key": 60, "End": 441000,
                 "Loop": "On", "Loop Start": 0, "Loop End": 441000 } ] } ]
})";
}

// One timed block; kept out of line so that a profiler can count the timed blocks alone.
[[gnu::noinline]] void timedBlock(Instrument& instrument, Context& context)
{
    instrument.renderVoices(0, 64);
    context.sampleClock += 64;
}

// One group's voices at `quality` playing the sample, settled: `count` notes spread over
// `pitches` keys around the root (one key: all at the sample's pitch), each a semitone apart, so
// that with more than one the voices read the sample at rates and places of their own.
struct VoiceRig
{
    ImmediateServer* server = nullptr;
    std::unique_ptr<SamplePool> pool;
    std::unique_ptr<Instrument> instrument;
    Context context;
    std::vector<float> left, right;
    float* outs[2] = {};
    std::unique_ptr<Bus> output;
    Bus* outputList[1] = {};
    std::vector<ScriptEvent> events;

    VoiceRig(int quality, int count, const std::string& groupRows, int channels, int pitches);
    ~VoiceRig()
    {
        pool->getVoicePool()->freeAll();
        instrument.reset();
    }
    VoiceRig(const VoiceRig&) = delete;
    VoiceRig& operator=(const VoiceRig&) = delete;
};

VoiceRig::VoiceRig(int quality, int count, const std::string& groupRows, int channels, int pitches)
{
    server = new ImmediateServer;
    server->channels = channels;
    sampleChannels = channels;
    server->pcm.resize(static_cast<size_t>(sampleFrames) * 2 * static_cast<size_t>(channels));
    for (int i = 0; i < sampleFrames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto v =
                static_cast<int16_t>(12000.0 * std::sin(0.05 * i + ch) + 3000.0 * std::sin(0.9 * i));
            std::memcpy(server->pcm.data() + (i * channels + ch) * 2, &v, 2);
        }
    pool = std::make_unique<SamplePool>(server);
    pool->setSampleFactory(&makeSample);
    pool->setDouble(SamplePool::RowPreload, 999.0);
    instrument.reset(static_cast<Instrument*>(deserialize(instrumentText(groupRows).c_str(), pool.get())));
    instrument->setVoicePool(pool->getVoicePool());
    pool->attachZone(*instrument->getGroup(0)->zoneAt(0));
    for (int m = 0; m < instrument->mappingCount(); ++m)
        pool->attachZone(*instrument->getMapping(m)->zoneAt(0));
    instrument->getGroup(0)->setInt(Group::RowQuality, quality);
    pool->updatePreload();

    context.setSampleRate(48000.0f);
    left.resize(64);
    right.resize(64);
    outs[0] = left.data();
    outs[1] = right.data();
    output = std::make_unique<Bus>(outs, 2, 64);
    outputList[0] = output.get();
    context.outputBuses = outputList;
    context.numOutputBuses = 1;
    instrument->initAudio(&context);

    events.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        ScriptEvent& e = events[static_cast<size_t>(i)];
        e = ScriptEvent{};
        e.type = 1;
        e.note = 60 - pitches / 2 + i % std::max(pitches, 1);
        e.value = 100;
        e.gain = 1.0f;
        instrument->noteEvent(&e);
    }
    // Half a second before the clock starts, so that the envelopes have reached their sustain
    // and short runs (under a profiler counting instructions) measure what long ones do.
    for (int block = 0; block < 375; ++block)
    {
        instrument->renderVoices(0, 64);
        context.sampleClock += 64;
    }
}

// Renders `count` voices of one group at `quality` for as long as the benchmark asks and
// reports voice-seconds per CPU-second; `channels` is the sample's (1 or 2).
void renderVoices(benchmark::State& state, int quality, int count, const std::string& groupRows,
                  int channels = 2, int pitches = 1)
{
    VoiceRig rig(quality, count, groupRows, channels, pitches);
    for (auto _ : state)
    {
        timedBlock(*rig.instrument, rig.context);
        benchmark::DoNotOptimize(rig.left.data());
        benchmark::ClobberMemory();
    }
    state.counters["voice_s_per_cpu_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * 64.0 / 48000.0, benchmark::Counter::kIsRate);
}

void voices(benchmark::State& state)
{
    const int quality = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    // The third argument, where given, switches the 256-bit kernels off: the figures of a
    // processor without them.
    const bool wideKernels = state.range(2) != 0 && wide::use(true);
    wide::use(wideKernels);
    renderVoices(state, quality, count, "");
    static const char* names[] = {"Eco", "Mid", "High", "Lagrange", "Hermite", "Sinc8", "Vintage"};
    state.SetLabel(std::string(names[quality]) + (wideKernels ? "" : " (128-bit)"));
}

// One element of each kind in the chain of four-point voices; kind 0 is the chain without
// elements, the figure the others compare with. The last two rows are the chain a sample player
// most often carries: a resonant low-pass with an envelope on the volume (without and with it).
const struct
{
    const char* label;
    const char* groupRows;
} elementKinds[] = {
    {"no element", ""},
    {"FilterLP6", R"("Filters": [ { "Module": "FilterLP6", "Cutoff": 0.6 } ])"},
    {"FilterHP6", R"("Filters": [ { "Module": "FilterHP6", "Cutoff": 0.3 } ])"},
    {"FilterLP12", R"("Filters": [ { "Module": "FilterLP12", "Cutoff": 0.6, "Resonance": 0.4 } ])"},
    {"FilterBP6", R"("Filters": [ { "Module": "FilterBP6", "Cutoff": 0.6, "Resonance": 0.4 } ])"},
    {"FilterHP12", R"("Filters": [ { "Module": "FilterHP12", "Cutoff": 0.3, "Resonance": 0.4 } ])"},
    {"FilterLP24", R"("Filters": [ { "Module": "FilterLP24", "Cutoff": 0.6, "Resonance": 0.4 } ])"},
    {"FilterMultiMode", R"("Filters": [ { "Module": "FilterMultiMode", "Cutoff": 0.6, "Resonance": 0.4 } ])"},
    {"FilterMultiMode limited",
     R"("Filters": [ { "Module": "FilterMultiMode", "Cutoff": 0.6, "Resonance": 1.0, "Peak Limit": 6 } ])"},
    {"FilterShelf", R"("Filters": [ { "Module": "FilterShelf", "Low Gain": 0.7, "High Gain": 0.4 } ])"},
    {"FilterEQ", R"("Filters": [ { "Module": "FilterEQ", "Gain": 0.7 } ])"},
    {"FilterDamping", R"("Filters": [ { "Module": "FilterDamping", "Damping": 0.6 } ])"},
    {"FilterMS12", R"("Filters": [ { "Module": "FilterMS12", "Cutoff": 0.6, "Resonance": 0.5 } ])"},
    {"FilterStateVariable",
     R"("Filters": [ { "Module": "FilterStateVariable", "Cutoff": 0.6, "Resonance": 0.5 } ])"},
    {"FilterLadder", R"("Filters": [ { "Module": "FilterLadder", "Cutoff": 0.6, "Resonance": 0.5 } ])"},
    {"FilterGain", R"("Filters": [ { "Module": "FilterGain", "Level": 0.5 } ])"},
    {"FilterMatrix",
     R"("Filters": [ { "Module": "FilterMatrix", "Mode": "M-S", "Left": 0.5, "Right": 0.5 } ])"},
    {"FilterDownmix", R"("Filters": [ { "Module": "FilterDownmix", "Ch2 L": 30 } ])"},
    {"FilterSend", R"("Filters": [ { "Module": "FilterSend", "Output": 1, "Send Level": 0.4 } ])"},
    {"FilterLimiter", R"("Filters": [ { "Module": "FilterLimiter" } ])"},
    {"FilterEnvFollower", R"("Filters": [ { "Module": "FilterEnvFollower", "Output CC": 20 } ])"},
    {"FilterModWaveform", R"("Filters": [ { "Module": "FilterModWaveform" } ])"},
    {"ADSR to volume",
     R"("ModSources": [ { "Module": "ModSourceADSR", "Attack": 0, "Decay": 0.5, "Sustain": 0.7, "Release": 0.2 } ],
        "ModRoutings": [ { "Module": "ModRouting", "Source": "Mod 1", "Depth": 1, "Dest": "Volume" } ])"},
    {"FilterLP12 + ADSR to volume",
     R"("ModSources": [ { "Module": "ModSourceADSR", "Attack": 0, "Decay": 0.5, "Sustain": 0.7, "Release": 0.2 } ],
        "ModRoutings": [ { "Module": "ModRouting", "Source": "Mod 1", "Depth": 1, "Dest": "Volume" } ],
        "Filters": [ { "Module": "FilterLP12", "Cutoff": 0.6, "Resonance": 0.4 } ])"},
};
constexpr int elementKindCount = static_cast<int>(sizeof elementKinds / sizeof elementKinds[0]);

void elements(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    wide::use(true);
    renderVoices(state, 3, count, elementKinds[kind].groupRows);
    state.SetLabel(elementKinds[kind].label);
}

// The same with a mono sample, for the kinds whose mono voices take paths of their own (the
// one- and two-pole filters) and the volume envelope; the third argument, where 0, switches the
// 256-bit kernels off.
void monoElements(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const bool wideKernels = state.range(2) != 0 && wide::use(true);
    wide::use(wideKernels);
    renderVoices(state, 3, count, elementKinds[kind].groupRows, 1);
    state.SetLabel(std::string("mono ") + elementKinds[kind].label + (wideKernels ? "" : " (128-bit)"));
}

// The mono rows with the notes spread over the third argument's number of pitches.
void monoPitches(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    wide::use(true);
    renderVoices(state, 3, static_cast<int>(state.range(1)), elementKinds[kind].groupRows, 1,
                 static_cast<int>(state.range(2)));
    state.SetLabel(std::string("mono ") + elementKinds[kind].label);
}

// The mono four-point kernel alone (wide::fourPointMono, Lagrange's cubic) over one engine block
// of outputs from a window of frames in the first-level cache, at increments whose eight outputs
// lie within 8 frames (0.919, the rows' own sample at its pitch: one read per frame) and further
// (1.5 and 2.4: a read per output): the voices' largest single cost, without their set-up around
// it.
// The phase walks so that the fractions vary from run to run, as a voice's do.
void monoKernel(benchmark::State& state)
{
    const float increment = static_cast<float>(state.range(0)) / 1000.0f;
    if (!wide::use(true))
    {
        state.SkipWithError("this processor has no 256-bit vectors");
        return;
    }
    std::vector<float> window(256);
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    alignas(32) float out[64];
    float phase = 0.1f;
    for (auto _ : state)
    {
        wide::fourPointMono(window.data() + 3, out, 64, phase, increment, false, 240);
        benchmark::DoNotOptimize(out);
        phase = phase < 1.5f ? phase + 0.0137f : 0.1f;
    }
    state.counters["outputs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 64.0, benchmark::Counter::kIsRate);
}

// The same from 16-bit frames (wide::fourPointMono16, which a voice takes where its sample's
// frames lie in memory as 16-bit values): the window's decoding, which monoKernel leaves out, is
// part of this one's work. 2.4 lies beyond its reach and gives the window's road: the decoding
// (wide::int16ToFloat) and wide::fourPointMono, as a voice takes it.
void monoKernel16(benchmark::State& state)
{
    const float increment = static_cast<float>(state.range(0)) / 1000.0f;
    if (!wide::use(true))
    {
        state.SkipWithError("this processor has no 256-bit vectors");
        return;
    }
    std::vector<int16_t> frames(256);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int16_t>(9830.0 * std::sin(0.05 * static_cast<double>(i)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(frames.data());
    alignas(32) float window[256];
    alignas(32) float out[64];
    float phase = 0.1f;
    for (auto _ : state)
    {
        if (wide::fourPointMono16(bytes + 6, out, 64, phase, increment, false, 253) == 0)
        {
            const int span = (static_cast<int>(phase + 64.0f * increment) + 4 + 17 + 7) & ~7;
            wide::int16ToFloat(window, bytes, span, 1.0f / 32768.0f);
            wide::fourPointMono(window + 3, out, 64, phase, increment, false, span - 3);
        }
        benchmark::DoNotOptimize(out);
        phase = phase < 1.5f ? phase + 0.0137f : 0.1f;
    }
    state.counters["outputs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 64.0, benchmark::Counter::kIsRate);
}

// The two-pole filter of eight mono voices side by side (one voice a lane) and their mix into
// left and right, alone: four runs of eight voices a block, as a group of 32 voices renders them,
// with the gains held (ramped: 1) and a resonant low-pass.
void laneKernel(benchmark::State& state)
{
    const bool ramped = state.range(0) != 0;
    if (!wide::use(true))
    {
        state.SkipWithError("this processor has no 256-bit vectors");
        return;
    }
    constexpr int runs = 4, lanes = 8, frames = 64;
    const double g = std::tan(0.3), k = 0.3, a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1;
    TwoStateFilter f;
    f.a11 = 2.0 * a1 - 1.0;
    f.a12 = -2.0 * a2;
    f.a21 = 2.0 * g * a1;
    f.a22 = 1.0 - 2.0 * g * a2;
    f.b1 = 2.0 * a2;
    f.b2 = 2.0 * g * a2;
    f.c1 = g * a1;
    f.c2 = 1.0 - g * a2;
    f.d = g * a2;
    TwoStateKernel kernel;
    kernel.prepare(f);
    alignas(32) static float x[runs * lanes][frames];
    alignas(32) static float left[frames], right[frames], steps[frames];
    float states[runs * lanes][2] = {};
    for (int v = 0; v < runs * lanes; ++v)
        for (int i = 0; i < frames; ++i)
            x[v][i] = 0.3f * static_cast<float>(std::sin(0.05 * (v + 1) * i));
    for (int i = 0; i < frames; ++i)
        steps[i] = static_cast<float>(i + 1);
    LaneMix mix{};
    mix.left = left;
    mix.right = right;
    mix.steps = steps;
    for (int v = 0; v < lanes; ++v)
    {
        mix.gain[v][0] = 0.3f + 0.01f * static_cast<float>(v);
        mix.gain[v][1] = ramped ? 1e-4f : 0.0f;
        mix.gain[v][2] = 0.5f;
        mix.gain[v][3] = ramped ? -1e-4f : 0.0f;
    }
    for (auto _ : state)
    {
        for (int r = 0; r < runs; ++r)
        {
            const float* in[lanes];
            float* st[lanes];
            for (int v = 0; v < lanes; ++v)
            {
                in[v] = x[r * lanes + v];
                st[v] = states[r * lanes + v];
            }
            kernel.runLanesMixed(in, lanes, frames, st, mix);
        }
        benchmark::DoNotOptimize(left);
        benchmark::ClobberMemory();
    }
    state.counters["voice_frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * runs * lanes * frames, benchmark::Counter::kIsRate);
}

// The oscillators and the sample oscillator, each alone in the chain of the same voices; their own
// cost per voice-second is the difference of the reciprocals with the chain without elements.
const struct
{
    const char* label;
    const char* groupRows;
} oscillatorKinds[] = {
    {"no oscillator", ""},
    {"FilterWavetableOsc",
     R"("Filters": [ { "Module": "FilterWavetableOsc", "Wavetable": 0, "Wave": 0.3, "Smooth": "On" } ])"},
    {"FilterAnalogOsc", R"("Filters": [ { "Module": "FilterAnalogOsc", "Pulse": 0.5, "Sub": 0.5 } ])"},
    {"FilterSuperOsc (7 saws)",
     R"("Filters": [ { "Module": "FilterSuperOsc", "Oscillators": 7, "Detune": 0.4 } ])"},
    {"FilterSineOsc", R"("Filters": [ { "Module": "FilterSineOsc" } ])"},
    {"FilterFMOsc (4 operators)",
     R"("Filters": [ { "Module": "FilterFMOsc", "Op2 Level": 0.5, "Op3 Level": 0.4, "Op4 Level": 0.3 } ])"},
    {"FilterSampleOsc", R"("Filters": [ { "Module": "FilterSampleOsc", "Mapping": 2 } ])"},
    {"FilterSampleOsc grains",
     R"("Filters": [ { "Module": "FilterSampleOsc", "Mapping": 2, "Grain Mode": "On", "Grain Size": 0.4 } ])"},
};
constexpr int oscillatorKindCount = static_cast<int>(sizeof oscillatorKinds / sizeof oscillatorKinds[0]);

void oscillators(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    wide::use(true);
    renderVoices(state, 3, static_cast<int>(state.range(1)), oscillatorKinds[kind].groupRows);
    state.SetLabel(oscillatorKinds[kind].label);
}
} // namespace

BENCHMARK(voices)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 16, 128}, {1}})
    ->ArgNames({"quality", "voices", "wide"});
BENCHMARK(voices)->ArgsProduct({{0, 3, 4, 5}, {16}, {0}})->ArgNames({"quality", "voices", "wide"});
BENCHMARK(elements)
    ->ArgsProduct({benchmark::CreateDenseRange(0, elementKindCount - 1, 1), {16, 128}})
    ->ArgNames({"kind", "voices"});
// no element, FilterLP6, FilterHP6, the two-pole family, ADSR to volume, FilterLP12 + ADSR.
BENCHMARK(monoElements)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 22, 23}, {16, 128}, {1}})
    ->ArgNames({"kind", "voices", "wide"});
BENCHMARK(monoElements)->ArgsProduct({{0, 23}, {128}, {0}})->ArgNames({"kind", "voices", "wide"});
// Many voices at many pitches: each reads the sample at a place and rate of its own, as a
// played instrument's do, which the rows above (every voice on one frame) do not show.
BENCHMARK(monoPitches)->ArgsProduct({{0, 23}, {128, 256}, {32}})->ArgNames({"kind", "voices", "pitches"});
BENCHMARK(monoKernel)->Arg(919)->Arg(1500)->Arg(2400)->ArgName("increment_x1000");
BENCHMARK(monoKernel16)->Arg(919)->Arg(1500)->Arg(2400)->ArgName("increment_x1000");
BENCHMARK(laneKernel)->Arg(0)->Arg(1)->ArgName("ramped");
BENCHMARK(oscillators)
    ->ArgsProduct({benchmark::CreateDenseRange(0, oscillatorKindCount - 1, 1), {16, 128}})
    ->ArgNames({"oscillator", "voices"});

// `bench-VoiceRender --render KIND VOICES PITCHES BLOCKS [CHANNELS [FILE]]` renders BLOCKS blocks
// of a mono row's voices (of the stereo sample with CHANNELS 2) after the settling half second and
// prints the voice-seconds rendered and a hash of every output sample's bits (so that two builds
// can be shown to render the same, bit for bit), for whole-process timing
// (benchmarks/compare-fluidsynth.sh) and for counting instructions per voice-frame; with FILE it
// also writes the output there as raw 32-bit floats (each block's left, then its right), so that
// two builds that do not render the same can be shown how far apart they lie. The benchmarks run
// otherwise.
int main(int argc, char** argv)
{
    if (argc >= 6 && argc <= 8 && std::strcmp(argv[1], "--render") == 0)
    {
        const int kind = std::atoi(argv[2]);
        const int count = std::atoi(argv[3]);
        const int pitches = std::atoi(argv[4]);
        const long blocks = std::atol(argv[5]);
        const int channels = argc >= 7 ? std::atoi(argv[6]) : 1;
        if (kind < 0 || kind >= elementKindCount || count < 1 || count > 256 || pitches < 1 || pitches > 64 ||
            blocks < 1 || (channels != 1 && channels != 2))
        {
            std::fprintf(
                stderr,
                "--render KIND (0..%d) VOICES (1..256) PITCHES (1..64) BLOCKS [CHANNELS (1, 2) [FILE]]\n",
                elementKindCount - 1);
            return 2;
        }
        std::FILE* raw = argc == 8 ? std::fopen(argv[7], "wb") : nullptr;
        if (argc == 8 && raw == nullptr)
        {
            std::fprintf(stderr, "cannot write %s\n", argv[7]);
            return 1;
        }
        wide::use(true);
        VoiceRig rig(3, count, elementKinds[kind].groupRows, channels, pitches);
        uint64_t hash = 14695981039346656037ull; // FNV-1a
        for (long b = 0; b < blocks; ++b)
        {
            timedBlock(*rig.instrument, rig.context);
            for (const std::vector<float>* channel : {&rig.left, &rig.right})
            {
                if (raw != nullptr)
                    std::fwrite(channel->data(), sizeof(float), channel->size(), raw);
                for (float x : *channel)
                {
                    uint32_t bits;
                    std::memcpy(&bits, &x, sizeof bits);
                    hash = (hash ^ bits) * 1099511628211ull;
                }
            }
        }
        if (raw != nullptr && std::fclose(raw) != 0)
        {
            std::fprintf(stderr, "cannot write %s\n", argv[7]);
            return 1;
        }
        std::printf("%.1f %016llx\n", static_cast<double>(blocks) * count * 64.0 / 48000.0,
                    static_cast<unsigned long long>(hash));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
