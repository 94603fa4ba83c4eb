#pragma once

// The effect test harness: every effect kind is measured through it, so a kind's tests are a row
// or two in a table of laws rather than a file of near-copies.
//
//  - EffectRig: an instrument with one or more effect buses and two stereo outputs at 44.1 kHz,
//    120 bpm, 4/4, audio started. add() puts an effect (a type name or an instrument text) on a
//    bus; render() writes a test signal into a bus block by block, runs renderEffects and reads
//    the instrument's first output back. A bus and its effects wake on the first sounding block,
//    where volumes and ramps jump to their targets, so gains are exact from frame 0.
//  - ContentRig: the same through the engine facade (VEPub), from an instrument text packed into
//    content, the road a content file's effects take.
//  - Signals (sine, impulse, noise, silence) and measurements (gain at a frequency, onset frame,
//    level after a time, latency).
//
// A block of input whose samples are all zero leaves the bus silent (its channel is not marked
// active), the way a bus hears silence when no voice plays: effects see their input stop.
//
// A typical check of one effect kind's law:
//     fx::EffectRig rig;
//     rig.add(R"({ "Module": "EffectDelay", "Time": 0.2 })");
//     const fx::Stereo out = rig.render(fx::then(fx::impulse(64), fx::silence(44100)));
//     EXPECT_EQ(fx::onsetFrame(out.left, 1e-3f, 1), expectedFrame);

#include "VEContentWriter.h"
#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VombrixEngine
{
class VEPub;
}

namespace fx
{
constexpr float sampleRate = 44100.0f;
constexpr int block = 64;
constexpr int numOutputs = 2;

// Two channels of samples.
struct Stereo
{
    std::vector<float> left, right;
    int frames() const { return static_cast<int>(left.size()); }
};

// Test signals, the same on both channels unless said.
Stereo sine(double hz, int frames, float amplitude = 0.5f);
// One sample of `amplitude` at frame `at`, zeros elsewhere.
Stereo impulse(int frames, int at = 0, float amplitude = 1.0f);
Stereo silence(int frames);
// White noise from a fixed seed, left and right independent.
Stereo noise(int frames, float amplitude = 0.5f, uint32_t seed = 1);
// a followed by b.
Stereo then(const Stereo& a, const Stereo& b);

// Measurements. Counts of -1 mean "to the end".
// Amplitude of the component at `hz` over frames [from, from + count) (Goertzel, no window:
// choose a whole number of periods, or a long span, for an exact figure).
double amplitudeAt(const std::vector<float>& x, double hz, int from = 0, int count = -1);
// amplitudeAt(out) / amplitudeAt(in) over the same span.
double gainAt(const std::vector<float>& out, const std::vector<float>& in, double hz, int from = 0,
              int count = -1);
double toDb(double gain);
// First frame at or after `from` whose magnitude exceeds threshold; -1 when none.
int onsetFrame(const std::vector<float>& x, float threshold = 1e-4f, int from = 0);
double peakLevel(const std::vector<float>& x, int from = 0, int count = -1);
double rmsLevel(const std::vector<float>& x, int from = 0, int count = -1);
// RMS over `window` seconds starting `seconds` into the signal.
double levelAfter(const std::vector<float>& x, double seconds, double window = 0.01);
// The lag (0..maxLag frames) at which out best matches in (largest cross-correlation).
int latency(const std::vector<float>& in, const std::vector<float>& out, int maxLag);

// An instrument with effect buses rendered directly, as the engine's render loop does.
class EffectRig
{
public:
    explicit EffectRig(int buses = 1);
    ~EffectRig();
    EffectRig(const EffectRig&) = delete;
    EffectRig& operator=(const EffectRig&) = delete;

    EffectBus* bus(int index = 0) const;
    // Appends an effect to the chain of bus `busIndex`: `text` is a type name ("EffectSend") or
    // an instrument text of the effect. Null (and a test failure) when it cannot be built.
    Effect* add(const std::string& text, int busIndex = 0);
    // Sets a row of a module by name through the module's setter (a double for normalised and
    // real rows, an integer for integer rows).
    static void set(Module& module, const char* row, double value);

    // Renders `in` through the instrument, written into bus `busIndex` block by block; returns
    // output 1. Blocks are `blockSize` frames (at most 64).
    Stereo render(const Stereo& in, int busIndex = 0, int blockSize = block);
    // Renders silence.
    Stereo renderSilence(int frames, int blockSize = block);
    // What output k (1-based) received during the last render.
    const Stereo& output(int k = 1) const { return captured[k - 1]; }

    // One block: writes frames [at, at + n) of `in` into the bus (nothing for a silent block),
    // renders effects, appends the outputs to the captures and advances the clock.
    void renderBlock(const Stereo& in, int at, int n, int busIndex);
    // The same for a block into which a value change falls at frame `cut` (as a host cuts a
    // fixed engine block at it): the buses render the frames before it, `change` runs, and the
    // block ends.
    void renderCutBlock(const Stereo& in, int at, int n, int busIndex, int cut,
                        const std::function<void()>& change);
    // A value change at its frame of the block.
    struct Change
    {
        int frame = 0;
        std::function<void()> apply;
    };
    // The same for several changes, frames rising (one at frame 0 comes before the block). With
    // `allocations` given it counts what the cuts, the changes and the buses' render allocate
    // and lock.
    void renderCutBlock(const Stereo& in, int at, int n, int busIndex, const std::vector<Change>& changes,
                        int* allocations = nullptr);

    Context context;
    Instrument instrument{nullptr};

private:
    float outputSamples[numOutputs][2][block] = {};
    float* outputChannels[numOutputs][2] = {};
    std::unique_ptr<Bus> outputBuses[numOutputs];
    Bus* outputList[numOutputs] = {};
    Stereo captured[numOutputs];
};

// An instrument text: the instrument "FX" with the given effect buses (each an instrument text).
std::string instrumentText(const std::vector<std::string>& buses);
// An effect bus text with the given effect texts and extra rows (e.g. "\"Output\": -2").
std::string busText(const std::vector<std::string>& effects, const std::string& rows = "");

// The engine facade playing an instrument text packed into content: one stereo output, 44.1 kHz,
// 120 bpm, audio started. The test signal reaches bus `busIndex` through VEPub::audioInput.
// `samples` go into the content beside the instrument (impulses of a convolution, say).
class ContentRig
{
public:
    explicit ContentRig(const std::string& instrumentText,
                        const std::vector<VombrixEngine::ContentSample>& samples = {});
    ~ContentRig();
    ContentRig(const ContentRig&) = delete;
    ContentRig& operator=(const ContentRig&) = delete;

    bool loaded() const { return ready; }
    Stereo render(const Stereo& in, int busIndex = 0, int blockSize = block);
    void renderBlock(const Stereo& in, int at, int n, int busIndex, Stereo& out);
    // A whole block into which `change` falls at `frame` (1..63), as a host that renders fixed
    // blocks cuts it there: the spans before and after it, the bus's input given whole before the
    // change. With `allocations` given it counts what the block allocates and locks.
    void renderCutBlock(const Stereo& in, int at, int busIndex, int frame,
                        const std::function<void()>& change, Stereo& out, int* allocations = nullptr);
    Instrument* instrument() const;
    VombrixEngine::VEPub& facade() { return *pub; }

private:
    std::unique_ptr<VombrixEngine::VEPub> pub;
    bool ready = false;
    float left[block] = {};
    float right[block] = {};
    float* outs[2] = {};
};

// Every effect kind the factory knows ("Effect" + kind), sorted: EffectBus and EffectMod are not
// kinds.
std::vector<std::string> effectKinds();
} // namespace fx
