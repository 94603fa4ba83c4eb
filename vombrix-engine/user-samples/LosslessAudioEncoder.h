#pragma once

#include <cstdint>
#include <vector>

// Writes sample data in the content file's lossless block format, the inverse of
// LosslessAudio::expand: a block table (start region) and the compressed blocks (data region).
struct LosslessAudioEncoder
{
    // samples: frames * channels interleaved integer values of bits (16 or 24) bits. False for
    // other widths or channel counts outside 1 .. 16.
    static bool encode(const int32_t* samples, int channels, int32_t frames, int bits,
                       std::vector<uint8_t>& blockTable, std::vector<uint8_t>& blocks);
};
