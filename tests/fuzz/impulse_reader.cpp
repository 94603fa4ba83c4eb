// Fuzzes the convolution's impulse reader: a sample whose header (channels, rate, frames, format)
// and data come from the input, held in memory as the whole preload region, loaded and resampled
// by a convolution effect at an engine rate and block size the input picks, then played.
//
// Input layout: channels (1 byte), format code (1 byte: 16, 24, 32, -16, -24, -32 bit or the
// engine's lossless codec), sample rate (4 bytes, float), frames (4 bytes), decay (1 byte),
// engine rate code (1 byte), flags (1 byte: bit 0 32-frame blocks, bit 1 half the bandwidth,
// bit 2 true pre-delay), then the sample data.

#include "FuzzSeeds.h"
#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "effects/EffectBus.h"
#include "state/InstrumentText.h"
#include "state/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int headerBytes = 13;
constexpr int formats[] = {16, 24, 32, -16, -24, -32, 0};
constexpr float rates[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f, 8000.0f, 192000.0f};
// Frames beyond the input read as silence anyway; more would only make the harness slow. Rates
// far below any real one make the impulse long (up to the effect's limit) without reading
// anything new, so finite rates are held to 2 kHz .. 400 kHz; others stay as they come.
constexpr int32_t mostFrames = 1 << 15;

template <typename T> void put(std::string& s, T v)
{
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string seed(int channels, int formatCode, float rate, int32_t frames, int flags)
{
    std::string s;
    s.push_back(static_cast<char>(channels));
    s.push_back(static_cast<char>(formatCode));
    put(s, rate);
    put(s, frames);
    s.push_back(static_cast<char>(120));
    s.push_back(static_cast<char>(flags));
    s.push_back(static_cast<char>(flags));
    const int bytes = std::abs(formats[formatCode]) / 8;
    for (int i = 0; i < frames * channels * std::max(bytes, 2); ++i)
        s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return s;
}

void ignore(const char*) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setLogSink(ignore);
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv,
                                      {seed(2, 2, 44100.0f, 300, 0), seed(1, 0, 48000.0f, 200, 1),
                                       seed(4, 1, 96000.0f, 150, 2), seed(3, 3, 22050.0f, 100, 4)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < headerBytes)
        return 0;
    const int channels = data[0];
    const int format = formats[data[1] % (sizeof formats / sizeof formats[0])];
    float sampleRate;
    int32_t frames;
    std::memcpy(&sampleRate, data + 2, 4);
    std::memcpy(&frames, data + 6, 4);
    const float engineRate = rates[data[11] % (sizeof rates / sizeof rates[0])];
    frames = std::clamp(frames, -1, mostFrames);
    if (std::isfinite(sampleRate) && sampleRate > 0.0f)
    {
        sampleRate = std::clamp(sampleRate, 2000.0f, 400000.0f);
        // At most 2^13 frames once resampled to the engine rate: the head and two tail partitions.
        frames = std::min(frames, static_cast<int32_t>(8192.0 * sampleRate / engineRate));
    }
    const double decay = data[10] / 255.0;
    const int flags = data[12];

    SamplePool pool(nullptr);
    SampleRef held;
    Sample* s = pool.get("imp", held);
    s->channels = channels;
    s->format = format;
    s->sampleRate = sampleRate;
    s->frames = frames;
    s->state.store(Sample::Loaded);
    auto* region = new StreamBuffer;
    region->sample = s;
    region->endFrame = std::max(frames, 0);
    region->capacity = static_cast<int32_t>(size - headerBytes);
    region->data = std::make_unique<uint8_t[]>(std::max<size_t>(size - headerBytes, 1));
    std::memcpy(region->data.get(), data + headerBytes, size - headerBytes);
    region->isFloat = format == 0 && (flags & 8) != 0;
    region->state.store(StreamBuffer::Loaded);
    s->preload.store(region);

    Context context;
    context.setSampleRate(engineRate);
    context.renderBlockSize = (flags & 1) != 0 ? 32 : 64;
    float left[64] = {}, right[64] = {};
    float* channelsOut[2] = {left, right};
    Bus output(channelsOut, 2, 64);
    Bus* outputs[1] = {&output};
    context.outputBuses = outputs;
    context.numOutputBuses = 1;
    {
        Instrument instrument(&pool);
        instrument.initAudio(&context);
        const std::string text = R"({ "Module": "EffectBus", "Effects": [ { "Module": "EffectConvolution",
            "Impulse": "imp\nimp", "Decay": )" +
                                 std::to_string(decay) + R"(, "Quality": )" +
                                 ((flags & 2) != 0 ? "0.5" : "1.0") + R"(, "Pre Delay": )" +
                                 ((flags & 4) != 0 ? "0.3" : "0.0") + " } ] }";
        Module* bus = deserialize(text.c_str(), &instrument);
        if (bus == nullptr)
            return 0;
        ParamValue v{bus, 0};
        instrument.setParameter(Instrument::RowFxBusses, v);
        auto* effectBus = dynamic_cast<EffectBus*>(instrument.getEffectBus(0));
        for (int b = 0; b < 16 && effectBus != nullptr; ++b)
        {
            Bus& in = *effectBus->getInputBus();
            for (int i = 0; i < 64; ++i)
                in.channels[0][i] = in.channels[1][i] =
                    (b == 0 && i == 0) ? 1.0f : 0.25f * std::sin(0.1f * i);
            in.activeMask = 3;
            output.activeMask = 0;
            instrument.renderEffects(64);
            context.sampleClock += 64;
            for (int i = 0; i < 64; ++i)
                if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                    __builtin_trap();
        }
    }
    return 0;
}
