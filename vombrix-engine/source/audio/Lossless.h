#pragma once

#include <cstdint>
#include <memory>

// The engine's own lossless codec for 16-bit samples: blocks of up to 960 frames, each with a
// five-word header and its values packed as order-0, -1 or -2 predictions in a fixed width.
// One decoder object per reader: it keeps its place in the stream across expand calls, so a
// stream buffer can be converted in pieces.
class Lossless
{
public:
    static constexpr int framesPerBlock = 960;
    static constexpr int headerWords = 5;

    // Restarts decoding at the first word.
    void init();

    // Compresses frames * channels interleaved values (1 or 2 channels, at least 4800 frames).
    // Null, with sizeBytes 0, for other input or when the result would not save a tenth.
    static std::unique_ptr<uint32_t[]> compress(const int16_t* samples, int channels, int frames,
                                                int& sizeBytes);

    // Decodes the next frames frames of words (wordCount words in all) into out, channels
    // floats per frame, scaled by gain / 32768. Decoding stops at the end word, at a block whose
    // data would lie beyond wordCount or whose width is not a codec width; the frames not
    // decoded stay unwritten. Returns the number of frames whose slot was passed (written or,
    // for a block of a mode other than the channels', skipped). Allocates nothing.
    int expand(float* out, int channels, int frames, float gain, const uint32_t* words, int64_t wordCount);

    bool ended() const { return endReached; }

private:
    bool readHeader(const uint32_t* words, int64_t wordCount, int channels);

    int32_t mode = 0;
    int32_t width = 0;
    int32_t framesLeft = 0;
    int64_t wordIndex = 0;
    int32_t bitPos = 0;
    int32_t wordBits = 32;
    uint32_t mask = 0;
    int32_t offset = 0;
    int32_t prev0 = 0, prev1 = 0, delta0 = 0, delta1 = 0;
    bool skipBlock = false;
    bool endReached = false;
};
