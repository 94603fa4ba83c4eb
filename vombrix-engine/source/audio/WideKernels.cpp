#include "audio/WideKernels.h"

#include "audio/Interpolator.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOMBRIX_WIDE_KERNELS 1
#define VOMBRIX_WIDE __attribute__((target("avx2,fma")))
#endif

namespace wide
{
namespace detail
{
namespace
{
bool processorHasWideVectors() noexcept
{
#if defined(VOMBRIX_WIDE_KERNELS)
    // Runs during static initialisation, possibly before the compiler runtime has read the
    // processor's features itself. The runtime also checks that the system saves the 256-bit
    // registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#else
    return false;
#endif
}
} // namespace

std::atomic<bool> enabled{processorHasWideVectors()};
} // namespace detail

bool use(bool wanted) noexcept
{
    const bool active = wanted && detail::processorHasWideVectors();
    detail::enabled.store(active, std::memory_order_relaxed);
    return active;
}

#if defined(VOMBRIX_WIDE_KERNELS)
namespace
{
// Two outputs per vector, each in its own 128-bit half as L R x x, output j in the low half of rj
// and output j + 4 in its high half: stores the left and the right channels of the eight outputs
// in order.
VOMBRIX_WIDE inline void storeEight(__m256 r0, __m256 r1, __m256 r2, __m256 r3, float* o0, float* o1) noexcept
{
    const __m256 t01 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1)));
    const __m256 t23 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3)));
    // t01 = [L0 R0 L1 R1 | L4 R4 L5 R5], t23 = [L2 R2 L3 R3 | L6 R6 L7 R7]
    _mm256_storeu_ps(o0, _mm256_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm256_storeu_ps(o1, _mm256_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The read indices of eight outputs, stored once and read back one by one: cheaper than taking
// each lane out of the vector.
VOMBRIX_WIDE inline void storeIndices(uint32_t* idx, __m256i index, __m256i maxIndex) noexcept
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(idx), _mm256_min_epi32(index, maxIndex));
    __asm__ volatile("" : "+m"(*reinterpret_cast<uint32_t(*)[8]>(idx)));
}

VOMBRIX_WIDE inline __m256 loadTwo(const float* low, const float* high) noexcept
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// Frames L0 R0 L1 R1 at two positions: cur + (next - cur) * fraction in each half's low pair.
VOMBRIX_WIDE inline __m256 linearPair(const float* x, const float* y, __m256 fractions) noexcept
{
    const __m256 v = loadTwo(x, y);
    const __m256 next = _mm256_permute_ps(v, _MM_SHUFFLE(3, 2, 3, 2));
    return _mm256_add_ps(v, _mm256_mul_ps(_mm256_sub_ps(next, v), fractions));
}

// Four-point sums of two outputs at frames x and y (channel pairs), near = (w1, w1, w0, w0) against
// frames -1, 0 and far = (w3, w3, w2, w2) against frames -3, -2, in each half.
VOMBRIX_WIDE inline __m256 fourPointPair(const float* x, const float* y, __m256 near, __m256 far) noexcept
{
    const __m256 t = _mm256_mul_ps(loadTwo(x - 2, y - 2), near);
    const __m256 u = _mm256_mul_ps(loadTwo(x - 6, y - 6), far);
    const __m256 s1 = _mm256_add_ps(_mm256_permute_ps(t, _MM_SHUFFLE(3, 2, 3, 2)), t);
    const __m256 s2 = _mm256_add_ps(s1, _mm256_permute_ps(u, _MM_SHUFFLE(3, 2, 3, 2)));
    return _mm256_add_ps(s2, u);
}
} // namespace

namespace
{
// The first `count` of eight outputs (all eight from 8 on).
VOMBRIX_WIDE inline void storeRun(float* o, __m256 v, int count) noexcept
{
    if (count >= 8)
        _mm256_storeu_ps(o, v);
    else
        _mm256_maskstore_ps(
            o, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), v);
}

// Eight outputs are always worked out together; at a run's end the last of them go to scratch
// lanes and only the run's own are stored.
VOMBRIX_WIDE inline void storeOutputs(__m256 r0, __m256 r1, __m256 r2, __m256 r3, float* o0, float* o1,
                                      int count) noexcept
{
    if (count >= 8)
    {
        storeEight(r0, r1, r2, r3, o0, o1);
        return;
    }
    alignas(32) float l[8], r[8];
    storeEight(r0, r1, r2, r3, l, r);
    storeRun(o0, _mm256_load_ps(l), count);
    storeRun(o1, _mm256_load_ps(r), count);
}
} // namespace

namespace
{
// Eight outputs whose frames (`whole`) lie within nine frames from the first one, at or below the
// sample's rate, can take them from one read of those frames: true when they do and `reach`
// floats from the first frame may be read (readLimit as the kernels take it), with `first` and
// the lanes that pick each output's frame out of pickFrame's split.
VOMBRIX_WIDE inline bool closeFrames(__m256i whole, int readLimit, int reach, int& first,
                                     __m256i& lanes) noexcept
{
    first = _mm256_cvtsi256_si32(whole);
    const uint32_t span =
        static_cast<uint32_t>(_mm256_extract_epi32(whole, 7)) - static_cast<uint32_t>(first);
    if (first < 0 || span > 7u || 2 * static_cast<int64_t>(first) + reach > readLimit)
        return false;
    // The split leaves frames 0 1 4 5 | 2 3 6 7.
    const __m256i frameLanes = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    lanes = _mm256_permutevar8x32_epi32(frameLanes, _mm256_sub_epi32(whole, _mm256_set1_epi32(first)));
    return true;
}

// Channel `Right` of eight frames from w + offset (interleaved stereo), split out and picked by
// lanes.
template <int Right> VOMBRIX_WIDE inline __m256 pickFrame(const float* w, int offset, __m256i lanes) noexcept
{
    const __m256 lo = _mm256_loadu_ps(w + offset), hi = _mm256_loadu_ps(w + offset + 8);
    const __m256 channel = Right ? _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))
                                 : _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_permutevar8x32_ps(channel, lanes);
}

// Positions of a run's outputs eight at a time: output k at phase + (k + 1) * increment frames
// from the run's start, split into whole frames and fractions, as the four-wide and scalar forms
// work them out.
struct RunPositions
{
    __m256 phase, increment, counts;

    VOMBRIX_WIDE RunPositions(float start, float step) noexcept
        : phase(_mm256_set1_ps(start)), increment(_mm256_set1_ps(step)),
          counts(_mm256_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f))
    {
    }

    VOMBRIX_WIDE void next(__m256i& whole, __m256& fraction) noexcept
    {
        const __m256 p = _mm256_add_ps(phase, _mm256_mul_ps(counts, increment));
        counts = _mm256_add_ps(counts, _mm256_set1_ps(8.0f));
        whole = _mm256_cvttps_epi32(p);
        fraction = _mm256_sub_ps(p, _mm256_cvtepi32_ps(whole));
    }
};

// The counts 1 .. 256 of a run's outputs, read eight at a time (a run holds at most 256): a load
// beside the product instead of an add on the counts for every eight outputs.
struct RunCounts
{
    alignas(32) float v[256];
    constexpr RunCounts() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<float>(i + 1);
    }
};
constexpr RunCounts runCounts;

// RunPositions' whole frames and fractions of outputs k .. k + 7 (k a multiple of eight below the
// run's length): the same products and sums.
VOMBRIX_WIDE inline void positionsAt(__m256 phase, __m256 increment, int k, __m256i& whole,
                                     __m256& fraction) noexcept
{
    const __m256 p = _mm256_add_ps(phase, _mm256_mul_ps(_mm256_load_ps(runCounts.v + k), increment));
    whole = _mm256_cvttps_epi32(p);
    fraction = _mm256_sub_ps(p, _mm256_cvtepi32_ps(whole));
}
} // namespace

VOMBRIX_WIDE int linearStereoRun(const float* base, float* __restrict o0, float* __restrict o1, int run,
                                 float phase, float increment, int readLimit) noexcept
{
    RunPositions positions(phase, increment);
    const __m256i maxIndex = _mm256_set1_epi32(readLimit - 4);
    for (int k = 0; k < run; k += 8)
    {
        __m256i whole;
        __m256 f;
        positions.next(whole, f);
        int first;
        __m256i lanes;
        if (closeFrames(whole, readLimit, 18, first, lanes))
        {
            // Each output's frame and the next one, read once for all eight.
            const float* w = base + 2 * first;
            const __m256 cl = pickFrame<0>(w, 0, lanes), nl = pickFrame<0>(w, 2, lanes);
            const __m256 cr = pickFrame<1>(w, 0, lanes), nr = pickFrame<1>(w, 2, lanes);
            storeRun(o0 + k, _mm256_add_ps(cl, _mm256_mul_ps(_mm256_sub_ps(nl, cl), f)), run - k);
            storeRun(o1 + k, _mm256_add_ps(cr, _mm256_mul_ps(_mm256_sub_ps(nr, cr), f)), run - k);
            continue;
        }
        // Positions in a run are never negative: unsigned indices need no sign extension.
        alignas(32) uint32_t idx[8];
        storeIndices(idx, _mm256_slli_epi32(whole, 1), maxIndex);
        storeOutputs(linearPair(base + idx[0], base + idx[4], _mm256_permute_ps(f, _MM_SHUFFLE(0, 0, 0, 0))),
                     linearPair(base + idx[1], base + idx[5], _mm256_permute_ps(f, _MM_SHUFFLE(1, 1, 1, 1))),
                     linearPair(base + idx[2], base + idx[6], _mm256_permute_ps(f, _MM_SHUFFLE(2, 2, 2, 2))),
                     linearPair(base + idx[3], base + idx[7], _mm256_permute_ps(f, _MM_SHUFFLE(3, 3, 3, 3))),
                     o0 + k, o1 + k, run - k);
    }
    return run;
}

namespace
{
// The weights of SincInterpolation::lagrangeWeights and hermiteWeights for eight fractions, term
// by term in the same order. A negated product added, -a * b + c, is worked out as c - a * b:
// negation is exact and a sum does not depend on its terms' order, so every bit is the same,
// and the products shared by two weights are taken once.
VOMBRIX_WIDE inline void lagrange(__m256 x, __m256& w0, __m256& w1, __m256& w2, __m256& w3) noexcept
{
    const __m256 sixth = _mm256_set1_ps(1.0f / 6.0f), third = _mm256_set1_ps(1.0f / 3.0f);
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 x2 = _mm256_mul_ps(x, x), x3 = _mm256_mul_ps(x2, x);
    const __m256 halfX2 = _mm256_mul_ps(x2, half), halfX3 = _mm256_mul_ps(x3, half);
    // w3 = -x3 * sixth + x2 * 0.5 - x * third
    w3 = _mm256_sub_ps(_mm256_sub_ps(halfX2, _mm256_mul_ps(x3, sixth)), _mm256_mul_ps(x, third));
    // w2 = x3 * 0.5 - x2 - x * 0.5 + 1
    w2 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(halfX3, x2), _mm256_mul_ps(x, half)), one);
    // w1 = -x3 * 0.5 + x2 * 0.5 + x
    w1 = _mm256_add_ps(_mm256_sub_ps(halfX2, halfX3), x);
    // w0 = (x3 - x) * sixth
    w0 = _mm256_mul_ps(_mm256_sub_ps(x3, x), sixth);
}

VOMBRIX_WIDE inline void hermite(__m256 x, __m256& w0, __m256& w1, __m256& w2, __m256& w3) noexcept
{
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 x2 = _mm256_mul_ps(x, x), x3 = _mm256_mul_ps(x2, x);
    const __m256 halfX = _mm256_mul_ps(x, half), halfX3 = _mm256_mul_ps(x3, half);
    const __m256 threeHalvesX3 = _mm256_mul_ps(_mm256_set1_ps(1.5f), x3);
    // w3 = -x3 * 0.5 + x2 - x * 0.5
    w3 = _mm256_sub_ps(_mm256_sub_ps(x2, halfX3), halfX);
    // w2 = 1.5 * x3 - 2.5 * x2 + 1
    w2 = _mm256_add_ps(_mm256_sub_ps(threeHalvesX3, _mm256_mul_ps(_mm256_set1_ps(2.5f), x2)), one);
    // w1 = -1.5 * x3 + 2 * x2 + x * 0.5
    w1 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), x2), threeHalvesX3), halfX);
    // w0 = x3 * 0.5 - x2 * 0.5
    w0 = _mm256_sub_ps(halfX3, _mm256_mul_ps(x2, half));
}

VOMBRIX_WIDE inline void fourPointWeights(bool hermiteWeights, __m256 x, __m256& w0, __m256& w1, __m256& w2,
                                          __m256& w3) noexcept
{
    if (hermiteWeights)
        hermite(x, w0, w1, w2, w3);
    else
        lagrange(x, w0, w1, w2, w3);
}

// The cubic through frames -3 .. 0 (d0 .. d3) of eight mono outputs at their fractions x, from
// frame -2 (x = 0) to frame -1 (x = 1): the polynomial of the Lagrange or Hermite weights, taken
// as coefficients of x in Horner's form with fused multiply-adds. Fewer operations than the
// weights and their sum (about half), within a few units in the last place of them; the linear
// coefficient follows from the cubic meeting frame -1 at x = 1.
template <bool Hermite>
VOMBRIX_WIDE inline __m256 fourPointCurve(__m256 x, __m256 d0, __m256 d1, __m256 d2, __m256 d3) noexcept
{
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 u = _mm256_sub_ps(d1, d2); // y0 - y1
    __m256 c1, c2, c3;
    if constexpr (Hermite)
    {
        // c1 = (y1 - y-1) / 2, c3 = (y2 - y-1) / 2 + 1.5 (y0 - y1), c2 = y1 - y0 - c1 - c3
        c1 = _mm256_mul_ps(half, _mm256_sub_ps(d2, d0));
        c3 = _mm256_fmadd_ps(_mm256_set1_ps(1.5f), u, _mm256_mul_ps(half, _mm256_sub_ps(d3, d0)));
        c2 = _mm256_fnmsub_ps(u, one, _mm256_add_ps(c1, c3));
    }
    else
    {
        // c2 = (y-1 + y1) / 2 - y0, c3 = (y2 - y-1) / 6 + (y0 - y1) / 2, c1 = y1 - y0 - c2 - c3
        c2 = _mm256_fmsub_ps(half, _mm256_add_ps(d0, d2), d1);
        c3 = _mm256_fmadd_ps(_mm256_set1_ps(1.0f / 6.0f), _mm256_sub_ps(d3, d0), _mm256_mul_ps(half, u));
        c1 = _mm256_fnmsub_ps(u, one, _mm256_add_ps(c2, c3));
    }
    return _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_fmadd_ps(c3, x, c2), x, c1), x, d1);
}
} // namespace

namespace
{
// One frame of eight close outputs (both channels, from w + offset) against weight a: the product,
// or the running sum plus the product.
template <bool First>
VOMBRIX_WIDE inline void closeTap(const float* w, int offset, __m256i lanes, __m256 a, __m256& left,
                                  __m256& right) noexcept
{
    const __m256 lo = _mm256_loadu_ps(w + offset), hi = _mm256_loadu_ps(w + offset + 8);
    const __m256 l =
        _mm256_mul_ps(_mm256_permutevar8x32_ps(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), lanes), a);
    const __m256 r =
        _mm256_mul_ps(_mm256_permutevar8x32_ps(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)), lanes), a);
    left = First ? l : _mm256_add_ps(left, l);
    right = First ? r : _mm256_add_ps(right, r);
}

// Eight outputs of a stereo four-point run, the first `count` of them stored (all from 8 on).
template <bool Hermite>
VOMBRIX_WIDE inline void fourPointStereoEight(const float* base, float* o0, float* o1, __m256i whole,
                                              __m256 f, __m256i maxIndex, int readLimit, int count) noexcept
{
    __m256 a0, a1, a2, a3;
    fourPointWeights(Hermite, f, a0, a1, a2, a3);
    int first;
    __m256i lanes;
    if (closeFrames(whole, readLimit, 16, first, lanes))
    {
        // As in the linear run: the outputs' frames -3 .. 0, each read once for all eight, and
        // summed from frame 0 back as the four-wide form does, one frame at a time so that few
        // vectors are held at once.
        const float* w = base + 2 * first - 6;
        __m256 left, right;
        closeTap<true>(w, 6, lanes, a0, left, right);
        closeTap<false>(w, 4, lanes, a1, left, right);
        closeTap<false>(w, 2, lanes, a2, left, right);
        closeTap<false>(w, 0, lanes, a3, left, right);
        storeRun(o0, left, count);
        storeRun(o1, right, count);
        return;
    }
    // Positions in a run are never negative: unsigned indices need no sign extension.
    alignas(32) uint32_t at[8];
    storeIndices(at, _mm256_slli_epi32(whole, 1), maxIndex);
    // Per output: near = (w1, w1, w0, w0) against frames -1, 0; far = (w3, w3, w2, w2)
    // against frames -3, -2; outputs j and j + 4 in one vector.
    const __m256 nLo = _mm256_unpacklo_ps(a1, a0); // w1 w0 of outputs 0 1 | 4 5
    const __m256 nHi = _mm256_unpackhi_ps(a1, a0); // outputs 2 3 | 6 7
    const __m256 fLo = _mm256_unpacklo_ps(a3, a2);
    const __m256 fHi = _mm256_unpackhi_ps(a3, a2);
    const __m256 r0 =
        fourPointPair(base + at[0], base + at[4], _mm256_permute_ps(nLo, _MM_SHUFFLE(1, 1, 0, 0)),
                      _mm256_permute_ps(fLo, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m256 r1 =
        fourPointPair(base + at[1], base + at[5], _mm256_permute_ps(nLo, _MM_SHUFFLE(3, 3, 2, 2)),
                      _mm256_permute_ps(fLo, _MM_SHUFFLE(3, 3, 2, 2)));
    const __m256 r2 =
        fourPointPair(base + at[2], base + at[6], _mm256_permute_ps(nHi, _MM_SHUFFLE(1, 1, 0, 0)),
                      _mm256_permute_ps(fHi, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m256 r3 =
        fourPointPair(base + at[3], base + at[7], _mm256_permute_ps(nHi, _MM_SHUFFLE(3, 3, 2, 2)),
                      _mm256_permute_ps(fHi, _MM_SHUFFLE(3, 3, 2, 2)));
    storeOutputs(r0, r1, r2, r3, o0, o1, count);
}

// The run with the weights' choice taken once: the whole eights first, each stored straight,
// then the last outputs.
template <bool Hermite>
VOMBRIX_WIDE inline void fourPointStereoRun(const float* base, float* o0, float* o1, int run, float phase,
                                            float increment, int readLimit) noexcept
{
    const __m256i maxIndex = _mm256_set1_epi32(readLimit - 4);
    RunPositions positions(phase, increment);
    __m256i whole;
    __m256 f;
    positions.next(whole, f);
    __m256i whole2;
    __m256 f2;
    positions.next(whole2, f2);
    int k = 0;
    for (; k + 8 <= run; k += 8)
    {
        // The positions are worked out two eights ahead of the sums, so that the reads of the
        // next eights can start while these are still being added (the loop's chain from
        // position to output is long, and the processor looks only so far ahead).
        __m256i nextWhole;
        __m256 nextFraction;
        positions.next(nextWhole, nextFraction);
        fourPointStereoEight<Hermite>(base, o0 + k, o1 + k, whole, f, maxIndex, readLimit, 8);
        whole = whole2;
        f = f2;
        whole2 = nextWhole;
        f2 = nextFraction;
    }
    if (k < run)
        fourPointStereoEight<Hermite>(base, o0 + k, o1 + k, whole, f, maxIndex, readLimit, run - k);
}
} // namespace

VOMBRIX_WIDE int fourPointStereo(const float* base, float* __restrict o0, float* __restrict o1, int run,
                                 float phase, float increment, bool hermiteWeights, int readLimit) noexcept
{
    if (hermiteWeights)
        fourPointStereoRun<true>(base, o0, o1, run, phase, increment, readLimit);
    else
        fourPointStereoRun<false>(base, o0, o1, run, phase, increment, readLimit);
    return run;
}

namespace
{
// Eight mono outputs whose frames (`whole`) lie within eight frames from the first one (at or
// below the sample's rate): true when they do and the eight floats from the first frame may be
// read, with `first` and each output's distance from it in `lanes`.
VOMBRIX_WIDE inline bool closeMonoFrames(__m256i whole, int readLimit, int& first, __m256i& lanes) noexcept
{
    first = _mm256_cvtsi256_si32(whole);
    const uint32_t span =
        static_cast<uint32_t>(_mm256_extract_epi32(whole, 7)) - static_cast<uint32_t>(first);
    if (first < 0 || span > 7u || static_cast<int64_t>(first) + 8 > readLimit)
        return false;
    lanes = _mm256_sub_epi32(whole, _mm256_set1_epi32(first));
    return true;
}

// Frames -3 .. 0 of eight outputs at read indices `at` (d0 .. d3, each one frame of the eight
// outputs in order): frames -3 .. 0 of outputs j and j + 4 read as one vector, then turned.
VOMBRIX_WIDE inline void spreadFrames(const float* base, const uint32_t* at, __m256& d0, __m256& d1,
                                      __m256& d2, __m256& d3) noexcept
{
    d0 = loadTwo(base + at[0] - 3, base + at[4] - 3);
    d1 = loadTwo(base + at[1] - 3, base + at[5] - 3);
    d2 = loadTwo(base + at[2] - 3, base + at[6] - 3);
    d3 = loadTwo(base + at[3] - 3, base + at[7] - 3);
    const __m256 t0 = _mm256_unpacklo_ps(d0, d1), t1 = _mm256_unpackhi_ps(d0, d1);
    const __m256 t2 = _mm256_unpacklo_ps(d2, d3), t3 = _mm256_unpackhi_ps(d2, d3);
    d0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)); // frame -3
    d1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)); // frame -2
    d2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)); // frame -1
    d3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)); // frame 0
}

// The general mono loop: every eight outputs choose their reads by how far apart their frames lie.
template <bool Hermite>
VOMBRIX_WIDE inline void fourPointMonoChecked(const float* base, float* __restrict o, int run, float phase,
                                              float increment, int readLimit) noexcept
{
    RunPositions positions(phase, increment);
    const __m256i maxIndex = _mm256_set1_epi32(readLimit - 4);
    for (int k = 0; k < run; k += 8)
    {
        __m256i whole;
        __m256 f;
        positions.next(whole, f);
        int first;
        __m256i lanes;
        if (closeMonoFrames(whole, readLimit, first, lanes))
        {
            // Frame -3 + t of every output is lane (whole - first) of the eight floats from
            // frame first - 3 + t: one read and one pick per frame instead of a read per output
            // and a transpose; the same frames and the same cubic.
            const float* w = base + first - 3;
            const __m256 d3 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 3), lanes);
            const __m256 d2 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 2), lanes);
            const __m256 d1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 1), lanes);
            const __m256 d0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w), lanes);
            storeRun(o + k, fourPointCurve<Hermite>(f, d0, d1, d2, d3), run - k);
            continue;
        }
        alignas(32) uint32_t at[8];
        storeIndices(at, whole, maxIndex);
        __m256 d0, d1, d2, d3;
        spreadFrames(base, at, d0, d1, d2, d3);
        storeRun(o + k, fourPointCurve<Hermite>(f, d0, d1, d2, d3), run - k);
    }
}

// Runs whose every eight outputs are known before the loop to lie within eight frames (Reach 8)
// take one read per frame without the checks, the others (16) a read per output; the frames and
// the cubic are those of the checked loop.
template <bool Hermite, int Reach>
VOMBRIX_WIDE inline __m256 fourPointMonoEight(const float* base, __m256i whole, __m256 f) noexcept
{
    __m256 d0, d1, d2, d3;
    if constexpr (Reach == 8)
    {
        const int first = _mm256_cvtsi256_si32(whole);
        const __m256i lanes = _mm256_sub_epi32(whole, _mm256_set1_epi32(first));
        const float* w = base + first - 3;
        d3 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 3), lanes);
        d2 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 2), lanes);
        d1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 1), lanes);
        d0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w), lanes);
    }
    else
    {
        // Above the sample's rate a read per output and a transpose: two picks across the
        // halves and a blend per frame (from the sixteen floats the outputs span) cost more on
        // processors that run wide operations in halves. The indices lie within the run's reads.
        alignas(32) uint32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), whole);
        __asm__ volatile("" : "+m"(at));
        spreadFrames(base, at, d0, d1, d2, d3);
    }
    return fourPointCurve<Hermite>(f, d0, d1, d2, d3);
}

// Runs whose reads are known before the loop (monoReach) take them without the checks; the
// frames and the cubic are those of the checked loop. Two groups of eight
// are worked out side by side: each group is a long chain (position, fraction, weights, sum) with
// little to do beside it, and a processor that runs wide operations in halves holds too few of
// them in flight to start the next group's chain early by itself.
template <bool Hermite, int Reach>
VOMBRIX_WIDE inline void fourPointMonoNear(const float* base, float* __restrict o, int run, float phase,
                                           float increment) noexcept
{
    RunPositions positions(phase, increment);
    int k = 0;
    for (; k + 16 <= run; k += 16)
    {
        __m256i whole0, whole1;
        __m256 f0, f1;
        positions.next(whole0, f0);
        positions.next(whole1, f1);
        const __m256 y0 = fourPointMonoEight<Hermite, Reach>(base, whole0, f0);
        const __m256 y1 = fourPointMonoEight<Hermite, Reach>(base, whole1, f1);
        _mm256_storeu_ps(o + k, y0);
        _mm256_storeu_ps(o + k + 8, y1);
    }
    for (; k < run; k += 8)
    {
        __m256i whole;
        __m256 f;
        positions.next(whole, f);
        storeRun(o + k, fourPointMonoEight<Hermite, Reach>(base, whole, f), run - k);
    }
}

// How a run's eights read their frames, known for the whole run from the increment alone: 8 (one
// read per frame for all eight outputs, their frames lying within eight of the first one's), 16 (a
// read per output, any spread, reaching up to sixteen floats past the last eight's first frame
// with room to spare), or 0 where the checked loop must choose. The eight positions phase + (k + 1
// .. k + 8) * increment lie 7 * increment apart, give or take the rounding of the largest (each is
// a product and a sum, within two of its units in the last place, which for a phase below 2 and
// runs of up to 256 outputs at increments below 4 is below 2.5e-4): below the sample's rate, with
// the bound taken here, their whole frames differ by 7 at most. Reads up to Reach floats from the
// last eight's first frame (which no earlier eight's passes, the positions only growing; it lies
// below phase + run * increment, less a rounding the margin of one frame covers) must stay below
// readLimit.
VOMBRIX_WIDE inline int monoReach(int run, float phase, float increment, int readLimit) noexcept
{
    if (!(phase >= 0.0f && phase < 2.0f) || !(increment > 0.0f) || run <= 0 || run > 256)
        return 0;
    const int reach = increment <= 0.9995f ? 8 : (increment < 4.0f ? 16 : 0);
    if (reach == 0 || phase + static_cast<float>(run) * increment + static_cast<float>(1 + reach) >
                          static_cast<float>(readLimit))
        return 0;
    return reach;
}
} // namespace

VOMBRIX_WIDE int fourPointMono(const float* base, float* __restrict o, int run, float phase, float increment,
                               bool hermiteWeights, int readLimit) noexcept
{
    switch (monoReach(run, phase, increment, readLimit))
    {
    case 8:
        if (hermiteWeights)
            fourPointMonoNear<true, 8>(base, o, run, phase, increment);
        else
            fourPointMonoNear<false, 8>(base, o, run, phase, increment);
        break;
    case 16:
        if (hermiteWeights)
            fourPointMonoNear<true, 16>(base, o, run, phase, increment);
        else
            fourPointMonoNear<false, 16>(base, o, run, phase, increment);
        break;
    default:
        if (hermiteWeights)
            fourPointMonoChecked<true>(base, o, run, phase, increment, readLimit);
        else
            fourPointMonoChecked<false>(base, o, run, phase, increment, readLimit);
    }
    return run;
}

namespace
{
// Eight mono outputs straight from 16-bit frames (little-endian, the kernel's frame 0 at base):
// frame -3 + t of output j is frame lanes[j] of the eight read from its half's first frame - 3 + t
// (Reach 8: one first frame for all eight outputs, the read put in both halves; Reach 16: outputs
// 0 .. 3 from output 0's frame, 4 .. 7 from output 4's). One byte shuffle per frame puts each
// output's value into the low 16 bits of its lane and clears the rest, and one exclusive or, which
// also flips the value's sign bit, makes that the float 128.5 + value / 65536 (the value's bits
// become the low bits of a float in [128, 129)): no conversion, which that processor runs on one
// of its four pipes and at half the rate of the or. The shuffle's control is one 16-bit product
// of the lane (plus a constant), where a pick across the register takes several steps.
constexpr int frameBits = 0x43008000; // value ^ 0x8000 in the low bits: 128.5 + value / 65536

struct Frames16
{
    __m256 d0, d1, d2, d3; // 128.5 + value / 65536 of frames -3 .. 0
    __m256 y1;             // frame -1 decoded: value / 32768
};

template <int Reach>
VOMBRIX_WIDE inline __m256i pickFrame16(const unsigned char* lo, const unsigned char* hi,
                                        __m256i pick) noexcept
{
    __m256i v;
    if constexpr (Reach == 8)
        v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)));
    else
        v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
    return _mm256_shuffle_epi8(v, pick);
}

template <int Reach>
VOMBRIX_WIDE inline Frames16 readFrames16(const unsigned char* base, __m256i whole) noexcept
{
    // Lane value l picks bytes 2l and 2l + 1 into bytes 0 and 1 and clears bytes 2 and 3 (their
    // controls' top bits set): 0x0202 * l + 0x0100 in the low half, 0x8080 in the high one. The
    // 16-bit product by 0x80800202 gives that from 0x10080 + l: 1 * 0x8080 in the high half and
    // 0x0202 * (0x80 + l) in the low one, 0x0202 * 0x80 being 0x10100 (0x0100 modulo 2^16).
    __m256i scaled;
    const unsigned char *lo, *hi;
    if constexpr (Reach == 8)
    {
        lo = hi = base + 2 * (static_cast<ptrdiff_t>(_mm256_cvtsi256_si32(whole)) - 3);
        scaled = _mm256_sub_epi32(_mm256_add_epi32(whole, _mm256_set1_epi32(0x10080)),
                                  _mm256_broadcastd_epi32(_mm256_castsi256_si128(whole)));
    }
    else
    {
        // The two first frames through memory: cheaper than taking the upper half's out.
        alignas(32) int at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), whole);
        __asm__ volatile("" : "+m"(at));
        lo = base + 2 * (static_cast<ptrdiff_t>(at[0]) - 3);
        hi = base + 2 * (static_cast<ptrdiff_t>(at[4]) - 3);
        scaled = _mm256_add_epi32(_mm256_sub_epi32(whole, _mm256_shuffle_epi32(whole, 0)),
                                  _mm256_set1_epi32(0x10080));
    }
    const __m256i pick = _mm256_mullo_epi16(scaled, _mm256_set1_epi32(static_cast<int>(0x80800202u)));
    const __m256i bits = _mm256_set1_epi32(frameBits);
    Frames16 r;
    r.d3 = _mm256_castsi256_ps(_mm256_xor_si256(pickFrame16<Reach>(lo + 6, hi + 6, pick), bits));
    r.d2 = _mm256_castsi256_ps(_mm256_xor_si256(pickFrame16<Reach>(lo + 4, hi + 4, pick), bits));
    r.d1 = _mm256_castsi256_ps(_mm256_xor_si256(pickFrame16<Reach>(lo + 2, hi + 2, pick), bits));
    r.d0 = _mm256_castsi256_ps(_mm256_xor_si256(pickFrame16<Reach>(lo, hi, pick), bits));
    r.y1 = _mm256_fmsub_ps(r.d1, _mm256_set1_ps(2.0f), _mm256_set1_ps(257.0f)); // exact
    return r;
}

// fourPointCurve on frames given as 128.5 + value / 65536 and frame -1 decoded (y1): the same
// coefficients, so the outputs of the decoded window bit for bit, and no scaling after. The
// frames' differences are exact and half the decoded ones', as are the sums of two of them; the
// fused steps take their products by two, three and 2 / 6 exactly (where fourPointCurve halves a
// difference first) and round once, as fourPointCurve's do.
template <bool Hermite> VOMBRIX_WIDE inline __m256 fourPointCurve16(__m256 x, const Frames16& d) noexcept
{
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 b = _mm256_sub_ps(d.d2, d.d1); // (y1 - y0) / 2
    const __m256 e = _mm256_sub_ps(d.d3, d.d0); // (y2 - y-1) / 2
    __m256 c1, c2, c3;
    if constexpr (Hermite)
    {
        c1 = _mm256_sub_ps(d.d2, d.d0);                      // (y1 - y-1) / 2
        c3 = _mm256_fnmadd_ps(_mm256_set1_ps(3.0f), b, e);   // 1.5 (y0 - y1) + (y2 - y-1) / 2
        c2 = _mm256_fmsub_ps(two, b, _mm256_add_ps(c1, c3)); // y1 - y0 - (c1 + c3)
    }
    else
    {
        c2 = _mm256_add_ps(_mm256_sub_ps(d.d0, d.d1), b);                 // (y-1 + y1) / 2 - y0
        c3 = _mm256_fmsub_ps(_mm256_set1_ps(2.0f * (1.0f / 6.0f)), e, b); // (y2 - y-1) / 6 + (y0 - y1) / 2
        c1 = _mm256_fmsub_ps(two, b, _mm256_add_ps(c2, c3));              // y1 - y0 - (c2 + c3)
    }
    return _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_fmadd_ps(c3, x, c2), x, c1), x, d.y1);
}

template <bool Hermite, int Reach>
VOMBRIX_WIDE inline __m256 fourPointMonoEight16(const unsigned char* base, __m256i whole, __m256 f) noexcept
{
    return fourPointCurve16<Hermite>(f, readFrames16<Reach>(base, whole));
}

// As fourPointMonoNear, but four groups of eight side by side while the run lasts (an engine
// block is two such): without the window's stores and reloads between them the groups' chains are
// shorter, and four keep that processor's halves busier than two.
template <bool Hermite, int Reach>
VOMBRIX_WIDE inline void fourPointMonoNear16(const unsigned char* base, float* __restrict o, int run,
                                             float phase, float increment) noexcept
{
    const __m256 ph = _mm256_set1_ps(phase), inc = _mm256_set1_ps(increment);
    int k = 0;
    for (; k + 32 <= run; k += 32)
    {
        __m256i whole0, whole1, whole2, whole3;
        __m256 f0, f1, f2, f3;
        positionsAt(ph, inc, k + 0, whole0, f0);
        positionsAt(ph, inc, k + 8, whole1, f1);
        positionsAt(ph, inc, k + 16, whole2, f2);
        positionsAt(ph, inc, k + 24, whole3, f3);
        const __m256 y0 = fourPointMonoEight16<Hermite, Reach>(base, whole0, f0);
        const __m256 y1 = fourPointMonoEight16<Hermite, Reach>(base, whole1, f1);
        const __m256 y2 = fourPointMonoEight16<Hermite, Reach>(base, whole2, f2);
        const __m256 y3 = fourPointMonoEight16<Hermite, Reach>(base, whole3, f3);
        _mm256_storeu_ps(o + k, y0);
        _mm256_storeu_ps(o + k + 8, y1);
        _mm256_storeu_ps(o + k + 16, y2);
        _mm256_storeu_ps(o + k + 24, y3);
    }
    for (; k + 16 <= run; k += 16)
    {
        __m256i whole0, whole1;
        __m256 f0, f1;
        positionsAt(ph, inc, k + 0, whole0, f0);
        positionsAt(ph, inc, k + 8, whole1, f1);
        const __m256 y0 = fourPointMonoEight16<Hermite, Reach>(base, whole0, f0);
        const __m256 y1 = fourPointMonoEight16<Hermite, Reach>(base, whole1, f1);
        _mm256_storeu_ps(o + k, y0);
        _mm256_storeu_ps(o + k + 8, y1);
    }
    for (; k < run; k += 8)
    {
        __m256i whole;
        __m256 f;
        positionsAt(ph, inc, k, whole, f);
        storeRun(o + k, fourPointMonoEight16<Hermite, Reach>(base, whole, f), run - k);
    }
}
} // namespace

VOMBRIX_WIDE int fourPointMono16(const unsigned char* base, float* __restrict o, int run, float phase,
                                 float increment, bool hermiteWeights, int readLimit) noexcept
{
    // As monoReach, with each half's four outputs within eight frames of its first (three
    // increments apart, below 7 with the positions' rounding), whose reads end eight frames past
    // output 4's frame, itself at most four increments and a frame past output 0's.
    if (!(phase >= 0.0f && phase < 2.0f) || !(increment > 0.0f) || run <= 0 || run > 256)
        return 0;
    const int reach = increment <= 0.9995f ? 8 : (increment < 2.333f ? 19 : 0);
    if (reach == 0 || phase + static_cast<float>(run) * increment + static_cast<float>(1 + reach) >
                          static_cast<float>(readLimit))
        return 0;
    if (reach == 8)
    {
        if (hermiteWeights)
            fourPointMonoNear16<true, 8>(base, o, run, phase, increment);
        else
            fourPointMonoNear16<false, 8>(base, o, run, phase, increment);
    }
    else if (hermiteWeights)
        fourPointMonoNear16<true, 16>(base, o, run, phase, increment);
    else
        fourPointMonoNear16<false, 16>(base, o, run, phase, increment);
    return run;
}

// One vector of two eight-tap outputs (outputs j and j + 4 of eight, one per half): kernel rows
// ra, rb (row, per half) with fractions f and g = 1 - f broadcast over each half, frames -7 .. 0
// from x and y. The sums and their order are those of the four-wide form.
VOMBRIX_WIDE inline __m256 sincPair(const float (*table)[4], int ra, int rb, __m256 f, __m256 g,
                                    const float* x, const float* y) noexcept
{
    const __m256 ka = _mm256_add_ps(_mm256_mul_ps(loadTwo(table[ra], table[rb]), g),
                                    _mm256_mul_ps(loadTwo(table[ra + 1], table[rb + 1]), f));
    const __m256 kb = _mm256_add_ps(_mm256_mul_ps(loadTwo(table[128 - ra], table[128 - rb]), g),
                                    _mm256_mul_ps(loadTwo(table[127 - ra], table[127 - rb]), f));
    const __m256 fa = loadTwo(x - 14, y - 14), fb = loadTwo(x - 10, y - 10);
    const __m256 fc = loadTwo(x - 6, y - 6), fd = loadTwo(x - 2, y - 2);
    const __m256 pb = _mm256_mul_ps(fb, _mm256_shuffle_ps(ka, ka, _MM_SHUFFLE(0, 0, 1, 1)));
    const __m256 pc = _mm256_mul_ps(fc, _mm256_shuffle_ps(kb, kb, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m256 pa = _mm256_mul_ps(fa, _mm256_shuffle_ps(ka, ka, _MM_SHUFFLE(2, 2, 3, 3)));
    const __m256 pd = _mm256_mul_ps(fd, _mm256_shuffle_ps(kb, kb, _MM_SHUFFLE(3, 3, 2, 2)));
    const __m256 t01 = _mm256_add_ps(_mm256_shuffle_ps(pb, pb, _MM_SHUFFLE(1, 0, 3, 2)), pc); // terms 0, 1
    const __m256 t23 = _mm256_add_ps(_mm256_shuffle_ps(pa, pa, _MM_SHUFFLE(1, 0, 3, 2)), pd); // terms 2, 3
    const __m256 s2 = _mm256_add_ps(_mm256_add_ps(t01, _mm256_permute_ps(t01, _MM_SHUFFLE(3, 2, 3, 2))), t23);
    return _mm256_add_ps(s2, _mm256_permute_ps(t23, _MM_SHUFFLE(3, 2, 3, 2)));
}

VOMBRIX_WIDE int sincStereo(const float (*table)[4], const float* base, float* __restrict o0,
                            float* __restrict o1, int run, float phase, float increment,
                            int readLimit) noexcept
{
    RunPositions positions(phase, increment);
    const __m256i maxIndex = _mm256_set1_epi32(readLimit - 4);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int k = 0; k < run; k += 8)
    {
        __m256i whole;
        __m256 fraction;
        positions.next(whole, fraction);
        alignas(32) uint32_t at[8];
        storeIndices(at, _mm256_slli_epi32(whole, 1), maxIndex);
        // Negative (or NaN) positions read row 0, and the row is held to 127 (the fraction comes
        // from the unclamped position).
        __m256 scaled = _mm256_mul_ps(fraction, _mm256_set1_ps(128.0f));
        scaled = _mm256_and_ps(scaled, _mm256_cmp_ps(scaled, _mm256_setzero_ps(), _CMP_GT_OQ));
        const __m256i rows = _mm256_cvttps_epi32(_mm256_min_ps(scaled, _mm256_set1_ps(127.0f)));
        const __m256 f = _mm256_sub_ps(scaled, _mm256_cvtepi32_ps(rows));
        const __m256 g = _mm256_sub_ps(one, f);
        alignas(32) uint32_t row[8];
        storeIndices(row, rows, _mm256_set1_epi32(127));
        const __m256 r0 = sincPair(table, static_cast<int>(row[0]), static_cast<int>(row[4]),
                                   _mm256_permute_ps(f, _MM_SHUFFLE(0, 0, 0, 0)),
                                   _mm256_permute_ps(g, _MM_SHUFFLE(0, 0, 0, 0)), base + at[0], base + at[4]);
        const __m256 r1 = sincPair(table, static_cast<int>(row[1]), static_cast<int>(row[5]),
                                   _mm256_permute_ps(f, _MM_SHUFFLE(1, 1, 1, 1)),
                                   _mm256_permute_ps(g, _MM_SHUFFLE(1, 1, 1, 1)), base + at[1], base + at[5]);
        const __m256 r2 = sincPair(table, static_cast<int>(row[2]), static_cast<int>(row[6]),
                                   _mm256_permute_ps(f, _MM_SHUFFLE(2, 2, 2, 2)),
                                   _mm256_permute_ps(g, _MM_SHUFFLE(2, 2, 2, 2)), base + at[2], base + at[6]);
        const __m256 r3 = sincPair(table, static_cast<int>(row[3]), static_cast<int>(row[7]),
                                   _mm256_permute_ps(f, _MM_SHUFFLE(3, 3, 3, 3)),
                                   _mm256_permute_ps(g, _MM_SHUFFLE(3, 3, 3, 3)), base + at[3], base + at[7]);
        storeOutputs(r0, r1, r2, r3, o0 + k, o1 + k, run - k);
    }
    return run;
}

// The last frames of a ramped mix (fewer than eight), in the sums of the loops.
VOMBRIX_WIDE inline int rampedTail(float* __restrict outL, float* __restrict outR, const float* inL,
                                   const float* inR, int i, int frames, const float* n, float gl, float sl,
                                   float gr, float sr, float post) noexcept
{
    for (; i < frames; ++i)
    {
        outL[i] += (inL[i] * (gl + n[i] * sl)) * post;
        outR[i] += (inR[i] * (gr + n[i] * sr)) * post;
    }
    return frames;
}

VOMBRIX_WIDE int rampedAddPair(float* __restrict outL, float* __restrict outR, const float* inL,
                               const float* inR, int frames, const float* n, float gl, float sl, float gr,
                               float sr, float post) noexcept
{
    int i = 0;
    if (sl == 0.0f && sr == 0.0f)
    {
        // Held gains (a settled voice): n * s is s itself, a zero of the same sign, for every
        // step n, so gl + n * sl is gl + sl throughout; a post gain of 1 leaves the product as
        // it is. The same sums with the constant parts taken out of the loop.
        const __m256 vl = _mm256_set1_ps(gl + sl), vr = _mm256_set1_ps(gr + sr);
        if (post == 1.0f)
            for (; i + 8 <= frames; i += 8)
            {
                _mm256_storeu_ps(outL + i, _mm256_add_ps(_mm256_loadu_ps(outL + i),
                                                         _mm256_mul_ps(_mm256_loadu_ps(inL + i), vl)));
                _mm256_storeu_ps(outR + i, _mm256_add_ps(_mm256_loadu_ps(outR + i),
                                                         _mm256_mul_ps(_mm256_loadu_ps(inR + i), vr)));
            }
        else
        {
            const __m256 vpost = _mm256_set1_ps(post);
            for (; i + 8 <= frames; i += 8)
            {
                const __m256 l = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(inL + i), vl), vpost);
                const __m256 r = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(inR + i), vr), vpost);
                _mm256_storeu_ps(outL + i, _mm256_add_ps(_mm256_loadu_ps(outL + i), l));
                _mm256_storeu_ps(outR + i, _mm256_add_ps(_mm256_loadu_ps(outR + i), r));
            }
        }
        return rampedTail(outL, outR, inL, inR, i, frames, n, gl, sl, gr, sr, post);
    }
    const __m256 vgl = _mm256_set1_ps(gl), vsl = _mm256_set1_ps(sl);
    const __m256 vgr = _mm256_set1_ps(gr), vsr = _mm256_set1_ps(sr);
    const __m256 vpost = _mm256_set1_ps(post);
    for (; i + 8 <= frames; i += 8)
    {
        const __m256 steps = _mm256_loadu_ps(n + i);
        const __m256 l = _mm256_mul_ps(
            _mm256_mul_ps(_mm256_loadu_ps(inL + i), _mm256_add_ps(vgl, _mm256_mul_ps(steps, vsl))), vpost);
        const __m256 r = _mm256_mul_ps(
            _mm256_mul_ps(_mm256_loadu_ps(inR + i), _mm256_add_ps(vgr, _mm256_mul_ps(steps, vsr))), vpost);
        _mm256_storeu_ps(outL + i, _mm256_add_ps(_mm256_loadu_ps(outL + i), l));
        _mm256_storeu_ps(outR + i, _mm256_add_ps(_mm256_loadu_ps(outR + i), r));
    }
    return rampedTail(outL, outR, inL, inR, i, frames, n, gl, sl, gr, sr, post);
}
namespace
{
// The correction's sums for four stereo frames u (= k * x, frames 0 .. 3 as L R pairs) and the
// state st (L R broadcast over the frames), as the four-wide and scalar forms take them: with
// t_j = u_j + a u_(j-1), frame f of four is a^(f+1) s + S_f where S = u0, t1, t2 + a^2 u0,
// t3 + a^2 t1 (two steps of a running sum; terms multiplied by zero add nothing).
struct HfSums
{
    __m256 m1, a2s, powers, a4s;

    VOMBRIX_WIDE explicit HfSums(float k) noexcept
    {
        const float a = 1.0f - k, a2 = a * a, a3 = a2 * a, a4 = a2 * a2;
        m1 = _mm256_setr_ps(0.0f, 0.0f, a, a, a, a, a, a);
        a2s = _mm256_set1_ps(a2);
        powers = _mm256_setr_ps(a, a, a2, a2, a3, a3, a4, a4);
        a4s = _mm256_set1_ps(a4);
    }

    // Returns the four corrected frames and moves the state on.
    VOMBRIX_WIDE __m256 apply(__m256 u, __m256& st) const noexcept
    {
        // Frames 0 0 1 2 of u, then frames - - 0 1 of t (zeros in the low half).
        const __m256 before =
            _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(u), _MM_SHUFFLE(2, 1, 0, 0)));
        const __m256 t = _mm256_add_ps(u, _mm256_mul_ps(m1, before));
        const __m256 sum = _mm256_add_ps(t, _mm256_mul_ps(a2s, _mm256_permute2f128_ps(t, t, 0x08)));
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(powers, st), sum);
        // The next state is frame 3's value, a^4 s + S3, worked out on its own so that the chain
        // from block to block is one multiply and one add.
        const __m256d high = _mm256_castps_pd(_mm256_permute2f128_ps(sum, sum, 0x11));
        st = _mm256_add_ps(_mm256_mul_ps(a4s, st), _mm256_castpd_ps(_mm256_permute_pd(high, 0xF)));
        return y;
    }
};

VOMBRIX_WIDE inline __m256 broadcastState(const float* state) noexcept
{
    return _mm256_setr_ps(state[0], state[1], state[0], state[1], state[0], state[1], state[0], state[1]);
}

VOMBRIX_WIDE inline void keepState(__m256 st, float* state) noexcept
{
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, st);
    state[0] = lanes[0];
    state[1] = lanes[1];
}
} // namespace

VOMBRIX_WIDE int hfCorrectionStereo(float* x, int frames, float k, float* state) noexcept
{
    const HfSums sums(k);
    const __m256 kk = _mm256_set1_ps(k);
    __m256 st = broadcastState(state);
    int i = 0;
    for (; i + 4 <= frames; i += 4, x += 8)
        _mm256_storeu_ps(x, sums.apply(_mm256_mul_ps(kk, _mm256_loadu_ps(x)), st));
    keepState(st, state);
    return i;
}

VOMBRIX_WIDE int int16StereoCorrected(float* __restrict dest, const unsigned char* src, int frames, float g,
                                      float k, float* state) noexcept
{
    const HfSums sums(k);
    const __m256 kk = _mm256_set1_ps(k), gain = _mm256_set1_ps(g);
    __m256 st = broadcastState(state);
    int i = 0;
    for (; i + 4 <= frames; i += 4, dest += 8, src += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)), gain);
        _mm256_storeu_ps(dest, sums.apply(_mm256_mul_ps(kk, x), st));
    }
    keepState(st, state);
    return i;
}

VOMBRIX_WIDE int int16ToFloat(float* __restrict dest, const unsigned char* src, int values, float g) noexcept
{
    const __m256 gain = _mm256_set1_ps(g);
    int i = 0;
    // Sixteen at a time while they last: a voice's slice is hundreds of values.
    for (; i + 16 <= values; i += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
        _mm256_storeu_ps(dest + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)), gain));
        _mm256_storeu_ps(dest + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(u)), gain));
    }
    for (; i + 8 <= values; i += 8)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        _mm256_storeu_ps(dest + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)), gain));
    }
    return i;
}
VOMBRIX_WIDE int mixConstant(float* dest, const float* src, int n, float gain) noexcept
{
    int i = 0;
    if (gain == 1.0f)
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(dest + i, _mm256_add_ps(_mm256_loadu_ps(dest + i), _mm256_loadu_ps(src + i)));
    else
    {
        const __m256 g = _mm256_set1_ps(gain);
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(dest + i, _mm256_add_ps(_mm256_loadu_ps(dest + i),
                                                     _mm256_mul_ps(_mm256_loadu_ps(src + i), g)));
    }
    return i;
}
#else
int mixConstant(float*, const float*, int, float) noexcept
{
    return 0;
}

int hfCorrectionStereo(float*, int, float, float*) noexcept
{
    return 0;
}

int int16StereoCorrected(float*, const unsigned char*, int, float, float, float*) noexcept
{
    return 0;
}

int int16ToFloat(float*, const unsigned char*, int, float) noexcept
{
    return 0;
}

int rampedAddPair(float*, float*, const float*, const float*, int, const float*, float, float, float, float,
                  float) noexcept
{
    return 0;
}

int linearStereoRun(const float* base, float* __restrict o0, float* __restrict o1, int run, float phase,
                    float increment, int) noexcept
{
    return interp::linearStereoRun4(base, o0, o1, run, phase, increment, 0);
}

int fourPointStereo(const float*, float* __restrict, float* __restrict, int, float, float, bool, int) noexcept
{
    return 0;
}

int fourPointMono(const float*, float* __restrict, int, float, float, bool, int) noexcept
{
    return 0;
}

int fourPointMono16(const unsigned char*, float* __restrict, int, float, float, bool, int) noexcept
{
    return 0;
}

int sincStereo(const float (*)[4], const float*, float* __restrict, float* __restrict, int, float, float,
               int) noexcept
{
    return 0;
}
#endif
} // namespace wide
