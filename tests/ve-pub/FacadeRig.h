#pragma once

#include "MemoryBlob.h"
#include "VEContentWriter.h"
#include "VEPub.h"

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

// A facade as the processor drives it: content from memory, the first instrument, one stereo
// output of 64-frame buffers, audio started.
struct FacadeRig
{
    static constexpr int block = 64;

    explicit FacadeRig(const std::string& content = kitContent(), float rate = 48000.0f)
    {
        pub.setBlobAccessAdapterDelegate(new MemoryBlob(content));
        loaded = pub.loadContent();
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
    void renderSpan(int at, int n)
    {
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
    float left[block] = {};
    float right[block] = {};
    float* outs[2] = {};
    std::vector<float> capturedLeft, capturedRight;
};
} // namespace facade
