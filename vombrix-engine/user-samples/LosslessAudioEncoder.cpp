/*
 * Compresses interleaved integer samples block by block, building the offset table alongside. For
 * each block encode finds the range of the frame-to-frame differences, takes the narrowest width
 * that holds it and compares the coded size with the raw size. The smaller form is appended to the
 * output, through BitWriter when it is the coded one. The layout must stay in step with
 * LosslessAudio::decodeBlock, which reads the same header bits, offsets and bit order.
 */
#include "LosslessAudioEncoder.h"

#include "LosslessAudio.h"

#include <algorithm>

namespace
{
void putLE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Packs values from the least significant bit up, the order BitReader expects. Bytes go straight
// to the end of out, so nothing else may append to that vector until flush has run.
struct BitWriter
{
    std::vector<uint8_t>& out;
    uint64_t acc = 0;
    int accBits = 0;

    // value must have no bits set above its width, or they would be mixed into the next value.
    // Fewer than 8 bits stay in acc afterwards.
    void write(uint32_t value, int bits)
    {
        acc |= static_cast<uint64_t>(value) << accBits;
        accBits += bits;
        while (accBits >= 8)
        {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            accBits -= 8;
        }
    }
    // Writes the last partial byte with zeros in its unused high bits.
    void flush()
    {
        if (accBits > 0)
            out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        accBits = 0;
    }
};

// Smallest width d whose range -2^(d-1) .. 2^(d-1) - 1 holds every value in lo .. hi.
int widthFor(int64_t lo, int64_t hi)
{
    // Starting at 1 keeps the width from being 0, which in the header means raw. A range of -3 ..
    // 4 gives 4, because width 3 ends at 3.
    int d = 1;
    while (d < 32 && (lo < -(int64_t(1) << (d - 1)) || hi > (int64_t(1) << (d - 1)) - 1))
        ++d;
    return d;
}
} // namespace

bool LosslessAudioEncoder::encode(const int32_t* samples, int channels, int32_t frames, int bits,
                                  std::vector<uint8_t>& blockTable, std::vector<uint8_t>& blocks)
{
    if ((bits != 16 && bits != 24) || channels < 1 || channels > LosslessAudio::maxChannels || frames < 0)
        return false;
    const int per = LosslessAudio::framesPerBlock;
    const int32_t blockCount = (frames + per - 1) / per;
    blockTable.clear();
    blocks.clear();
    // With zero frames the table is just this count and one end offset, both 0.
    putLE32(blockTable, static_cast<uint32_t>(blockCount));
    const int64_t lo = -(int64_t(1) << (bits - 1));
    const int64_t hi = (int64_t(1) << (bits - 1)) - 1;
    for (int32_t b = 0; b < blockCount; ++b)
    {
        // The block's start is also the end of the block before it, so the table needs no lengths.
        putLE32(blockTable, static_cast<uint32_t>(blocks.size()));
        const int n = std::min<int32_t>(per, frames - b * per);
        const int32_t* x = samples + static_cast<int64_t>(b) * per * channels;
        // Starting at 0 gives a block of one frame, which has no differences, a valid range.
        int64_t dlo = 0, dhi = 0;
        for (int f = 1; f < n; ++f)
            for (int c = 0; c < channels; ++c)
            {
                const int64_t d = int64_t(x[f * channels + c]) - x[(f - 1) * channels + c];
                dlo = std::min(dlo, d);
                dhi = std::max(dhi, d);
            }
        const int delta = widthFor(dlo, dhi);
        const int64_t values = int64_t(n) * channels;
        // 256 stereo 16-bit frames take 1026 bytes raw. At width 4 they need 32 + 510 * 4 = 2072
        // bits, and codedBytes is 4 + 64 * 4 = 260, so the coded form is chosen. On a tie the raw
        // form is taken.
        const int64_t rawBytes = bits == 16 ? 2 + values * 2 : 1 + values * 3;
        const int64_t codedBits = int64_t(channels) * bits + (values - channels) * delta;
        // Coded blocks end on whole 32-bit words after the three leading stream bytes.
        const int64_t codedBytes = codedBits <= 24 ? 4 : 4 + ((codedBits - 24 + 31) / 32) * 4;
        if (delta > 24 || codedBytes >= rawBytes)
        {
            if (bits == 16)
            {
                blocks.push_back(0x00);
                blocks.push_back(0x00);
                for (int64_t i = 0; i < values; ++i)
                {
                    const int32_t v = std::clamp<int64_t>(x[i], lo, hi);
                    blocks.push_back(static_cast<uint8_t>(v));
                    blocks.push_back(static_cast<uint8_t>(v >> 8));
                }
            }
            else
            {
                blocks.push_back(0x20);
                for (int64_t i = 0; i < values; ++i)
                {
                    const int32_t v = std::clamp<int64_t>(x[i], lo, hi);
                    blocks.push_back(static_cast<uint8_t>(v));
                    blocks.push_back(static_cast<uint8_t>(v >> 8));
                    blocks.push_back(static_cast<uint8_t>(v >> 16));
                }
            }
            continue;
        }
        const size_t blockStart = blocks.size();
        blocks.push_back(static_cast<uint8_t>(delta | (bits == 24 ? 0x20 : 0)));
        BitWriter writer{blocks};
        for (int c = 0; c < channels; ++c)
            writer.write(static_cast<uint32_t>(std::clamp<int64_t>(x[c], lo, hi) - lo), bits);
        const int64_t deltaOffset = int64_t(1) << (delta - 1);
        const uint32_t deltaMask = delta >= 32 ? 0xFFFFFFFFu : (1u << delta) - 1u;
        for (int f = 1; f < n; ++f)
            for (int c = 0; c < channels; ++c)
            {
                const int64_t d = int64_t(x[f * channels + c]) - x[(f - 1) * channels + c];
                // Adding deltaOffset moves the difference into 0 .. 2^delta - 1; the decoder
                // subtracts it again.
                writer.write(static_cast<uint32_t>(d + deltaOffset) & deltaMask, delta);
            }
        writer.flush();
        // Grows the block with zero bytes to the size computed above.
        blocks.resize(blockStart + static_cast<size_t>(codedBytes), 0);
    }
    // Closes the table with the end of the last block, which the decoder needs to find that
    // block's length.
    putLE32(blockTable, static_cast<uint32_t>(blocks.size()));
    return true;
}
