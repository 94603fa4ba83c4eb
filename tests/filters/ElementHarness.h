#pragma once

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/SamplePool.h"
#include "audio/ScriptEvent.h"
#include "filters/Filter.h"

#include "audio/MemoryStreamServer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The shared rig of the per-voice element tests: one voice playing a sample made in code (a
// sine by default; a short silent sample for elements that make their own sound) through a
// group's "Filters" chain read from instrument text, rendered engine block by engine block into
// one or more stereo outputs, the way the facade drives an instrument. Measurements compare a
// render with the same render with every element bypassed, so the voice's pan and volume laws
// cancel, and report what a meter would show: gain at a frequency, level after a time, peak,
// where an onset lands.
//
// A law test is then a table: an element text, the tone it hears, what it must do to it.

// What the voice plays and where it plays it.
struct ToneSetup
{
    double hz = 1000.0; // the sine's frequency (channel c is shifted by c * channelPhase)
    float amplitude = 0.5f;
    int channels = 1;
    double channelPhase = 0.0; // radians between consecutive channels
    float sampleRate = 48000.0f;
    double seconds = 0.5; // sample length
    bool loop = false;    // the zone loops the whole sample
    bool silent = false;  // a short silent sample (64 frames) in place of the sine
    // When not empty, the sample's frames (interleaved by channel) in place of the sine.
    std::vector<float> data;
    int key = 60; // the zone's root key is 60
    int velocity = 127;
    float renderRate = 48000.0f;
    int outputs = 1; // stereo engine outputs
    int quality = 3; // the group's interpolation quality
    // Extra rows spliced verbatim into the group and the instrument (each a comma-separated
    // list of "Row": value pairs, without a trailing comma), for routings, generators, buses.
    std::string groupRows;
    std::string instrumentRows;
};

// Measurement helpers over captured channels.
namespace Measure
{
// Amplitude of the component at hz over [begin, end), Hann-windowed (Goertzel).
double toneAmplitude(const std::vector<float>& x, size_t begin, size_t end, double hz, double rate);
double dB(double ratio);
double rms(const std::vector<float>& x, size_t begin, size_t end);
float peak(const std::vector<float>& x, size_t begin, size_t end);
// First frame at or after `from` whose magnitude exceeds threshold; -1 when there is none.
long onsetFrame(const std::vector<float>& x, float threshold, size_t from = 0);
// RMS over `window` seconds starting `seconds` into x.
double levelAt(const std::vector<float>& x, double seconds, double rate, double window = 0.005);
// Frequency from the rising zero crossings over [begin, end); 0 with fewer than two.
double frequency(const std::vector<float>& x, size_t begin, size_t end, double rate);
} // namespace Measure

class ElementHarness
{
public:
    static constexpr int block = 64;

    explicit ElementHarness(const ToneSetup& tone = {});
    ~ElementHarness();
    ElementHarness(const ElementHarness&) = delete;
    ElementHarness& operator=(const ElementHarness&) = delete;

    // The instrument text that plays the tone through `filters` (the JSON list items of the
    // group's "Filters", comma separated; may be empty).
    static std::string instrumentText(const std::string& filters, const ToneSetup& tone);
    // Defines the sample, reads the instrument, loads its preload and starts audio. False when
    // the text does not read as an instrument.
    bool load(const std::string& filters);
    bool loadInstrument(const std::string& text);
    // A further sample for the instrument's zones (mappings, other groups), defined before load.
    void addSample(const std::string& path, int channels, const std::vector<float>& frames,
                   float sampleRate = 48000.0f);
    // Starts a note (the setup's key and velocity unless given) at the current block.
    ScriptEvent* note(int key = -1, int velocity = -1);
    // Starts a note shaped as `shape` is (its note, velocity, gain, fades, event parameters).
    ScriptEvent* note(const ScriptEvent& shape);
    void release(ScriptEvent* event);

    // Renders engine blocks of 64 frames, the voices in spans of `span` frames (a divisor of
    // 64), then the effect buses, appending every output channel to the captures.
    void render(int blocks, int span = block);
    void renderSeconds(double seconds, int span = block);
    // Room for `frames` more captured frames, so that rendering them allocates nothing.
    void reserve(size_t frames);

    Group* group(int index = 0) const;
    Filter* element(int index, int groupIndex = 0) const;
    // Sets "Bypass" of every element of every group.
    void bypassAll(bool on);
    int activeVoices() const;

    // Captured output channel (0 left, 1 right) of output `bus` (0-based).
    const std::vector<float>& out(int channel, int bus = 0) const;
    const std::vector<float>& left() const { return out(0); }
    const std::vector<float>& right() const { return out(1); }
    size_t frames() const { return captured.empty() ? 0 : captured[0].size(); }
    double rate() const { return tone.renderRate; }

    // Renders `filters` once as written and once bypassed, each for `seconds` after a note, and
    // gives the gain of the tone at `hz` (the setup's tone when 0) on each output channel of
    // output 1, in dB, measured over the last `measureSeconds`.
    struct Gain
    {
        double left = 0.0, right = 0.0;
    };
    static Gain gainAgainstBypass(const std::string& filters, const ToneSetup& tone, double seconds = 0.25,
                                  double measureSeconds = 0.1, double hz = 0.0);
    // The captures of one render of `filters` for `seconds` after a note (elements bypassed
    // when asked).
    struct Capture
    {
        std::vector<float> left, right;
    };
    static Capture capture(const std::string& filters, const ToneSetup& tone, double seconds,
                           bool bypassed = false, int span = block);

    ToneSetup tone;
    MemoryStreamServer* server; // owned by the pool
    SamplePool pool;
    Context context;
    std::unique_ptr<Instrument> instrument;
    std::vector<std::unique_ptr<ScriptEvent>> events;

private:
    void defineSample();

    std::vector<std::vector<float>> outputChannels; // 2 per output, one block each
    std::vector<float*> channelPointers;
    std::vector<std::unique_ptr<Bus>> buses;
    std::vector<Bus*> busList;
    std::vector<std::vector<float>> captured; // 2 per output
};
