#pragma once

#include <memory>

// The delay building blocks of the bus effects. Each effect embeds its own instances and runs
// the per-sample step itself, so the inner loops stay in the effect where the compiler sees them
// whole; these classes own the memory and keep the positions consistent.
//
// Buffers are sized in initAudio (never on the audio thread) and reallocated only when their
// size changes.

// A ring of floats: `length` slots plus `extra` slots past the end that an effect may mirror the
// first slots into for interpolation.
class DelayLine
{
public:
    DelayLine() = default;
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // Sizes the ring for length + extra floats (reallocating only when that total changes),
    // zeroes all of them and puts the write position at 0.
    void init(int length, int extra);

    float* buffer = nullptr;
    int writePos = 0;
    int length = 0;
    int extra = 0;

private:
    std::unique_ptr<float[]> storage;
    int capacity = 0;
};

// A read tap on a DelayLine, `delay` slots above the write position (the effects' write
// positions move downwards), with the fractional part kept for interpolation.
struct DelayMod
{
    // Places the tap: read position (write position + floor(delay)) wrapped by the line's length,
    // fraction delay - floor(delay).
    void init(DelayLine& line, float delay) noexcept;

    DelayLine* line = nullptr;
    float* buffer = nullptr;
    int readPos = 0;
    float fraction = 0.0f;
    float half = 0.5f;
};

// A Schroeder allpass on its own ring: y = g x + buf[read]; buf[write] = x - g y. Both positions
// step down by one per sample, so the read position lies d slots above the write position for a
// delay of d samples.
class AllpassDelay
{
public:
    AllpassDelay() = default;
    AllpassDelay(const AllpassDelay&) = delete;
    AllpassDelay& operator=(const AllpassDelay&) = delete;

    // Sizes and zeroes the ring (as DelayLine::init with no extra), write position 0, read
    // position length - 1 (the longest delay), feedback g.
    void init(int length, float g);
    // Read position := (write position + d) wrapped by the length.
    void setDelay(int d) noexcept;
    void setFeedback(float g) noexcept { feedback = g; }

    // One sample through the allpass.
    float process(float x) noexcept
    {
        if (--line.writePos < 0)
            line.writePos += line.length;
        if (--readPos < 0)
            readPos += line.length;
        const float y = feedback * x + line.buffer[readPos];
        line.buffer[line.writePos] = x - feedback * y;
        return y;
    }

    DelayLine line;
    int readPos = 0;
    float feedback = 0.0f;
};
