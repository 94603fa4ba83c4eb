/*
 * Turns raw sample values into a small byte record for drawing a waveform. A first pass reads each
 * point's span through readValue, keeps its lowest and highest value and tracks the overall peak.
 * Only then is the automatic scale known, so a second pass turns the stored extremes into bytes
 * with toByte.
 */
#include "audio/Overview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
float readValue(const uint8_t* base, int64_t index, int format)
{
    switch (format)
    {
    case 32:
    case -32:
    {
        uint8_t b[4];
        std::memcpy(b, base + index * 4, 4);
        if (format < 0)
            std::reverse(b, b + 4);
        float f;
        std::memcpy(&f, b, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
    case 16:
    {
        const uint8_t* p = base + index * 2;
        return static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0f;
    }
    case -16:
    {
        const uint8_t* p = base + index * 2;
        return static_cast<int16_t>((p[0] << 8) | p[1]) / 32768.0f;
    }
    case 24:
    {
        // Only the upper 16 of the 24 bits are used, so p[0], the lowest byte, is skipped.
        const uint8_t* p = base + index * 3;
        return static_cast<int16_t>((p[2] << 8) | p[1]) / 32768.0f;
    }
    default: // -24
    {
        const uint8_t* p = base + index * 3;
        return static_cast<int16_t>((p[0] << 8) | p[1]) / 32768.0f;
    }
    }
}

uint8_t toByte(float v, float s)
{
    // Adding 128.5 centres silence on 128 and rounds: v * s of 0.5 gives 192.5, stored as 192. The
    // negated test below also sends NaN to 1.
    const float b = v * s * 128.0f + 128.5f;
    if (!(b > 1.0f))
        return 1;
    if (b >= 255.0f)
        return 255;
    return static_cast<uint8_t>(b);
}
} // namespace

int Overview::sizeInBytes(int points)
{
    if (points < 1)
        return 0;
    return (2 * points + 3 + 3) / 4 * 4;
}

std::vector<uint8_t> Overview::calculate(const void* data, int valueCount, int format, int points,
                                         float scale)
{
    if (points < 1 || points > maxPoints)
        return {};
    if (format != 32 && format != -32 && format != 16 && format != -16 && format != 24 && format != -24)
        return {};
    std::vector<uint8_t> record(static_cast<size_t>(sizeInBytes(points)), 0);
    // 4095 points give 65521, which still fits 16 bits; 4096 would not.
    const uint16_t count = static_cast<uint16_t>(points * 16 + 1);
    record[0] = 1;
    record[1] = static_cast<uint8_t>(count);
    record[2] = static_cast<uint8_t>(count >> 8);
    std::vector<float> extremes(static_cast<size_t>(2 * points), 0.0f);
    const auto* bytes = static_cast<const uint8_t*>(data);
    float peak = 0.01f;
    if (valueCount > 0 && bytes != nullptr)
    {
        const double step = static_cast<double>(valueCount) / points;
        double edge = 0.0;
        int64_t from = 0;
        for (int j = 0; j < points; ++j)
        {
            edge += step;
            // With 10 values and 4 points the step is 2.5 and the spans are 0..2, 2..5, 5..7 and
            // 7..9; the min keeps the last index inside the data.
            const int64_t to = std::min<int64_t>(static_cast<int64_t>(edge), valueCount - 1);
            // Neighbouring points share their boundary value.
            float lo = j == 0 ? 0.0f : 1.0f;
            float hi = j == 0 ? 0.0f : -1.0f;
            for (int64_t i = from; i <= to; ++i)
            {
                const float v = readValue(bytes, i, format);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            extremes[2 * j] = lo;
            extremes[2 * j + 1] = hi;
            peak = std::max(peak, std::max(hi, -lo));
            from = to;
        }
    }
    // A peak of 1 gives a scale of 1; silence, held at the peak floor of 0.01, gives 10, the
    // largest automatic boost.
    const float s = scale > 0.0f ? scale : 1.1f / (peak + 0.1f);
    for (int i = 0; i < 2 * points; ++i)
        record[3 + i] = toByte(extremes[i], s);
    return record;
}
