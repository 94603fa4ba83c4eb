#pragma once

#include <cstdint>
#include <vector>

// The header of one sample as the sample-file readers and the content index describe it:
// format, length, loop, key and slice information. The pooled sample copies these fields into
// itself; the defaults are those of a sample whose file gave nothing.
struct SampleHeader
{
    float sampleRate = 0.0f;
    int32_t channels = 1;
    int32_t frames = 0;
    // Signed format code: magnitude the bits per value (16, 24 integer, 32 float), sign the byte
    // order (positive little-endian, negative big-endian); 0 the engine's lossless words.
    int32_t format = 16;
    int8_t rootKey = -1;
    int8_t lowKey = -1;
    int8_t highKey = -1;
    int8_t lowVelocity = -1;
    int8_t highVelocity = -1;
    int8_t musicalKey = -1;
    int32_t loopStart = -1; // frames; -1 none
    int32_t loopEnd = -1;   // frames, exclusive; -1 none
    float tune = -999.9f;   // semitones; values below -999 mean "not given"
    float beats = 0.0f;     // loop length in beats; 0 none
    // Slice list [n, 0, t2 .. tn, frames, -1]; empty when the file gives none.
    std::vector<int32_t> transients;

    // Bytes per frame of interleaved data in this header's format.
    int32_t frameBytes() const { return channels * ((format < 0 ? -format : format) / 8); }
};
