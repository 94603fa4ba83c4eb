/*
 * Generates test signals, measures rendered ones, and runs effects on two rigs that feed a stereo
 * signal into an effect bus in blocks of up to 64 frames. EffectRig drives an instrument directly
 * and keeps its own clock and captures, while ContentRig packs an instrument text into content and
 * plays it through VEPub. In both, a block clears the output buffers, supplies input, renders the
 * effects and appends the result, so consecutive calls continue from the state the last one left.
 * Input past the end of a signal counts as zeros, and an all-zero span is normally withheld from
 * the bus rather than written as zeros.
 */
#include "effects/EffectHarness.h"

#include "VEContentWriter.h"
#include "VEPub.h"
#include "state/InstrumentText.h"
#include "state/ModuleFactory.h"
#include "support/AllocationCounter.h"
#include "ve-pub/MemoryBlob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace fx
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// The result can lie before from: with 100 samples, from 120 and count 10 it is 100. Callers
// therefore have to treat an end at or below from as an empty span.
int spanEnd(const std::vector<float>& x, int from, int count)
{
    const int size = static_cast<int>(x.size());
    return count < 0 ? size : std::min(size, from + count);
}

// Writes n frames of one channel of a test signal into a bus channel; a channel whose frames are
// all zero stays silent.
void writeChannel(Bus& bus, int channel, const std::vector<float>& signal, int at, int n)
{
    // Goes to 0 once at has passed the end of the signal. With 100 samples, at 64 and n 64 it is
    // 36, and the other 28 frames are filled with zeros below.
    const int available = std::max(0, std::min(n, static_cast<int>(signal.size()) - at));
    bool sounding = false;
    for (int k = 0; k < available && !sounding; ++k)
        sounding = signal[static_cast<size_t>(at + k)] != 0.0f;
    if (!sounding)
        return;
    const uint32_t bit = 1u << channel;
    float* out = bus.channels[channel];
    // A set bit means the channel already holds sound for this block, which is mixed with. Without
    // it the buffer may hold old samples, so they are overwritten instead of added to.
    const bool add = (bus.activeMask & bit) != 0;
    for (int k = 0; k < n; ++k)
    {
        const float x = k < available ? signal[static_cast<size_t>(at + k)] : 0.0f;
        out[k] = add ? out[k] + x : x;
    }
    bus.activeMask |= bit;
}

// Frames past the end count as silent, matching how writeChannel treats them. A span wholly beyond
// the signal skips the loop and is silent.
bool silentSpan(const std::vector<float>& signal, int at, int n)
{
    const int end = std::min(static_cast<int>(signal.size()), at + n);
    for (int k = at; k < end; ++k)
        if (signal[static_cast<size_t>(k)] != 0.0f)
            return false;
    return true;
}
} // namespace

Stereo sine(double hz, int frames, float amplitude)
{
    Stereo s;
    s.left.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s.left[static_cast<size_t>(i)] =
            static_cast<float>(amplitude * std::sin(twoPi * hz * i / sampleRate));
    s.right = s.left;
    return s;
}

Stereo impulse(int frames, int at, float amplitude)
{
    Stereo s = silence(frames);
    // A position outside the signal gives plain silence instead of an out-of-bounds write.
    if (at >= 0 && at < frames)
        s.left[static_cast<size_t>(at)] = s.right[static_cast<size_t>(at)] = amplitude;
    return s;
}

Stereo silence(int frames)
{
    Stereo s;
    s.left.assign(static_cast<size_t>(frames), 0.0f);
    s.right.assign(static_cast<size_t>(frames), 0.0f);
    return s;
}

Stereo noise(int frames, float amplitude, uint32_t seed)
{
    Stereo s = silence(frames);
    // The xorshift steps below map 0 to 0 for ever, so seed 0 is replaced and yields the same
    // noise as seed 1.
    uint32_t state = seed != 0 ? seed : 1;
    auto next = [&state]
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Scaling by 2 to the power -31 maps the 32-bit state to 0..2, and subtracting 1 centres
        // it on zero: a state of 0x80000000 gives 0.0, and 0xC0000000 gives 0.5.
        return static_cast<float>(state) * 0x1p-31f - 1.0f;
    };
    for (int i = 0; i < frames; ++i)
    {
        // Both channels draw in turn from one generator, so swapping these two lines would swap
        // the channels, and a longer signal starts with the same frames as a shorter one of the
        // same seed.
        s.left[static_cast<size_t>(i)] = amplitude * next();
        s.right[static_cast<size_t>(i)] = amplitude * next();
    }
    return s;
}

Stereo then(const Stereo& a, const Stereo& b)
{
    Stereo s = a;
    s.left.insert(s.left.end(), b.left.begin(), b.left.end());
    s.right.insert(s.right.end(), b.right.begin(), b.right.end());
    return s;
}

// Runs the two-term Goertzel recurrence over the span and scales its magnitude. Over whole periods
// a sine of amplitude A gives a magnitude of A * n / 2, so multiplying by 2 / n returns A. from is
// used as an index unclamped and must not be negative.
double amplitudeAt(const std::vector<float>& x, double hz, int from, int count)
{
    const int end = spanEnd(x, from, count);
    const int n = end - from;
    if (n <= 0)
        return 0.0;
    const double coeff = 2.0 * std::cos(twoPi * hz / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = from; i < end; ++i)
    {
        const double s = x[static_cast<size_t>(i)] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push a power near zero slightly below it, and the square root would then be
    // NaN.
    const double power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
    return 2.0 * std::sqrt(power) / n;
}

double gainAt(const std::vector<float>& out, const std::vector<float>& in, double hz, int from, int count)
{
    const double reference = amplitudeAt(in, hz, from, count);
    // A reference without any of this frequency gives 0 rather than a division by zero, and toDb
    // turns that into minus infinity.
    return reference > 0.0 ? amplitudeAt(out, hz, from, count) / reference : 0.0;
}

double toDb(double gain)
{
    // A gain of 10 gives 20 dB and 0.5 about -6 dB. Zero and negative gains both map to minus
    // infinity.
    return gain > 0.0 ? 20.0 * std::log10(gain) : -HUGE_VAL;
}

int onsetFrame(const std::vector<float>& x, float threshold, int from)
{
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return static_cast<int>(i);
    return -1;
}

double peakLevel(const std::vector<float>& x, int from, int count)
{
    double peak = 0.0;
    // The end is computed from the unclamped from, so a negative start shortens the span: from -10
    // with count 30 covers frames 0 to 19. rmsLevel follows the same rule.
    for (int i = std::max(from, 0); i < spanEnd(x, from, count); ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(x[static_cast<size_t>(i)])));
    return peak;
}

double rmsLevel(const std::vector<float>& x, int from, int count)
{
    const int end = spanEnd(x, from, count);
    double sum = 0.0;
    int n = 0;
    for (int i = std::max(from, 0); i < end; ++i, ++n)
        sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

double levelAfter(const std::vector<float>& x, double seconds, double window)
{
    // The minimum of one frame keeps a very short window from becoming an empty span, which would
    // read as silence. The default 0.01 s is 441 frames.
    return rmsLevel(x, static_cast<int>(seconds * sampleRate),
                    std::max(1, static_cast<int>(window * sampleRate)));
}

int latency(const std::vector<float>& in, const std::vector<float>& out, int maxLag)
{
    int best = 0;
    double bestSum = -HUGE_VAL;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (size_t i = 0; i + static_cast<size_t>(lag) < out.size() && i < in.size(); ++i)
            sum += static_cast<double>(in[i]) * out[i + static_cast<size_t>(lag)];
        // The strict comparison keeps the smallest lag on a tie, so a silent output reports 0. The
        // sum is signed, so a polarity-inverted copy does not count as a match.
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

EffectRig::EffectRig(int buses)
{
    context.setSampleRate(sampleRate);
    context.setTempo(120.0);
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    for (int k = 0; k < numOutputs; ++k)
    {
        // The buses are built on pointers into this object's own arrays, so the rig has to stay
        // where it is in memory.
        outputChannels[k][0] = outputSamples[k][0];
        outputChannels[k][1] = outputSamples[k][1];
        outputBuses[k] = std::make_unique<Bus>(outputChannels[k], 2, block);
        outputList[k] = outputBuses[k].get();
    }
    context.outputBuses = outputList;
    context.numOutputBuses = numOutputs;
    instrument.initAudio(&context);
    for (int b = 0; b < buses; ++b)
    {
        auto* bus = new EffectBus(&instrument);
        // The current bus count serves as the insert position, so each new bus goes to the end of
        // the row.
        ParamValue v{bus, instrument.effectBusCount()};
        instrument.setParameter(Instrument::RowFxBusses, v);
    }
}

EffectRig::~EffectRig() = default;

EffectBus* EffectRig::bus(int index) const
{
    return dynamic_cast<EffectBus*>(instrument.getEffectBus(index));
}

Effect* EffectRig::add(const std::string& text, int busIndex)
{
    EffectBus* target = bus(busIndex);
    if (target == nullptr)
    {
        ADD_FAILURE() << "no effect bus " << busIndex;
        return nullptr;
    }
    // A brace marks an instrument text to be parsed; anything else is taken as a bare type name
    // for the factory.
    Module* module = !text.empty() && text.find('{') != std::string::npos
                         ? deserialize(text.c_str(), target)
                         : ModuleFactory::create(text.c_str(), target);
    auto* effect = dynamic_cast<Effect*>(module);
    // Reached both when nothing was built and when the module is of another type, such as an
    // EffectBus. Such a module has not joined a chain, so it is destroyed here.
    if (effect == nullptr)
    {
        Module::destruct(module);
        ADD_FAILURE() << "cannot build an effect from " << text;
        return nullptr;
    }
    ParamValue v{effect, target->numEffects()};
    target->setParameter(EffectBus::RowEffects, v);
    // Before the first render the rig is still being built: audio starts again with the effect
    // in place, so that it starts as in an instrument loaded whole (its random stream from its
    // place), not as one put in while audio runs.
    if (context.sampleClock == 0)
    {
        context.restart();
        instrument.initAudio(&context);
    }
    return effect;
}

void EffectRig::set(Module& module, const char* row, double value)
{
    const int r = Param::find(module.getParameterList(), row, static_cast<int>(std::strlen(row)));
    // The assertion only leaves this function, so after an unknown row name the calling test runs
    // on with the value unset.
    ASSERT_GE(r, 0) << row;
    // The cast truncates toward zero, so 2.9 sets an integer row to 2.
    if (module.getParameterList()[r].type == Param::Int)
        module.setInt(r, static_cast<int>(value));
    else
        module.setDouble(r, value);
}

void EffectRig::renderBlock(const Stereo& in, int at, int n, int busIndex)
{
    renderCutBlock(in, at, n, busIndex, 0, nullptr);
}

void EffectRig::renderCutBlock(const Stereo& in, int at, int n, int busIndex, int cut,
                               const std::function<void()>& change)
{
    std::vector<Change> changes;
    // A cut at 0 without a change adds no entry and gives a plain block. A change at 0 is kept and
    // runs before any frame is rendered.
    if (cut > 0 || change)
        changes.push_back(Change{cut, change});
    renderCutBlock(in, at, n, busIndex, changes);
}

void EffectRig::renderCutBlock(const Stereo& in, int at, int n, int busIndex,
                               const std::vector<Change>& changes, int* allocations)
{
    // n must not exceed block, the length of these buffers. They are cleared for each block
    // because an output that receives nothing is still captured below and would otherwise repeat
    // old sound.
    for (int k = 0; k < numOutputs; ++k)
    {
        std::fill(outputSamples[k][0], outputSamples[k][0] + block, 0.0f);
        std::fill(outputSamples[k][1], outputSamples[k][1] + block, 0.0f);
        outputBuses[k]->activeMask = 0;
    }
    if (EffectBus* target = bus(busIndex))
    {
        Bus& input = *target->getInputBus();
        writeChannel(input, 0, in.left, at, n);
        writeChannel(input, 1, in.right, at, n);
    }
    {
        // The scope opens after the input is written and closes before the captures grow, so the
        // harness's own vector allocations stay out of the count.
        std::optional<AllocationScope> scope;
        if (allocations != nullptr)
            scope.emplace();
        for (const Change& change : changes)
        {
            // The cut comes before the change so that earlier frames still use the old values.
            // With changes at 16 and 48 in a 64-frame block, frames 0 to 15 are rendered, the
            // first change runs, then 16 to 47, the second change, and renderEffects finishes the
            // block. It is given the full n, not the remainder.
            if (change.frame > 0)
                instrument.cutEffects(change.frame);
            if (change.apply)
                change.apply();
        }
        instrument.renderEffects(n);
        if (allocations != nullptr)
            *allocations = scope->count() + scope->locks();
    }
    for (int k = 0; k < numOutputs; ++k)
    {
        captured[k].left.insert(captured[k].left.end(), outputSamples[k][0], outputSamples[k][0] + n);
        captured[k].right.insert(captured[k].right.end(), outputSamples[k][1], outputSamples[k][1] + n);
    }
    // The clock moves only after the block is rendered, so effects see the block's start time.
    // Once it leaves 0, add() no longer restarts audio.
    context.sampleClock += n;
    context.beatPosition += n * context.beatsPerSample;
}

Stereo EffectRig::render(const Stereo& in, int busIndex, int blockSize)
{
    // A block size of 0 would never advance the loop below, and one above block would overrun the
    // output buffers.
    blockSize = std::clamp(blockSize, 1, block);
    // Only the captures are reset. The clock and the effects' state carry over, so a tail from one
    // render sounds in the next.
    for (auto& c : captured)
    {
        c.left.clear();
        c.right.clear();
        c.left.reserve(in.left.size());
        c.right.reserve(in.left.size());
    }
    for (int at = 0; at < in.frames(); at += blockSize)
        renderBlock(in, at, std::min(blockSize, in.frames() - at), busIndex);
    return captured[0];
}

Stereo EffectRig::renderSilence(int frames, int blockSize)
{
    return render(silence(frames), 0, blockSize);
}

std::string instrumentText(const std::vector<std::string>& buses)
{
    std::string text = "{ \"Module\": \"Instrument\", \"Name\": \"FX\", \"FX Busses\": [ ";
    for (size_t i = 0; i < buses.size(); ++i)
        text += (i > 0 ? ", " : "") + buses[i];
    return text + " ] }";
}

std::string busText(const std::vector<std::string>& effects, const std::string& rows)
{
    std::string text = "{ \"Module\": \"EffectBus\", ";
    // rows is pasted in as it stands, so it must be complete key and value pairs without a
    // trailing comma.
    if (!rows.empty())
        text += rows + ", ";
    text += "\"Effects\": [ ";
    for (size_t i = 0; i < effects.size(); ++i)
        text += (i > 0 ? ", " : "") + effects[i];
    return text + " ] }";
}

ContentRig::ContentRig(const std::string& instrumentText,
                       const std::vector<VombrixEngine::ContentSample>& samples)
    : pub(std::make_unique<VombrixEngine::VEPub>())
{
    VombrixEngine::ContentDescription d;
    d.uuid = "8e51a0c4-2f3b-4c6d-9e7f-a1b2c3d4e5f6";
    d.instruments.push_back({"FX", instrumentText});
    d.samples = samples;
    std::string content, error;
    if (!VombrixEngine::VEContentWriter::write(d, content, error))
    {
        ADD_FAILURE() << error;
        return;
    }
    pub->setBlobAccessAdapterDelegate(new MemoryBlob(content));
    // A failed load raises no test failure here; ready just stays false, so tests have to check
    // loaded().
    if (!pub->loadContent() || !pub->loadInstrument("FX"))
        return;
    pub->startStreamingSampleData(true);
    pub->setSampleRate(sampleRate);
    outs[0] = left;
    outs[1] = right;
    const int counts[] = {2, 0};
    pub->setAudioOutputBuffers(outs, counts);
    pub->startAudio();
    pub->setOfflineRenderingMode(true);
    ready = true;
}

// Defined here because the header only forward-declares VEPub, and unique_ptr needs the complete
// type to delete it.
ContentRig::~ContentRig() = default;

Instrument* ContentRig::instrument() const
{
    return pub->getInstrument();
}

void ContentRig::renderBlock(const Stereo& in, int at, int n, int busIndex, Stereo& out)
{
    std::fill(left, left + block, 0.0f);
    std::fill(right, right + block, 0.0f);
    pub->renderVoices(0, n);
    // A channel left null marks silence. If both stay null, audioInput is not called at all and
    // the bus gets no input for this block.
    const float* channels[2] = {nullptr, nullptr};
    float frameL[block] = {}, frameR[block] = {};
    if (!silentSpan(in.left, at, n))
        channels[0] = frameL;
    if (!silentSpan(in.right, at, n))
        channels[1] = frameR;
    for (int k = 0; k < n; ++k)
    {
        const size_t i = static_cast<size_t>(at + k);
        frameL[k] = i < in.left.size() ? in.left[i] : 0.0f;
        frameR[k] = i < in.right.size() ? in.right[i] : 0.0f;
    }
    if (channels[0] != nullptr || channels[1] != nullptr)
        pub->audioInput(channels, 2, n, busIndex);
    pub->renderEffects(n);
    out.left.insert(out.left.end(), left, left + n);
    out.right.insert(out.right.end(), right, right + n);
}

// Unlike renderBlock, this hands over both channels even when they are silent. With frame 16,
// voices render 0 to 15, the whole input goes in, the change runs, voices render the other 48
// frames, and the effects then run over all 64.
void ContentRig::renderCutBlock(const Stereo& in, int at, int busIndex, int frame,
                                const std::function<void()>& change, Stereo& out, int* allocations)
{
    std::fill(left, left + block, 0.0f);
    std::fill(right, right + block, 0.0f);
    float frameL[block] = {}, frameR[block] = {};
    for (int k = 0; k < block; ++k)
    {
        const size_t i = static_cast<size_t>(at + k);
        frameL[k] = i < in.left.size() ? in.left[i] : 0.0f;
        frameR[k] = i < in.right.size() ? in.right[i] : 0.0f;
    }
    const float* channels[2] = {frameL, frameR};
    {
        std::optional<AllocationScope> scope;
        if (allocations != nullptr)
            scope.emplace();
        pub->renderVoices(0, frame);
        pub->audioInput(channels, 2, block, busIndex);
        if (change)
            change();
        pub->renderVoices(frame, block - frame);
        pub->renderEffects(block);
        if (allocations != nullptr)
            *allocations = scope->count() + scope->locks();
    }
    out.left.insert(out.left.end(), left, left + block);
    out.right.insert(out.right.end(), right, right + block);
}

Stereo ContentRig::render(const Stereo& in, int busIndex, int blockSize)
{
    Stereo out;
    if (!ready)
        return out;
    blockSize = std::clamp(blockSize, 1, block);
    out.left.reserve(in.left.size());
    out.right.reserve(in.left.size());
    for (int at = 0; at < in.frames(); at += blockSize)
        renderBlock(in, at, std::min(blockSize, in.frames() - at), busIndex, out);
    return out;
}

std::vector<std::string> effectKinds()
{
    const char* names[512];
    // The result is limited to the array size in case the factory reports more names than fit.
    const int n = std::min(ModuleFactory::typeNames(names, 512), 512);
    std::vector<std::string> kinds;
    for (int i = 0; i < n; ++i)
    {
        const std::string name = names[i];
        // rfind at position 0 is a prefix test. The exclusions compare whole names, so
        // EffectBusCompressor stays in the list.
        if (name.rfind("Effect", 0) == 0 && name != "EffectBus" && name != "EffectMod")
            kinds.push_back(name);
    }
    return kinds;
}
} // namespace fx
