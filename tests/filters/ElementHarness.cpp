/*
 * Plays a generated, supplied or silent sample through a chain of elements in a real instrument,
 * records what reaches the output buses, and measures the recording. The constructor prepares the
 * pool and the buses; load then defines the sample, parses the instrument text, preloads the zones
 * and starts the audio side. Only after a successful load can notes be played and blocks rendered,
 * since those methods use the instrument unchecked. The sample clock in the context ties them
 * together: rendering advances it and new notes are stamped with it.
 */
#include "filters/ElementHarness.h"

#include "audio/Mapping.h"
#include "audio/Voice.h"
#include "audio/VoicePool.h"
#include "audio/Zone.h"
#include "state/InstrumentText.h"

#include "audio/SampleFixture.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace
{
constexpr double pi = 3.14159265358979323846;
const char* const toneName = "tone.wav";
const char* const silenceName = "silence.wav";
// Shared by sampleFrames, which sets the zone's End, and defineSample, which makes the data, so
// the two agree.
constexpr int silentFrames = 64;

// Gives the frames per channel, choosing between silent, supplied and generated data in the same
// order as defineSample. Supplied data is interleaved, so 9600 values in 2 channels are 4800
// frames.
int sampleFrames(const ToneSetup& tone)
{
    if (tone.silent)
        return silentFrames;
    if (!tone.data.empty())
        return static_cast<int>(tone.data.size()) / std::max(1, tone.channels);
    return static_cast<int>(tone.seconds * tone.sampleRate);
}
} // namespace

namespace Measure
{
// Measures one frequency with the Goertzel recurrence under a Hann window, which reduces leakage
// from other frequencies. A sine of amplitude A gives a magnitude of about A times half the window
// sum, so doubling and dividing by that sum returns A.
double toneAmplitude(const std::vector<float>& x, size_t begin, size_t end, double hz, double rate)
{
    end = std::min(end, x.size());
    // At least two samples are needed, because the window divides by n - 1.
    if (end <= begin + 1)
        return 0.0;
    const size_t n = end - begin;
    const double w = 2.0 * pi * hz / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n - 1));
        windowSum += hann;
        const double s = static_cast<double>(x[begin + i]) * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

// Takes a ratio of amplitudes, not powers: 1 gives 0 dB, 2 gives about 6.02 dB, and 0 gives minus
// infinity.
double dB(double ratio)
{
    return 20.0 * std::log10(ratio);
}

double rms(const std::vector<float>& x, size_t begin, size_t end)
{
    end = std::min(end, x.size());
    if (end <= begin)
        return 0.0;
    double s = 0.0;
    for (size_t i = begin; i < end; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(end - begin));
}

float peak(const std::vector<float>& x, size_t begin, size_t end)
{
    end = std::min(end, x.size());
    float p = 0.0f;
    for (size_t i = begin; i < end; ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

// Returns an index counted from the start of x, not from the search position, or -1 if no sample
// lies strictly above the threshold in magnitude.
long onsetFrame(const std::vector<float>& x, float threshold, size_t from)
{
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return static_cast<long>(i);
    return -1;
}

// The RMS of a window that starts at the given time: 0.5 s with a window of 0.25 s at 48000 covers
// frames 24000 to 35999. A start past the end gives 0.
double levelAt(const std::vector<float>& x, double seconds, double rate, double window)
{
    const auto begin = static_cast<size_t>(seconds * rate);
    return rms(x, begin, begin + static_cast<size_t>(window * rate));
}

// Counts upward zero crossings and divides the periods between the first and last by their
// distance. Five crossings from frame 100 to frame 580 at 48000 are 4 periods in 480 frames, so
// 400 Hz. Extra crossings within a period raise the result, so it suits simple waveforms.
double frequency(const std::vector<float>& x, size_t begin, size_t end, double rate)
{
    end = std::min(end, x.size());
    int crossings = 0;
    double first = -1.0, last = -1.0;
    for (size_t i = begin + 1; i < end; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Interpolates the crossing between two samples: from -0.25 to 0.75 it lies 0.25 of a
            // frame after the earlier one. The divisor cannot be zero, since the signs differ.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}
} // namespace Measure

ElementHarness::ElementHarness(const ToneSetup& setup)
    : tone(setup), server(new MemoryStreamServer), pool(server)
{
    pool.setSampleFactory(&SampleFixture::make);
    // The whole sample sits in its preload region, so a render never waits for streaming.
    pool.setDouble(SamplePool::RowPreload, 999.0);
    context.setSampleRate(tone.renderRate);
    const int outputs = std::max(1, tone.outputs);
    // Each bus gets two channels, so 3 outputs make 6 buffers. They must not be resized later,
    // because channelPointers keeps their raw addresses.
    outputChannels.assign(static_cast<size_t>(2 * outputs), std::vector<float>(block, 0.0f));
    captured.resize(static_cast<size_t>(2 * outputs));
    for (auto& c : outputChannels)
        channelPointers.push_back(c.data());
    for (int o = 0; o < outputs; ++o)
    {
        // The pointer list is complete before a bus takes an address inside it, as a later
        // push_back could move the list.
        buses.push_back(std::make_unique<Bus>(channelPointers.data() + 2 * o, 2, block));
        busList.push_back(buses.back().get());
    }
    context.outputBuses = busList.data();
    context.numOutputBuses = outputs;
}

// Voices are ended while the instrument they play still exists, and the instrument goes while the
// pool and server, being members, are still alive.
ElementHarness::~ElementHarness()
{
    if (pool.getVoicePool() != nullptr)
        pool.getVoicePool()->freeAll();
    instrument.reset();
}

// The row fragments are inserted as they are and a comma is added after each, so they must not end
// in one themselves. Empty filters give an empty list, which leaves the plain voice.
std::string ElementHarness::instrumentText(const std::string& filters, const ToneSetup& tone)
{
    std::ostringstream t;
    const int frames = sampleFrames(tone);
    t << "{ \"Module\": \"Instrument\",\n"
      << "  \"Voice Groups\": [ { \"Module\": \"VoiceGroup\", \"Name\": \"All\", \"Max Voices\": 64 } ],\n";
    if (!tone.instrumentRows.empty())
        t << "  " << tone.instrumentRows << ",\n";
    t << "  \"Groups\": [ { \"Module\": \"Group\", \"Name\": \"Tone\", \"Quality\": " << tone.quality
      << ",\n";
    if (!tone.groupRows.empty())
        t << "    " << tone.groupRows << ",\n";
    t << "    \"Filters\": [ " << filters << " ],\n"
      << "    \"Zones\": [ { \"Module\": \"Zone\", \"Sample\": \"" << (tone.silent ? silenceName : toneName)
      << "\", \"Root Key\": 60, \"End\": " << frames;
    // The loop spans the whole sample, so a tone runs on without a jump only if it holds a whole
    // number of periods.
    if (tone.loop)
        t << ", \"Loop\": \"On\", \"Loop Start\": 0, \"Loop End\": " << frames;
    t << " } ] } ] }\n";
    return t.str();
}

void ElementHarness::defineSample()
{
    if (tone.silent)
    {
        SampleFixture::defineFloat(
            *server, silenceName, tone.sampleRate, tone.channels,
            std::vector<float>(static_cast<size_t>(silentFrames * tone.channels), 0.0f));
        return;
    }
    if (!tone.data.empty())
    {
        SampleFixture::defineFloat(*server, toneName, tone.sampleRate, tone.channels, tone.data);
        return;
    }
    const int frames = sampleFrames(tone);
    std::vector<float> data(static_cast<size_t>(frames) * static_cast<size_t>(tone.channels));
    const double w = 2.0 * pi * tone.hz / tone.sampleRate;
    // Frames are interleaved. Channel c is shifted by c times channelPhase radians, so 0.7 leaves
    // the first channel at zero phase and puts the second 0.7 ahead.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < tone.channels; ++c)
            data[static_cast<size_t>(i * tone.channels + c)] =
                tone.amplitude * static_cast<float>(std::sin(w * i + tone.channelPhase * c));
    SampleFixture::defineFloat(*server, toneName, tone.sampleRate, tone.channels, data);
}

bool ElementHarness::load(const std::string& filters)
{
    return loadInstrument(instrumentText(filters, tone));
}

// Returns false if the text does not yield an Instrument or the server does not become idle. In
// the second case the instrument is set but initAudio has not run, so callers must check the
// result before playing.
bool ElementHarness::loadInstrument(const std::string& text)
{
    defineSample();
    Module* m = deserialize(text.c_str(), &pool);
    instrument.reset(dynamic_cast<Instrument*>(m));
    if (!instrument)
    {
        // The failed cast left the instrument pointer empty, so a module of another type is still
        // owned here.
        delete m;
        return false;
    }
    instrument->setVoicePool(pool.getVoicePool());
    for (int g = 0; g < instrument->groupCount(); ++g)
    {
        // Overrides whatever quality the text gave, which matters for text passed in directly.
        instrument->getGroup(g)->setInt(Group::RowQuality, tone.quality);
        for (int z = 0; instrument->getGroup(g)->zoneAt(z) != nullptr; ++z)
            pool.attachZone(*instrument->getGroup(g)->zoneAt(z));
    }
    // Zones in mappings belong to no group, so the loop above does not reach them. Here m is an
    // index and hides the module pointer.
    for (int m = 0; m < instrument->mappingCount(); ++m)
        for (int z = 0; instrument->getMapping(m)->zoneAt(z) != nullptr; ++z)
            pool.attachZone(*instrument->getMapping(m)->zoneAt(z));
    pool.updatePreload();
    if (!server->waitIdle())
        return false;
    instrument->initAudio(&context);
    return true;
}

// Call it before loading an instrument that names this path, since loading also preloads.
void ElementHarness::addSample(const std::string& path, int channels, const std::vector<float>& frames,
                               float sampleRate)
{
    SampleFixture::defineFloat(*server, path, sampleRate, channels, frames);
}

// A negative key or velocity takes the tone's own value, while 0 is passed on as given.
ScriptEvent* ElementHarness::note(int key, int velocity)
{
    ScriptEvent shape{};
    shape.note = key >= 0 ? key : tone.key;
    shape.value = velocity >= 0 ? velocity : tone.velocity;
    shape.gain = 1.0f;
    return note(shape);
}

// Copies the shape, then sets the type and time itself. Each event has its own allocation, so the
// returned pointer stays valid for release when the list grows.
ScriptEvent* ElementHarness::note(const ScriptEvent& shape)
{
    events.push_back(std::make_unique<ScriptEvent>(shape));
    ScriptEvent* e = events.back().get();
    e->type = 1;
    e->timeStamp = context.sampleClock;
    instrument->noteEvent(e);
    return e;
}

// Sends the same event again, now marked as released, so it needs the pointer that note returned.
// The time stamp remains that of the note's start.
void ElementHarness::release(ScriptEvent* event)
{
    event->released = true;
    event->releaseVelocity = 64;
    instrument->noteEvent(event);
}

// Each block clears the buses, renders the voices in spans, then the effects over the whole block,
// and appends the result to the recording, which grows across calls.
void ElementHarness::render(int blocks, int span)
{
    span = std::clamp(span, 1, static_cast<int>(block));
    for (int b = 0; b < blocks; ++b)
    {
        for (size_t o = 0; o < buses.size(); ++o)
        {
            std::fill(outputChannels[2 * o].begin(), outputChannels[2 * o].end(), 0.0f);
            std::fill(outputChannels[2 * o + 1].begin(), outputChannels[2 * o + 1].end(), 0.0f);
            buses[o]->activeMask = 0;
        }
        // The last span may be shorter: a block of 64 with a span of 24 renders 24, 24 and 16
        // frames.
        for (int offset = 0; offset < block; offset += span)
            instrument->renderVoices(offset, std::min(span, block - offset));
        instrument->renderEffects(block);
        context.sampleClock += block;
        for (size_t c = 0; c < captured.size(); ++c)
            captured[c].insert(captured[c].end(), outputChannels[c].begin(), outputChannels[c].end());
    }
}

// Rounds up to whole blocks: 0.05 s at 48000 is 2400 frames, which with blocks of 64 makes 38
// blocks rather than 37.5.
void ElementHarness::renderSeconds(double seconds, int span)
{
    render(static_cast<int>(std::ceil(seconds * tone.renderRate / block)), span);
}

// Makes room for this many frames beyond those already recorded, so that later rendering can
// append without allocating.
void ElementHarness::reserve(size_t frames)
{
    for (auto& c : captured)
        c.reserve(c.size() + frames);
}

Group* ElementHarness::group(int index) const
{
    return instrument->getGroup(index);
}

// An element index out of range gives null; the group index is not checked here.
Filter* ElementHarness::element(int index, int groupIndex) const
{
    const ModuleList& list = group(groupIndex)->getFilters();
    return index >= 0 && index < list.size() ? static_cast<Filter*>(list[index]) : nullptr;
}

void ElementHarness::bypassAll(bool on)
{
    for (int g = 0; g < instrument->groupCount(); ++g)
        for (Module* m : group(g)->getFilters())
            m->setInt(Filter::RowBypass, on ? 1 : 0);
}

int ElementHarness::activeVoices() const
{
    int n = 0;
    for (Voice* v = pool.getVoicePool()->activeVoices(); v != nullptr; v = v->next)
        ++n;
    return n;
}

// Channels lie in pairs by bus, so channel 1 of bus 2 is entry 5.
const std::vector<float>& ElementHarness::out(int channel, int bus) const
{
    return captured[static_cast<size_t>(2 * bus + channel)];
}

// Uses a new harness for each call, so nothing carries over between captures. A failed load
// returns empty channels.
ElementHarness::Capture ElementHarness::capture(const std::string& filters, const ToneSetup& tone,
                                                double seconds, bool bypassed, int span)
{
    ElementHarness h(tone);
    Capture c;
    if (!h.load(filters))
        return c;
    if (bypassed)
        h.bypassAll(true);
    h.note();
    h.renderSeconds(seconds, span);
    c.left = h.left();
    c.right = h.right();
    return c;
}

// Renders the same chain twice, once bypassed, and compares the tone's level at the end of both.
// What the voice itself does to the level is in both and cancels out. An hz of zero or less
// measures at the tone's own frequency.
ElementHarness::Gain ElementHarness::gainAgainstBypass(const std::string& filters, const ToneSetup& tone,
                                                       double seconds, double measureSeconds, double hz)
{
    const Capture wet = capture(filters, tone, seconds, false);
    const Capture dry = capture(filters, tone, seconds, true);
    const double f = hz > 0.0 ? hz : tone.hz;
    const size_t end = std::min(wet.left.size(), dry.left.size());
    const size_t span = static_cast<size_t>(measureSeconds * tone.renderRate);
    // Measures the tail, after the start has settled: 48000 frames with a span of 9600 start at
    // 38400. A longer span than the capture measures all of it.
    const size_t begin = end > span ? end - span : 0;
    auto gain = [&](const std::vector<float>& a, const std::vector<float>& b)
    {
        return Measure::dB(Measure::toneAmplitude(a, begin, end, f, tone.renderRate) /
                           Measure::toneAmplitude(b, begin, end, f, tone.renderRate));
    };
    return Gain{gain(wet.left, dry.left), gain(wet.right, dry.right)};
}
