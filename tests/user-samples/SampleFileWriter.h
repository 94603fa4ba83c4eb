#pragma once

// Builds WAV, AIFF, AIFC and CAF files in memory from synthesised signals, so that the tests
// (and the fuzz seed corpus) never depend on committed binary files.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace samplefiles
{
inline std::string le(uint64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

inline std::string be(uint64_t v, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

inline std::string beFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return be(bits, 4);
}

inline std::string beDouble(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return be(bits, 8);
}

inline std::string leDouble(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return le(bits, 8);
}

inline std::string zeros(size_t n)
{
    return std::string(n, '\0');
}

// Integer values packed as bits-wide samples; bigEndian for AIFF and big-endian CAF.
inline std::string pcm(const std::vector<int32_t>& values, int bits, bool bigEndian = false)
{
    std::string s;
    for (int32_t v : values)
        s += bigEndian ? be(static_cast<uint32_t>(v), bits / 8) : le(static_cast<uint32_t>(v), bits / 8);
    return s;
}

inline std::string pcmFloat(const std::vector<float>& values, bool bigEndian = false)
{
    std::string s;
    for (float f : values)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        s += bigEndian ? be(bits, 4) : le(bits, 4);
    }
    return s;
}

// A sine of the given peak (in integer steps), channels interleaved, each channel a little
// phase-shifted so that stereo data really differs between its channels.
inline std::vector<int32_t> sine(int frames, int channels, double cyclesPerFrame, double peak)
{
    std::vector<int32_t> v;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            v.push_back(static_cast<int32_t>(
                std::lround(peak * std::sin(2 * std::numbers::pi * cyclesPerFrame * f + c))));
    return v;
}

// Deterministic white noise spanning -2^(bits-1) .. 2^(bits-1) - 1.
inline std::vector<int32_t> noise(int frames, int channels, int bits, uint32_t seed = 12345)
{
    std::vector<int32_t> v;
    const int shift = 32 - bits;
    for (int i = 0; i < frames * channels; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        v.push_back(static_cast<int32_t>(seed) >> shift);
    }
    return v;
}

struct Chunk
{
    std::string id;
    std::string body;
};

struct RiffOptions
{
    int64_t declaredSizeDelta = 0; // added to the RIFF size field
    bool omitPadBytes = false;
    char padByte = 0;
};

inline std::string chunksLE(const std::vector<Chunk>& chunks, const RiffOptions& o)
{
    std::string s;
    for (const auto& c : chunks)
    {
        s += c.id + le(c.body.size(), 4) + c.body;
        if (c.body.size() % 2 != 0 && !o.omitPadBytes)
            s.push_back(o.padByte);
    }
    return s;
}

inline std::string riff(const std::vector<Chunk>& chunks, const RiffOptions& o = {})
{
    const std::string body = "WAVE" + chunksLE(chunks, o);
    return "RIFF" + le(static_cast<uint64_t>(static_cast<int64_t>(body.size()) + o.declaredSizeDelta), 4) +
           body;
}

inline std::string fmt(int tag, int channels, int rate, int bits)
{
    const int block = channels * ((bits + 7) / 8);
    return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(uint64_t(rate) * block, 4) + le(block, 2) +
           le(bits, 2);
}

inline std::string fmtExtensible(int channels, int rate, int bits, int subTag = 1)
{
    static const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return fmt(0xFFFE, channels, rate, bits) + le(22, 2) + le(bits, 2) + le(3, 4) + le(subTag, 2) +
           std::string(reinterpret_cast<const char*>(tail), 14);
}

inline std::string wav(int channels, int rate, int bits, const std::vector<int32_t>& values,
                       std::vector<Chunk> extra = {})
{
    std::vector<Chunk> chunks{{"fmt ", fmt(1, channels, rate, bits)}};
    for (auto& c : extra)
        chunks.push_back(c);
    chunks.push_back({"data", pcm(values, bits)});
    return riff(chunks);
}

// The 80-bit extended value of a sample rate, as AIFF's COMM chunk stores it.
inline std::string extended80(double rate)
{
    int exponent = 0;
    double m = std::frexp(rate, &exponent); // rate = m * 2^exponent, 0.5 <= m < 1
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    return be(static_cast<uint64_t>(16383 + exponent - 1), 2) + be(mantissa, 8);
}

inline std::string comm(int channels, uint32_t frames, int bits, double rate,
                        const std::string& compression = "")
{
    std::string s = be(channels, 2) + be(frames, 4) + be(bits, 2) + extended80(rate);
    if (!compression.empty())
        s += compression + "\x04none";
    return s;
}

inline std::string form(const std::string& type, const std::vector<Chunk>& chunks)
{
    std::string body = type;
    for (const auto& c : chunks)
    {
        body += c.id + be(c.body.size(), 4) + c.body;
        if (c.body.size() % 2 != 0)
            body.push_back('\0');
    }
    return "FORM" + be(body.size(), 4) + body;
}

inline std::string ssnd(const std::string& frames, uint32_t offset = 0)
{
    return be(offset, 4) + be(0, 4) + zeros(offset) + frames;
}

inline std::string aiff(int channels, double rate, int bits, const std::vector<int32_t>& values,
                        std::vector<Chunk> extra = {})
{
    std::vector<Chunk> chunks{
        {"COMM", comm(channels, static_cast<uint32_t>(values.size() / channels), bits, rate)}};
    for (auto& c : extra)
        chunks.push_back(c);
    chunks.push_back({"SSND", ssnd(pcm(values, bits, true))});
    return form("AIFF", chunks);
}

inline std::string cafDesc(double rate, int channels, int bits, bool isFloat, bool littleEndian,
                           const std::string& format = "lpcm")
{
    const uint32_t flags = (isFloat ? 1u : 0u) | (littleEndian ? 2u : 0u);
    const int bytes = channels * bits / 8;
    return beDouble(rate) + format + be(flags, 4) + be(bytes, 4) + be(1, 4) + be(channels, 4) + be(bits, 4);
}

inline std::string caf(const std::vector<Chunk>& chunks)
{
    std::string s = "caff" + be(1, 2) + be(0, 2);
    for (const auto& c : chunks)
        s += c.id + be(c.body.size(), 8) + c.body;
    return s;
}

// A CAF file whose last chunk (the audio data) has the size -1, "to the end of the file", as a
// recorder writes it before it knows how long the audio will be.
inline std::string cafOpenEnded(const std::vector<Chunk>& chunks)
{
    std::string s = "caff" + be(1, 2) + be(0, 2);
    for (size_t i = 0; i < chunks.size(); ++i)
        s += chunks[i].id + (i + 1 == chunks.size() ? std::string(8, '\xFF') : be(chunks[i].body.size(), 8)) +
             chunks[i].body;
    return s;
}

// The audio data chunk of a CAF file: a 4-byte edit count, then the frames.
inline std::string cafData(const std::string& frames)
{
    return be(0, 4) + frames;
}
} // namespace samplefiles
