// Speed of the bus effects: each row renders one effect bus, 64-frame blocks of stereo noise at
// 48 kHz, and reports "xRealTime", how many times faster than real time one core runs it.
//
// Every effect kind the factory knows gets a row at its default settings by itself ("Effect/
// EffectDelay"); settings worth timing on their own are rows of `settings` below. The sleeping
// bus row shows what a bus costs while it is silent and rung out: it should be close to nothing.
//
// The instrument's sample pool holds "impulse", a 2 s stereo impulse at 48 kHz, and "impulse6s",
// one of 6 s, for the convolution rows. "Convolution/FFTBound" times only the transforms and
// spectrum products a convolution with the 2 s one must do per block, through the same cores:
// the floor the effect's own figure can approach (its work is counted at convolutionFloor).

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/FFT.h"
#include "audio/Instrument.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "effects/ConvolutionCore.h"
#include "effects/EffectBus.h"
#include "effects/EffectConvolution.h"
#include "state/InstrumentText.h"
#include "state/ModuleFactory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int block = 64;
constexpr int noiseFrames = 4096;

struct Setting
{
    const char* name;
    const char* effects; // the bus's "Effects" list, as instrument text
    bool sounding;       // false: the bus is left to fall asleep and is timed silent
};

// Rows beyond each kind at its defaults. A kind whose cost depends on its settings adds a row for
// each setting it is slow or fast in (a long reverb, an oversampled amplifier, ...).
const Setting settings[] = {
    {"Bus/Empty", "", true},
    {"Bus/Sleeping", R"({ "Module": "EffectSend", "Output": -2 })", false},
    {"EffectSend/Modulated",
     R"({ "Module": "EffectSend", "Output": -2, "EffectMods": [ { "Module": "EffectMod",
        "LFO": "On", "Rate": 0.8, "Dest": "Send Level" } ] })",
     true},
    {"EffectSend/Bypassed", R"({ "Module": "EffectSend", "Output": -2, "Bypass": "On" })", true},
    {"EffectDelay/PingPongSynced",
     R"({ "Module": "EffectDelay", "Sync": "beats", "Feedback Mode": "Ping Pong" })", true},
    {"EffectMultiTapDelay/Blurred", R"({ "Module": "EffectMultiTapDelay", "Blur": 0.7, "Cross": 0.3 })",
     true},
    {"EffectReverb/Long", R"({ "Module": "EffectReverb", "Time": 1.0, "Pre Delay": 1.0 })", true},
    {"EffectNonLinearReverb/Long", R"({ "Module": "EffectNonLinearReverb", "Time": 1.0 })", true},
    {"EffectConvolution/Stereo2s", R"({ "Module": "EffectConvolution", "Impulse": "impulse" })", true},
    {"EffectConvolution/Stereo2sHalfBandwidth",
     R"({ "Module": "EffectConvolution", "Impulse": "impulse", "Quality": 0.5 })", true},
    // Wet at 0: only the input history is kept.
    {"EffectConvolution/Stereo2sDry",
     R"({ "Module": "EffectConvolution", "Impulse": "impulse", "Wet": 0.0 })", true},
    {"EffectConvolution/Stereo6s", R"({ "Module": "EffectConvolution", "Impulse": "impulse6s" })", true},
    {"EffectEQ/AllBands",
     R"({ "Module": "EffectEQ", "Low Gain": 0.8, "Mid 1 Gain": 0.2, "Mid 2 Gain": 0.7, "High Gain": 0.3,
        "Output": 0.4, "Low Contour": 0.5, "High Contour": 0.5 })",
     true},
    {"EffectEQ/Sweeping",
     R"({ "Module": "EffectEQ", "Mid 1 Gain": 0.9, "EffectMods": [ { "Module": "EffectMod", "LFO": "On",
        "Rate": 0.8, "Dest": "Mid 1 Freq" } ] })",
     true},
    {"EffectFilter/LP24", R"({ "Module": "EffectFilter", "Mode": "LP24", "Resonance": 0.5 })", true},
    {"EffectFilter/LP+", R"({ "Module": "EffectFilter", "Mode": "LP+" })", true},
    {"EffectFilter/HP12Sweeping",
     R"({ "Module": "EffectFilter", "Mode": "HP12", "EffectMods": [ { "Module": "EffectMod", "LFO": "On",
        "Rate": 0.8, "Dest": "Cutoff" } ] })",
     true},
    {"EffectMasterFilter/LowPassBoosted",
     R"({ "Module": "EffectMasterFilter", "Cutoff": 0.3, "Low Reso": 0.5, "Low Boost": 0.5, "High Boost": 0.5 })",
     true},
    {"EffectCrossover/24dB", R"({ "Module": "EffectCrossover", "Slope": "24 dB/oct" })", true},
    {"EffectMultiband/24dB", R"({ "Module": "EffectMultiband", "Slope": "24 dB/oct", "Low Drive": 0.9 })",
     true},
    // Dynamics where they work hardest: compressing every sample, voiced detectors, leveller.
    {"EffectCompressor/SoftKnee", R"({ "Module": "EffectCompressor", "Threshold": 0.2, "Soft Knee": 0.6 })",
     true},
    {"EffectBusCompressor/Voiced",
     R"({ "Module": "EffectBusCompressor", "Detector LF": 0.5, "Detector HF": 0.5, "Parallel Mix": 0.5 })",
     true},
    {"EffectBusCompressor/Sidechain", R"({ "Module": "EffectBusCompressor", "Sidechain": "Next Bus" })",
     true},
    {"EffectLimiter/HardMaximize", R"({ "Module": "EffectLimiter", "Mode": "Hard", "Maximize": "On" })",
     true},
    {"EffectLimiter/ClipMaximize", R"({ "Module": "EffectLimiter", "Mode": "Clip", "Maximize": "On" })",
     true},
    {"EffectEnvelopeFollower/OutputCC", R"({ "Module": "EffectEnvelopeFollower", "Output CC": 20 })", true},
    // Eight grains at once, transposed, each aligned to the signal's period.
    {"EffectGrainPitch/Dense",
     R"({ "Module": "EffectGrainPitch", "Density": 1.0, "Pitch": 0.75, "De-Glitch": "On" })", true},
    {"EffectGrainPitch/Random",
     R"({ "Module": "EffectGrainPitch", "Density": 1.0, "Random Pitch": 1.0, "Random Pan": 1.0,
        "Random Size": 1.0, "Random Delay": 1.0, "Delay": 0.5, "Direction": "Random", "Feedback": 0.5 })",
     true},
    {"EffectFreqShifter/Feedback", R"({ "Module": "EffectFreqShifter", "Feedback": 0.8, "Mode": "Up/Down" })",
     true},
    {"EffectTremoloPan/Hz", R"({ "Module": "EffectTremoloPan", "Sync": "Hz", "Spread": 0.5 })", true},
    {"EffectDistortion/Tube", R"({ "Module": "EffectDistortion", "Mode": "Tube", "Rectify": 0.5 })", true},
    {"EffectDistortion/Curve", R"({ "Module": "EffectDistortion", "Mode": "Curve..." })", true},
    {"EffectLoFi/Crushed", R"({ "Module": "EffectLoFi", "Bit Depth": 0.3, "Slew Rate": 0.5, "Jitter": 1.0 })",
     true},
    {"EffectGrunge/AllLayers",
     R"({ "Module": "EffectGrunge", "Noise": [ 50, 50, 50, 50, 50, 50, 50, 50 ], "Hum": 0.7, "Harmonics": 0.9,
        "Modulate": 0.5 })",
     true},
    {"EffectMultiDistortion/FourBands",
     R"({ "Module": "EffectMultiDistortion", "Band 3": "On", "Band 4": "On", "1 Curve": -55, "2 Curve": 73,
        "3 Curve": -100, "4 Curve": 10, "Mix": 1.0 })",
     true},
    // The amplifier models run 4x oversampled at 48 kHz (the default row is model F).
    {"EffectGuitarAmps/V", R"({ "Module": "EffectGuitarAmps", "Model": "V" })", true},
    {"EffectGuitarAmps/M", R"({ "Module": "EffectGuitarAmps", "Model": "M" })", true},
    {"EffectGuitarAmps/MHot", R"({ "Module": "EffectGuitarAmps", "Model": "M HOT", "Gain": 1.0 })", true},
    {"EffectChorus/FourVoicesSine", R"({ "Module": "EffectChorus", "Voices": 4, "Modulation": "Sine" })",
     true},
    {"EffectPhaser/EightPoles", R"({ "Module": "EffectPhaser", "Poles": "8", "Spread": 1.0 })", true},
    {"EffectRotary/Fast", R"({ "Module": "EffectRotary", "Speed": "Fast" })", true},
    {"EffectBeatCutter/EveryAction",
     R"({ "Module": "EffectBeatCutter", "Grid": "32", "Can Repeat": 0.5, "Can Reverse": 0.5, "Can Repitch": 0.5,
        "Filter Random": 1.0, "Gate Filter": 0.2 })",
     true},
};

constexpr int impulseFrames = 2 * static_cast<int>(sampleRate);

// A stereo impulse of `frames` frames, in memory as a whole preload region: a decaying noise room.
void addImpulse(SamplePool& pool, SampleRef& reference, const char* name, int frames)
{
    Sample* s = pool.get(name, reference);
    s->sampleRate = sampleRate;
    s->channels = 2;
    s->frames = frames;
    s->format = 32;
    s->state.store(Sample::Loaded);
    auto* region = new StreamBuffer;
    region->sample = s;
    region->endFrame = frames;
    region->capacity = static_cast<int32_t>(2 * frames * sizeof(float));
    region->data = std::make_unique<uint8_t[]>(static_cast<size_t>(region->capacity));
    auto* data = reinterpret_cast<float*>(region->data.get());
    uint32_t state = 0x9e3779b9u;
    for (int i = 0; i < 2 * frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) * 0x1p-23f - 1.0f;
        data[i] = noise * std::exp(-static_cast<float>(i / 2) / (0.4f * sampleRate));
    }
    region->state.store(StreamBuffer::Loaded);
    s->preload.store(region);
}

// An instrument with two effect buses and one stereo output; the first bus runs the effects.
class BusRig
{
public:
    explicit BusRig(const std::string& effects)
    {
        addImpulse(pool, impulse, "impulse", impulseFrames);
        addImpulse(pool, longImpulse, "impulse6s", 3 * impulseFrames);
        instrument.parent = &pool;
        context.setSampleRate(sampleRate);
        context.setTempo(120.0);
        channels[0] = out[0];
        channels[1] = out[1];
        outputs[0] = &output;
        context.outputBuses = outputs;
        context.numOutputBuses = 1;
        instrument.initAudio(&context);
        const std::string busTexts[] = {
            "{ \"Module\": \"EffectBus\", \"Effects\": [ " + effects + " ] }",
            "{ \"Module\": \"EffectBus\" }",
        };
        for (const std::string& text : busTexts)
        {
            Module* bus = deserialize(text.c_str(), &instrument);
            if (bus == nullptr)
            {
                std::fprintf(stderr, "cannot read %s\n", text.c_str());
                continue;
            }
            ParamValue v{bus, instrument.effectBusCount()};
            instrument.setParameter(Instrument::RowFxBusses, v);
        }
        first = dynamic_cast<EffectBus*>(instrument.getEffectBus(0));
        uint32_t state = 0x12345678u;
        for (float& x : noise)
        {
            state = state * 1664525u + 1013904223u;
            x = 0.5f * (static_cast<float>(state >> 8) * 0x1p-23f - 1.0f);
        }
    }

    EffectBus* bus() const { return first; }

    void render(bool sounding)
    {
        output.activeMask = 0;
        if (sounding && first != nullptr)
        {
            Bus& in = *first->getInputBus();
            std::copy(noise + position, noise + position + block, in.channels[0]);
            std::copy(noise + (position + 1024) % noiseFrames,
                      noise + (position + 1024) % noiseFrames + block, in.channels[1]);
            in.activeMask = 3;
            position = (position + block) % noiseFrames;
        }
        instrument.renderEffects(block);
        context.sampleClock += block;
        context.beatPosition += block * context.beatsPerSample;
    }

private:
    // Declared first: it goes last, after every holder of its samples.
    SamplePool pool{nullptr};
    SampleRef impulse;
    SampleRef longImpulse;
    Context context;
    Instrument instrument{nullptr};
    float out[2][block] = {};
    float* channels[2] = {};
    Bus output{channels, 2, block};
    Bus* outputs[1] = {};
    float noise[noiseFrames] = {};
    int position = 0;
    EffectBus* first = nullptr;
};

void renderBus(benchmark::State& state, const std::string& effects, bool sounding)
{
    BusRig rig(effects);
    if (rig.bus() == nullptr)
    {
        state.SkipWithError("the bus cannot be built");
        return;
    }
    for (int b = 0; b < 64; ++b)
        rig.render(true);
    if (!sounding)
        for (int b = 0; b < 48000 && !rig.bus()->isAsleep(); ++b)
            rig.render(false);
    for (auto _ : state)
        rig.render(sounding);
    // Seconds of audio per second of processor time.
    state.counters["xRealTime"] = benchmark::Counter(block / static_cast<double>(sampleRate),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

// The four cores of a stereo convolution with the 2 s impulse (two heads of 63 partitions of 64
// frames, two tails of 2048 spread over 32 blocks), every partition loaded.
struct ConvolutionCores
{
    static constexpr int head = 64, tail = 2048, splits = tail / head, headFrames = 63 * head;
    FFT small{2 * head}, large{2 * tail};
    ConvolutionCore cores[4];
    float* inputs[4] = {};

    ConvolutionCores()
    {
        for (int c = 0; c < 4; ++c)
        {
            const bool isHead = c < 2;
            inputs[c] = isHead ? cores[c].init(head, headFrames, &small, 1)
                               : cores[c].init(tail, impulseFrames - headFrames, &large, splits);
            for (float* h = cores[c].getFirstImpulseBuffer(); h != nullptr;
                 h = cores[c].getNextImpulseBuffer())
                for (int i = 0; i < (isHead ? head : tail); ++i)
                    h[i] = 0.001f * static_cast<float>((i * 7 + c) % 13) - 0.006f;
        }
    }

    // A block of one steady value into every core.
    void feed(float value) noexcept
    {
        for (float* input : inputs)
            for (int i = 0; i < head; ++i)
                input[i] = value;
    }
};

// The transforms and spectrum products of a stereo convolution with the 2 s impulse and nothing
// else: its four cores (two heads of 63 partitions of 64 frames, two tails of 45 partitions of
// 2048 spread over 32 blocks) run on a block of input. Per 64 frames that is four 128-point and
// (on average) an eighth of four 4096-point transforms and 13,824 complex products, about 135
// kflop or 2.1 kflop a frame: roughly 100 Mflop per second of 48 kHz audio.
void convolutionFloor(benchmark::State& state)
{
    ConvolutionCores rig;
    constexpr int head = ConvolutionCores::head;
    ConvolutionCore* cores = rig.cores;
    float** inputs = rig.inputs;
    float level = 0.0f;
    for (auto _ : state)
    {
        rig.feed(0.25f);
        inputs[0] = cores[0].process(false);
        inputs[1] = cores[1].process(false);
        inputs[2] = cores[2].processSplit(0, false);
        inputs[3] = cores[3].processSplit(1, false);
        level += cores[0].output()[0] + cores[3].overlap()[0];
    }
    benchmark::DoNotOptimize(level);
    state.counters["xRealTime"] = benchmark::Counter(head / static_cast<double>(sampleRate),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

// The block in which the wet level of that convolution rises again after resting at 0: the heads
// redo the block they overlap and the tails begin the block they sum in the background, on top
// of their own steps. Each iteration is one block at rest and the block after it, at a step that
// moves on through the tail's 32.
void convolutionResume(benchmark::State& state)
{
    ConvolutionCores rig;
    ConvolutionCore* cores = rig.cores;
    float** inputs = rig.inputs;
    float level = 0.0f;
    for (auto _ : state)
        for (const bool resting : {true, false})
        {
            rig.feed(0.25f);
            inputs[0] = resting ? cores[0].processInput(false) : cores[0].process(false);
            inputs[1] = resting ? cores[1].processInput(false) : cores[1].process(false);
            inputs[2] = resting ? cores[2].processSplitInput(0, false) : cores[2].processSplit(0, false);
            inputs[3] = resting ? cores[3].processSplitInput(1, false) : cores[3].processSplit(1, false);
            level += cores[0].output()[0] + cores[3].overlap()[0];
        }
    benchmark::DoNotOptimize(level);
}

// Every block of a convolution on noise from the one where its wet level rises after a rest
// until well after the tail has caught up, each timed alone. An iteration rises at one step of
// the tail's 32 (the next iteration at the next step) five times over and keeps each block's
// fastest time, so that what another program takes from the processor does not count; its time
// is the dearest of those blocks up to the tail's return. "sounding" is the mean and
// "soundingWorst" the dearest of the 32 blocks after it, once it all sounds; "worstOverSounding"
// is the iteration's time over "sounding"; "dearestStep" is the dearest iteration's time.
void convolutionWake(benchmark::State& state, const std::string& impulse)
{
    BusRig rig(R"({ "Module": "EffectConvolution", "Impulse": ")" + impulse + R"(", "Wet": 0.0 })");
    auto* effect = rig.bus() != nullptr ? dynamic_cast<EffectConvolution*>(rig.bus()->getEffect(0)) : nullptr;
    if (effect == nullptr)
    {
        state.SkipWithError("the convolution cannot be built");
        return;
    }
    using Clock = std::chrono::steady_clock;
    constexpr int soundingFrom = 72, timedBlocks = soundingFrom + 32, repeats = 5;
    double soundingSum = 0.0, soundingWorstSum = 0.0, ratioSum = 0.0, dearest = 0.0;
    int64_t blocks = 0, step = 0;
    std::vector<double> fastest(timedBlocks);
    for (auto _ : state)
    {
        std::fill(fastest.begin(), fastest.end(), 1.0);
        for (int r = 0; r < repeats; ++r)
        {
            for (int b = 0; b < 4000 && !effect->isIdle(); ++b, ++blocks)
                rig.render(true);
            for (; blocks % 32 != step; ++blocks)
                rig.render(true);
            effect->setDouble(Convolution::RowWet, 0.8);
            for (int b = 0; b < timedBlocks; ++b, ++blocks)
            {
                const auto start = Clock::now();
                rig.render(true);
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                fastest[static_cast<size_t>(b)] = std::min(fastest[static_cast<size_t>(b)], seconds);
            }
            effect->setDouble(Convolution::RowWet, 0.0);
        }
        step = (step + 1) % 32;
        const double worst = *std::max_element(fastest.begin(), fastest.begin() + soundingFrom);
        double sounding = 0.0, soundingWorst = 0.0;
        for (int b = soundingFrom; b < timedBlocks; ++b)
        {
            sounding += fastest[static_cast<size_t>(b)] / (timedBlocks - soundingFrom);
            soundingWorst = std::max(soundingWorst, fastest[static_cast<size_t>(b)]);
        }
        state.SetIterationTime(worst);
        soundingSum += sounding;
        soundingWorstSum += soundingWorst;
        ratioSum += worst / sounding;
        dearest = std::max(dearest, worst);
    }
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["sounding_us"] = 1e6 * soundingSum / n;
    state.counters["soundingWorst_us"] = 1e6 * soundingWorstSum / n;
    state.counters["worstOverSounding"] = ratioSum / n;
    state.counters["dearestStep_us"] = 1e6 * dearest;
}

std::vector<std::string> effectKinds()
{
    const char* names[512];
    const int n = std::min(ModuleFactory::typeNames(names, 512), 512);
    std::vector<std::string> kinds;
    for (int i = 0; i < n; ++i)
    {
        const std::string name = names[i];
        if (name.rfind("Effect", 0) == 0 && name != "EffectBus" && name != "EffectMod")
            kinds.push_back(name);
    }
    return kinds;
}
} // namespace

int main(int argc, char** argv)
{
    for (const Setting& s : settings)
        benchmark::RegisterBenchmark(s.name, renderBus, std::string(s.effects), s.sounding);
    benchmark::RegisterBenchmark("Convolution/FFTBound", convolutionFloor);
    benchmark::RegisterBenchmark("Convolution/ResumeFromRest", convolutionResume)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("EffectConvolution/WakeWorstBlock2s", convolutionWake,
                                 std::string("impulse"))
        ->UseManualTime()
        ->Iterations(64)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("EffectConvolution/WakeWorstBlock6s", convolutionWake,
                                 std::string("impulse6s"))
        ->UseManualTime()
        ->Iterations(64)
        ->Unit(benchmark::kMicrosecond);
    for (const std::string& kind : effectKinds())
        benchmark::RegisterBenchmark(("Effect/" + kind).c_str(), renderBus,
                                     "{ \"Module\": \"" + kind + "\" }", true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
