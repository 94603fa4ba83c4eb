#pragma once

#include <cstdint>
#include <vector>

// The waveform overview record shown by script waveform controls and stored with content
// samples: version byte 1, little-endian 16-bit points * 16 + 1, then a minimum and a maximum
// byte per point around 128 (silence), padded to a multiple of 4 bytes.
class Overview
{
public:
    static constexpr int maxPoints = 4095;

    // Record size for points points: 0 below 1 point, else 2 * points + 3 rounded up to the
    // next multiple of 4.
    static int sizeInBytes(int points);

    // Overview of valueCount interleaved values in a sample format code (32, -32, 16, -16,
    // 24, -24); every value counts, whatever its channel. scale > 0 fixes the scale, otherwise
    // the peak sets it. Empty for points outside 1 .. 4095 or an unknown format. Non-finite
    // float values are taken as silence.
    static std::vector<uint8_t> calculate(const void* data, int valueCount, int format, int points,
                                          float scale);
};
