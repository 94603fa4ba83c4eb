// Fuzzes the engine's lossless word decoder. Input: byte 0 the channel count (1 or 2), byte 1
// the frames asked for per call, then the words.

#include "audio/Lossless.h"
#include "FuzzSeeds.h"

#include <cstring>
#include <vector>

// Seeds the corpus with words from the real compressor, then decodes each input piece by piece
// with one decoder, whose state carries the position from call to call.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    std::vector<std::string> seeds;
    for (int channels : {1, 2})
    {
        std::vector<int16_t> values(static_cast<size_t>(4800 * channels));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<int16_t>((i * 37) % 200);
        int size = 0;
        auto words = Lossless::compress(values.data(), channels, 4800, size);
        std::string s{static_cast<char>(channels), 100};
        if (words)
            s.append(reinterpret_cast<const char*>(words.get()), static_cast<size_t>(size));
        seeds.push_back(s);
    }
    fuzzseeds::seedEmptyCorpusFolders(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int channels = 1 + data[0] % 2;
    const int piece = 1 + data[1];
    // Only whole words count: 13 bytes leave 11 after the two leading ones, which makes 2 words
    // and drops 3 bytes. Copying avoids reading the input at an unaligned address.
    std::vector<uint32_t> words((size - 2) / 4);
    if (!words.empty())
        std::memcpy(words.data(), data + 2, words.size() * 4);
    std::vector<float> out(static_cast<size_t>(piece * channels));
    Lossless decoder;
    decoder.init();
    // A call that yields no frames ends the loop, and the limit of 10000 calls stops input that
    // keeps yielding some.
    for (int calls = 0; calls < 10000 && !decoder.ended(); ++calls)
        if (decoder.expand(out.data(), channels, piece, 1.0f, words.data(),
                           static_cast<int64_t>(words.size())) == 0)
            break;
    return 0;
}
