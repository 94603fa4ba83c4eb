/*
 * Packs 16-bit audio into blocks and unpacks it again in pieces of any size. compress works out
 * each sample as itself, as a difference and as a difference of differences, and stores the form
 * that needs the fewest bits for the block. The header carries the predictor state from before the
 * block, which readHeader loads and expand advances. Both sides must split values over words by
 * the same rule.
 */
#include "audio/Lossless.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr int widths[8] = {16, 10, 8, 6, 5, 4, 3, 2};
constexpr int limits[8] = {511, 127, 31, 15, 7, 3, 1, -1};

// Folding negatives with -lo - 1 lets one limit serve both signs. For lo = -20 and hi = 12, m is
// 19: limit 31 still holds it but 15 does not, so the width is 6 bits, covering -32..31. m is
// never negative, so the final limit of -1 keeps i + 1 within widths.
int widthFor(int32_t lo, int32_t hi)
{
    const int32_t m = std::max(hi, -lo - 1);
    if (m > limits[0])
        return 16;
    int i = 0;
    while (i + 1 < 8 && limits[i + 1] >= m)
        ++i;
    return widths[i + 1];
}

bool powerOfTwo(int w)
{
    return (w & (w - 1)) == 0;
}

struct Extremes
{
    int32_t lo = 0x7FFFFFFF;
    int32_t hi = -0x7FFFFFFF - 1;
    void add(int32_t v)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

struct WordWriter
{
    uint32_t* words;
    int64_t index = 0;
    int bitPos = 0;
    int wordBits = 32;

    // The value must already be masked to width bits. Values fill a word from the low end and
    // never straddle two: at width 6, five go into a word and the sixth starts the next.
    void put(uint32_t value, int width)
    {
        if (bitPos == 0)
            words[index] = 0;
        words[index] |= value << bitPos;
        bitPos += width;
        if (bitPos + width > wordBits)
        {
            ++index;
            bitPos = 0;
        }
    }
    // Steps past a partly filled last word so the next header starts on a fresh word.
    void endBlock()
    {
        if (bitPos != 0)
        {
            ++index;
            bitPos = 0;
        }
    }
};
} // namespace

void Lossless::init()
{
    framesLeft = 0;
    wordIndex = 0;
    bitPos = 0;
    skipBlock = false;
    endReached = false;
}

std::unique_ptr<uint32_t[]> Lossless::compress(const int16_t* samples, int channels, int frames,
                                               int& sizeBytes)
{
    sizeBytes = 0;
    if (samples == nullptr || (channels != 1 && channels != 2) || frames < 4800)
        return nullptr;
    const int64_t capacity = int64_t(channels) * frames / 2 + int64_t(frames / framesPerBlock) * 5 + 110;
    std::unique_ptr<uint32_t[]> out(new uint32_t[static_cast<size_t>(capacity)]());
    WordWriter w{out.get()};
    int32_t prev[2] = {0, 0};
    int32_t delta[2] = {0, 0};
    std::vector<int32_t> values[3];
    for (auto& v : values)
        v.resize(static_cast<size_t>(framesPerBlock * channels));
    for (int first = 0; first < frames; first += framesPerBlock)
    {
        const int n = std::min(framesPerBlock, frames - first);
        const int64_t header = w.index;
        // Saved before the loop below changes them, because the decoder restores its predictors
        // from here at every block.
        out[header + 1] = static_cast<uint32_t>(prev[0]);
        out[header + 2] = static_cast<uint32_t>(prev[1]);
        out[header + 3] = static_cast<uint32_t>(delta[0]);
        out[header + 4] = static_cast<uint32_t>(delta[1]);
        Extremes ext[3];
        for (int f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c)
            {
                const int32_t x = samples[int64_t(first + f) * channels + c];
                // From a zero state, samples 100, 103, 107 give d1 = 100, 3, 4 and d2 = 100, -97,
                // 1.
                const int32_t d1 = x - prev[c];
                const int32_t d2 = d1 - delta[c];
                const int i = f * channels + c;
                values[0][i] = x;
                values[1][i] = d1;
                values[2][i] = d2;
                ext[0].add(x);
                ext[1].add(d1);
                ext[2].add(d2);
                prev[c] = x;
                delta[c] = d1;
            }
        const int w0 = widthFor(ext[0].lo, ext[0].hi);
        const int w1 = widthFor(ext[1].lo, ext[1].hi);
        const int w2 = widthFor(ext[2].lo, ext[2].hi);
        int order = 0;
        // Ties go to the lower order. Orders 1 and 2 win only with a width below 16, so their
        // differences, which can outgrow 16 bits, are never cut by the mask.
        if (w2 < w1 && w2 < w0)
            order = 2;
        else if (w1 < w0)
            order = 1;
        const int width = order == 2 ? w2 : order == 1 ? w1 : w0;
        const int mode = order + (channels == 2 ? 4 : 0);
        // A full stereo block of order 1 and width 6 gives 0x03C00506.
        out[header] = (static_cast<uint32_t>(n) << 16) | (static_cast<uint32_t>(mode) << 8) |
                      static_cast<uint32_t>(width);
        w.index = header + headerWords;
        w.bitPos = 0;
        w.wordBits = powerOfTwo(width) ? 32 : 30;
        // Shifts signed values into the unsigned range of the width, so -20 at width 6 is stored
        // as 12; expand subtracts it again.
        const int32_t valueOffset = 1 << (width - 1);
        const uint32_t valueMask = (1u << width) - 1u;
        for (int i = 0; i < n * channels; ++i)
            w.put(static_cast<uint32_t>(values[order][i] + valueOffset) & valueMask, width);
        w.endBlock();
    }
    out[w.index] = 0;
    const int64_t words = w.index;
    // Rejects results above nine tenths of the raw size: 4800 stereo frames are 4800 raw words, so
    // at most 4320 may be used, end word included.
    if ((int64_t(channels) * frames / 2) * 9 < (words + 1) * 10)
        return nullptr;
    sizeBytes = static_cast<int>((words + 1) * 4);
    return out;
}

bool Lossless::readHeader(const uint32_t* words, int64_t wordCount, int channels)
{
    // A block whose last word was partly used ends with it; the next header follows.
    if (bitPos != 0)
    {
        ++wordIndex;
        bitPos = 0;
    }
    if (wordIndex >= wordCount)
        return false;
    const uint32_t h = words[wordIndex];
    const int32_t frames = static_cast<int16_t>(h >> 16);
    if (frames <= 0)
        return false; // the end word (or a nonsensical count)
    if (wordIndex + headerWords > wordCount)
        return false;
    const int32_t w = static_cast<int32_t>(h & 0xFF);
    if (w < 1 || w > 16)
        return false;
    mode = static_cast<int32_t>((h >> 8) & 0xFF);
    width = w;
    wordBits = powerOfTwo(w) ? 32 : 30;
    mask = (1u << w) - 1u;
    offset = 1 << (w - 1);
    prev0 = static_cast<int32_t>(words[wordIndex + 1]);
    prev1 = static_cast<int32_t>(words[wordIndex + 2]);
    delta0 = static_cast<int32_t>(words[wordIndex + 3]);
    delta1 = static_cast<int32_t>(words[wordIndex + 4]);
    wordIndex += headerWords;
    bitPos = 0;
    // Modes 0 to 2 are mono and 4 to 6 stereo; any other gives 0, which matches no channel count.
    const int modeChannels = mode >= 4 && mode <= 6 ? 2 : (mode <= 2 ? 1 : 0);
    skipBlock = modeChannels != channels;
    if (!skipBlock)
    {
        // The block's values must all lie inside the words we were given.
        const int64_t perWord = wordBits / w;
        // Rounds up to whole words: 200 values of 10 bits, three to a word, need 67.
        const int64_t needed = (int64_t(frames) * channels + perWord - 1) / perWord;
        if (wordIndex + needed > wordCount)
            return false;
    }
    framesLeft = frames;
    return true;
}

// wordIndex counts from the start of the stream, so every call must pass the same base pointer.
// The channel count must not change within a block, since readHeader checked the bounds for it.
// Once endReached is set, further calls return 0 until init.
int Lossless::expand(float* out, int channels, int frames, float gain, const uint32_t* words,
                     int64_t wordCount)
{
    if (channels < 1 || channels > 2 || frames < 1 || words == nullptr)
        return 0;
    const float scale = gain / 32768.0f;
    int passed = 0;
    while (passed < frames && !endReached)
    {
        if (framesLeft == 0 && !readHeader(words, wordCount, channels))
        {
            endReached = true;
            break;
        }
        const int n = std::min(framesLeft, frames - passed);
        framesLeft -= n;
        passed += n;
        if (skipBlock)
            continue;
        const int order = mode & 3;
        int32_t* prev[2] = {&prev0, &prev1};
        int32_t* delta[2] = {&delta0, &delta1};
        for (int f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c)
            {
                const int32_t v = static_cast<int32_t>((words[wordIndex] >> bitPos) & mask) - offset;
                bitPos += width;
                if (bitPos + width > wordBits)
                {
                    ++wordIndex;
                    bitPos = 0;
                }
                // Wrapping sums: corrupt data gives wrong values, never undefined arithmetic.
                uint32_t x;
                // Inverts the encoder: for order 2, prev 103, delta 3 and v = 1 give delta 4
                // first, then x = 107. Orders 0 and 1 leave delta alone because the next header
                // reloads it.
                if (order == 0)
                    x = static_cast<uint32_t>(v);
                else if (order == 1)
                    x = static_cast<uint32_t>(*prev[c]) + static_cast<uint32_t>(v);
                else
                {
                    *delta[c] =
                        static_cast<int32_t>(static_cast<uint32_t>(*delta[c]) + static_cast<uint32_t>(v));
                    x = static_cast<uint32_t>(*prev[c]) + static_cast<uint32_t>(*delta[c]);
                }
                *prev[c] = static_cast<int32_t>(x);
                *out++ = static_cast<float>(static_cast<int32_t>(x)) * scale;
            }
    }
    return passed;
}
