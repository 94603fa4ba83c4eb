#pragma once

#include "audio/InterpolatorSinc.h"
#include "audio/WideKernels.h"
#include "state/EngineConfig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Resampling of a voice's decoded sample frames.
//
// The voice decodes its sample slice by slice into an InterpolationBuffer: `kept` frames (the
// last frames of the previous slice, or zeros) followed by the new slice, interleaved by channel.
// The interpolators step through it at the increment (sample frames per output frame) and ask
// their Source for the next slice whenever the read index reaches the slice's last frame; the
// source keeps the last frames in front, decodes after them and sets the read index to the last
// kept frame. Keeping eight frames lets the four-point and eight-tap methods read a new slice
// straight away instead of going through their histories until enough frames have come. Source is a
// template parameter so the per-frame loops hold no indirect call.
//
// Source must offer `bool nextSlice()`, false when the sample's data have ended.

enum class Quality : int
{
    Eco = 0,
    Mid = 1,
    High = 2,
    Lagrange = 3,
    Hermite = 4,
    Sinc8 = 5,
    Vintage = 6,
};

struct QualityTraits
{
    float sampleScale;   // applied while decoding, so double-linear sums come out as averages
    float hfCoefficient; // high-frequency correction on every decoded slice; 0 none
};

inline Quality qualityFromInt(int value) noexcept
{
    return value >= 0 && value <= 6 ? static_cast<Quality>(value) : Quality::Vintage;
}

inline QualityTraits qualityTraits(Quality q) noexcept
{
    switch (q)
    {
    case Quality::Eco:
        return {1.0f, 1.22f};
    case Quality::Mid:
        return {0.5f, 1.30f};
    case Quality::High:
        return {0.25f, 1.26f};
    default:
        return {1.0f, 0.0f};
    }
}

struct InterpolationBuffer
{
    // Floats a slice of the standard size fits in (with its kept frames), and the room the
    // buffer really has: once a note plays steadily the voice decodes longer slices, which
    // spreads the cost of each slice (stream bookkeeping, decoder and filter set-up, the
    // interpolators' boundary steps) over more frames. Slicing does not change the sound: the
    // decoder and the high-frequency filter carry their state from slice to slice.
    static constexpr int standardCapacity = 129;
    static constexpr int capacity = 8 * 2 + config::voiceLongSliceFrames * 2 + 1;
    static constexpr int empty = -999;

    // The scalars come first: next to the voice's other per-block fields rather than behind the
    // data.
    int readIndex = 0;
    int fill = empty; // float index where the decoded slice ends
    float phase = 0.0f;
    int channels = 1; // of the sample: the stride of a frame
    int played = 1;   // min(channels, 8)
    int kept = 1;     // frames carried in front of each slice; set before the first slice
    alignas(16) float data[capacity + 7] = {};

    // Kept frames for a sample's channel count: many frames only where the buffer still leaves
    // room for long slices.
    static int keptFor(int channels) noexcept { return channels <= 2 ? 8 : 1; }

    // Frames one slice may hold with the kept frames in front of it: in a slice of the standard
    // size, and at most.
    int standardSliceFrames() const noexcept { return (standardCapacity - 1 - kept * channels) / channels; }
    int maxSliceFrames() const noexcept { return (capacity - 1 - kept * channels) / channels; }
    // Moves the last decoded frames to the front (zeros when nothing was decoded yet) and returns
    // where the next slice goes.
    float* beginSlice() noexcept
    {
        const int keep = kept * channels;
        if (fill >= keep + channels)
            std::memmove(data, data + fill - keep, sizeof(float) * static_cast<size_t>(keep));
        else
            std::memset(data, 0, sizeof(float) * static_cast<size_t>(keep));
        return data + keep;
    }
    void endSlice(int frames) noexcept
    {
        fill = channels * (kept + frames);
        readIndex = (kept - 1) * channels;
    }
    int sliceFrames() const noexcept { return fill > kept * channels ? fill / channels - kept : 0; }
    // The last kept frame; the slice's frames follow it.
    float* lastKept() noexcept { return data + (kept - 1) * channels; }
};

struct InterpolatorState
{
    static constexpr int maxChannels = config::busChannels;

    float hfState[maxChannels] = {}; // read with every slice of Eco, Mid and High: kept first
    bool sincDownsampling = false;
    float sincPosition = 0.0f;
    float decimatorA[maxChannels] = {};
    float decimatorB[maxChannels] = {};
    float holdValue[maxChannels] = {};
    float holdNext[maxChannels] = {};
    float holdPartial[maxChannels] = {};
    SincInterpolation sinc;

    void clearAll() noexcept
    {
        sinc.clear(0);
        sincDownsampling = false;
        sincPosition = 0.0f;
        for (int i = 0; i < maxChannels; ++i)
            decimatorA[i] = decimatorB[i] = holdValue[i] = holdNext[i] = holdPartial[i] = hfState[i] = 0.0f;
    }
};

namespace interp
{
// Sets the history up from the first decoded slice when a note starts.
void prepare(Quality quality, InterpolationBuffer& buffer, InterpolatorState& state) noexcept;
// First-order lift of the top end that linear interpolation dulls; runs over interleaved frames.
void applyHfCorrection(InterpolationBuffer& buffer, InterpolatorState& state, float* frames, int count,
                       float coefficient) noexcept;
// Halves 2 * count frames of each destination in place (High quality).
void downsample(InterpolatorState& state, float* const* dest, int played, int count) noexcept;

template <class Source> inline bool step(InterpolationBuffer& b, Source& source, int& readIndex) noexcept
{
    readIndex += b.channels;
    if (readIndex + b.channels >= b.fill)
    {
        b.readIndex = readIndex;
        if (!source.nextSlice())
            return false;
        readIndex = b.readIndex;
    }
    return true;
}

// Moves the phase on by one output and steps over the frames it passes; false, with the phase
// kept in the buffer, when the sample's data end on the way.
template <class Source>
inline bool stepOutput(InterpolationBuffer& b, Source& source, int& readIndex, float& phase,
                       float increment) noexcept
{
    phase += increment;
    while (phase >= 1.0f)
    {
        phase -= 1.0f;
        if (!step(b, source, readIndex))
        {
            b.phase = phase;
            return false;
        }
    }
    return true;
}

// Outputs that can be produced from the decoded slice without reaching its last frame (which
// would call for the next slice) and with `back` frames before the current one at hand. Each
// of them sits at phase + k * increment from the current frame, so a run needs no stepping loop.
// `reciprocal` is 1 / increment (worked out once per render call); the estimate it gives is
// corrected below, so its rounding never lets a run reach the last frame.
template <int Stride = 0>
inline int fastRun(const InterpolationBuffer& b, int readIndex, float phase, float increment,
                   float reciprocal, int maxOutputs, int back) noexcept
{
    const int c = Stride ? Stride : b.channels;
    const int current = readIndex / c;
    const int room = b.fill / c - 2 - current; // steps that keep the current frame below the last
    if (room < 0 || current < back || !(increment > 0.0f) || maxOutputs <= 0)
        return 0;
    const float limit = static_cast<float>(room + 1);
    const float estimate = (limit - phase) * reciprocal;
    int n = maxOutputs;
    if (!(estimate >= 0.0f))
        n = 0;
    else if (estimate < static_cast<float>(maxOutputs))
        n = static_cast<int>(estimate);
    while (n > 0 && phase + static_cast<float>(n) * increment >= limit)
        --n;
    return n;
}

// Frame offsets (floats from the current frame) and fractions of the outputs of a run, worked
// out in one pass so the compiler can vectorise it; returns the phase after the run and moves
// the read index on.
template <int Stride>
inline float runPositions(int run, float phase, float increment, int stride, int& readIndex, int* offsets,
                          float* fractions, int from = 0) noexcept
{
    const int c = Stride ? Stride : stride;
    for (int k = from; k < run; ++k)
    {
        const float p = phase + static_cast<float>(k + 1) * increment;
        const int whole = static_cast<int>(p);
        fractions[k] = p - static_cast<float>(whole);
        offsets[k] = whole * c;
    }
    const float p = phase + static_cast<float>(run) * increment;
    const int whole = static_cast<int>(p);
    readIndex += whole * c;
    return p - static_cast<float>(whole);
}

// The phase after a run of outputs, moving the read index on (the last step of runPositions).
template <int Stride>
inline float advance(int run, float phase, float increment, int stride, int& readIndex) noexcept
{
    const int c = Stride ? Stride : stride;
    const float p = phase + static_cast<float>(run) * increment;
    const int whole = static_cast<int>(p);
    readIndex += whole * c;
    return p - static_cast<float>(whole);
}

constexpr int maxRun = 2 * config::renderBlockSize;

// Linear interpolation of a stereo run, four outputs at a time: output k lies at
// phase + (k + 1) * increment frames from base, each channel cur[ch] + (cur[ch + 2] - cur[ch]) * f.
// Returns the outputs done; the caller's scalar loop (the same sums) does the rest, and all of
// them where SSE2 is not at hand.
// `from` is the first output to do (the outputs before it are done).
inline int linearStereoRun4(const float* base, float* __restrict o0, float* __restrict o1, int run,
                            float phase, float increment, int from) noexcept
{
#if defined(__SSE2__)
    const __m128 vPhase = _mm_set1_ps(phase);
    const __m128 vInc = _mm_set1_ps(increment);
    const float first = static_cast<float>(from);
    __m128 counts = _mm_setr_ps(first + 1.0f, first + 2.0f, first + 3.0f, first + 4.0f);
    const __m128 four = _mm_set1_ps(4.0f);
    int k = from;
    for (; k + 4 <= run; k += 4)
    {
        const __m128 p = _mm_add_ps(vPhase, _mm_mul_ps(counts, vInc));
        counts = _mm_add_ps(counts, four);
        const __m128i whole = _mm_cvttps_epi32(p);
        const __m128 f = _mm_sub_ps(p, _mm_cvtepi32_ps(whole));
        alignas(16) int idx[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), whole);
        // Frame pair L0 R0 L1 R1 at each position; the low half of the result is L R.
        const auto at = [base](int index, __m128 fraction)
        {
            const __m128 v = _mm_loadu_ps(base + 2 * index);
            return _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(_mm_movehl_ps(v, v), v), fraction));
        };
        const __m128 r0 = at(idx[0], _mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 0, 0, 0)));
        const __m128 r1 = at(idx[1], _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m128 r2 = at(idx[2], _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 2, 2, 2)));
        const __m128 r3 = at(idx[3], _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3)));
        const __m128 r01 = _mm_movelh_ps(r0, r1);
        const __m128 r23 = _mm_movelh_ps(r2, r3);
        _mm_storeu_ps(o0 + k, _mm_shuffle_ps(r01, r23, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(o1 + k, _mm_shuffle_ps(r01, r23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return k;
#else
    (void)base, (void)o0, (void)o1, (void)run, (void)phase, (void)increment;
    return from;
#endif
}

// Floats from the read index to the end of the buffer (seven beyond its capacity): what a wide
// kernel may read while it works out outputs beyond a run's end.
inline int wideReadLimit(int readIndex) noexcept
{
    return InterpolationBuffer::capacity + 7 - readIndex;
}

inline int linearStereoRun(const float* base, float* __restrict o0, float* __restrict o1, int run,
                           float phase, float increment, int readLimit) noexcept
{
    if (wide::on())
        return wide::linearStereoRun(base, o0, o1, run, phase, increment, readLimit);
    return linearStereoRun4(base, o0, o1, run, phase, increment, 0);
}

template <int Channels, class Source>
int linearLoop(InterpolationBuffer& b, Source& source, float* const* dest, int count,
               float increment) noexcept
{
    const float reciprocal = increment > 0.0f ? 1.0f / increment : 0.0f;
    const int c = b.channels;
    const int played = Channels ? Channels : b.played;
    float phase = b.phase;
    int ri = b.readIndex;
    for (int i = 0; i < count;)
    {
        const int run =
            fastRun<Channels>(b, ri, phase, increment, reciprocal, std::min(count - i, maxRun), 0);
        if (run > 0)
        {
            const float* base = b.data + ri;
            if constexpr (Channels == 2)
            {
                // Both channels of a frame sit side by side: one pass reads each frame once.
                float* __restrict o0 = dest[0] + i;
                float* __restrict o1 = dest[1] + i;
                int k = linearStereoRun(base, o0, o1, run, phase, increment, wideReadLimit(ri));
                for (; k < run; ++k)
                {
                    const float p = phase + static_cast<float>(k + 1) * increment;
                    const int whole = static_cast<int>(p);
                    const float f = p - static_cast<float>(whole);
                    const float* cur = base + 2 * whole;
                    o0[k] = cur[0] + (cur[2] - cur[0]) * f;
                    o1[k] = cur[1] + (cur[3] - cur[1]) * f;
                }
                phase = advance<2>(run, phase, increment, c, ri);
            }
            else
            {
                int offsets[maxRun];
                float fractions[maxRun];
                phase = runPositions<Channels>(run, phase, increment, c, ri, offsets, fractions);
                for (int ch = 0; ch < played; ++ch)
                {
                    float* out = dest[ch] + i;
                    const float* frame = base + ch;
                    for (int k = 0; k < run; ++k)
                    {
                        const float* cur = frame + offsets[k];
                        out[k] = cur[0] + (cur[c] - cur[0]) * fractions[k];
                    }
                }
            }
            i += run;
            continue;
        }
        if (!stepOutput(b, source, ri, phase, increment))
            return i;
        const float* cur = b.data + ri;
        for (int ch = 0; ch < played; ++ch)
            dest[ch][i] = cur[ch] + (cur[ch + c] - cur[ch]) * phase;
        ++i;
    }
    b.phase = phase;
    b.readIndex = ri;
    return count;
}

template <class Source>
int renderLinear(InterpolationBuffer& b, Source& source, float* const* dest, int count,
                 float increment) noexcept
{
    if (std::fabs(increment) == 1.0f && b.phase != 0.0f)
        increment += (0.18f - b.phase) * 0.001f * increment; // lets the phase settle at a fixed offset
    switch (b.channels)
    {
    case 1:
        return linearLoop<1>(b, source, dest, count, increment);
    case 2:
        return linearLoop<2>(b, source, dest, count, increment);
    default:
        return linearLoop<0>(b, source, dest, count, increment);
    }
}

template <int Channels, class Source>
int doubleLinearLoop(InterpolationBuffer& b, Source& source, float* const* dest, int count,
                     float increment) noexcept
{
    const float reciprocal = increment > 0.0f ? 1.0f / increment : 0.0f;
    const int c = Channels ? Channels : b.channels;
    const int played = Channels ? Channels : b.played;
    float phase = b.phase;
    int ri = b.readIndex;
    for (int i = 0; i < count; ++i)
    {
        // A run of output pairs straight from the slice: the linear values at every half step
        // into a scratch line, then each output is the sum of its two.
        const int run =
            fastRun<Channels>(b, ri, phase, increment, reciprocal, std::min(2 * (count - i), maxRun), 0) & ~1;
        if (run > 0)
        {
            const float* base = b.data + ri;
            alignas(16) float half[config::busChannels > 2 ? 2 : config::busChannels][maxRun];
            if constexpr (Channels == 2)
            {
                float* __restrict h0 = half[0];
                float* __restrict h1 = half[1];
                for (int k = linearStereoRun(base, h0, h1, run, phase, increment, wideReadLimit(ri)); k < run;
                     ++k)
                {
                    const float p = phase + static_cast<float>(k + 1) * increment;
                    const int whole = static_cast<int>(p);
                    const float f = p - static_cast<float>(whole);
                    const float* cur = base + 2 * whole;
                    h0[k] = cur[0] + (cur[2] - cur[0]) * f;
                    h1[k] = cur[1] + (cur[3] - cur[1]) * f;
                }
                phase = advance<2>(run, phase, increment, c, ri);
                for (int ch = 0; ch < 2; ++ch)
                {
                    float* __restrict o = dest[ch] + i;
                    const float* __restrict h = half[ch];
                    for (int k = 0; k < run / 2; ++k)
                        o[k] = h[2 * k] + h[2 * k + 1];
                }
            }
            else
            {
                int offsets[maxRun];
                float fractions[maxRun];
                phase = runPositions<Channels>(run, phase, increment, c, ri, offsets, fractions);
                for (int ch = 0; ch < played; ++ch)
                {
                    float* h = half[0];
                    const float* frame = base + ch;
                    for (int k = 0; k < run; ++k)
                    {
                        const float* cur = frame + offsets[k];
                        h[k] = cur[0] + (cur[c] - cur[0]) * fractions[k];
                    }
                    float* o = dest[ch] + i;
                    for (int k = 0; k < run / 2; ++k)
                        o[k] = h[2 * k] + h[2 * k + 1];
                }
            }
            i += run / 2 - 1;
            continue;
        }
        float first[config::busChannels];
        for (int half = 0; half < 2; ++half)
        {
            if (!stepOutput(b, source, ri, phase, increment))
                return i;
            const float* cur = b.data + ri;
            for (int ch = 0; ch < played; ++ch)
            {
                const float v = cur[ch] + (cur[ch + c] - cur[ch]) * phase;
                if (half == 0)
                    first[ch] = v;
                else
                    dest[ch][i] = first[ch] + v;
            }
        }
    }
    b.phase = phase;
    b.readIndex = ri;
    return count;
}

template <class Source>
int renderDoubleLinear(InterpolationBuffer& b, Source& source, float* const* dest, int count,
                       float increment) noexcept
{
    switch (b.channels)
    {
    case 1:
        return doubleLinearLoop<1>(b, source, dest, count, increment);
    case 2:
        return doubleLinearLoop<2>(b, source, dest, count, increment);
    default:
        return doubleLinearLoop<0>(b, source, dest, count, increment);
    }
}

// Four-point sums of a stereo run, four outputs at a time: output k is, per channel,
// v0[0] * w0 + v0[-2] * w1 + v0[-4] * w2 + v0[-6] * w3 with v0 = base + offsets[k] + channel, added
// in that order. Returns the outputs done; the caller's scalar loop does the rest.
inline int fourPointStereoRun4(const float* base, const int* offsets, const float* w0, const float* w1,
                               const float* w2, const float* w3, float* __restrict o0, float* __restrict o1,
                               int run, int from) noexcept
{
#if defined(__SSE2__)
    int k = from;
    for (; k + 4 <= run; k += 4)
    {
        // Per output j: near = (w1, w1, w0, w0) against frames -1, 0; far = (w3, w3, w2, w2)
        // against frames -3, -2.
        const __m128 a0 = _mm_loadu_ps(w0 + k), a1 = _mm_loadu_ps(w1 + k);
        const __m128 a2 = _mm_loadu_ps(w2 + k), a3 = _mm_loadu_ps(w3 + k);
        const __m128 n01 = _mm_unpacklo_ps(a1, a0), n23 = _mm_unpackhi_ps(a1, a0); // w1 w0 w1 w0 ...
        const __m128 f01 = _mm_unpacklo_ps(a3, a2), f23 = _mm_unpackhi_ps(a3, a2);
        const auto at = [base](int offset, __m128 near, __m128 far)
        {
            const float* v0 = base + offset;
            const __m128 t = _mm_mul_ps(_mm_loadu_ps(v0 - 2), near); // L-1 w1, R-1 w1, L0 w0, R0 w0
            const __m128 u = _mm_mul_ps(_mm_loadu_ps(v0 - 6), far);  // L-3 w3, R-3 w3, L-2 w2, R-2 w2
            const __m128 s1 = _mm_add_ps(_mm_movehl_ps(t, t), t);
            const __m128 s2 = _mm_add_ps(s1, _mm_movehl_ps(u, u));
            return _mm_add_ps(s2, u);
        };
        const __m128 r0 = at(offsets[k], _mm_shuffle_ps(n01, n01, _MM_SHUFFLE(1, 1, 0, 0)),
                             _mm_shuffle_ps(f01, f01, _MM_SHUFFLE(1, 1, 0, 0)));
        const __m128 r1 = at(offsets[k + 1], _mm_shuffle_ps(n01, n01, _MM_SHUFFLE(3, 3, 2, 2)),
                             _mm_shuffle_ps(f01, f01, _MM_SHUFFLE(3, 3, 2, 2)));
        const __m128 r2 = at(offsets[k + 2], _mm_shuffle_ps(n23, n23, _MM_SHUFFLE(1, 1, 0, 0)),
                             _mm_shuffle_ps(f23, f23, _MM_SHUFFLE(1, 1, 0, 0)));
        const __m128 r3 = at(offsets[k + 3], _mm_shuffle_ps(n23, n23, _MM_SHUFFLE(3, 3, 2, 2)),
                             _mm_shuffle_ps(f23, f23, _MM_SHUFFLE(3, 3, 2, 2)));
        const __m128 r01 = _mm_movelh_ps(r0, r1);
        const __m128 r23 = _mm_movelh_ps(r2, r3);
        _mm_storeu_ps(o0 + k, _mm_shuffle_ps(r01, r23, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(o1 + k, _mm_shuffle_ps(r01, r23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return k;
#else
    (void)base, (void)offsets, (void)w0, (void)w1, (void)w2, (void)w3, (void)o0, (void)o1, (void)run;
    return from;
#endif
}

// Four-point sums of a mono run, four outputs at a time: the four frames of each output are read
// as one vector and the four vectors turned so that each sum adds the same terms in the same order
// as the scalar loop, v0[0] * w0 + v0[-1] * w1 + v0[-2] * w2 + v0[-3] * w3.
inline int fourPointMonoRun(const float* base, const int* offsets, const float* w0, const float* w1,
                            const float* w2, const float* w3, float* __restrict o, int run, int from) noexcept
{
#if defined(__SSE2__)
    int k = from;
    for (; k + 4 <= run; k += 4)
    {
        __m128 r0 = _mm_loadu_ps(base + offsets[k] - 3); // frames -3 -2 -1 0
        __m128 r1 = _mm_loadu_ps(base + offsets[k + 1] - 3);
        __m128 r2 = _mm_loadu_ps(base + offsets[k + 2] - 3);
        __m128 r3 = _mm_loadu_ps(base + offsets[k + 3] - 3);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3); // r0: frame -3 of the four outputs ... r3: frame 0
        const __m128 sum = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(r3, _mm_loadu_ps(w0 + k)), _mm_mul_ps(r2, _mm_loadu_ps(w1 + k))),
                       _mm_mul_ps(r1, _mm_loadu_ps(w2 + k))),
            _mm_mul_ps(r0, _mm_loadu_ps(w3 + k)));
        _mm_storeu_ps(o + k, sum);
    }
    return k;
#else
    (void)base, (void)offsets, (void)w0, (void)w1, (void)w2, (void)w3, (void)o, (void)run;
    return from;
#endif
}

// Four-point sums of a mono run, one output at a time, as fourPointMonoRun and the 256-bit
// kernel sum them (output k at phase + (k + 1) * increment frames from base, from frame 0 back),
// for runs that work their positions out as they go.
template <bool Hermite>
inline void fourPointMonoSums(const float* base, float* __restrict o, int run, float phase,
                              float increment) noexcept
{
    for (int k = 0; k < run; ++k)
    {
        const float p = phase + static_cast<float>(k + 1) * increment;
        const int whole = static_cast<int>(p);
        float w[4];
        if constexpr (Hermite)
            SincInterpolation::hermiteWeights(w, p - static_cast<float>(whole));
        else
            SincInterpolation::lagrangeWeights(w, p - static_cast<float>(whole));
        const float* v = base + whole;
        o[k] = v[0] * w[0] + v[-1] * w[1] + v[-2] * w[2] + v[-3] * w[3];
    }
}

// Four-point interpolation (Lagrange or Hermite weights); the history is pushed with every frame
// stepped over.
template <bool Hermite, int Channels, class Source>
int fourPointLoop(InterpolationBuffer& b, InterpolatorState& s, Source& source, float* const* dest, int count,
                  float increment) noexcept
{
    const float reciprocal = increment > 0.0f ? 1.0f / increment : 0.0f;
    SincInterpolation& h = s.sinc;
    const int played = Channels ? Channels : h.channels();
    float phase = b.phase;
    int ri = b.readIndex;
    float* out[config::busChannels];
    for (int ch = 0; ch < played; ++ch)
        out[ch] = dest[ch];
    const int c = Channels ? Channels : b.channels;
    if (increment == 1.0f && phase == 0.0f)
    {
        if (h.historyLags)
        {
            h.reload4(b.data + ri, c);
            h.historyLags = false;
        }
        for (int i = 0; i < count; ++i)
        {
            if (!step(b, source, ri))
                return i;
            h.input4(b.data + ri);
            h.outputBypassed4(out);
        }
        b.readIndex = ri;
        return count;
    }
    bool direct = h.historyLags; // the history lags the buffer after a direct run
    // With four or more frames kept in front of each slice the three frames before the current
    // one are always in the buffer (zeros before the sample's start, like the history's).
    const bool fromSlice = b.kept > 3;
    for (int i = 0; i < count;)
    {
        const int run =
            fastRun<Channels>(b, ri, phase, increment, reciprocal, std::min(count - i, maxRun), 3);
        if (run > 0)
        {
            // Straight from the slice: the history's four frames are the buffer's frames
            // current - 3 .. current, so the sums are the same as through the history.
            const float* base = b.data + ri;
            int offsets[maxRun];
            float fractions[maxRun];
            float w0[maxRun], w1[maxRun], w2[maxRun], w3[maxRun];
            // The 256-bit kernel works positions and weights out itself; the rest of the run
            // goes through the arrays.
            int done = 0;
            if constexpr (Channels == 2)
            {
                if (wide::on())
                    done = wide::fourPointStereo(base, dest[0] + i, dest[1] + i, run, phase, increment,
                                                 Hermite, wideReadLimit(ri));
            }
            else if constexpr (Channels == 1)
            {
                if (wide::on())
                    done = wide::fourPointMono(base, dest[0] + i, run, phase, increment, Hermite,
                                               wideReadLimit(ri));
            }
            if (done == run)
            {
                // The kernel did the whole run: only the position moves on.
                phase = advance<Channels>(run, phase, increment, c, ri);
                i += run;
                direct = true;
                continue;
            }
            phase = runPositions<Channels>(run, phase, increment, c, ri, offsets, fractions, done);
            for (int k = done; k < run; ++k)
            {
                float w[4];
                if constexpr (Hermite)
                    SincInterpolation::hermiteWeights(w, fractions[k]);
                else
                    SincInterpolation::lagrangeWeights(w, fractions[k]);
                w0[k] = w[0];
                w1[k] = w[1];
                w2[k] = w[2];
                w3[k] = w[3];
            }
            if constexpr (Channels == 2)
            {
                // Both channels of a frame sit side by side: one pass reads each frame once.
                float* __restrict o0 = dest[0] + i;
                float* __restrict o1 = dest[1] + i;
                for (int k = fourPointStereoRun4(base, offsets, w0, w1, w2, w3, o0, o1, run, done); k < run;
                     ++k)
                {
                    const float* v0 = base + offsets[k];
                    o0[k] = v0[0] * w0[k] + v0[-2] * w1[k] + v0[-4] * w2[k] + v0[-6] * w3[k];
                    o1[k] = v0[1] * w0[k] + v0[-1] * w1[k] + v0[-3] * w2[k] + v0[-5] * w3[k];
                }
            }
            else
                for (int ch = 0; ch < played; ++ch)
                {
                    float* o = dest[ch] + i;
                    const float* frame = base + ch;
                    int k =
                        Channels == 1 ? fourPointMonoRun(frame, offsets, w0, w1, w2, w3, o, run, done) : 0;
                    for (; k < run; ++k)
                    {
                        const float* v0 = frame + offsets[k];
                        o[k] = v0[0] * w0[k] + v0[-c] * w1[k] + v0[-2 * c] * w2[k] + v0[-3 * c] * w3[k];
                    }
                }
            i += run;
            direct = true;
            continue;
        }
        if (fromSlice)
        {
            // Every frame the sums need is in the buffer: read them there, as a run does, and
            // leave the history to be refilled at the end.
            if (!stepOutput(b, source, ri, phase, increment))
                return i;
            float w[4];
            if constexpr (Hermite)
                SincInterpolation::hermiteWeights(w, phase);
            else
                SincInterpolation::lagrangeWeights(w, phase);
            const float* v0 = b.data + ri;
            for (int ch = 0; ch < played; ++ch)
                dest[ch][i] =
                    v0[ch] * w[0] + v0[ch - c] * w[1] + v0[ch - 2 * c] * w[2] + v0[ch - 3 * c] * w[3];
            ++i;
            direct = true;
            continue;
        }
        if (direct)
        {
            h.reload4(b.data + ri, c);
            direct = false;
        }
        phase += increment;
        while (phase >= 1.0f)
        {
            phase -= 1.0f;
            if (!step(b, source, ri))
            {
                b.phase = phase;
                return i;
            }
            if (played == 2)
                h.input4Stereo(b.data + ri);
            else
                h.input4(b.data + ri);
        }
        for (int ch = 0; ch < played; ++ch)
            out[ch] = dest[ch] + i;
        ++i;
        if constexpr (Hermite)
            h.outputHermite(out, phase);
        else if (played == 2)
            h.outputLagrangeStereo(out, phase);
        else
            h.outputLagrange(out, phase);
        for (int ch = 0; ch < played; ++ch)
            out[ch] = dest[ch];
    }
    // The next call refills the history from the buffer if it steps: the frames it needs stay
    // there (a new slice keeps the last frames in front of it).
    h.historyLags = direct;
    b.phase = phase;
    b.readIndex = ri;
    return count;
}

// The common span of a mono voice in one step: when the 256-bit kernel can do all of it in one
// run of the decoded slice, the outputs, the position and the history's state come out as
// fourPointLoop leaves them, without its set-up for the spans it has to cut. False, with nothing
// changed, otherwise.
template <bool Hermite>
inline bool fourPointMonoWhole(InterpolationBuffer& b, InterpolatorState& s, float* const* dest, int count,
                               float increment) noexcept
{
    float phase = b.phase;
    if (!wide::on() || count <= 0 || count > maxRun || (increment == 1.0f && phase == 0.0f))
        return false;
    const float reciprocal = increment > 0.0f ? 1.0f / increment : 0.0f;
    int ri = b.readIndex;
    if (fastRun<1>(b, ri, phase, increment, reciprocal, count, 3) != count)
        return false;
    wide::fourPointMono(b.data + ri, dest[0], count, phase, increment, Hermite, wideReadLimit(ri));
    b.phase = advance<1>(count, phase, increment, 1, ri);
    b.readIndex = ri;
    s.sinc.historyLags = true;
    return true;
}

template <bool Hermite, class Source>
int fourPoint(InterpolationBuffer& b, InterpolatorState& s, Source& source, float* const* dest, int count,
              float increment) noexcept
{
    if (b.channels == 1 && s.sinc.channels() == 1)
    {
        if (fourPointMonoWhole<Hermite>(b, s, dest, count, increment))
            return count;
        return fourPointLoop<Hermite, 1>(b, s, source, dest, count, increment);
    }
    if (b.channels == 2 && s.sinc.channels() == 2)
        return fourPointLoop<Hermite, 2>(b, s, source, dest, count, increment);
    return fourPointLoop<Hermite, 0>(b, s, source, dest, count, increment);
}

template <class Source>
int renderLagrange(InterpolationBuffer& b, InterpolatorState& s, Source& source, float* const* dest,
                   int count, float increment) noexcept
{
    return fourPoint<false>(b, s, source, dest, count, increment);
}

template <class Source>
int renderHermite(InterpolationBuffer& b, InterpolatorState& s, Source& source, float* const* dest, int count,
                  float increment) noexcept
{
    return fourPoint<true>(b, s, source, dest, count, increment);
}

// Eight-tap sums of a stereo run, the kernel worked out per output as getKernel does it: output
// k is, per channel, the sum over t of f[-(4 + t)] * a[t] + f[-(3 - t)] * b[t] (frames back from
// f = base + offsets[k] + channel), added in the order of t. Returns the outputs done; the caller's
// scalar loop does the rest.
inline int sincStereoRun(const SincInterpolation::KernelRows& table, const float* base, const int* offsets,
                         const float* fractions, float* __restrict o0, float* __restrict o1, int run) noexcept
{
#if defined(__SSE2__)
    // One output from its kernel row and fraction f (g = 1 - f), each broadcast over the lanes.
    const auto output = [&table, base, offsets, o0, o1](int k, int row, __m128 f, __m128 g)
    {
        const __m128 ka =
            _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(table[row]), g), _mm_mul_ps(_mm_loadu_ps(table[row + 1]), f));
        const __m128 kb = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(table[128 - row]), g),
                                     _mm_mul_ps(_mm_loadu_ps(table[127 - row]), f));
        // Frames -7 .. 0 as L R pairs, two frames per vector.
        const float* x = base + offsets[k];
        const __m128 fa = _mm_loadu_ps(x - 14), fb = _mm_loadu_ps(x - 10);
        const __m128 fc = _mm_loadu_ps(x - 6), fd = _mm_loadu_ps(x - 2);
        const __m128 pb = _mm_mul_ps(fb, _mm_shuffle_ps(ka, ka, _MM_SHUFFLE(0, 0, 1, 1)));  // -5 a1, -4 a0
        const __m128 pc = _mm_mul_ps(fc, _mm_shuffle_ps(kb, kb, _MM_SHUFFLE(1, 1, 0, 0)));  // -3 b0, -2 b1
        const __m128 pa = _mm_mul_ps(fa, _mm_shuffle_ps(ka, ka, _MM_SHUFFLE(2, 2, 3, 3)));  // -7 a3, -6 a2
        const __m128 pd = _mm_mul_ps(fd, _mm_shuffle_ps(kb, kb, _MM_SHUFFLE(3, 3, 2, 2)));  // -1 b2, 0 b3
        const __m128 t01 = _mm_add_ps(_mm_shuffle_ps(pb, pb, _MM_SHUFFLE(1, 0, 3, 2)), pc); // terms 0, 1
        const __m128 t23 = _mm_add_ps(_mm_shuffle_ps(pa, pa, _MM_SHUFFLE(1, 0, 3, 2)), pd); // terms 2, 3
        const __m128 s2 = _mm_add_ps(_mm_add_ps(t01, _mm_movehl_ps(t01, t01)), t23);
        const __m128 sum = _mm_add_ps(s2, _mm_movehl_ps(t23, t23));
        _mm_store_ss(o0 + k, sum);
        _mm_store_ss(o1 + k, _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(1, 1, 1, 1)));
    };
    int k = 0;
    // Rows and fractions of four outputs at once: negative (or NaN) positions read row 0, and
    // the row is held to 127 (the same as clamping the whole row, the fraction is taken from
    // the unclamped position).
    const __m128 one = _mm_set1_ps(1.0f);
    for (; k + 4 <= run; k += 4)
    {
        __m128 scaled = _mm_mul_ps(_mm_loadu_ps(fractions + k), _mm_set1_ps(128.0f));
        scaled = _mm_and_ps(scaled, _mm_cmpgt_ps(scaled, _mm_setzero_ps()));
        const __m128i rows = _mm_cvttps_epi32(_mm_min_ps(scaled, _mm_set1_ps(127.0f)));
        const __m128 f = _mm_sub_ps(scaled, _mm_cvtepi32_ps(rows));
        const __m128 g = _mm_sub_ps(one, f);
        alignas(16) int row[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(row), rows);
        output(k, row[0], _mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 0, 0, 0)),
               _mm_shuffle_ps(g, g, _MM_SHUFFLE(0, 0, 0, 0)));
        output(k + 1, row[1], _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)),
               _mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 1, 1, 1)));
        output(k + 2, row[2], _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 2, 2, 2)),
               _mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 2, 2, 2)));
        output(k + 3, row[3], _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3)),
               _mm_shuffle_ps(g, g, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    for (; k < run; ++k)
    {
        float scaled = fractions[k] * 128.0f;
        if (!(scaled > 0.0f))
            scaled = 0.0f;
        int row = static_cast<int>(scaled);
        if (row > 127)
            row = 127;
        const float f = scaled - static_cast<float>(row);
        output(k, row, _mm_set1_ps(f), _mm_set1_ps(1.0f - f));
    }
    return run;
#else
    (void)table, (void)base, (void)offsets, (void)fractions, (void)o0, (void)o1;
    return 0 * run;
#endif
}

template <int Channels, class Source>
int sincLoop(InterpolationBuffer& b, InterpolatorState& s, Source& source, float* const* dest, int count,
             float increment) noexcept
{
    const float reciprocal = increment > 0.0f ? 1.0f / increment : 0.0f;
    SincInterpolation& h = s.sinc;
    const int played = Channels ? Channels : h.channels();
    float phase = b.phase;
    int ri = b.readIndex;
    float* out[config::busChannels];
    for (int ch = 0; ch < played; ++ch)
        out[ch] = dest[ch];
    const float g = std::fabs(increment);
    if (g < 1.001f)
    {
        s.sincDownsampling = false;
        if (increment == 1.0f && phase == 0.0f)
        {
            for (int i = 0; i < count; ++i)
            {
                if (!step(b, source, ri))
                    return i;
                h.input(b.data + ri);
                h.outputBypassed(out);
            }
            b.readIndex = ri;
            return count;
        }
        const int c = Channels ? Channels : b.channels;
        bool direct = false;
        const bool fromSlice = b.kept > 7; // the seven frames before the current one are at hand
        for (int i = 0; i < count;)
        {
            const int run =
                fastRun<Channels>(b, ri, phase, increment, reciprocal, std::min(count - i, maxRun), 7);
            if (run > 0)
            {
                // Straight from the slice: h2[k] is frame current - 3 + k, h1[k] frame
                // current - 4 - k, summed in the history's order.
                const float* base = b.data + ri;
                const SincInterpolation::KernelRows& table = SincInterpolation::kernel();
                int offsets[maxRun];
                float fractions[maxRun];
                alignas(16) float kernels[maxRun][8];
                if constexpr (Channels == 2)
                    if (wide::on())
                    {
                        wide::sincStereo(table, base, dest[0] + i, dest[1] + i, run, phase, increment,
                                         wideReadLimit(ri));
                        phase = advance<Channels>(run, phase, increment, c, ri);
                        i += run;
                        direct = true;
                        continue;
                    }
                phase = runPositions<Channels>(run, phase, increment, c, ri, offsets, fractions);
                const int first = Channels == 2 ? sincStereoRun(table, base, offsets, fractions, dest[0] + i,
                                                                dest[1] + i, run)
                                                : 0;
                for (int k = first; k < run; ++k)
                    SincInterpolation::getKernel(table, kernels[k], kernels[k] + 4, fractions[k]);
                if constexpr (Channels == 2)
                {
                    float* __restrict o0 = dest[0] + i;
                    float* __restrict o1 = dest[1] + i;
                    for (int k = first; k < run; ++k)
                    {
                        const float* f = base + offsets[k];
                        const float* ka = kernels[k];
                        const float* kb = kernels[k] + 4;
                        float s0 = 0.0f, s1 = 0.0f;
                        for (int t = 0; t < 4; ++t)
                        {
                            s0 += f[-(4 + t) * 2] * ka[t] + f[-(3 - t) * 2] * kb[t];
                            s1 += f[1 - (4 + t) * 2] * ka[t] + f[1 - (3 - t) * 2] * kb[t];
                        }
                        o0[k] = s0;
                        o1[k] = s1;
                    }
                }
                else
                    for (int ch = 0; ch < played; ++ch)
                    {
                        float* o = dest[ch] + i;
                        const float* frame = base + ch;
                        for (int k = 0; k < run; ++k)
                        {
                            const float* f = frame + offsets[k];
                            const float* ka = kernels[k];
                            const float* kb = kernels[k] + 4;
                            float sum = 0.0f;
                            for (int t = 0; t < 4; ++t)
                                sum += f[-(4 + t) * c] * ka[t] + f[-(3 - t) * c] * kb[t];
                            o[k] = sum;
                        }
                    }
                i += run;
                direct = true;
                continue;
            }
            if (fromSlice)
            {
                // Every frame the sums need is in the buffer: read them there, as a run does,
                // and leave the history to be refilled at the end.
                if (!stepOutput(b, source, ri, phase, increment))
                    return i;
                float ka[4], kb[4];
                SincInterpolation::getKernel(ka, kb, phase);
                const float* f = b.data + ri;
                for (int ch = 0; ch < played; ++ch)
                {
                    float sum = 0.0f;
                    for (int t = 0; t < 4; ++t)
                        sum += f[ch - (4 + t) * c] * ka[t] + f[ch - (3 - t) * c] * kb[t];
                    dest[ch][i] = sum;
                }
                ++i;
                direct = true;
                continue;
            }
            if (direct)
            {
                h.reload8(b.data + ri, c);
                direct = false;
            }
            phase += increment;
            while (phase >= 1.0f)
            {
                phase -= 1.0f;
                if (!step(b, source, ri))
                {
                    b.phase = phase;
                    return i;
                }
                h.input(b.data + ri);
            }
            for (int ch = 0; ch < played; ++ch)
                out[ch] = dest[ch] + i;
            h.output(out, phase);
            ++i;
        }
        if (direct)
            h.reload8(b.data + ri, c);
        b.phase = phase;
        b.readIndex = ri;
        return count;
    }

    // Above the sample's own rate the kernel is stretched over the output grid (transposed
    // form), so the cut-off follows the output's Nyquist and transposing up does not alias.
    const float e = 1.0f / g;
    float p = s.sincPosition;
    if (!s.sincDownsampling)
    {
        s.sincDownsampling = true;
        const float x = 1.0f - phase * e;
        h.startUp(x);
        p = x - e;
    }
    for (int i = 0; i < count; ++i)
    {
        phase += increment;
        while (phase >= 1.0f)
        {
            phase -= 1.0f;
            if (!step(b, source, ri))
            {
                b.phase = phase;
                s.sincPosition = p;
                return i;
            }
            p += e;
            if (p < 0.0f)
                p = 0.0f;
            else if (p > 1.0f)
                p = 1.0f;
            h.inputUp(b.data + ri, p, e);
        }
        h.outputUp(out);
        p -= 1.0f;
    }
    b.phase = phase;
    b.readIndex = ri;
    s.sincPosition = p;
    return count;
}

template <class Source>
int renderSinc(InterpolationBuffer& b, InterpolatorState& s, Source& source, float* const* dest, int count,
               float increment) noexcept
{
    if (b.channels == 1 && s.sinc.channels() == 1)
        return sincLoop<1>(b, s, source, dest, count, increment);
    if (b.channels == 2 && s.sinc.channels() == 2)
        return sincLoop<2>(b, s, source, dest, count, increment);
    return sincLoop<0>(b, s, source, dest, count, increment);
}

// Vintage: holds the latest sample and smooths every step over three outputs. (Out of line, like
// renderHigh: its loop is written here.)
template <class Source>
[[gnu::noinline]] int renderZeroOrderHold(InterpolationBuffer& b, InterpolatorState& s, Source& source, float* const* dest,
                        int count, float increment) noexcept
{
    const int played = b.played;
    float phase = b.phase;
    int ri = b.readIndex;
    const float inv = increment != 0.0f ? 1.0f / std::fabs(increment) : 0.0f;
    for (int i = 0; i < count; ++i)
    {
        float after[config::busChannels] = {};
        phase += increment;
        while (phase >= 1.0f)
        {
            phase -= 1.0f;
            if (!step(b, source, ri))
            {
                b.phase = phase;
                return i;
            }
            const float w = phase * inv;
            const float* cur = b.data + ri;
            for (int ch = 0; ch < played; ++ch)
            {
                const float v = cur[ch];
                const float d = v - s.holdValue[ch];
                const float q = 0.25f * (w * w - w) * d;
                s.holdNext[ch] += q;
                s.holdPartial[ch] += w * d - d;
                after[ch] -= q;
                s.holdValue[ch] = v;
            }
        }
        for (int ch = 0; ch < played; ++ch)
        {
            dest[ch][i] = s.holdNext[ch];
            s.holdNext[ch] = s.holdValue[ch] + s.holdPartial[ch];
            s.holdPartial[ch] = after[ch];
        }
    }
    b.phase = phase;
    b.readIndex = ri;
    return count;
}

// Renders count output frames with the method of the quality. dest channels must hold
// 2 * count frames for High, which renders at twice the rate and decimates.
// High: double-linear at twice the rate, halved. Kept out of line: it is the one method with
// work after its loop, and so the others are a jump from render.
template <class Source>
[[gnu::noinline]] int renderHigh(InterpolationBuffer& b, InterpolatorState& s, Source& source,
                                 float* const* dest, int count, float increment) noexcept
{
    const int produced = renderDoubleLinear(b, source, dest, 2 * count, increment * 0.25f);
    for (int ch = 0; ch < b.played; ++ch)
        for (int i = produced; i < 2 * count; ++i)
            dest[ch][i] = 0.0f;
    downsample(s, dest, b.played, count);
    return (produced + 1) / 2;
}

template <class Source>
int render(Quality quality, InterpolationBuffer& b, InterpolatorState& s, Source& source, float* const* dest,
           int count, float increment) noexcept
{
    switch (quality)
    {
    case Quality::Eco:
        return renderLinear(b, source, dest, count, increment);
    case Quality::Mid:
        return renderDoubleLinear(b, source, dest, count, increment * 0.5f);
    case Quality::High:
        return renderHigh(b, s, source, dest, count, increment);
    case Quality::Lagrange:
        return renderLagrange(b, s, source, dest, count, increment);
    case Quality::Hermite:
        return renderHermite(b, s, source, dest, count, increment);
    case Quality::Sinc8:
        return renderSinc(b, s, source, dest, count, increment);
    default:
        return renderZeroOrderHold(b, s, source, dest, count, increment);
    }
}
} // namespace interp
