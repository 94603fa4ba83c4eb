/*
 * Finds attacks in a mono signal in three passes over shared arrays. Overlapping windowed
 * transforms first give one onset strength per hop, mainly from the power that rises between
 * windows. Peaks that stand out from their surroundings are then marked by negating their strength
 * in place. Last, each marked window becomes a frame position, moved to the sharpest rise in
 * roughness where enough signal lies around it, and goes into the slice list.
 */
#include "audio/Transients.h"

#include "audio/FFT.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace
{
// Moves a candidate slice start to where the signal's short-term roughness rises most: the
// point that best separates a quiet half-window before from a busy one after.
int32_t refine(const float* x, int32_t p, int32_t hop)
{
    auto sq = [x](int64_t i)
    {
        const double d = static_cast<double>(x[i]) - static_cast<double>(x[i - 1]);
        return d * d;
    };
    double a = 0.0, b = 0.0;
    for (int32_t u = 0; u < hop; ++u)
    {
        const double da = static_cast<double>(x[p + u]) - x[p + u + 1];
        const double db = static_cast<double>(x[p - hop + u]) - x[p - hop + u + 1];
        a += da * da;
        b += db * db;
    }
    // Only a difference above 0 moves the start, so p stays when no shift has more roughness after
    // it than before; on a tie the earliest shift wins.
    float best = 0.0f;
    int32_t position = p;
    for (int32_t s = 0; s <= 2 * hop - 2; ++s)
    {
        a += sq(int64_t(p) + hop + s) - sq(int64_t(p) + s);
        b += sq(int64_t(p) + s) - sq(int64_t(p) - hop + s);
        const float difference = static_cast<float>(a - b);
        if (difference > best)
            position = p + s;
        best = std::max(best, difference);
    }
    return position;
}
} // namespace

// 96000 Hz halves once to 48000 and gives 4096; 22050 Hz doubles once to 44100 and gives 1024.
int transientWindowSize(float sampleRate)
{
    int n = 2048;
    double r = sampleRate;
    while (r > 64000.0 && n < 8192)
    {
        r *= 0.5;
        n *= 2;
    }
    if (r < 32000.0 && n >= 129)
        while (r < 32000.0 && n > 128)
        {
            r *= 2.0;
            n /= 2;
        }
    return n;
}

std::vector<int32_t> findTransients(const float* x, int32_t frames, float sampleRate)
{
    if (x == nullptr || frames < 1)
        return {};
    const int n = transientWindowSize(sampleRate);
    const int hop = n / 2;
    const int quarter = n / 4;
    std::vector<float> window(static_cast<size_t>(n));
    // A raised cosine from 0 at the edge to 2 in the middle.
    for (int k = 0; k < n; ++k)
        window[static_cast<size_t>(k)] = static_cast<float>(1.0 - std::cos(6.2831853 * k / n));
    std::vector<float> frame(static_cast<size_t>(n));
    std::vector<double> previousPower(static_cast<size_t>(n / 2), 0.0);
    std::vector<float> onset;
    onset.reserve(static_cast<size_t>(2 * (frames / n) + 2));
    std::unique_ptr<FFT> transform;
    try
    {
        transform = std::make_unique<FFT>(n);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
    auto power = [&frame](int b)
    {
        const double re = frame[static_cast<size_t>(2 * b)];
        const double im = frame[static_cast<size_t>(2 * b + 1)];
        return re * re + im * im;
    };
    // Windows overlap by half. With 44100 frames and n = 2048 the last start is 41984, which makes
    // 42 windows.
    for (int64_t start = 0; start < int64_t(frames) - n; start += hop)
    {
        for (int k = 0; k < n; ++k)
            frame[static_cast<size_t>(k)] = x[start + k] * window[static_cast<size_t>(k)];
        transform->realForward(frame.data());
        // The DC value enters unsquared, as the detector was tuned with it.
        double low = frame[0];
        for (int b = 1; b <= 9; ++b)
            low += power(b);
        // The lowest bins count by level and at a thousandth. From bin 10 on only rises count, so
        // a decaying sound does not cancel a new attack.
        double flux = 0.001 * std::fabs(low);
        for (int b = 10; b < n / 2; ++b)
        {
            const double p = power(b);
            flux += std::max(0.0, p - previousPower[static_cast<size_t>(b)]);
            previousPower[static_cast<size_t>(b)] = p;
        }
        onset.push_back(static_cast<float>(flux * 0.000001));
    }
    const int count = static_cast<int>(onset.size());
    bool any = false;
    // The first window is compared with zero power and so looks like one big rise; it is not tried
    // as a peak.
    for (int i = 1; i <= count - 2;)
    {
        const float v = onset[static_cast<size_t>(i)];
        if (!(v > onset[static_cast<size_t>(i - 1)] && v > 0.0005f && v > onset[static_cast<size_t>(i + 1)]))
        {
            ++i;
            continue;
        }
        // Earlier winners are stored negated, so their size still counts here.
        bool louderBefore = false;
        for (int k = std::max(i - 2, 0); k < i; ++k)
            if (std::fabs(onset[static_cast<size_t>(k)]) > v)
                louderBefore = true;
        if (louderBefore)
        {
            ++i;
            continue;
        }
        // Walks back down to the foot of the rise. A peak of 0.010 over a foot of 0.001 passes the
        // factor of 6, over 0.002 it does not.
        int valley = i;
        while (valley > 0 && onset[static_cast<size_t>(valley - 1)] < onset[static_cast<size_t>(valley)])
            --valley;
        if (v > 6.0f * onset[static_cast<size_t>(valley)])
        {
            onset[static_cast<size_t>(i)] = -v;
            any = true;
        }
        // Winners end up at least three hops apart. Refinement shifts a start by at most 2 * hop -
        // 2 frames, so the slices stay ascending.
        i += 3;
    }
    if (!any)
        return {};
    // The first entry is a placeholder for the count, the second is the slice at frame 0.
    std::vector<int32_t> slices{0, 0};
    for (int k = 0; k < count; ++k)
    {
        if (!(onset[static_cast<size_t>(k)] < 0.0f))
            continue;
        int32_t p = k * hop - quarter;
        // The refinement looks one value before its lower half-window, so it needs p > hop.
        if (p > hop && int64_t(p) <= int64_t(frames) - 2 - 3 * int64_t(hop))
            p = refine(x, p, hop);
        slices.push_back(p);
    }
    // Counted before the two end marks go in: two winners make four entries here, so n is 3.
    slices[0] = static_cast<int32_t>(slices.size() - 1);
    slices.push_back(frames);
    slices.push_back(-1);
    return slices;
}
