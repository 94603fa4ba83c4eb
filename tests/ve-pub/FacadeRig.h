#pragma once

#include "MemoryBlob.h"
#include "VEContentManager.h"
#include "VEContentWriter.h"
#include "VEPub.h"
#include "platform/BlobAccessAdapter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace facade
{
inline std::string fixture(const char* name)
{
    std::ifstream in(std::string(VOMBRIX_FIXTURES) + "/ve-pub/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test kit's instrument text with its first script's source put in as a JSON string.
inline std::string kitText()
{
    std::string text = fixture("host-controls.txt");
    const std::string source = nlohmann::json(fixture("host-controls.script")).dump();
    text.replace(text.find("@SCRIPT@"), 8, source);
    return text;
}

// A mono 16-bit click: `length` frames at 0.8 of full scale, then silence, 4800 frames in all.
inline VombrixEngine::ContentSample click(int length = 16)
{
    VombrixEngine::ContentSample s;
    s.name = "click";
    s.sampleRate = 48000.0f;
    s.channels = 1;
    s.format = 16;
    s.frames = 4800;
    s.data.assign(s.frames * 2, '\0');
    const int16_t level = static_cast<int16_t>(0.8 * 32767);
    for (int f = 0; f < length; ++f)
    {
        s.data[2 * f] = static_cast<char>(level & 0xFF);
        s.data[2 * f + 1] = static_cast<char>((level >> 8) & 0xFF);
    }
    return s;
}

inline std::string kitContent(bool withInstrument = true)
{
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff001";
    if (withInstrument)
        d.instruments.push_back({"Facade Kit", kitText()});
    d.samples.push_back(click());
    std::string out, error;
    VombrixEngine::VEContentWriter::write(d, out, error);
    return out;
}

// Content whose one instrument draws random values everywhere the engine can: Lo-Fi jitter,
// grains of random size, pitch, pan, delay and direction, the beat cutter's decisions, the
// grunge's walk, an effect modulator's randomised steps, a script's random tune and volume,
// three groups taking turns by random conditions, and a group of every element that draws
// (random oscillator phases and noise, wavetable phase, grain pitch, the ladder's seed,
// per-voice lo-fi jitter) with random generator levels, random routings and a loop started at
// random. The click lasts `length` frames; `jitter` is the bus's and the per-voice lo-fi's.
inline std::string everyRandomContent(int length = 2400, double jitter = 1.0)
{
    std::string text = fixture("every-random.txt");
    const std::string jitterRow = "\"Jitter\": 1.0";
    for (size_t at = text.find(jitterRow); at != std::string::npos; at = text.find(jitterRow, at + 1))
        text.replace(at, jitterRow.size(), "\"Jitter\": " + std::to_string(jitter));
    const std::string source = nlohmann::json(fixture("every-random.script")).dump();
    text.replace(text.find("@SCRIPT@"), 8, source);
    VombrixEngine::ContentDescription d;
    d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0a1";
    d.instruments.push_back({"Every Random", text});
    d.samples.push_back(click(length));
    std::string out, error;
    VombrixEngine::VEContentWriter::write(d, out, error);
    return out;
}

// The test kit's content damaged in the ways a content file can be: cut short, index records
// that lie, lossless blocks that do not decode. `reason` is what the engine says of the sample
// "click" that the kit's zone plays.
struct DamagedKit
{
    const char* what;
    std::string bytes;
    const char* reason;
    // The damage lies past the preload: only a voice that plays the click for a second (two
    // beats at 120 BPM) reaches it.
    bool played = false;
};

inline std::vector<DamagedKit> damagedKits()
{
    // The click is 4800 frames long, or 48000 (a second, twice the preload of half a second).
    auto kit = [](bool lossless, uint32_t frames = 4800)
    {
        VombrixEngine::ContentDescription d;
        d.uuid = "3f1d2c4b-5a69-4788-9aab-bccddeeff0d0";
        std::string text = kitText();
        text.replace(text.find("\"End\": 4800"), 12, "\"End\": " + std::to_string(frames));
        d.instruments.push_back({"Facade Kit", text});
        d.samples.push_back(click());
        d.samples.back().lossless = lossless;
        d.samples.back().frames = frames;
        d.samples.back().data.resize(size_t{2} * frames, '\0');
        std::string out, error;
        VombrixEngine::VEContentWriter::write(d, out, error);
        return out;
    };
    // The click's index record, its regions as the reader sees them, and a copy to damage.
    struct Layout
    {
        std::string bytes;
        size_t record = 0;
        VombrixEngine::BlobSampleIndex index{};
    };
    auto layout = [](std::string bytes)
    {
        Layout l;
        l.record = bytes.find(std::string("click\0", 6)) - 52;
        MemoryBlob blob(bytes);
        VombrixEngine::BlobAccessAdapter adapter(&blob);
        VombrixEngine::VEContentManager reader;
        reader.setBlobAccessAdapter(&adapter);
        std::vector<VombrixEngine::BlobSampleIndex> index;
        reader.getSampleIndex(index);
        l.index = index.at(0);
        l.bytes = std::move(bytes);
        return l;
    };
    auto put32 = [](std::string& b, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::string plain = kit(false);
    std::vector<DamagedKit> cases;
    cases.push_back(
        {"cut in half", plain.substr(0, plain.size() / 2), "data past the end of the content file"});
    cases.push_back(
        {"cut by its last byte", plain.substr(0, plain.size() - 1), "data past the end of the content file"});
    Layout l = layout(plain);
    put32(l.bytes, l.record + 40, 1000000000u);
    cases.push_back({"a billion frames", l.bytes, "less data than its frames"});
    l = layout(plain);
    l.bytes[l.record + 48] = 0;
    l.bytes[l.record + 49] = 0;
    cases.push_back({"no channels", l.bytes, "an unplayable channel count"});
    l = layout(plain);
    put32(l.bytes, l.record + 44, 0x7FC00000u); // a quiet NaN
    cases.push_back({"a rate that is no number", l.bytes, "no valid sample rate"});

    const std::string packed = kit(true);
    l = layout(packed);
    l.bytes.replace(l.index.startOffset, l.index.startSize, l.index.startSize, '\xFF');
    cases.push_back({"a block table of 0xFF bytes", l.bytes, "a block table that does not fit its frames"});
    l = layout(packed);
    put32(l.bytes, l.record + 40, 1000000000u);
    cases.push_back({"lossless, a billion frames", l.bytes, "a block table that does not fit its frames"});
    // A table whose offsets run backwards; then blocks in place whose bytes are scrambled, which
    // only decoding them can tell.
    l = layout(packed);
    put32(l.bytes, l.index.startOffset + 8, l.index.dataSize + 1);
    cases.push_back({"block offsets out of order", l.bytes, "a damaged block table"});
    auto scramble = [](Layout& l, uint32_t fromBlock)
    {
        const size_t entry = l.index.startOffset + 4 + size_t{4} * fromBlock;
        uint32_t from = 0;
        for (int i = 3; i >= 0; --i)
            from = (from << 8) | static_cast<uint8_t>(l.bytes[entry + static_cast<size_t>(i)]);
        uint32_t state = 0x9E3779B9u;
        for (uint32_t i = from; i < l.index.dataSize; ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            l.bytes[l.index.dataOffset + i] = static_cast<char>(state >> 24);
        }
    };
    l = layout(packed);
    scramble(l, 0);
    cases.push_back({"scrambled blocks", l.bytes, "lossless blocks that do not decode"});
    // Blocks from frame 30720 on: the preload holds the first 24064 frames.
    l = layout(kit(true, 48000));
    scramble(l, 120);
    cases.push_back(
        {"scrambled blocks past the preload", l.bytes, "lossless blocks that do not decode", true});
    return cases;
}

// A facade as the processor drives it: content from memory, the first instrument, one stereo
// output of 64-frame buffers, audio started.
struct FacadeRig
{
    static constexpr int block = 64;

    // With a file given, the content is written there and read from it as the plug-in reads it.
    explicit FacadeRig(const std::string& content = kitContent(), float rate = 48000.0f,
                       const std::string& file = {})
    {
        if (file.empty())
        {
            pub.setBlobAccessAdapterDelegate(new MemoryBlob(content));
            loaded = pub.loadContent();
        }
        else
        {
            std::ofstream(file, std::ios::binary) << content;
            loaded = pub.initialiseFromBlobFile(file);
        }
        const auto names = pub.getInstrumentNames();
        if (!names.empty())
            instrumentLoaded = pub.loadInstrument(names.front());
        pub.startStreamingSampleData(true);
        pub.setSampleRate(rate);
        outs[0] = left;
        outs[1] = right;
        const int counts[] = {2, 0};
        pub.setAudioOutputBuffers(outs, counts);
        pub.startAudio();
        pub.setOfflineRenderingMode(true);
    }

    // One engine block in direct mode, split at `split` when it lies inside the block.
    void renderBlock(int split = -1)
    {
        std::fill(left, left + block, 0.0f);
        std::fill(right, right + block, 0.0f);
        if (split > 0 && split < block)
        {
            renderSpan(0, split);
            renderSpan(split, block - split);
        }
        else
            renderSpan(0, block);
        capturedLeft.insert(capturedLeft.end(), left, left + block);
        capturedRight.insert(capturedRight.end(), right, right + block);
    }
    // A direct-mode chunk of n frames written at frame `at` of the block buffers.
    // In fixed-block mode the span is rendered at its offset and the block completed when it
    // reaches the end.
    void renderSpan(int at, int n)
    {
        if (fixedBlocks)
        {
            pub.renderVoices(at, n);
            if (at + n == block)
                pub.renderEffects(block);
            return;
        }
        outs[0] = left + at;
        outs[1] = right + at;
        pub.renderVoices(0, n);
        pub.renderEffects(n);
        outs[0] = left;
        outs[1] = right;
    }
    void note(int key, int velocity = 100) { pub.receiveMidi(0x90, key, velocity, 0.0f); }

    int firstSound(float threshold = 1e-4f) const
    {
        for (size_t i = 0; i < capturedLeft.size(); ++i)
            if (std::abs(capturedLeft[i]) > threshold || std::abs(capturedRight[i]) > threshold)
                return static_cast<int>(i);
        return -1;
    }

    VombrixEngine::VEPub pub;
    bool loaded = false;
    bool instrumentLoaded = false;
    bool fixedBlocks = false;
    float left[block] = {};
    float right[block] = {};
    float* outs[2] = {};
    std::vector<float> capturedLeft, capturedRight;
};
} // namespace facade
