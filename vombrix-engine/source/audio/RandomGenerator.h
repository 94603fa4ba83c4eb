#pragma once

#include <cstdint>

// A source of random values. The engine keeps its own: one per element that draws (see
// RandomStreams), each started the same way whenever audio starts. The C library's rand keeps one state for the
// whole process, shared with the host and every other plug-in, and guards it with a lock;
// drawing from our own makes an offline render repeat bit for bit, in one process or the next,
// and keeps the audio thread off that lock.
//
// Values cover rand's range here, 0 .. 2^31 - 1, so the laws that scale, mask or reduce them
// keep their ranges. The generator is xorshift64* with the top 31 bits of its product taken:
// a few shifts and one multiply a value, and a period of 2^64 - 1.
class RandomGenerator
{
public:
    static constexpr int32_t maxValue = 0x7FFFFFFF;

    RandomGenerator() noexcept = default;
    explicit RandomGenerator(uint64_t start) noexcept { seed(start); }
    RandomGenerator(const RandomGenerator&) = delete;
    RandomGenerator& operator=(const RandomGenerator&) = delete;

    // The next value, 0 .. maxValue.
    int32_t next() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<int32_t>((state * 0x2545F4914F6CDD1Dull) >> 33);
    }

    // Starts the sequence from `value` (a zero seed would stick at zero and takes the default).
    void seed(uint64_t value = defaultSeed) noexcept { state = value != 0 ? value : defaultSeed; }

    // Where the stream stands: two generators at one position draw alike from there on.
    uint64_t position() const noexcept { return state; }

    static constexpr uint64_t defaultSeed = 0x9E3779B97F4A7C15ull;

private:
    uint64_t state = defaultSeed;
};
