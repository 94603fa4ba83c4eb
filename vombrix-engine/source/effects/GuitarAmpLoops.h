#pragma once

// The guitar amplifier models' loops (GuitarAmp.h), for the files that compile them: each form
// of the loops has a file of its own, built for its instruction set (GuitarAmpPlain.cpp,
// GuitarAmpFused.cpp, GuitarAmpFused32.cpp), so that the three compile side by side, each a
// third of the work; GuitarAmp.cpp holds the models' controls and picks the form a render runs
// in. Every file that includes this one is compiled without contracted multiply-adds: the loops
// say where they fuse one.

#include "effects/GuitarAmp.h"
#include "effects/TriodeTables.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOMBRIX_FUSED_AMPS 1
#endif

// The loops' speed rests on forced inlining: a stage's tests of what runs fold away only where it
// is inlined with constant arguments. Only an optimised build without a sanitizer gains from it:
// unoptimised or instrumented, the inlined copies made the loops need gigabytes and minutes to
// compile, for code whose speed no one measures there. The numbers are the same either way, the
// sums and their roundings not depending on inlining.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOMBRIX_AMP_INSTRUMENTED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOMBRIX_AMP_INSTRUMENTED 1
#endif
#if defined(__OPTIMIZE__) && !defined(VOMBRIX_AMP_INSTRUMENTED)
#define VOMBRIX_AMP_INLINE __attribute__((always_inline))
#else
#define VOMBRIX_AMP_INLINE
#endif

// The loops use the triode tables' multiply-add as the tables themselves do.
using TriodeTables::mulAdd;

namespace AmpLoops
{
#if defined(VOMBRIX_FUSED_AMPS) && defined(__x86_64__)
#define VOMBRIX_PAIRED_AMPS 1

// Two doubles side by side, for the push-pull pair's two halves.
using Pair = __m128d;

// a * b + c lane by lane. The fused form is written out: the intrinsic could not be inlined
// through the helpers, which are compiled for the baseline processor too.
template <bool Fused> VOMBRIX_AMP_INLINE inline Pair pairMulAdd(Pair a, Pair b, Pair c) noexcept
{
    if constexpr (Fused)
    {
        __asm__("vfmadd231pd %2, %1, %0" : "+v"(c) : "%v"(a), "vm"(b));
        return c;
    }
    else
        return _mm_add_pd(_mm_mul_pd(a, b), c);
}

// The models' tanh at two table positions at once, the read of Tanh::atStep lane by lane.
template <bool Fused>
VOMBRIX_AMP_INLINE inline Pair tanhPair(const TriodeTables::Tanh& tanhOf, Pair steps) noexcept
{
    constexpr int n = TriodeTables::tanhStride;
    const Pair rounding = _mm_set1_pd(TriodeTables::Tanh::rounding);
    steps = _mm_min_pd(_mm_max_pd(steps, _mm_setzero_pd()), _mm_set1_pd(TriodeTables::Tanh::last));
    const Pair rounded = _mm_add_pd(steps, rounding);
    const Pair f = _mm_sub_pd(steps, _mm_sub_pd(rounded, rounding));
    const uintptr_t base =
        reinterpret_cast<uintptr_t>(tanhOf.pieces) -
        sizeof(double) * static_cast<uintptr_t>(std::bit_cast<uint64_t>(TriodeTables::Tanh::rounding));
    const __m128i bits = _mm_castpd_si128(rounded);
    const auto* c = reinterpret_cast<const double*>(
        base + sizeof(double) * static_cast<uintptr_t>(_mm_cvtsi128_si64(bits)));
    const auto* d = reinterpret_cast<const double*>(
        base + sizeof(double) * static_cast<uintptr_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(bits, bits))));
    const Pair c0 = _mm_loadh_pd(_mm_load_sd(c), d);
    const Pair c1 = _mm_loadh_pd(_mm_load_sd(c + n), d + n);
    const Pair c2 = _mm_loadh_pd(_mm_load_sd(c + 2 * n), d + 2 * n);
    const Pair c3 = _mm_loadh_pd(_mm_load_sd(c + 3 * n), d + 3 * n);
    return pairMulAdd<Fused>(_mm_mul_pd(f, f), pairMulAdd<Fused>(c3, f, c2), pairMulAdd<Fused>(c1, f, c0));
}

// Tanh::atNear with its result in both lanes: each coefficient is loaded into both, so the
// push-pull pair after it needs no step to spread it.
template <bool Fused>
VOMBRIX_AMP_INLINE inline Pair tanhBoth(const TriodeTables::Tanh& tanhOf, double steps) noexcept
{
    constexpr int n = TriodeTables::tanhStride;
    const double rounded = steps + TriodeTables::Tanh::rounding;
    const Pair f = _mm_set1_pd(steps - (rounded - TriodeTables::Tanh::rounding));
    const uintptr_t base =
        reinterpret_cast<uintptr_t>(tanhOf.pieces) -
        sizeof(double) * static_cast<uintptr_t>(std::bit_cast<uint64_t>(TriodeTables::Tanh::rounding));
    const auto* c = reinterpret_cast<const double*>(
        base + sizeof(double) * static_cast<uintptr_t>(std::bit_cast<uint64_t>(rounded)));
    return pairMulAdd<Fused>(_mm_mul_pd(f, f),
                             pairMulAdd<Fused>(_mm_load1_pd(c + 3 * n), f, _mm_load1_pd(c + 2 * n)),
                             pairMulAdd<Fused>(_mm_load1_pd(c + n), f, _mm_load1_pd(c)));
}
#endif

#if defined(VOMBRIX_PAIRED_AMPS)
// Two triode curves read at once, each at its own input, lane by lane the read of Curve::transfer
// (the same clamp, a not-a-number input reading the start, the same sums).
template <bool Fused>
VOMBRIX_AMP_INLINE inline Pair transferPair(const TriodeTables::Curve& low, const TriodeTables::Curve& high,
                                            Pair inputs) noexcept
{
    Pair p = pairMulAdd<Fused>(_mm_set1_pd(33.3), inputs, _mm_set1_pd(333.333));
    const Pair lo = _mm_setzero_pd(), hi = _mm_set1_pd(TriodeTables::lastPosition);
    // Written out, as TriodeTables::clampTo: maxpd gives its source operand, 0, where either
    // side is not a number.
    if constexpr (Fused)
        __asm__("vmaxpd %1, %0, %0\n\tvminpd %2, %0, %0" : "+v"(p) : "vm"(lo), "vm"(hi));
    else
        __asm__("maxpd %1, %0\n\tminpd %2, %0" : "+x"(p) : "xm"(lo), "xm"(hi));
    const __m128i whole = _mm_cvttpd_epi32(p);
    const Pair f = _mm_sub_pd(p, _mm_cvtepi32_pd(whole));
    const auto both = static_cast<uint64_t>(_mm_cvtsi128_si64(whole));
    const auto i = static_cast<int32_t>(static_cast<uint32_t>(both));
    const auto k = static_cast<int32_t>(static_cast<uint32_t>(both >> 32));
    const Pair step = _mm_loadh_pd(_mm_load_sd(low.step + i), high.step + k);
    const Pair value = _mm_loadh_pd(_mm_load_sd(low.value + i), high.value + k);
    return pairMulAdd<Fused>(step, f, value);
}
#endif

// The push-pull pair: each half's bias follows its own drive, limited to 1 and floored (a drive
// at or below the floor takes the floor), which shifts the crossover point as the signal grows.
// This is the end of the chain from one output sample to the next, so the bias one-poles are
// written as keep b + rate t, and each tanh's position (32 a + 288 for its argument a) is
// gathered around the drive e, which reaches it through two multiply-adds.
struct PushPull
{
    double floor, rate, keep, scaledRate;
#if defined(VOMBRIX_PAIRED_AMPS)
    // The two biases, b1 in the low lane.
    Pair bias;
#else
    double b0, b1;
#endif

    // The coupling stage before the pair, where a model has one (the drive is then e = gain t - c
    // and c += couplingRate e after it): c, and its rate.
    double couplingRate;
#if defined(VOMBRIX_PAIRED_AMPS)
    // As the offsets of the two halves, -c in the low lane and c in the upper, as each half's
    // sums take it.
    Pair coupling;
#else
    double coupling;
#endif

    PushPull(double floorValue, double rateValue, double bias0, double bias1, double coupled = 0.0,
             double coupledRate = 0.0) noexcept
        : floor(floorValue), rate(rateValue), keep(1.0 - rateValue), scaledRate(32.0 * 1.3 * rateValue),
#if defined(VOMBRIX_PAIRED_AMPS)
          bias(_mm_set_pd(bias0, bias1)), couplingRate(coupledRate), coupling(_mm_set_pd(coupled, -coupled))
#else
          b0(bias0), b1(bias1), couplingRate(coupledRate), coupling(coupled)
#endif
    {
    }

    // The coupling state c.
    double coupled() const noexcept
    {
#if defined(VOMBRIX_PAIRED_AMPS)
        return _mm_cvtsd_f64(_mm_unpackhi_pd(coupling, coupling));
#else
        return coupling;
#endif
    }

    void save(double& bias0, double& bias1) const noexcept
    {
#if defined(VOMBRIX_PAIRED_AMPS)
        bias1 = _mm_cvtsd_f64(bias);
        bias0 = _mm_cvtsd_f64(_mm_unpackhi_pd(bias, bias));
#else
        bias0 = b0;
        bias1 = b1;
#endif
    }

    // The pair driven by e = gain t + offset. Each half's bias target is its drive limited to
    // 1 and floored, which is the drive's own part (gain t) limited to 1 - offset and floored
    // at floor - offset, plus the offset: the offset's terms are gathered apart from t, so that
    // from t the limit and each half's position take a multiply, a minimum and a maximum and
    // one multiply-add. Returns the output; e goes to `drive`.
#if defined(VOMBRIX_PAIRED_AMPS)
    // Both halves side by side, the upper (b1, e) in the low lane: the same sums in half the
    // instructions, which leaves the processor more room for the stages around the chain. `tt`
    // holds t in both lanes.
    template <bool Fused>
    VOMBRIX_AMP_INLINE double run(const TriodeTables::Tanh& tanhOf, double gain, Pair tt, double offset,
                                  double& drive) noexcept
    {
        const Pair sign = _mm_set_pd(-1.0, 1.0);
        const Pair signedOffset = _mm_mul_pd(sign, _mm_set1_pd(offset));
        Pair drives;
        const double y = runOffset<Fused>(tanhOf, gain, tt, signedOffset, drives);
        drive = _mm_cvtsd_f64(drives);
        return y;
    }

    // The pair after its coupling stage: the offsets are the coupling's, and the drives,
    // e and -e, move it on (-c - rate e and c + rate -e, its own sum in each lane).
    template <bool Fused>
    VOMBRIX_AMP_INLINE double runCoupledFromTanh(const TriodeTables::Tanh& tanhOf, double steps,
                                                 double gain) noexcept
    {
        const Pair signedOffset = coupling;
        Pair drives;
        const double y = runOffset<Fused>(tanhOf, gain, tanhBoth<Fused>(tanhOf, steps), signedOffset, drives);
        coupling = pairMulAdd<Fused>(_mm_set1_pd(-couplingRate), drives, signedOffset);
        return y;
    }

    // The pair at the offsets `signedOffset` (offset, -offset); the drives (e, -e) go to `drives`.
    template <bool Fused>
    VOMBRIX_AMP_INLINE double runOffset(const TriodeTables::Tanh& tanhOf, double gain, Pair tt,
                                        Pair signedOffset, Pair& drives) noexcept
    {
        const Pair sign = _mm_set_pd(-1.0, 1.0);
        const Pair held = _mm_mul_pd(_mm_set1_pd(keep), bias);
        const Pair rest = pairMulAdd<Fused>(_mm_set1_pd(32.0 * 1.3), held,
                                            pairMulAdd<Fused>(_mm_set1_pd(32.0 + scaledRate), signedOffset,
                                                              _mm_set1_pd(TriodeTables::tanhOrigin)));
        const Pair own = _mm_mul_pd(_mm_mul_pd(sign, _mm_set1_pd(gain)), tt);
        const Pair limited = _mm_max_pd(_mm_min_pd(own, _mm_sub_pd(_mm_set1_pd(1.0), signedOffset)),
                                        _mm_sub_pd(_mm_set1_pd(floor), signedOffset));
        bias = pairMulAdd<Fused>(_mm_set1_pd(rate), limited,
                                 pairMulAdd<Fused>(_mm_set1_pd(rate), signedOffset, held));
        drives = _mm_add_pd(own, signedOffset);
        // tanh(1.3 b1 + e) - tanh(1.3 b0 - e) with the new biases, at 32 (...) + 288.
        const Pair at =
            pairMulAdd<Fused>(_mm_set1_pd(scaledRate), limited,
                              pairMulAdd<Fused>(_mm_mul_pd(sign, _mm_set1_pd(32.0 * gain)), tt, rest));
        const Pair y = tanhPair<Fused>(tanhOf, at);
        return _mm_cvtsd_f64(_mm_sub_sd(y, _mm_unpackhi_pd(y, y)));
    }

    template <bool Fused>
    VOMBRIX_AMP_INLINE double run(const TriodeTables::Tanh& tanhOf, double gain, double t, double offset,
                                  double& drive) noexcept
    {
        return run<Fused>(tanhOf, gain, _mm_set1_pd(t), offset, drive);
    }

    // The pair driven from the tanh at `steps` (within the tanh's guard pieces of its table),
    // read straight into both lanes.
    template <bool Fused>
    VOMBRIX_AMP_INLINE double runFromTanh(const TriodeTables::Tanh& tanhOf, double steps, double gain,
                                          double offset, double& drive) noexcept
    {
        return run<Fused>(tanhOf, gain, tanhBoth<Fused>(tanhOf, steps), offset, drive);
    }
#else
    template <bool Fused>
    VOMBRIX_AMP_INLINE double run(const TriodeTables::Tanh& tanhOf, double gain, double t, double offset,
                                  double& drive) noexcept
    {
        const double own1 = gain * t, own0 = -gain * t;
        const double limited1 = std::max(std::min(own1, 1.0 - offset), floor - offset);
        const double limited0 = std::max(std::min(own0, 1.0 + offset), floor + offset);
        const double held0 = keep * b0;
        const double held1 = keep * b1;
        b0 = mulAdd<Fused>(rate, limited0, mulAdd<Fused>(rate, -offset, held0));
        b1 = mulAdd<Fused>(rate, limited1, mulAdd<Fused>(rate, offset, held1));
        drive = own1 + offset;
        const double at1 = mulAdd<Fused>(
            scaledRate, limited1,
            mulAdd<Fused>(32.0 * gain, t,
                          mulAdd<Fused>(32.0 * 1.3, held1,
                                        mulAdd<Fused>(32.0 + scaledRate, offset, TriodeTables::tanhOrigin))));
        const double at0 =
            mulAdd<Fused>(scaledRate, limited0,
                          mulAdd<Fused>(-32.0 * gain, t,
                                        mulAdd<Fused>(32.0 * 1.3, held0,
                                                      mulAdd<Fused>(32.0 + scaledRate, -offset,
                                                                    TriodeTables::tanhOrigin))));
        return tanhOf.atStep<Fused>(at1) - tanhOf.atStep<Fused>(at0);
    }

    template <bool Fused>
    VOMBRIX_AMP_INLINE double runFromTanh(const TriodeTables::Tanh& tanhOf, double steps, double gain,
                                          double offset, double& drive) noexcept
    {
        return run<Fused>(tanhOf, gain, tanhOf.atNear<Fused>(steps), offset, drive);
    }

    template <bool Fused>
    VOMBRIX_AMP_INLINE double runCoupledFromTanh(const TriodeTables::Tanh& tanhOf, double steps,
                                                 double gain) noexcept
    {
        double e;
        const double y = run<Fused>(tanhOf, gain, tanhOf.atNear<Fused>(steps), -coupling, e);
        coupling = mulAdd<Fused>(couplingRate, e, coupling);
        return y;
    }
#endif
};

// A model's loop is four stages, each with states of its own, and the time a sample takes
// through all of them is far longer than the time a stage needs per sample: run one after the
// other per sample, the processor cannot look far enough ahead to overlap the samples. So the
// stages run skewed, each `lag` steps ahead of the next and handing its results over through a
// buffer: one step works on four different samples at once, which the processor overlaps. Each
// stage still sees its samples in order, so the numbers are those of the plain loop.
constexpr int chunk = 256;

template <bool Fused, class Loop>
VOMBRIX_AMP_INLINE inline void inPlace(Loop& model, float* x, int count) noexcept
{
    constexpr int lag = 4;
    Loop loop = model;
    double a[chunk], b[chunk], c[chunk];
    for (int from = 0; from < count; from += chunk)
    {
        const int n = std::min(chunk, count - from);
        float* y = x + from;
        for (int j = -3 * lag; j < n; ++j)
        {
            const int j1 = j + 3 * lag, j2 = j + 2 * lag, j3 = j + lag;
            if (j1 < n)
                a[j1] = loop.template front<Fused>(y[j1]);
            if (j2 >= 0 && j2 < n)
                b[j2] = loop.template second<Fused>(a[j2]);
            if (j3 >= 0 && j3 < n)
                c[j3] = loop.template third<Fused>(b[j3]);
            if (j >= 0)
                y[j] = static_cast<float>(loop.template back<Fused>(c[j]));
        }
    }
    model = loop;
}

// Where a step's stages sit in the loop body. A model whose last stage waits on the chain from
// one output to the next does best with that stage's two halves spread through the body, so
// that work of the early stages lies between them and fills the wait; which spread suits a model
// best was measured.
enum class StageOrder
{
    Grouped,        // each stage's two halves together, stage after stage
    LastStageEarly, // per half: first, second, last, third
};

// Which stages a step of the skewed loop runs: all four and the output filter in the steady
// part, fewer while they fill at the start and drain at the end.
struct Stages
{
    bool first, second, third, last, filterOut;
};

constexpr Stages allStages{true, true, true, true, true};

#if defined(VOMBRIX_PAIRED_AMPS)
// The input and the output filter side by side, the input filter in lane 0 and the output
// filter in lane 1 (lanes 2 and 3 run on zeros): QuarterBandFilter::pair's sums, in its order,
// for both at once. The file is compiled without contracted multiply-adds, so these are the
// filter's own roundings.
struct FilterPair
{
    __m128 s0, s1, s2, s3, s4, s5, s6;

    FilterPair(const QuarterBandFilter& up, const QuarterBandFilter& down) noexcept
    {
        float u[7], d[7];
        up.saveStates(u);
        down.saveStates(d);
        __m128* const s[] = {&s0, &s1, &s2, &s3, &s4, &s5, &s6};
        for (int k = 0; k < 7; ++k)
            *s[k] = _mm_setr_ps(u[k], d[k], 0.0f, 0.0f);
    }

    void save(QuarterBandFilter& up, QuarterBandFilter& down) const noexcept
    {
        alignas(16) float lanes[7][4];
        const __m128 s[] = {s0, s1, s2, s3, s4, s5, s6};
        float u[7], d[7];
        for (int k = 0; k < 7; ++k)
        {
            _mm_store_ps(lanes[k], s[k]);
            u[k] = lanes[k][0];
            d[k] = lanes[k][1];
        }
        up.loadStates(u);
        down.loadStates(d);
    }

    VOMBRIX_AMP_INLINE void pair(__m128 x0, __m128 x1, __m128& y0, __m128& y1) noexcept
    {
        const __m128 c0 = _mm_set1_ps(0.81874f), c1 = _mm_set1_ps(1.60069f), c2 = _mm_set1_ps(0.50769f),
                     c3 = _mm_set1_ps(1.32693f), c4 = _mm_set1_ps(0.59678f);
        const __m128 a = s0;
        const __m128 f =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(x0, s5), c0), _mm_mul_ps(_mm_sub_ps(s4, a), c1)), s1);
        s5 = f;
        const __m128 d =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(x0, s3), c2), _mm_mul_ps(_mm_sub_ps(s2, a), c3)), s1);
        s3 = d;
        s6 = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(s6, f), c4), s4);
        y0 = _mm_add_ps(s6, d);
        s1 = x0;

        const __m128 b = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x1, s4), c0), _mm_mul_ps(_mm_sub_ps(s5, x0), c1)), s0);
        s4 = b;
        const __m128 c = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x1, s2), c2), _mm_mul_ps(_mm_sub_ps(s3, x0), c3)), s0);
        s2 = c;
        s6 = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(s6, b), c4), s5);
        y1 = _mm_add_ps(s6, c);
        s0 = x1;
    }
};
#else
// Without 128-bit vectors the filters run on their own at every step.
struct FilterPair
{
    FilterPair(const QuarterBandFilter&, const QuarterBandFilter&) noexcept {}
    void save(QuarterBandFilter&, QuarterBandFilter&) const noexcept {}
};
#endif

// The zero stuffing, the two filters and the model in one skewed loop, a pair of oversampled
// entries per step (the filters' own step): the input filter runs with the first stage, the
// output filter `behind` steps after the last, so their chains overlap the model's too. Where
// the processor has 128-bit vectors, the steady steps run both filters in one (FilterPair): the
// output filter's input is the model's output of `behind` steps before, long arrived, so the
// joint step does not wait on the model's chain.
template <int Factor, bool Fused, class Loop> struct Oversampled
{
    static constexpr int lag = 2;
    static constexpr int lead = 3 * lag;
    static constexpr int behind = 2;

    Oversampled(Loop& l, QuarterBandFilter& u, QuarterBandFilter& d, const float* x, float* y) noexcept
        : loop(l), up(u), down(d), in(x), out(y)
    {
    }

    Loop& loop;
    QuarterBandFilter& up;
    QuarterBandFilter& down;
    const float* in;
    float* out;
    // The stages' results on their way to the next stage; each entry is written before it is read.
    double a[chunk], b[chunk], c[chunk];
#if defined(VOMBRIX_PAIRED_AMPS)
    // Where a model reads both of its triodes in one (Loop::pairedTubes), the first and the
    // second stage's results go here instead, by the step that reads them and its half: the
    // second stage's input in lane 0 beside the third's in lane 1, one read for both.
    static constexpr bool pairedTubes = Loop::pairedTubes;
    alignas(16) double handed[pairedTubes ? chunk / 2 + lead + behind + 2 * lag : 1][2][2];
#else
    static constexpr bool pairedTubes = false;
#endif
    // What the filters take at step j, at j + lead: the input pair (input filter, lanes 0 and
    // 4) and the model's output pair of `behind` steps before (output filter, lanes 1 and 5), as
    // the joint step loads them; the other lanes 0.
    alignas(16) float feed[chunk / 2 + lead + 2 * behind][8];

    // Pair j of the zero-stuffed input, unfiltered. At four times the rate a host sample starts
    // every other pair; `even` says whether j is one of those, where the caller knows it (-1:
    // look at j).
    VOMBRIX_AMP_INLINE void inputOf(int j, int even, float& x0, float& x1) const noexcept
    {
        if constexpr (Factor == 4)
        {
            const bool starts = even < 0 ? j % 2 == 0 : even == 1;
            x0 = starts ? in[j / 2] + 1e-8f : 0.0f;
            x1 = 0.0f;
        }
        else if constexpr (Factor == 2)
        {
            x0 = in[j] + 1e-8f;
            x1 = 0.0f;
        }
        else
        {
            x0 = in[2 * j] + 1e-8f;
            x1 = in[2 * j + 1] + 1e-8f;
        }
    }

    // Pair j of the zero-stuffed input through the input filter, on its own. Inlined where the
    // caller knows `even`, the zeros are constants, which takes their terms out of the filter's
    // sums.
    VOMBRIX_AMP_INLINE void inputPair(int j, int even, float& u0, float& u1) noexcept
    {
        float x0, x1;
        inputOf(j, even, x0, x1);
        up.pair(x0, x1, u0, u1);
    }

    // The output filter's pair k, which the joint step or the output filter gave.
    VOMBRIX_AMP_INLINE void output(int k, int even, float d0, float d1) noexcept
    {
        if constexpr (Factor == 4)
        {
            const bool starts = even < 0 ? k % 2 == 0 : even == 1;
            if (starts)
                out[k / 2] = d0;
        }
        else if constexpr (Factor == 2)
            out[k] = d0;
        else
        {
            out[2 * k] = d0;
            out[2 * k + 1] = d1;
        }
    }

    // Step j: the first stage on pair j + 3 lag, the second on j + 2 lag, the third on j + lag,
    // the last on j itself and the output filter on j - behind, each where `run` has it. Inlined
    // with constant stages, as the steady loop and the ends call it, the tests fold away.
    // `Joint` steps run all of them with both filters in one (`filters`, which holds their
    // states meanwhile); `even` is the parity of j (and of every pair the step works on, the
    // lags being even), or -1.
    template <bool Joint = false>
    VOMBRIX_AMP_INLINE void step(int j, Stages run, int even = -1, FilterPair* filters = nullptr) noexcept
    {
        const int j1 = j + lead, j2 = j + 2 * lag, j3 = j + lag;
        float* const slot = feed[j + lead];
        float* const later = feed[j + lead + behind];
        double m0 = 0.0, m1 = 0.0;
        float u0 = 0.0f, u1 = 0.0f, d0 = 0.0f, d1 = 0.0f;
#if defined(VOMBRIX_PAIRED_AMPS)
        if constexpr (Joint)
        {
            __m128 y0, y1;
            filters->pair(_mm_load_ps(slot), _mm_load_ps(slot + 4), y0, y1);
            u0 = _mm_cvtss_f32(y0);
            u1 = _mm_cvtss_f32(y1);
            d0 = _mm_cvtss_f32(_mm_shuffle_ps(y0, y0, _MM_SHUFFLE(1, 1, 1, 1)));
            if constexpr (Factor == 1)
                d1 = _mm_cvtss_f32(_mm_shuffle_ps(y1, y1, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        else
#endif
        {
            static_cast<void>(filters);
            if (run.first)
                inputPair(j1, even, u0, u1);
            if (run.filterOut)
                down.pair(slot[1], slot[5], d0, d1);
        }
#if defined(VOMBRIX_PAIRED_AMPS)
        if constexpr (pairedTubes)
        {
            static_assert(Loop::order == StageOrder::LastStageEarly);
            const auto half = [&](int h, float u, double& m) VOMBRIX_AMP_INLINE
            {
                double* const next = handed[j + lag + lead][h];
                const double* const now = handed[j + lead][h];
                if (run.first)
                    next[0] = loop.template front<Fused>(u);
                double toSecond = 0.0, toThird = 0.0;
                if (run.second && run.third)
                {
                    const Pair t = transferPair<Fused>(loop.firstTube, loop.secondTube, _mm_load_pd(now));
                    toSecond = _mm_cvtsd_f64(t);
                    toThird = _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
                }
                else if (run.second)
                    toSecond = loop.firstTube.template transfer<Fused>(now[0]);
                else if (run.third)
                    toThird = loop.secondTube.template transfer<Fused>(now[1]);
                if (run.second)
                    next[1] = loop.template secondFromTube<Fused>(toSecond);
                if (run.last)
                    m = loop.template back<Fused>(c[2 * j + h]);
                if (run.third)
                    c[2 * j3 + h] = loop.template thirdFromTube<Fused>(toThird);
            };
            half(0, u0, m0);
            half(1, u1, m1);
        }
        else
#endif
            if constexpr (Loop::order == StageOrder::LastStageEarly)
        {
            if (run.first)
                a[2 * j1] = loop.template front<Fused>(u0);
            if (run.second)
                b[2 * j2] = loop.template second<Fused>(a[2 * j2]);
            if (run.last)
                m0 = loop.template back<Fused>(c[2 * j]);
            if (run.third)
                c[2 * j3] = loop.template third<Fused>(b[2 * j3]);
            if (run.first)
                a[2 * j1 + 1] = loop.template front<Fused>(u1);
            if (run.second)
                b[2 * j2 + 1] = loop.template second<Fused>(a[2 * j2 + 1]);
            if (run.last)
                m1 = loop.template back<Fused>(c[2 * j + 1]);
            if (run.third)
                c[2 * j3 + 1] = loop.template third<Fused>(b[2 * j3 + 1]);
        }
        else
        {
            if (run.first)
            {
                a[2 * j1] = loop.template front<Fused>(u0);
                a[2 * j1 + 1] = loop.template front<Fused>(u1);
            }
            if (run.second)
            {
                b[2 * j2] = loop.template second<Fused>(a[2 * j2]);
                b[2 * j2 + 1] = loop.template second<Fused>(a[2 * j2 + 1]);
            }
            if (run.third)
            {
                c[2 * j3] = loop.template third<Fused>(b[2 * j3]);
                c[2 * j3 + 1] = loop.template third<Fused>(b[2 * j3 + 1]);
            }
            if (run.last)
            {
                m0 = loop.template back<Fused>(c[2 * j]);
                m1 = loop.template back<Fused>(c[2 * j + 1]);
            }
        }
        if (run.last)
        {
            later[1] = static_cast<float>(m0);
            later[5] = static_cast<float>(m1);
        }
        if (run.filterOut)
            output(j - behind, even, d0, d1);
    }

    VOMBRIX_AMP_INLINE void run(int pairs) noexcept
    {
        // Fewer pairs than the stages' skew: each step looks at what it holds.
        if (pairs < lead + behind + 2 || (Factor == 4 && pairs % 2 != 0))
        {
            for (int j = -lead; j < pairs + behind; ++j)
                step(j, Stages{j + lead < pairs, j + 2 * lag >= 0 && j + 2 * lag < pairs,
                               j + lag >= 0 && j + lag < pairs, j >= 0 && j < pairs, j >= behind});
            return;
        }
        // The stages fill (lag steps each, then the output filter's `behind`), run together,
        // then drain; the ends' steps are written out, so the steady loop holds no tests of
        // which stage runs. Steps come in twos so that at four times the rate each knows
        // whether its pairs start a host sample (lead, lag and behind are even: every pair a
        // step works on has the parity of j).
        static_assert(lead % 2 == 0 && lag % 2 == 0 && behind == 2);
        const int steady = pairs - lead;
#if defined(VOMBRIX_PAIRED_AMPS)
        // The joint steps' input pairs.
        for (int j = behind; j < steady; ++j)
        {
            float x0, x1;
            inputOf(j + lead, -1, x0, x1);
            _mm_store_ps(feed[j + lead], _mm_setr_ps(x0, 0.0f, 0.0f, 0.0f));
            _mm_store_ps(feed[j + lead] + 4, _mm_setr_ps(x1, 0.0f, 0.0f, 0.0f));
        }
#endif
        step(-lead, Stages{true, false, false, false, false}, 1);
        step(-lead + 1, Stages{true, false, false, false, false}, 0);
        step(-2 * lag, Stages{true, true, false, false, false}, 1);
        step(-2 * lag + 1, Stages{true, true, false, false, false}, 0);
        step(-lag, Stages{true, true, true, false, false}, 1);
        step(-lag + 1, Stages{true, true, true, false, false}, 0);
        step(0, Stages{true, true, true, true, false}, 1);
        step(1, Stages{true, true, true, true, false}, 0);
        int j = behind;
        FilterPair filters(up, down);
        for (; j + 2 <= steady; j += 2)
        {
            step<true>(j, allStages, 1, &filters);
            step<true>(j + 1, allStages, 0, &filters);
        }
        if (j < steady)
            step<true>(j++, allStages, -1, &filters);
        filters.save(up, down);
        // j is even here unless pairs is odd, which happens only below four times the rate.
        step(j, Stages{false, true, true, true, true}, 1);
        step(j + 1, Stages{false, true, true, true, true}, 0);
        step(j + 2, Stages{false, false, true, true, true}, 1);
        step(j + 3, Stages{false, false, true, true, true}, 0);
        step(j + 4, Stages{false, false, false, true, true}, 1);
        step(j + 5, Stages{false, false, false, true, true}, 0);
        step(j + 6, Stages{false, false, false, false, true}, 1);
        step(j + 7, Stages{false, false, false, false, true}, 0);
    }
};

template <int Factor, bool Fused, class Loop>
VOMBRIX_AMP_INLINE inline void oversampled(Loop& model, const float* in, float* out, int frames,
                                           QuarterBandFilter& upFilter,
                                           QuarterBandFilter& downFilter) noexcept
{
    Loop loop = model;
    QuarterBandFilter up = upFilter;
    QuarterBandFilter down = downFilter;
    Oversampled<Factor, Fused, Loop> pass(loop, up, down, in, out);
    pass.run(frames * Factor / 2);
    model = loop;
    upFilter = up;
    downFilter = down;
}

template <bool Fused, class Loop>
VOMBRIX_AMP_INLINE inline void oversampledAt(Loop& loop, const float* in, float* out, int frames, int factor,
                                             QuarterBandFilter& up, QuarterBandFilter& down) noexcept
{
    // At most 64 frames: the buffers hold 256 oversampled entries.
    frames = std::min(frames, chunk / factor);
    if (factor == 4)
        oversampled<4, Fused>(loop, in, out, frames, up, down);
    else if (factor == 2)
        oversampled<2, Fused>(loop, in, out, frames, up, down);
    else
        oversampled<1, Fused>(loop, in, out, frames, up, down);
}

// After a render: the push-pull pair's bias states and the loop's local states go back to the
// model for the next block.
template <class Loop, class State> void keepStates(Loop& loop, State& state) noexcept
{
    loop.pushPull.save(loop.s.b0, loop.s.b1);
    if constexpr (requires { loop.coupling(); })
        loop.coupling() = loop.pushPull.coupled();
    state = loop.s;
}

// The loops of each form, for the models' Loops below; each form's file compiles its own.
template <class Loop> void inPlacePlain(Loop& loop, float* x, int count) noexcept;
template <class Loop>
void oversampledPlain(Loop& loop, const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                      QuarterBandFilter& down) noexcept;
#if defined(VOMBRIX_FUSED_AMPS)
template <class Loop> void inPlaceFused(Loop& loop, float* x, int count) noexcept;
template <class Loop>
void oversampledFused(Loop& loop, const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                      QuarterBandFilter& down) noexcept;
template <class Loop> void inPlaceFused32(Loop& loop, float* x, int count) noexcept;
template <class Loop>
void oversampledFused32(Loop& loop, const float* in, float* out, int frames, int factor,
                        QuarterBandFilter& up, QuarterBandFilter& down) noexcept;
#endif
} // namespace AmpLoops

struct Fender::Loop
{
    static constexpr AmpLoops::StageOrder order = AmpLoops::StageOrder::LastStageEarly;
    static constexpr bool pairedTubes = false;

    explicit Loop(const Fender& m) noexcept
        : tube(TriodeTables::curve(TriodeTables::FenderAX7_2)), tanhOf(TriodeTables::tanhCurve()),
          kIn(m.k7000), kI(m.integrate), kTone(m.toneLow), kk5(m.k5), ww5(m.w5), k6(m.k6000), ww35(m.w35),
          ww70(m.w70), kk25(m.k25), ww50(m.w50), g1(m.cG1), g2(m.cG2), direct(m.pD), filtered(m.pL),
          bassLeak(m.dB), treblePart(m.fT), bassPart(m.cB), midPart(0.063 * m.mid), vol(m.volumeGain),
          pushPull(m.biasFloor, m.biasRate, m.state.b0, m.state.b1, m.state.c3, m.w50), s(m.state)
    {
    }

    // The coupling before the push-pull pair, which the pair runs.
    double& coupling() noexcept { return s.c3; }

    template <bool Fused> VOMBRIX_AMP_INLINE double front(double x) noexcept
    {
        s.s1 = mulAdd<Fused>(kIn, x - s.s1, s.s1);
        const double a = -s.s1 - s.i1;
        s.i1 = mulAdd<Fused>(kI, a, s.i1);

        // The tone stack comes first in this amplifier.
        s.s2 = mulAdd<Fused>(kTone, a - s.s2, s.s2);
        s.s3 = mulAdd<Fused>(-bassLeak, s.s3, s.s3 + a);
        const double ts = mulAdd<Fused>(treblePart, a - s.s2, mulAdd<Fused>(midPart, a, bassPart * s.s3));

        s.s4 = mulAdd<Fused>(g1, ts - s.s4, s.s4);
        const double d = 63.1 * mulAdd<Fused>(filtered, s.s4, direct * ts);
        s.s5 = mulAdd<Fused>(kk5, std::min(d, 2.0) - s.s5, s.s5);
        s.s6 = mulAdd<Fused>(g2, mulAdd<Fused>(2.0, s.s5, d) - s.s6, s.s6);
        return s.s6;
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double second(double drive) noexcept
    {
        const double y1 = tube.transfer<Fused>(drive) - s.c1;
        s.c1 = mulAdd<Fused>(ww5, y1, s.c1);

        s.s7 = mulAdd<Fused>(k6, y1 - s.s7, s.s7);
        const double again = tube.at<Fused>(mulAdd<Fused>(186.813, mulAdd<Fused>(-0.5, s.s7, y1), 333.333));
        const double y2 = mulAdd<Fused>(again, vol, -s.c2);
        s.c2 = mulAdd<Fused>(ww35, y2, s.c2);
        return y2;
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double third(double y2) noexcept
    {
        const double fromStage = 2.81 * (y2 - s.s8);
        s.s8 = mulAdd<Fused>(ww70, y2 - s.s8, s.s8);
        return fromStage;
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double back(double fromStage) noexcept
    {
        // Power stage with negative feedback from the output: z = 2.81 (y2 - s8) - 2.81 0.02535 o,
        // p = z + z_prev, into tanh(p + 2 s9) with s9 moved on first.
        const double o = s.out;
        const double pending = fromStage + s.zPrev;
        s.zPrev = mulAdd<Fused>(-outputFeedback, o, fromStage);
        const double p = mulAdd<Fused>(-outputFeedback, o, pending);
        const double held9 = keep25 * s.s9;
        s.s9 = mulAdd<Fused>(kk25, std::min(p, 2.0), held9);
        // The tanh's position 32 (p + 2 s9) + 288 = 32 p + 64 held9 + 288 + 64 kk25 min(p, 2), as
        // the smaller of its two cases, the parts without o worked out (and held to the table)
        // while o is still on its way: from o it is one multiply-add and a minimum. o is at most
        // 2 either way, which moves the position less than the tanh's guard pieces cover.
        const double base =
            mulAdd<Fused>(32.0, pending, mulAdd<Fused>(64.0, held9, TriodeTables::tanhOrigin));
        const double open = TriodeTables::clampTo<Fused>(mulAdd<Fused>(64.0 * kk25, pending, base), 0.0,
                                                         TriodeTables::Tanh::last);
        const double shut = TriodeTables::clampTo<Fused>(base + 128.0 * kk25, 0.0, TriodeTables::Tanh::last);
        const double at =
            std::min(mulAdd<Fused>(-32.0 * outputFeedback - 64.0 * kk25 * outputFeedback, o, open),
                     mulAdd<Fused>(-32.0 * outputFeedback, o, shut));
        s.out = pushPull.runCoupledFromTanh<Fused>(tanhOf, at, 6.31);
        return s.out;
    }

    TriodeTables::Curve tube;
    TriodeTables::Tanh tanhOf;
    double kIn, kI, kTone, kk5, ww5, k6, ww35, ww70, kk25, ww50;
    double g1, g2, direct, filtered, bassLeak, treblePart, bassPart, midPart, vol;
    static constexpr double outputFeedback = 2.81 * 0.02535;
    double keep25 = 1.0 - kk25;
    AmpLoops::PushPull pushPull;
    State s;
};

struct Vox::Loop
{
    static constexpr AmpLoops::StageOrder order = AmpLoops::StageOrder::Grouped;
    static constexpr bool pairedTubes = false;

    explicit Loop(const Vox& m) noexcept
        : tube(TriodeTables::curve(TriodeTables::VoxAX7_2)), tanhOf(TriodeTables::tanhCurve()), kIn(m.k9000),
          ww550(m.w550), kk5(m.k5), couple(m.couple1), kTone(m.toneHigh), ww3(m.w3), ww8(m.w8), kk100(m.k100),
          g1(m.cG1), g2(m.cG2), direct(m.pD), filtered(m.pL), bassLeak(m.mB), treblePart(m.tT), midPart(m.tM),
          bassPart(m.tL), vol(m.volumeGain), pushPull(m.biasFloor, m.biasRate, m.state.b0, m.state.b1),
          s(m.state)
    {
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double front(double x) noexcept
    {
        s.s1 = mulAdd<Fused>(kIn, x - s.s1, s.s1);
        const double a = -s.s1 - s.i1;
        s.i1 = mulAdd<Fused>(ww550, a, s.i1);

        s.s2 = mulAdd<Fused>(g1, a - s.s2, s.s2);
        const double d = 63.1 * mulAdd<Fused>(filtered, s.s2, direct * a);
        s.s3 = mulAdd<Fused>(kk5, std::min(d, 2.0) - s.s3, s.s3);
        s.s4 = mulAdd<Fused>(g2, mulAdd<Fused>(2.0, s.s3, d) - s.s4, s.s4);
        return s.s4;
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double second(double drive) noexcept
    {
        const double y1 = tube.transfer<Fused>(drive) - s.c1;
        s.c1 = mulAdd<Fused>(couple, y1, s.c1);

        s.s5 = mulAdd<Fused>(kTone, y1 - s.s5, s.s5);
        s.s6 = mulAdd<Fused>(-bassLeak, s.s6, s.s6 + y1);
        const double z = mulAdd<Fused>(
            vol, mulAdd<Fused>(treblePart, y1 - s.s5, mulAdd<Fused>(midPart, y1, bassPart * s.s6)), -s.c2);
        s.c2 = mulAdd<Fused>(ww3, z, s.c2);
        return z;
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double third(double z) noexcept
    {
        // The phase inverter, driven into its own tanh: tanh(2 s7 + z).
        s.s7 = mulAdd<Fused>(kk5, std::min(z, 2.0) - s.s7, s.s7);
        const double q = tanhOf.atStep<Fused>(
                             mulAdd<Fused>(64.0, s.s7, mulAdd<Fused>(32.0, z, TriodeTables::tanhOrigin))) -
                         s.c3;
        s.c3 = mulAdd<Fused>(ww8, q, s.c3);
        s.s8 = mulAdd<Fused>(kk100, q - s.s8, s.s8);
        return mulAdd<Fused>(-20.0 * 0.29, s.s8, 20.0 * q);
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double back(double e) noexcept
    {
        double drive;
        return pushPull.run<Fused>(tanhOf, 1.0, e, 0.0, drive);
    }

    TriodeTables::Curve tube;
    TriodeTables::Tanh tanhOf;
    double kIn, ww550, kk5, couple, kTone, ww3, ww8, kk100;
    double g1, g2, direct, filtered, bassLeak, treblePart, midPart, bassPart, vol;
    AmpLoops::PushPull pushPull;
    State s;
};

struct Marshall::Loop
{
    static constexpr AmpLoops::StageOrder order = AmpLoops::StageOrder::LastStageEarly;
    // Its two triodes sit in the second and the third stage, each at the stage's start.
    static constexpr bool pairedTubes = true;

    explicit Loop(const Marshall& m) noexcept
        : firstTube(TriodeTables::curve(TriodeTables::MarshallAX7_2)),
          secondTube(TriodeTables::curve(TriodeTables::MarshallAX7_3)), tanhOf(TriodeTables::tanhCurve()),
          m1(m.voicing.shelf1Mix), m2(m.voicing.shelf2Mix), stageGain(m.voicing.stageGain), k1(m.kA1),
          k2(m.kA2), k3(m.kA3), k4(m.kA4), kDrive(m.kA5), kk5(m.k5), ww5(m.w5), ww4(m.w4), kk400(m.k400),
          ww7(m.w7), ww50(m.w50), pot(m.cG), direct(m.pD), filtered(m.pL), kTone(14000.0 * m.period),
          midPart(0.45 * m.mid), bassLeak(m.bU), couple2(0.12 * m.bU), treblePart(m.tB), bassPart(m.tT),
          vol(m.volumeGain), heldGain(-m.feedbackGain * m.feedbackMix),
          outGain(m.feedbackGain * (1.0 + m.feedbackMix - m.feedbackMix * m.k400)),
          pushPull(m.biasFloor, m.biasRate, m.state.b0, m.state.b1, m.state.c4, m.w7), s(m.state)
    {
    }

    // The coupling before the push-pull pair, which the pair runs.
    double& coupling() noexcept { return s.c4; }

    template <bool Fused> VOMBRIX_AMP_INLINE double front(double x) noexcept
    {
        // Input shelves.
        s.s1 = mulAdd<Fused>(k1, -x - s.s1, s.s1);
        double u = mulAdd<Fused>(-m1, s.s1, -x);
        s.s2 = mulAdd<Fused>(k2, u - s.s2, s.s2);
        u = mulAdd<Fused>(-m2, s.s2, u);

        // Gain pot.
        s.s3 = mulAdd<Fused>(pot, u - s.s3, s.s3);
        const double potOut = mulAdd<Fused>(direct, u, filtered * s.s3);
        s.s4 = mulAdd<Fused>(k3, mulAdd<Fused>(stageGain, potOut, -s.s4), s.s4);
        return s.s4;
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double second(double drive) noexcept
    {
        return secondFromTube<Fused>(firstTube.transfer<Fused>(drive));
    }

    // The second stage after its triode's read.
    template <bool Fused> VOMBRIX_AMP_INLINE double secondFromTube(double tube) noexcept
    {
        const double y1 = tube - s.c1;
        s.c1 = mulAdd<Fused>(ww5, y1, s.c1);

        s.s5 = mulAdd<Fused>(k4, y1 - s.s5, s.s5);
        const double d = mulAdd<Fused>(-0.5 * 39.8, s.s5, 39.8 * y1);
        s.s6 = mulAdd<Fused>(kk5, std::min(d, 2.0) - s.s6, s.s6);
        s.s7 = mulAdd<Fused>(kDrive, mulAdd<Fused>(2.0, s.s6, d) - s.s7, s.s7);
        return s.s7;
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double third(double drive) noexcept
    {
        return thirdFromTube<Fused>(secondTube.transfer<Fused>(drive));
    }

    // The third stage after its triode's read.
    template <bool Fused> VOMBRIX_AMP_INLINE double thirdFromTube(double tube) noexcept
    {
        const double y2 = tube - s.c2;
        s.c2 = mulAdd<Fused>(couple2, y2, s.c2);

        // Tone stack after the preamp.
        s.s8 = mulAdd<Fused>(kTone, y2 - s.s8, s.s8);
        s.s9 = mulAdd<Fused>(-bassLeak, s.s9, s.s9 + y2);
        const double z = mulAdd<Fused>(
            vol, mulAdd<Fused>(treblePart, y2 - s.s8, mulAdd<Fused>(midPart, y2, bassPart * s.s9)), -s.c3);
        s.c3 = mulAdd<Fused>(ww4, z, s.c3);
        return z;
    }

    template <bool Fused> VOMBRIX_AMP_INLINE double back(double z) noexcept
    {
        // Presence feedback and the phase inverter. h = g (o + m (o - s10)) + z with s10 moved on
        // first: the output's own share and the rest; p = h + h_prev; the tanh of 4 p + 2 s11
        // with s11 moved on first, min(4 p, 2) taken as 4 min(p, 0.5).
        const double o = s.out;
        const double held10 = keep400 * s.s10;
        s.s10 = mulAdd<Fused>(kk400, o, held10);
        const double rest = mulAdd<Fused>(heldGain, held10, z);
        const double pending = rest + s.hPrev;
        s.hPrev = mulAdd<Fused>(outGain, o, rest);
        const double p = mulAdd<Fused>(outGain, o, pending);
        const double held11 = keep5 * s.s11;
        s.s11 = mulAdd<Fused>(4.0 * kk5, std::min(p, 0.5), held11);
        // The tanh's position 32 (4 p + 2 s11) + 288 = 128 p + 64 held11 + 288 + 256 kk5 min(p,
        // 0.5), as the smaller of its two cases, the parts without o worked out (and held to the
        // table) while o is still on its way, as in Fender.
        const double base =
            mulAdd<Fused>(128.0, pending, mulAdd<Fused>(64.0, held11, TriodeTables::tanhOrigin));
        const double open = TriodeTables::clampTo<Fused>(mulAdd<Fused>(256.0 * kk5, pending, base), 0.0,
                                                         TriodeTables::Tanh::last);
        const double shut = TriodeTables::clampTo<Fused>(base + 128.0 * kk5, 0.0, TriodeTables::Tanh::last);
        const double at = std::min(mulAdd<Fused>(128.0 * outGain + 256.0 * kk5 * outGain, o, open),
                                   mulAdd<Fused>(128.0 * outGain, o, shut));
        s.out = pushPull.runCoupledFromTanh<Fused>(tanhOf, at, 4.0);
        // Output transformer coupling.
        const double y = s.out - s.c5;
        s.c5 = mulAdd<Fused>(ww50, y, s.c5);
        return y;
    }

    TriodeTables::Curve firstTube, secondTube;
    TriodeTables::Tanh tanhOf;
    double m1, m2, stageGain, k1, k2, k3, k4, kDrive, kk5, ww5, ww4, kk400, ww7, ww50;
    double pot, direct, filtered, kTone, midPart, bassLeak, couple2, treblePart, bassPart, vol;
    double heldGain, outGain;
    double keep400 = 1.0 - kk400, keep5 = 1.0 - kk5;
    AmpLoops::PushPull pushPull;
    State s;
};
