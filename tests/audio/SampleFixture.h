#pragma once

#include "audio/Sample.h"
#include "audio/SamplePool.h"
#include "audio/StreamBuffer.h"
#include "audio/Zone.h"

#include "audio/MemoryStreamServer.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Samples built in memory for tests: the pool's factory gives every sample the header of the
// next `SampleFixture::define` call with its path, and the memory server holds its bytes.
struct SampleFixture
{
    struct Definition
    {
        float rate;
        int channels;
        int format; // 16 or 32
        int frames;
    };

    static std::map<std::string, Definition>& definitions()
    {
        static std::map<std::string, Definition> defs;
        return defs;
    }

    static Sample* make(const char* path, SamplePool* pool)
    {
        auto* s = new Sample(path, pool);
        auto it = definitions().find(path);
        if (it != definitions().end())
        {
            s->sampleRate = it->second.rate;
            s->channels = it->second.channels;
            s->format = it->second.format;
            s->frames = it->second.frames;
            s->state.store(Sample::Loaded);
        }
        return s;
    }

    // Interleaved float frames stored as 32-bit float data.
    static void defineFloat(MemoryStreamServer& server, const std::string& path, float rate, int channels,
                            const std::vector<float>& frames)
    {
        definitions()[path] = {rate, channels, 32, static_cast<int>(frames.size()) / channels};
        std::vector<uint8_t> bytes(frames.size() * 4);
        std::memcpy(bytes.data(), frames.data(), bytes.size());
        server.setData(path, std::move(bytes));
    }

    // Interleaved float frames stored as little-endian 16-bit data.
    static void define16(MemoryStreamServer& server, const std::string& path, float rate, int channels,
                         const std::vector<float>& frames)
    {
        definitions()[path] = {rate, channels, 16, static_cast<int>(frames.size()) / channels};
        std::vector<uint8_t> bytes(frames.size() * 2);
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const long v = std::lround(std::fmax(-1.0, std::fmin(frames[i], 32767.0 / 32768.0)) * 32768.0);
            const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
            bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
        server.setData(path, std::move(bytes));
    }
};
