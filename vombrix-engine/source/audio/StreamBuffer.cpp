/*
 * Turns the stored bytes of a sample span into interleaved floats scaled by a gain, forwards or
 * last frame first. The general decoder hands format 0 to the codec; for the rest it limits the
 * run to what the buffer holds, gets a readable address from the server and picks a loop by sample
 * format. A second entry joins decoding with the high-frequency correction where a one-pass kernel
 * fits, and otherwise falls back to the general decoder. Both rely on the capacity that reserving
 * sets, and neither looks at the load state or raises the reader count, so the caller does that
 * beforehand.
 */
#include "audio/StreamBuffer.h"

#include "audio/Lossless.h"
#include "audio/Sample.h"
#include "audio/StreamServer.h"
#include "audio/WideKernels.h"

#include <cstring>
#include <new>

namespace
{
// 2^-31, which brings a full-range signed 32-bit integer to -1 up to 1.
constexpr float scale31 = 1.0f / 2147483648.0f;

// One loop per format and direction: the value at index i of the run is decoded from src and
// written to dest[order(i)], where a reversed run keeps the channel order inside each frame.
template <class Decode>
void convert(float* dest, const uint8_t* src, int frames, int channels, bool reverse, int bytesPerValue,
             Decode decode)
{
    if (!reverse)
    {
        const int n = frames * channels;
        for (int i = 0; i < n; ++i)
            dest[i] = decode(src + i * bytesPerValue);
        return;
    }
    // With 3 stereo frames the output takes frame 2 left, frame 2 right, then frame 1 and frame 0,
    // so time runs backwards but the channels do not swap.
    for (int f = 0; f < frames; ++f)
    {
        const uint8_t* frame = src + (frames - 1 - f) * channels * bytesPerValue;
        for (int ch = 0; ch < channels; ++ch)
            dest[f * channels + ch] = decode(frame + ch * bytesPerValue);
    }
}
} // namespace

// A block that is already large enough is kept, so capacity can exceed the bytes asked for. On
// failure the old block is gone too and capacity drops to 0, which the range checks in the
// decoders then see.
bool StreamBuffer::reserve(int32_t bytes)
{
    if (bytes <= capacity && data)
        return true;
    // Zero bytes still allocate one, so that data is not null and the request counts as met.
    data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes > 0 ? bytes : 1)]);
    capacity = data ? bytes : 0;
    return data != nullptr;
}

bool StreamBuffer::toFloatBufferCorrected(float* dest, int first, int count, float gain, StreamServer* server,
                                          Lossless* codec, float k, float* hfState) const noexcept
{
    constexpr int frameBytes = 4; // 16-bit stereo
    const uint8_t* base = data.get();
    // The kernel takes only forward 16-bit stereo runs lying wholly inside the buffer. A run that
    // reaches past the end goes to toFloatBuffer, which fills the rest with silence.
    if (wide::on() && count > 0 && !isFloat && sample != nullptr && sample->format == 16 &&
        sample->channels == 2 && base != nullptr && first >= 0 &&
        (static_cast<int64_t>(first) + count) * frameBytes <= capacity)
    {
        const int64_t bytes = static_cast<int64_t>(count) * frameBytes;
        const uint8_t* src = base + static_cast<int64_t>(first) * frameBytes;
        if (server != nullptr)
            src = static_cast<const uint8_t*>(server->lock(src, bytes, sample));
        if (src != nullptr)
        {
            // Gain and the 16-bit scale fold into one factor, applied before the correction.
            const float g = gain / 32768.0f;
            const int done = wide::int16StereoCorrected(dest, src, count, g, k, hfState);
            // The last frames, as the two passes do them.
            for (int i = 2 * done; i < 2 * count; ++i)
            {
                // The kernel reports whole frames done, hence the start at 2 * done; the low bit
                // of i selects the channel's state. With k = 0.25, a state of 0 and two inputs of
                // 1.0, the outputs are 0.25 and 0.4375.
                int16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                float& state = hfState[i & 1];
                state += k * (static_cast<float>(v) * g - state);
                dest[i] = state;
            }
            return true;
        }
    }
    // The false result tells the caller that hfState is untouched and the correction is still to
    // be run.
    toFloatBuffer(dest, first, count, gain, server, codec);
    return false;
}

void StreamBuffer::toFloatBuffer(float* dest, int first, int count, float gain, StreamServer* server,
                                 Lossless* codec) const noexcept
{
    const bool reverse = count < 0;
    int frames = reverse ? -count : count;
    // Without a sample the bytes are taken as 16-bit mono.
    const int channels = sample != nullptr ? sample->channels : 1;
    if (frames <= 0 || channels <= 0)
        return;
    const int format = sample != nullptr ? sample->format : 16;
    const uint8_t* base = data.get();

    if (format == 0 && !isFloat)
    {
        const int handed = channels <= 2 ? frames : frames * channels;
        if (codec != nullptr && base != nullptr)
            codec->expand(dest, channels, handed, gain, reinterpret_cast<const uint32_t*>(base),
                          capacity / 4);
        return;
    }

    // Formats other than 32, -32, 16 and -16 count as three bytes per value, which has to agree
    // with the default case of the switch below.
    const int bytesPerValue =
        isFloat || format == 32 || format == -32 ? 4 : (format == 16 || format == -16 ? 2 : 3);
    const int64_t frameBytes = static_cast<int64_t>(channels) * bytesPerValue;
    // The frame range comes from zone and sample values; whatever lies beyond the bytes the buffer
    // holds comes out as silence instead of being read.
    const int64_t held = base != nullptr && first >= 0 ? capacity / frameBytes - first : 0;
    // For 16-bit stereo with 4000 bytes held, first = 900 and count = 200, the buffer has 1000
    // frames, so 100 are readable and 100 become silence.
    const int readable = held <= 0 ? 0 : static_cast<int>(held < frames ? held : frames);
    if (readable < frames)
    {
        const int silentFrames = frames - readable;
        // A reversed run starts with its highest frames, which are the ones beyond the end, so its
        // silence goes in front and dest moves past it. A forward run has the silence behind the
        // decoded frames.
        float* silent = reverse ? dest : dest + static_cast<int64_t>(readable) * channels;
        std::memset(silent, 0,
                    sizeof(float) * static_cast<size_t>(silentFrames) * static_cast<size_t>(channels));
        if (reverse)
            dest += static_cast<int64_t>(silentFrames) * channels;
        frames = readable;
        if (frames == 0)
            return;
    }
    // first is the lowest frame in both directions: first = 10 with count = -3 yields frames 12,
    // 11 and 10.
    const int64_t offset = static_cast<int64_t>(first) * frameBytes;
    const int64_t bytes = static_cast<int64_t>(frames) * frameBytes;
    const uint8_t* src = base + offset;
    // Reading goes on from the address the server returns, which need not be the one passed in.
    if (server != nullptr)
        src = static_cast<const uint8_t*>(server->lock(src, bytes, sample));
    if (src == nullptr)
        return;

    if (isFloat || format == 32)
    {
        // Forward floats at unit gain need no arithmetic, so the bytes are copied as they are.
        if (!reverse && gain == 1.0f)
        {
            std::memcpy(dest, src, static_cast<size_t>(bytes));
            return;
        }
        convert(dest, src, frames, channels, reverse, 4,
                [gain](const uint8_t* p)
                {
                    float v;
                    std::memcpy(&v, p, 4);
                    return v * gain;
                });
        return;
    }
    switch (format)
    {
    case 16:
    {
        const float g = gain / 32768.0f;
        if (!reverse)
        {
            // The common case gets a plain loop over aligned-or-not 16-bit values.
            const int n = frames * channels;
            // This kernel returns values done, not frames, and the plain loop finishes from there.
            // Without the wide kernels it starts at 0 and does the whole run.
            for (int i = wide::on() ? wide::int16ToFloat(dest, src, n, g) : 0; i < n; ++i)
            {
                int16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                dest[i] = static_cast<float>(v) * g;
            }
            break;
        }
        convert(dest, src, frames, channels, reverse, 2,
                [g](const uint8_t* p) {
                    return static_cast<float>(
                               static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)))) *
                           g;
                });
        break;
    }
    case 24:
    {
        const float g = gain * scale31;
        convert(dest, src, frames, channels, reverse, 3,
                [g](const uint8_t* p)
                {
                    // The three bytes, lowest first, go into the top of a 32-bit word so that the
                    // sign bit lands in place. Bytes 00 00 C0 become 0xC0000000, which scales to
                    // -0.5 at unit gain.
                    const uint32_t u = (static_cast<uint32_t>(p[2]) << 24) |
                                       (static_cast<uint32_t>(p[1]) << 16) |
                                       (static_cast<uint32_t>(p[0]) << 8);
                    return static_cast<float>(static_cast<int32_t>(u)) * g;
                });
        break;
    }
    case -16:
    {
        const float g = gain * scale31;
        convert(dest, src, frames, channels, reverse, 2,
                [g](const uint8_t* p)
                {
                    // Here the high byte comes first: 40 00 becomes 0x40000000, or 0.5 at unit
                    // gain.
                    const uint32_t u =
                        (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16);
                    return static_cast<float>(static_cast<int32_t>(u)) * g;
                });
        break;
    }
    case -32:
        convert(dest, src, frames, channels, reverse, 4,
                [gain](const uint8_t* p)
                {
                    // The byte order is turned round before the bits are read as a float.
                    const uint8_t swapped[4] = {p[3], p[2], p[1], p[0]};
                    float v;
                    std::memcpy(&v, swapped, 4);
                    return v * gain;
                });
        break;
    default:
    {
        const float g = gain * scale31;
        convert(dest, src, frames, channels, reverse, 3,
                [g](const uint8_t* p)
                {
                    // Three bytes again, but with the most significant one first.
                    const uint32_t u = (static_cast<uint32_t>(p[0]) << 24) |
                                       (static_cast<uint32_t>(p[1]) << 16) |
                                       (static_cast<uint32_t>(p[2]) << 8);
                    return static_cast<float>(static_cast<int32_t>(u)) * g;
                });
        break;
    }
    }
}
