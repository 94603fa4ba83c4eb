/*
 * Sizes the rings that effects delay sound with and places the read positions in them. A tap's
 * place is worked out from the ring's write position at that moment, and the tap keeps the ring's
 * buffer pointer. A tap is therefore placed after the ring's init, which returns the write
 * position to 0 and may replace the memory.
 */
#include "effects/DelayLine.h"

#include <algorithm>
#include <cmath>

void DelayLine::init(int newLength, int newExtra)
{
    newLength = std::max(newLength, 0);
    newExtra = std::max(newExtra, 0);
    const int total = newLength + newExtra;
    if (total != capacity || storage == nullptr)
    {
        storage = std::make_unique<float[]>(static_cast<size_t>(total > 0 ? total : 1));
        capacity = total;
    }
    buffer = storage.get();
    std::fill(buffer, buffer + total, 0.0f);
    length = newLength;
    extra = newExtra;
    writePos = 0;
}

void DelayMod::init(DelayLine& newLine, float delay) noexcept
{
    line = &newLine;
    buffer = newLine.buffer;
    const float whole = std::floor(delay);
    fraction = delay - whole;
    int pos = newLine.writePos + static_cast<int>(whole);
    const int n = newLine.length;
    if (n <= 0)
        pos = 0;
    else if (pos >= n)
    {
        // With 10 slots, write position 5 and delay 7.25, the sum is 12, which wraps to 2 with
        // fraction 0.25.
        pos -= n;
        // A delay beyond the ring is outside what a tap can read; keep it inside the buffer.
        if (pos >= n || pos < 0)
            pos = ((pos % n) + n) % n;
    }
    else if (pos < 0)
        pos = ((pos % n) + n) % n;
    readPos = pos;
}

void AllpassDelay::init(int length, float g)
{
    line.init(length, 0);
    readPos = line.length > 0 ? line.length - 1 : 0;
    feedback = g;
}

void AllpassDelay::setDelay(int d) noexcept
{
    const int n = line.length;
    if (n <= 0)
    {
        readPos = 0;
        return;
    }
    // A d of 0 or of the full length lands on the write slot itself; process reads before it
    // writes, so it then gets the sample from a whole length ago.
    int pos = line.writePos + d;
    if (pos >= n)
        pos -= n;
    if (pos < 0 || pos >= n)
        pos = ((pos % n) + n) % n;
    readPos = pos;
}
