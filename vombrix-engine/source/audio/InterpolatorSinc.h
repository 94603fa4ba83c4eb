#pragma once

#include "state/EngineConfig.h"

// Histories and kernels of the four-point and eight-tap interpolators. One object serves both
// layouts because a voice keeps its interpolation quality for its whole life:
// - eight-tap: per channel h1 and h2 hold the last eight samples, oldest to newest h1[3], h1[2],
//   h1[1], h1[0], h2[0], h2[1], h2[2], h2[3]; the interpolated point lies between h1[0] and h2[0];
// - four-point: channel i's vector v starts at float 4 * i of the history area, newest in v[0];
//   the point lies between y0 = v[2] and y1 = v[1] (y-1 = v[3], y2 = v[0]).
// The eight-tap downsampling form keeps an output accumulator line of eight floats per channel.
class SincInterpolation
{
public:
    static constexpr int maxChannels = config::busChannels;
    static constexpr int kernelRows = 130;

    // Kaiser-windowed sinc (half-width 4, beta 9): row a holds h(x), h(1+x), h(2+x), h(3+x) for
    // x = a / 128. Rows 128 and 129 are zero, so lookups at x just below 1 stay in the table.
    using KernelRows = float[kernelRows][4];
    static const KernelRows& kernel();

    // kind 4 fills the eight-tap layout's h2 from four frames (oldest first); kind 2 fills the
    // four-point layout with v = (values[i + stride], values[i], 0, 0).
    void init(int channels, int kind, const float* values, int stride) noexcept;
    void clear(int channels) noexcept;

    // Kernel vectors for fraction x in [0, 1]: a approximates (h(x), h(1+x), h(2+x), h(3+x)) and
    // b approximates (h(1-x), h(2-x), h(3-x), h(4-x)).
    static void getKernel(float* a, float* b, float x) noexcept { getKernel(kernel(), a, b, x); }
    // The same with the table at hand, for loops that look it up once.
    static void getKernel(const KernelRows& k, float* a, float* b, float x) noexcept
    {
        float scaled = x * 128.0f;
        if (!(scaled > 0.0f))
            scaled = 0.0f;
        int row = static_cast<int>(scaled);
        // x = 1 would read the row before the table in b; the row below with a full fraction
        // gives the same values.
        if (row > 127)
            row = 127;
        const float f = scaled - static_cast<float>(row);
        const float g = 1.0f - f;
        for (int i = 0; i < 4; ++i)
        {
            a[i] = k[row][i] * g + k[row + 1][i] * f;
            b[i] = k[128 - row][i] * g + k[127 - row][i] * f;
        }
    }

    // Eight-tap layout: push one sample per channel from an interleaved frame.
    void input(const float* frame) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* h1 = history[ch];
            float* h2 = history[ch] + 4;
            h1[3] = h1[2];
            h1[2] = h1[1];
            h1[1] = h1[0];
            h1[0] = h2[0];
            h2[0] = h2[1];
            h2[1] = h2[2];
            h2[2] = h2[3];
            h2[3] = frame[ch];
        }
    }
    // Four-point layout: push one sample per channel (or the first two).
    void input4(const float* frame) noexcept
    {
        float* v = flatHistory();
        for (int ch = 0; ch < numChannels; ++ch, v += 4)
        {
            v[3] = v[2];
            v[2] = v[1];
            v[1] = v[0];
            v[0] = frame[ch];
        }
    }
    void input4Stereo(const float* frame) noexcept
    {
        float* v = flatHistory();
        for (int ch = 0; ch < 2; ++ch, v += 4)
        {
            v[3] = v[2];
            v[2] = v[1];
            v[1] = v[0];
            v[0] = frame[ch];
        }
    }

    // Refills the histories from interleaved frames ending at `frame` (the newest), `stride`
    // floats apart, after the caller has read a stretch straight from the frames.
    void reload4(const float* frame, int stride) noexcept
    {
        float* v = flatHistory();
        for (int ch = 0; ch < numChannels; ++ch, v += 4)
            for (int k = 0; k < 4; ++k)
                v[k] = frame[ch - k * stride];
    }
    void reload8(const float* frame, int stride) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* h1 = history[ch];
            float* h2 = history[ch] + 4;
            for (int k = 0; k < 4; ++k)
            {
                h2[k] = frame[ch - (3 - k) * stride];
                h1[k] = frame[ch - (4 + k) * stride];
            }
        }
    }

    // Eight-tap output at fraction x, one float per channel, each destination advanced by one.
    void output(float** dest, float x) noexcept
    {
        float a[4], b[4];
        getKernel(a, b, x);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* h1 = history[ch];
            const float* h2 = history[ch] + 4;
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += h1[k] * a[k] + h2[k] * b[k];
            *dest[ch]++ = sum;
        }
    }
    void outputBypassed(float** dest) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
            *dest[ch]++ = history[ch][0];
    }

    void outputLagrange(float** dest, float x) noexcept
    {
        float w[4];
        lagrangeWeights(w, x);
        output4(dest, w, numChannels);
    }
    void outputLagrangeStereo(float** dest, float x) noexcept
    {
        float w[4];
        lagrangeWeights(w, x);
        output4(dest, w, 2);
    }
    void outputHermite(float** dest, float x) noexcept
    {
        float w[4];
        hermiteWeights(w, x);
        output4(dest, w, numChannels);
    }
    void outputBypassed4(float** dest) noexcept
    {
        const float* v = flatHistory();
        for (int ch = 0; ch < numChannels; ++ch, v += 4)
            *dest[ch]++ = v[2];
    }

    // Weights for (v[0], v[1], v[2], v[3]) = (y2, y1, y0, y-1).
    static void lagrangeWeights(float* w, float x) noexcept
    {
        constexpr float sixth = 1.0f / 6.0f, third = 1.0f / 3.0f;
        const float x2 = x * x, x3 = x2 * x;
        w[3] = -x3 * sixth + x2 * 0.5f - x * third;
        w[2] = x3 * 0.5f - x2 - x * 0.5f + 1.0f;
        w[1] = -x3 * 0.5f + x2 * 0.5f + x;
        w[0] = (x3 - x) * sixth;
    }
    static void hermiteWeights(float* w, float x) noexcept
    {
        const float x2 = x * x, x3 = x2 * x;
        w[3] = -x3 * 0.5f + x2 - x * 0.5f;
        w[2] = 1.5f * x3 - 2.5f * x2 + 1.0f;
        w[1] = -1.5f * x3 + 2.0f * x2 + x * 0.5f;
        w[0] = x3 * 0.5f - x2 * 0.5f;
    }

    // Downsampling form: primes the accumulators from the history for position x.
    void startUp(float x) noexcept;
    // Pushes a frame and spreads it over the accumulator line with weight gain at position p.
    void inputUp(const float* frame, float p, float gain) noexcept
    {
        float a[4], b[4];
        getKernel(a, b, p);
        input(frame);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float s = frame[ch] * gain;
            float* acc1 = accumulators[ch];
            float* acc2 = accumulators[ch] + 4;
            for (int k = 0; k < 4; ++k)
            {
                acc1[k] += s * a[k];
                acc2[k] += s * b[k];
            }
        }
    }
    // Writes the finished output of every channel and moves the accumulator line on.
    void outputUp(float** dest) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* acc1 = accumulators[ch];
            float* acc2 = accumulators[ch] + 4;
            *dest[ch]++ = acc1[3];
            acc1[3] = acc1[2];
            acc1[2] = acc1[1];
            acc1[1] = acc1[0];
            acc1[0] = acc2[0];
            acc2[0] = acc2[1];
            acc2[1] = acc2[2];
            acc2[2] = acc2[3];
            acc2[3] = 0.0f;
        }
    }

    int channels() const noexcept { return numChannels; }
    // Set when the four-point loop last read its frames straight from the buffer: the history
    // then lags the buffer and is refilled from it (reload4) only when a step needs it, so that
    // block after block of direct runs does not refill it each time. Cleared with the history.
    bool historyLags = false;
    const float* historyOf(int channel) const noexcept { return history[channel]; }
    float* flatHistory() noexcept { return &history[0][0]; }
    const float* flatHistory() const noexcept { return &history[0][0]; }

private:
    static void output4Channel(float*& dest, const float* v, const float* w) noexcept
    {
        *dest++ = v[0] * w[0] + v[1] * w[1] + v[2] * w[2] + v[3] * w[3];
    }
    void output4(float** dest, const float* w, int channelCount) noexcept
    {
        const float* v = flatHistory();
        for (int ch = 0; ch < channelCount; ++ch, v += 4)
            output4Channel(dest[ch], v, w);
    }

    int numChannels = 0;
    alignas(16) float history[maxChannels][8] = {};
    alignas(16) float accumulators[maxChannels][8] = {};
};
