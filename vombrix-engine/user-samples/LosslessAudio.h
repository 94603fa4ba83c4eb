#pragma once

#include <cstdint>
#include <vector>

// Decoder of the content file's lossless sample blocks. A block holds 256 frames (the last one
// fewer) of 16- or 24-bit data, raw or as differences of a fixed bit width. The block table is
// little-endian int32s: the block count N, then N + 1 byte offsets into the compressed data.
class LosslessAudio
{
public:
    static constexpr int framesPerBlock = 256;
    static constexpr int maxChannels = 16;

    virtual ~LosslessAudio() = default;

    // That many bytes of the compressed data region from offset, or null when they cannot be
    // had. The pointer stays valid until the next call.
    virtual const uint8_t* getCompressedData(int32_t offset, int32_t bytes) = 0;

    // Decodes frames start .. end - 1 (rounded out to whole blocks: output begins with the first
    // frame of start's block) into out, channels floats per frame. out needs
    // channels * (end - 256 * (start / 256)) floats. False, with nothing promised about out,
    // when the arguments do not fit the table or a block does not hold what its header says.
    bool expand(float* out, const std::vector<uint8_t>& blockTable, int channels, int32_t start, int32_t end);

    // Why a block table cannot serve a sample of `frames` frames whose compressed data region is
    // dataBytes long, or null when it can: too few blocks for the frames, a table shorter than
    // its count, or blocks that are empty, out of order or past the data region. Reads only the
    // table, so it is cheap enough for every sample when content is opened.
    static const char* tableProblem(const std::vector<uint8_t>& blockTable, uint32_t frames,
                                    uint32_t dataBytes);

    // Decodes one block of frames frames from bytes block .. block + blockBytes - 1.
    static bool decodeBlock(float* out, const uint8_t* block, int64_t blockBytes, int channels, int frames);
};
