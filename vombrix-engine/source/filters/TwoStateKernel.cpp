#include "filters/TwoStateKernel.h"

#include "audio/WideKernels.h"
#include "filters/ElementRamps.h"
#include "state/EngineConfig.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOMBRIX_FILTER_WIDE 1
#define VOMBRIX_WIDE __attribute__((target("avx2")))
// The voices-in-lanes form, which alone among the forms fuses its multiply-adds.
#define VOMBRIX_LANES __attribute__((target("avx2,fma")))
#endif

namespace
{
using Coefficients = TwoStateKernel::Coefficients;

struct Matrix
{
    double m[2][2];
};

Matrix multiply(const Matrix& x, const Matrix& y)
{
    Matrix r{};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            r.m[i][j] = x.m[i][0] * y.m[0][j] + x.m[i][1] * y.m[1][j];
    return r;
}

float toFloat(double x)
{
    return static_cast<float>(x);
}

// The frames after the last group of four, one step at a time.
void singleSteps(const Coefficients& k, float* x, int from, int count, float* state)
{
    float s1 = state[0], s2 = state[1];
    for (int j = from; j < count; ++j)
    {
        const float in = x[j];
        x[j] = ((k.c1 * s1 + k.c2 * s2) + k.d * in) + k.f;
        const float n1 = ((k.a11 * s1 + k.a12 * s2) + k.b1 * in) + k.e1;
        const float n2 = ((k.a21 * s1 + k.a22 * s2) + k.b2 * in) + k.e2;
        s1 = n1;
        s2 = n2;
    }
    state[0] = s1;
    state[1] = s2;
}

#if defined(__SSE2__)
// The four-wide form reads its coefficients from the low halves of the 256-bit layout (each half
// holds the four lanes), where they are used: held in registers they would be more than there
// are, and be spilled to the stack and read back.
using WideCoefficients = TwoStateKernel::WideCoefficients;

struct Lanes
{
    const WideCoefficients* w;

    __m128 p1() const { return _mm_load_ps(w->p1); }
    __m128 p2() const { return _mm_load_ps(w->p2); }
    __m128 outBias() const { return _mm_load_ps(w->outBias); }
    __m128 h0() const { return _mm_load_ps(w->h0); }
    __m128 h1() const { return _mm_load_ps(w->h1); }
    __m128 h2() const { return _mm_load_ps(w->h2); }
    __m128 h3() const { return _mm_load_ps(w->h3); }
    __m128 q1() const { return _mm_load_ps(w->q1); }
    __m128 q2() const { return _mm_load_ps(w->q2); }
    __m128 m1() const { return _mm_load_ps(w->m1); }
    __m128 m2() const { return _mm_load_ps(w->m2); }
    __m128 bias4() const { return _mm_load_ps(w->bias4); }
    // The four- and eight-frame state steps side by side (lanes 0, 1 and 2, 3).
    __m128 r1a() const { return _mm_load_ps(w->r1a); }
    __m128 r1b() const { return _mm_load_ps(w->r1b); }
    __m128 r2a() const { return _mm_load_ps(w->r2a); }
    __m128 r2b() const { return _mm_load_ps(w->r2b); }
    __m128 mn1() const { return _mm_load_ps(w->mn1); }
    __m128 mn2() const { return _mm_load_ps(w->mn2); }
    __m128 bias48() const { return _mm_load_ps(w->bias48); }
};

template <int Frames> inline __m128 back(__m128 x)
{
    return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4 * Frames));
}

inline __m128 output(const Lanes& k, __m128 in, __m128 s1, __m128 s2)
{
    const __m128 fromInput =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.h0(), in), _mm_mul_ps(k.h1(), back<1>(in))),
                   _mm_add_ps(_mm_mul_ps(k.h2(), back<2>(in)), _mm_mul_ps(k.h3(), back<3>(in))));
    return _mm_add_ps(fromInput,
                      _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.p1(), s1), _mm_mul_ps(k.p2(), s2)), k.outBias()));
}

// Lanes 0 and 1: the sums of the four lanes of t1 and of t2.
inline __m128 pairSum(__m128 t1, __m128 t2)
{
    const __m128 u = _mm_add_ps(_mm_unpacklo_ps(t1, t2), _mm_unpackhi_ps(t1, t2));
    return _mm_add_ps(u, _mm_movehl_ps(u, u));
}

// Lanes 0 .. 3: the sums of the four lanes of t1, t2, t3 and t4, each in pairSum's order.
inline __m128 quadSum(__m128 t1, __m128 t2, __m128 t3, __m128 t4)
{
    const __m128 u = _mm_add_ps(_mm_unpacklo_ps(t1, t2), _mm_unpackhi_ps(t1, t2));
    const __m128 v = _mm_add_ps(_mm_unpacklo_ps(t3, t4), _mm_unpackhi_ps(t3, t4));
    return _mm_add_ps(_mm_movelh_ps(u, v), _mm_movehl_ps(v, u));
}

inline __m128 advance(__m128 c1, __m128 c2, __m128 s1, __m128 s2, __m128 fromInput, __m128 bias)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c1, s1), _mm_mul_ps(c2, s2)), _mm_add_ps(fromInput, bias));
}

inline __m128 lane0(__m128 s)
{
    return _mm_shuffle_ps(s, s, _MM_SHUFFLE(0, 0, 0, 0));
}
inline __m128 lane1(__m128 s)
{
    return _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 1, 1, 1));
}

// Eight frames of one channel; s1 and s2 arrive and leave in every lane.
inline void eight(const Lanes& k, float* x, __m128& s1, __m128& s2)
{
    const __m128 x0 = _mm_loadu_ps(x), x1 = _mm_loadu_ps(x + 4);
    const __m128 y0 = output(k, x0, s1, s2);
    // The states four frames on (lanes 0, 1) and eight frames on (lanes 2, 3) in one step.
    const __m128 s48 = advance(k.mn1(), k.mn2(), s1, s2,
                               quadSum(_mm_mul_ps(k.q1(), x0), _mm_mul_ps(k.q2(), x0),
                                       _mm_add_ps(_mm_mul_ps(k.r1a(), x0), _mm_mul_ps(k.r1b(), x1)),
                                       _mm_add_ps(_mm_mul_ps(k.r2a(), x0), _mm_mul_ps(k.r2b(), x1))),
                               k.bias48());
    const __m128 y1 = output(k, x1, lane0(s48), lane1(s48));
    _mm_storeu_ps(x, y0);
    _mm_storeu_ps(x + 4, y1);
    s1 = _mm_shuffle_ps(s48, s48, _MM_SHUFFLE(2, 2, 2, 2));
    s2 = _mm_shuffle_ps(s48, s48, _MM_SHUFFLE(3, 3, 3, 3));
}

inline void four(const Lanes& k, float* x, __m128& s1, __m128& s2)
{
    const __m128 x0 = _mm_loadu_ps(x);
    const __m128 y0 = output(k, x0, s1, s2);
    const __m128 s4 =
        advance(k.m1(), k.m2(), s1, s2, pairSum(_mm_mul_ps(k.q1(), x0), _mm_mul_ps(k.q2(), x0)), k.bias4());
    _mm_storeu_ps(x, y0);
    s1 = lane0(s4);
    s2 = lane1(s4);
}

// Runs the groups of eight and four of one channel; returns the frames done.
int runLanes(const WideCoefficients& coefficients, float* x, int count, float* state)
{
    __m128 s1 = _mm_set1_ps(state[0]), s2 = _mm_set1_ps(state[1]);
    const WideCoefficients* kp = &coefficients;
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        // Seen afresh each step, so that the coefficients are read where they are used.
        asm("" : "+r"(kp));
        eight(Lanes{kp}, x + i, s1, s2);
    }
    if (i + 4 <= count)
    {
        four(Lanes{kp}, x + i, s1, s2);
        i += 4;
    }
    state[0] = _mm_cvtss_f32(s1);
    state[1] = _mm_cvtss_f32(s2);
    return i;
}
#else
// Without vectors: the same sums as the four-wide form, lane by lane.
void output(const Coefficients& k, const float* in, float s1, float s2, float* out)
{
    for (int j = 0; j < 4; ++j)
    {
        const float i1 = j >= 1 ? in[j - 1] : 0.0f, i2 = j >= 2 ? in[j - 2] : 0.0f,
                    i3 = j >= 3 ? in[j - 3] : 0.0f;
        out[j] = ((k.h[0] * in[j] + k.h[1] * i1) + (k.h[2] * i2 + k.h[3] * i3)) +
                 ((k.p1[j] * s1 + k.p2[j] * s2) + k.outBias[j]);
    }
}

void pairSum(const float* t1, const float* t2, float& v0, float& v1)
{
    v0 = (t1[0] + t1[2]) + (t1[1] + t1[3]);
    v1 = (t2[0] + t2[2]) + (t2[1] + t2[3]);
}

int runLanes(const Coefficients& k, float* x, int count, float* state)
{
    float s1 = state[0], s2 = state[1];
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const bool full = i + 8 <= count;
        float in0[4], in1[4], y0[4], y1[4], t1[4], t2[4], v0, v1;
        for (int j = 0; j < 4; ++j)
        {
            in0[j] = x[i + j];
            in1[j] = full ? x[i + 4 + j] : 0.0f;
        }
        output(k, in0, s1, s2, y0);
        for (int j = 0; j < 4; ++j)
        {
            t1[j] = k.q1[j] * in0[j];
            t2[j] = k.q2[j] * in0[j];
        }
        pairSum(t1, t2, v0, v1);
        const float a1 = (k.m1[0] * s1 + k.m2[0] * s2) + (v0 + k.bias4[0]);
        const float a2 = (k.m1[1] * s1 + k.m2[1] * s2) + (v1 + k.bias4[1]);
        for (int j = 0; j < 4; ++j)
            x[i + j] = y0[j];
        if (!full)
        {
            s1 = a1;
            s2 = a2;
            continue;
        }
        for (int j = 0; j < 4; ++j)
        {
            t1[j] = k.r1[j] * in0[j] + k.r1[4 + j] * in1[j];
            t2[j] = k.r2[j] * in0[j] + k.r2[4 + j] * in1[j];
        }
        pairSum(t1, t2, v0, v1);
        const float b1 = (k.n1[0] * s1 + k.n2[0] * s2) + (v0 + k.bias8[0]);
        const float b2 = (k.n1[1] * s1 + k.n2[1] * s2) + (v1 + k.bias8[1]);
        output(k, in1, a1, a2, y1);
        for (int j = 0; j < 4; ++j)
            x[i + 4 + j] = y1[j];
        s1 = b1;
        s2 = b2;
        i += 4;
    }
    state[0] = s1;
    state[1] = s2;
    return i;
}
#endif

#if defined(VOMBRIX_FILTER_WIDE)
// The four-wide form with a stereo pair in one register: the first channel in the low half, the
// second in the high half; every operation works within its half. The coefficients are read
// from memory where they are used (they take more registers than there are).
using WideCoefficients = TwoStateKernel::WideCoefficients;

VOMBRIX_WIDE inline __m256 at(const float* v)
{
    return _mm256_load_ps(v);
}

template <int Frames> VOMBRIX_WIDE inline __m256 wideBack(__m256 x)
{
    return _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(x), 4 * Frames));
}

VOMBRIX_WIDE inline __m256 wideOutput(const WideCoefficients& k, __m256 in, __m256 s1, __m256 s2)
{
    const __m256 fromInput = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(at(k.h0), in), _mm256_mul_ps(at(k.h1), wideBack<1>(in))),
        _mm256_add_ps(_mm256_mul_ps(at(k.h2), wideBack<2>(in)), _mm256_mul_ps(at(k.h3), wideBack<3>(in))));
    return _mm256_add_ps(
        fromInput, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(at(k.p1), s1), _mm256_mul_ps(at(k.p2), s2)),
                                 at(k.outBias)));
}

VOMBRIX_WIDE inline __m256 widePairSum(__m256 t1, __m256 t2)
{
    const __m256 u = _mm256_add_ps(_mm256_unpacklo_ps(t1, t2), _mm256_unpackhi_ps(t1, t2));
    return _mm256_add_ps(u, _mm256_shuffle_ps(u, u, _MM_SHUFFLE(3, 2, 3, 2)));
}

// Lanes 0 .. 3 of each half: the sums of the four lanes of t1, t2, t3 and t4, each added in the
// order of widePairSum, (0 + 2) + (1 + 3).
VOMBRIX_WIDE inline __m256 wideQuadSum(__m256 t1, __m256 t2, __m256 t3, __m256 t4)
{
    const __m256 u = _mm256_add_ps(_mm256_unpacklo_ps(t1, t2), _mm256_unpackhi_ps(t1, t2));
    const __m256 v = _mm256_add_ps(_mm256_unpacklo_ps(t3, t4), _mm256_unpackhi_ps(t3, t4));
    return _mm256_add_ps(_mm256_shuffle_ps(u, v, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(u, v, _MM_SHUFFLE(3, 2, 3, 2)));
}

VOMBRIX_WIDE inline __m256 wideAdvance(__m256 c1, __m256 c2, __m256 s1, __m256 s2, __m256 fromInput,
                                       __m256 bias)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c1, s1), _mm256_mul_ps(c2, s2)),
                         _mm256_add_ps(fromInput, bias));
}

VOMBRIX_WIDE inline __m256 wideLane0(__m256 s)
{
    return _mm256_shuffle_ps(s, s, _MM_SHUFFLE(0, 0, 0, 0));
}
VOMBRIX_WIDE inline __m256 wideLane1(__m256 s)
{
    return _mm256_shuffle_ps(s, s, _MM_SHUFFLE(1, 1, 1, 1));
}
VOMBRIX_WIDE inline __m256 wideLane2(__m256 s)
{
    return _mm256_shuffle_ps(s, s, _MM_SHUFFLE(2, 2, 2, 2));
}
VOMBRIX_WIDE inline __m256 wideLane3(__m256 s)
{
    return _mm256_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
}

VOMBRIX_WIDE inline __m256 loadPair(const float* a, const float* b)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

VOMBRIX_WIDE inline void storePair(float* a, float* b, __m256 v)
{
    _mm_storeu_ps(a, _mm256_castps256_ps128(v));
    _mm_storeu_ps(b, _mm256_extractf128_ps(v, 1));
}

// Four frames of both channels from the states at their start; the states four frames on.
VOMBRIX_WIDE inline __m256 wideFour(const WideCoefficients& k, float* a, float* b, __m256 s1, __m256 s2)
{
    const __m256 x0 = loadPair(a, b);
    storePair(a, b, wideOutput(k, x0, s1, s2));
    return wideAdvance(at(k.m1), at(k.m2), s1, s2,
                       widePairSum(_mm256_mul_ps(at(k.q1), x0), _mm256_mul_ps(at(k.q2), x0)), at(k.bias4));
}

// Where runWidePair's outputs go: back into the channels, or added into a pair mix with the
// gains held (every step zero) or ramped.
enum class PairOutput
{
    InPlace,
    MixHeld,
    MixRamped,
};

// The gains of a pair mix as vectors, taken out of the mix before the loop (its stores could
// otherwise be the mix's own fields, to be read again every step): per voice and side g + n * s
// for eight frames from frame i as the voice's ramped mix works them out, or g + s where every
// step is zero (the same value for every n).
template <PairOutput Output> struct PairGains
{
    __m256 gain[2][2], step[2][2];
    const float* steps;

    VOMBRIX_WIDE explicit PairGains(const PairMix& mix) : steps(mix.steps)
    {
        for (int v = 0; v < 2; ++v)
            for (int side = 0; side < 2; ++side)
            {
                const float g = mix.gain[v][2 * side], s = mix.gain[v][2 * side + 1];
                gain[v][side] = _mm256_set1_ps(Output == PairOutput::MixHeld ? g + s : g);
                step[v][side] = _mm256_set1_ps(s);
            }
    }

    VOMBRIX_WIDE __m256 at(int v, int side, __m256 n) const
    {
        if constexpr (Output == PairOutput::MixHeld)
            return gain[v][side];
        else
            return _mm256_add_ps(gain[v][side], _mm256_mul_ps(n, step[v][side]));
    }
};

// Runs the groups of eight and four of both channels; returns the frames done. With `flush` the
// states are flushed as flushDenormals does it before they are stored (for a count of whole
// groups, where no single steps follow). Mixed (whole eights only), the outputs of eight frames
// are added into the mix's left and right, the first channel's first, where the in-place form
// stores them.
template <PairOutput Output = PairOutput::InPlace>
VOMBRIX_WIDE int runWidePair(const WideCoefficients& coefficients, float* a, float* b, int count,
                             float* stateA, float* stateB, bool flush = false, const PairMix* mix = nullptr)
{
    __m256 s1 = _mm256_setr_ps(stateA[0], stateA[0], stateA[0], stateA[0], stateB[0], stateB[0], stateB[0],
                               stateB[0]);
    __m256 s2 = _mm256_setr_ps(stateA[1], stateA[1], stateA[1], stateA[1], stateB[1], stateB[1], stateB[1],
                               stateB[1]);
    const WideCoefficients* kp = &coefficients;
    [[maybe_unused]] const PairGains<Output> gains(Output == PairOutput::InPlace ? PairMix{} : *mix);
    [[maybe_unused]] float* const left = mix != nullptr ? mix->left : nullptr;
    [[maybe_unused]] float* const right = mix != nullptr ? mix->right : nullptr;
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        // Seen afresh each step, so the coefficients are read where they are used rather than
        // gathered into registers (and spilled) before the loop.
        asm("" : "+r"(kp));
        const WideCoefficients& k = *kp;
        // Each channel's eight frames in one read and one write: a channel written by one
        // 256-bit store (the interpolator's) is read back whole, and the next reader (the mix)
        // finds each of its reads in one store.
        const __m256 ea = _mm256_loadu_ps(a + i), eb = _mm256_loadu_ps(b + i);
        const __m256 x0 = _mm256_permute2f128_ps(ea, eb, 0x20), x1 = _mm256_permute2f128_ps(ea, eb, 0x31);
        const __m256 y0 = wideOutput(k, x0, s1, s2);
        // The states four frames on (lanes 0, 1) and eight frames on (lanes 2, 3) in one step:
        // per lane the sums of the four- and eight-frame steps of the other forms.
        const __m256 s48 = wideAdvance(
            at(k.mn1), at(k.mn2), s1, s2,
            wideQuadSum(_mm256_mul_ps(at(k.q1), x0), _mm256_mul_ps(at(k.q2), x0),
                        _mm256_add_ps(_mm256_mul_ps(at(k.r1a), x0), _mm256_mul_ps(at(k.r1b), x1)),
                        _mm256_add_ps(_mm256_mul_ps(at(k.r2a), x0), _mm256_mul_ps(at(k.r2b), x1))),
            at(k.bias48));
        const __m256 y1 = wideOutput(k, x1, wideLane0(s48), wideLane1(s48));
        if constexpr (Output == PairOutput::InPlace)
        {
            _mm256_storeu_ps(a + i, _mm256_permute2f128_ps(y0, y1, 0x20));
            _mm256_storeu_ps(b + i, _mm256_permute2f128_ps(y0, y1, 0x31));
        }
        else
        {
            const __m256 ya = _mm256_permute2f128_ps(y0, y1, 0x20), yb = _mm256_permute2f128_ps(y0, y1, 0x31);
            const __m256 n = Output == PairOutput::MixRamped ? _mm256_loadu_ps(gains.steps + i) : ya;
            _mm256_storeu_ps(left + i,
                             _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(left + i), _mm256_mul_ps(ya, gains.at(0, 0, n))),
                                           _mm256_mul_ps(yb, gains.at(1, 0, n))));
            _mm256_storeu_ps(right + i,
                             _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(right + i), _mm256_mul_ps(ya, gains.at(0, 1, n))),
                                           _mm256_mul_ps(yb, gains.at(1, 1, n))));
        }
        s1 = wideLane2(s48);
        s2 = wideLane3(s48);
    }
    if (i + 4 <= count)
    {
        const __m256 s4 = wideFour(*kp, a + i, b + i, s1, s2);
        s1 = wideLane0(s4);
        s2 = wideLane1(s4);
        i += 4;
    }
    if (flush)
    {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const __m256 tiny = _mm256_set1_ps(1e-8f);
        s1 = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_and_ps(s1, magnitude), tiny, _CMP_LE_OQ), s1);
        s2 = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_and_ps(s2, magnitude), tiny, _CMP_LE_OQ), s2);
    }
    // Lane 0 of each half, taken out without a stack copy (which would have the function align
    // its stack first).
    stateA[0] = _mm256_cvtss_f32(s1);
    stateA[1] = _mm256_cvtss_f32(s2);
    stateB[0] = _mm_cvtss_f32(_mm256_extractf128_ps(s1, 1));
    stateB[1] = _mm_cvtss_f32(_mm256_extractf128_ps(s2, 1));
    return i;
}

// The four-wide form for one channel: its eight frames in one register, the first four in the low
// half and the next four in the high half. The states four frames on, which the high half's
// outputs start from, come first (with those eight frames on, as in the other forms); then both
// halves' outputs in one go. Returns the frames done, a multiple of eight.
VOMBRIX_WIDE int runWideMono(const WideCoefficients& coefficients, float* x, int count, float* state)
{
    __m128 s1 = _mm_set1_ps(state[0]), s2 = _mm_set1_ps(state[1]);
    const WideCoefficients* kp = &coefficients;
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        // As in runWidePair: the coefficients are read where they are used.
        asm("" : "+r"(kp));
        const WideCoefficients& k = *kp;
        const __m256 in = _mm256_loadu_ps(x + i);
        const __m256 first = _mm256_permute2f128_ps(in, in, 0x00);  // frames 0..3 twice
        const __m256 second = _mm256_permute2f128_ps(in, in, 0x18); // 0 | frames 4..7
        // The four sums of quadSum, t1 | t3 and t2 | t4: in the low half q·x0 plus (+0)·(-0),
        // which is -0 and so changes no sum, in the high half ra·x0 + rb·x1.
        const __m256 t13 =
            _mm256_add_ps(_mm256_mul_ps(at(k.monoA1), first), _mm256_mul_ps(at(k.monoB1), second));
        const __m256 t24 =
            _mm256_add_ps(_mm256_mul_ps(at(k.monoA2), first), _mm256_mul_ps(at(k.monoB2), second));
        const __m256 uv = _mm256_add_ps(_mm256_unpacklo_ps(t13, t24), _mm256_unpackhi_ps(t13, t24));
        const __m128 u = _mm256_castps256_ps128(uv), v = _mm256_extractf128_ps(uv, 1);
        const __m128 fromInput = _mm_add_ps(_mm_movelh_ps(u, v), _mm_movehl_ps(v, u));
        const __m128 s48 =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(k.mn1), s1), _mm_mul_ps(_mm_load_ps(k.mn2), s2)),
                       _mm_add_ps(fromInput, _mm_load_ps(k.bias48)));
        const __m256 from1 = _mm256_insertf128_ps(_mm256_castps128_ps256(s1), lane0(s48), 1);
        const __m256 from2 = _mm256_insertf128_ps(_mm256_castps128_ps256(s2), lane1(s48), 1);
        _mm256_storeu_ps(x + i, wideOutput(k, in, from1, from2));
        s1 = _mm_shuffle_ps(s48, s48, _MM_SHUFFLE(2, 2, 2, 2));
        s2 = _mm_shuffle_ps(s48, s48, _MM_SHUFFLE(3, 3, 3, 3));
    }
    state[0] = _mm_cvtss_f32(s1);
    state[1] = _mm_cvtss_f32(s2);
    return i;
}

// The kernel's lane coefficients as vectors, read where they are used (each row one aligned read).
struct LaneRows
{
    const TwoStateKernel::LaneCoefficients& c;

    struct Rows
    {
        const float (*r)[8];
        VOMBRIX_LANES __m256 operator[](int j) const { return _mm256_load_ps(r[j]); }
    };
    Rows h{c.h}, p1{c.p1}, p2{c.p2}, outBias{c.outBias}, q1{c.q1}, q2{c.q2};
    Rows m1{c.m1}, m2{c.m2}, bias4{c.bias4};
};

// The 4x4 transposes of both 128-bit halves at once: r[j] lane t of each half becomes r[t] lane j
// of that half.
VOMBRIX_LANES inline void transposeHalves(__m256* r)
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Frames i .. i + 7 of eight voices (x[v]; zeros from voice `Voices` on) turned so that in[t]
// holds frame i + t of every voice. The halves are put together as they are read (voice v's and
// voice v + 4's first four frames in one register, their last four in another), so the rest is
// two in-lane transposes: a processor that runs wide operations in halves moves a half into
// place cheaply but takes several steps for a permute of two whole registers.
template <int Voices> VOMBRIX_LANES inline void loadFramesOfVoices(const float* const* x, int i, __m256* in)
{
    for (int v = 0; v < 4; ++v)
    {
        const __m128 lowFirst = v < Voices ? _mm_loadu_ps(x[v] + i) : _mm_setzero_ps();
        const __m128 lowLast = v < Voices ? _mm_loadu_ps(x[v] + i + 4) : _mm_setzero_ps();
        const __m128 highFirst = v + 4 < Voices ? _mm_loadu_ps(x[v + 4] + i) : _mm_setzero_ps();
        const __m128 highLast = v + 4 < Voices ? _mm_loadu_ps(x[v + 4] + i + 4) : _mm_setzero_ps();
        in[v] = _mm256_insertf128_ps(_mm256_castps128_ps256(lowFirst), highFirst, 1);
        in[4 + v] = _mm256_insertf128_ps(_mm256_castps128_ps256(lowLast), highLast, 1);
    }
    transposeHalves(in);
    transposeHalves(in + 4);
}

// The other way: y[t] (frame t of every voice) becomes y[v] (voice v's eight frames), the
// in-lane transposes first and the halves moved last.
VOMBRIX_LANES inline void framesToVoices(__m256* y)
{
    transposeHalves(y);
    transposeHalves(y + 4);
    // y[v] now holds voice v's frames 0 .. 3 and voice v + 4's in its halves, y[4 + v] their
    // frames 4 .. 7.
    for (int v = 0; v < 4; ++v)
    {
        const __m256 first = y[v], last = y[4 + v];
        y[v] = _mm256_insertf128_ps(first, _mm256_castps256_ps128(last), 1);
        y[4 + v] = _mm256_insertf128_ps(last, _mm256_extractf128_ps(first, 1), 0);
    }
}

// The outputs of a group of four frames (in[j]: frame j of every lane) from the states at its
// start, fused: from the constant, the inputs oldest first, then the states (which the second
// group of a step waits for, so they come last).
VOMBRIX_LANES inline void laneOutputs(const LaneRows& k, const __m256* in, __m256 s1, __m256 s2, __m256* y)
{
    for (int j = 0; j < 4; ++j)
    {
        __m256 sum = k.outBias[j];
        for (int back = j; back >= 0; --back)
            sum = _mm256_fmadd_ps(k.h[back], in[j - back], sum);
        y[j] = _mm256_fmadd_ps(k.p1[j], s1, _mm256_fmadd_ps(k.p2[j], s2, sum));
    }
}

// c1 * s1 + c2 * s2 + the terms of four inputs (c[j] * in[j]) + bias, fused: a state step of
// four frames, the inputs first (the states are what the step waits for).
VOMBRIX_LANES inline __m256 laneAdvance(LaneRows::Rows c, const __m256* in, __m256 c1, __m256 c2, __m256 s1,
                                        __m256 s2, __m256 bias)
{
    __m256 sum = bias;
    for (int j = 0; j < 4; ++j)
        sum = _mm256_fmadd_ps(c[j], in[j], sum);
    return _mm256_fmadd_ps(c1, s1, _mm256_fmadd_ps(c2, s2, sum));
}

VOMBRIX_LANES inline __m256 flushLanes(__m256 s)
{
    const __m256 magnitude = _mm256_and_ps(s, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_andnot_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(1e-8f), _CMP_LE_OQ), s);
}

// The voices' gains for eight frames from frame i as PairGains works them out: g + n * s, or,
// where every voice's steps are zero (Held), g + s, the same value for every n.
template <int Voices, bool Held> struct LaneGains
{
    __m256 gain[Voices][2], step[Voices][2];

    VOMBRIX_LANES explicit LaneGains(const LaneMix& mix)
    {
        for (int v = 0; v < Voices; ++v)
            for (int side = 0; side < 2; ++side)
            {
                const float g = mix.gain[v][2 * side], st = mix.gain[v][2 * side + 1];
                gain[v][side] = _mm256_set1_ps(Held ? g + st : g);
                step[v][side] = _mm256_set1_ps(st);
            }
    }

    VOMBRIX_LANES __m256 at(int v, int side, __m256 n) const
    {
        if constexpr (Held)
            return gain[v][side];
        else
            return _mm256_fmadd_ps(n, step[v][side], gain[v][side]);
    }
};

// Every step of eight frames goes through the state four frames on (from the states at the start
// and the first four inputs) to the state eight frames on (from that and the next four), with the
// same coefficients twice: fewer operations than the other forms' direct eight-frame step, and
// fused, so this form lies within float rounding of theirs.
template <int Voices, bool Held>
VOMBRIX_LANES void runLanesMixedWide(const TwoStateKernel::LaneCoefficients& coefficients,
                                    const float* const* x, int count, float* const* states,
                                    const LaneMix& mix)
{
    const LaneRows k{coefficients};
    const LaneGains<Voices, Held> gains(mix);
    alignas(32) float start1[8] = {}, start2[8] = {};
    for (int v = 0; v < Voices; ++v)
    {
        start1[v] = states[v][0];
        start2[v] = states[v][1];
    }
    __m256 s1 = _mm256_load_ps(start1), s2 = _mm256_load_ps(start2);
    for (int i = 0; i + 8 <= count; i += 8)
    {
        __m256 in[8];
        loadFramesOfVoices<Voices>(x, i, in); // in[t]: frame i + t of every voice
        const __m256 a1 = laneAdvance(k.q1, in, k.m1[0], k.m2[0], s1, s2, k.bias4[0]);
        const __m256 a2 = laneAdvance(k.q2, in, k.m1[1], k.m2[1], s1, s2, k.bias4[1]);
        // The first group's outputs between the two state steps, written where the compiler keeps
        // them (it schedules little of its own here): they fill the wait for the second step.
        __m256 y[8];
        laneOutputs(k, in, s1, s2, y);
        const __m256 b1 = laneAdvance(k.q1, in + 4, k.m1[0], k.m2[0], a1, a2, k.bias4[0]);
        const __m256 b2 = laneAdvance(k.q2, in + 4, k.m1[1], k.m2[1], a1, a2, k.bias4[1]);
        laneOutputs(k, in + 4, a1, a2, y + 4);
        s1 = b1;
        s2 = b2;
        framesToVoices(y); // y[v]: voice v's eight frames
        const __m256 n = Held ? _mm256_setzero_ps() : _mm256_loadu_ps(mix.steps + i);
        __m256 left = _mm256_loadu_ps(mix.left + i), right = _mm256_loadu_ps(mix.right + i);
        for (int v = 0; v < Voices; ++v)
        {
            left = _mm256_fmadd_ps(y[v], gains.at(v, 0, n), left);
            right = _mm256_fmadd_ps(y[v], gains.at(v, 1, n), right);
        }
        _mm256_storeu_ps(mix.left + i, left);
        _mm256_storeu_ps(mix.right + i, right);
    }
    _mm256_store_ps(start1, flushLanes(s1));
    _mm256_store_ps(start2, flushLanes(s2));
    for (int v = 0; v < Voices; ++v)
    {
        states[v][0] = start1[v];
        states[v][1] = start2[v];
    }
}

// Whether no voice's gains step over the block. The rows past the voices' count hold zeros, so
// all eight rows are looked at whatever the count: four compares of two rows each (as the
// scalar compare would, -0 and, with denormals read as zero, the tiny steps counting as held)
// and one test of the steps' lanes, in place of two loads and compares a voice.
VOMBRIX_LANES inline bool gainsHeld(const LaneMix& mix)
{
    const float* g = &mix.gain[0][0];
    const __m256 zero = _mm256_setzero_ps();
    const __m256 moving =
        _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(g), zero, _CMP_NEQ_UQ),
                                  _mm256_cmp_ps(_mm256_loadu_ps(g + 8), zero, _CMP_NEQ_UQ)),
                     _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(g + 16), zero, _CMP_NEQ_UQ),
                                  _mm256_cmp_ps(_mm256_loadu_ps(g + 24), zero, _CMP_NEQ_UQ)));
    // Lanes 1 and 3 of each row: its left and right steps.
    const __m256 steps = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1));
    return _mm256_testz_ps(moving, steps) != 0;
}

template <int Voices>
VOMBRIX_LANES void runLanesMixedOf(const TwoStateKernel::LaneCoefficients& k, const float* const* x, int count,
                                  float* const* states, const LaneMix& mix)
{
    static_assert(LaneMix::maxVoices == 8 && sizeof(LaneMix::gain) == 32 * sizeof(float));
    if (gainsHeld(mix))
        runLanesMixedWide<Voices, true>(k, x, count, states, mix);
    else
        runLanesMixedWide<Voices, false>(k, x, count, states, mix);
}
#endif
} // namespace

void TwoStateKernel::prepare(const TwoStateFilter& s) noexcept
{
    const Matrix a{{{s.a11, s.a12}, {s.a21, s.a22}}};
    Matrix power[9];
    power[0] = Matrix{{{1.0, 0.0}, {0.0, 1.0}}};
    for (int n = 1; n <= 8; ++n)
        power[n] = multiply(a, power[n - 1]);
    // c·A^n (the output's view of the states n frames on), A^n·b and A^n·e.
    double cp1[4], cp2[4], ab1[8], ab2[8], ae1[8], ae2[8];
    for (int n = 0; n < 8; ++n)
    {
        const Matrix& p = power[n];
        if (n < 4)
        {
            cp1[n] = s.c1 * p.m[0][0] + s.c2 * p.m[1][0];
            cp2[n] = s.c1 * p.m[0][1] + s.c2 * p.m[1][1];
        }
        ab1[n] = p.m[0][0] * s.b1 + p.m[0][1] * s.b2;
        ab2[n] = p.m[1][0] * s.b1 + p.m[1][1] * s.b2;
        ae1[n] = p.m[0][0] * s.e1 + p.m[0][1] * s.e2;
        ae2[n] = p.m[1][0] * s.e1 + p.m[1][1] * s.e2;
    }
    double bias = s.f, four1 = 0.0, four2 = 0.0, eight1 = 0.0, eight2 = 0.0;
    for (int n = 0; n < 8; ++n)
    {
        if (n < 4)
        {
            k.p1[n] = toFloat(cp1[n]);
            k.p2[n] = toFloat(cp2[n]);
            k.h[n] = toFloat(n == 0 ? s.d : cp1[n - 1] * s.b1 + cp2[n - 1] * s.b2);
            k.outBias[n] = toFloat(bias);
            bias += cp1[n] * s.e1 + cp2[n] * s.e2;
            k.q1[n] = toFloat(ab1[3 - n]);
            k.q2[n] = toFloat(ab2[3 - n]);
            four1 += ae1[n];
            four2 += ae2[n];
        }
        k.r1[n] = toFloat(ab1[7 - n]);
        k.r2[n] = toFloat(ab2[7 - n]);
        eight1 += ae1[n];
        eight2 += ae2[n];
    }
    const Matrix& m4 = power[4];
    const Matrix& m8 = power[8];
    const float lanes4[2][2] = {{toFloat(m4.m[0][0]), toFloat(m4.m[1][0])},
                                {toFloat(m4.m[0][1]), toFloat(m4.m[1][1])}};
    const float lanes8[2][2] = {{toFloat(m8.m[0][0]), toFloat(m8.m[1][0])},
                                {toFloat(m8.m[0][1]), toFloat(m8.m[1][1])}};
    for (int lane = 0; lane < 4; ++lane)
    {
        k.m1[lane] = lane < 2 ? lanes4[0][lane] : 0.0f;
        k.m2[lane] = lane < 2 ? lanes4[1][lane] : 0.0f;
        k.n1[lane] = lane < 2 ? lanes8[0][lane] : 0.0f;
        k.n2[lane] = lane < 2 ? lanes8[1][lane] : 0.0f;
        k.bias4[lane] = lane == 0 ? toFloat(four1) : (lane == 1 ? toFloat(four2) : 0.0f);
        k.bias8[lane] = lane == 0 ? toFloat(eight1) : (lane == 1 ? toFloat(eight2) : 0.0f);
    }
    k.a11 = toFloat(s.a11);
    k.a12 = toFloat(s.a12);
    k.a21 = toFloat(s.a21);
    k.a22 = toFloat(s.a22);
    k.b1 = toFloat(s.b1);
    k.b2 = toFloat(s.b2);
    k.e1 = toFloat(s.e1);
    k.e2 = toFloat(s.e2);
    k.c1 = toFloat(s.c1);
    k.c2 = toFloat(s.c2);
    k.d = toFloat(s.d);
    k.f = toFloat(s.f);

    const auto twice = [](float* to, const float* from)
    {
        for (int lane = 0; lane < 8; ++lane)
            to[lane] = from[lane & 3];
    };
    const auto spread = [](float* to, float value)
    {
        for (int lane = 0; lane < 8; ++lane)
            to[lane] = value;
    };
    // The lanes of runLanesMixed: every value once per lane, as _mm256_set1_ps spread it.
    const auto lanesOf = [&spread](float(*to)[8], const float* from, int n)
    {
        for (int j = 0; j < n; ++j)
            spread(to[j], from[j]);
    };
    lanesOf(lanes.h, k.h, 4);
    lanesOf(lanes.p1, k.p1, 4);
    lanesOf(lanes.p2, k.p2, 4);
    lanesOf(lanes.outBias, k.outBias, 4);
    lanesOf(lanes.q1, k.q1, 4);
    lanesOf(lanes.q2, k.q2, 4);
    lanesOf(lanes.m1, k.m1, 2);
    lanesOf(lanes.m2, k.m2, 2);
    lanesOf(lanes.bias4, k.bias4, 2);
    twice(w.p1, k.p1);
    twice(w.p2, k.p2);
    twice(w.outBias, k.outBias);
    spread(w.h0, k.h[0]);
    spread(w.h1, k.h[1]);
    spread(w.h2, k.h[2]);
    spread(w.h3, k.h[3]);
    twice(w.q1, k.q1);
    twice(w.q2, k.q2);
    twice(w.m1, k.m1);
    twice(w.m2, k.m2);
    twice(w.bias4, k.bias4);
    twice(w.r1a, k.r1);
    twice(w.r1b, k.r1 + 4);
    twice(w.r2a, k.r2);
    twice(w.r2b, k.r2 + 4);
    for (int lane = 0; lane < 4; ++lane)
    {
        w.monoA1[lane] = k.q1[lane];
        w.monoA1[4 + lane] = k.r1[lane];
        w.monoA2[lane] = k.q2[lane];
        w.monoA2[4 + lane] = k.r2[lane];
        w.monoB1[lane] = -0.0f;
        w.monoB1[4 + lane] = k.r1[4 + lane];
        w.monoB2[lane] = -0.0f;
        w.monoB2[4 + lane] = k.r2[4 + lane];
    }
    for (int lane = 0; lane < 8; ++lane)
    {
        const int l = lane & 3;
        w.mn1[lane] = l < 2 ? k.m1[l] : k.n1[l - 2];
        w.mn2[lane] = l < 2 ? k.m2[l] : k.n2[l - 2];
        w.bias48[lane] = l < 2 ? k.bias4[l] : k.bias8[l - 2];
    }
}

void TwoStateKernel::run(float* x, int count, float* state, bool flush) const noexcept
{
    int done = 0;
#if defined(VOMBRIX_FILTER_WIDE)
    if (wide::on())
        done = runWideMono(w, x, count, state);
    // A last group of four (a span shorter than a block) takes the four-wide form below.
    if (done < count - 3)
#endif
    {
#if defined(__SSE2__)
        done += runLanes(w, x + done, count - done, state);
#else
        done += runLanes(k, x + done, count - done, state);
#endif
    }
    if (done < count)
        singleSteps(k, x, done, count, state);
    if (flush)
        flushDenormals(state, 2);
}

namespace
{
// runPair with a count of any length, or without the 256-bit form: groups, then single steps,
// then the flush. Out of line, so that the call for whole groups stays a check and a jump.
[[gnu::noinline]] void runPairInParts(const TwoStateKernel::Coefficients& k,
                                      [[maybe_unused]] const TwoStateKernel::WideCoefficients& w, float* x0,
                                      float* x1, int count, float* state0, float* state1, bool flush) noexcept
{
    int done;
#if defined(VOMBRIX_FILTER_WIDE)
    if (wide::on())
        done = runWidePair(w, x0, x1, count, state0, state1);
    else
#endif
    {
#if defined(__SSE2__)
        done = runLanes(w, x0, count, state0);
        runLanes(w, x1, count, state1);
#else
        done = runLanes(k, x0, count, state0);
        runLanes(k, x1, count, state1);
#endif
    }
    if (done < count)
    {
        singleSteps(k, x0, done, count, state0);
        singleSteps(k, x1, done, count, state1);
    }
    if (flush)
    {
        flushDenormals(state0, 2);
        flushDenormals(state1, 2);
    }
}
} // namespace

void TwoStateKernel::runPairMixed(const float* x0, const float* x1, int count, float* state0, float* state1,
                                  const PairMix& mix) const noexcept
{
#if defined(VOMBRIX_FILTER_WIDE)
    // The kernel reads the inputs only (the in-place form's stores are what the mix replaces).
    float* a = const_cast<float*>(x0);
    float* b = const_cast<float*>(x1);
    const bool held = mix.gain[0][1] == 0.0f && mix.gain[0][3] == 0.0f && mix.gain[1][1] == 0.0f &&
                      mix.gain[1][3] == 0.0f;
    if (held)
        runWidePair<PairOutput::MixHeld>(w, a, b, count, state0, state1, true, &mix);
    else
        runWidePair<PairOutput::MixRamped>(w, a, b, count, state0, state1, true, &mix);
#else
    (void)x0, (void)x1, (void)count, (void)state0, (void)state1, (void)mix;
#endif
}

void TwoStateKernel::runLanesMixed(const float* const* x, int voices, int count, float* const* states,
                                   const LaneMix& mix) const noexcept
{
#if defined(VOMBRIX_FILTER_WIDE)
    // The voice counts the caller gives (pairs side by side), each with its loops unrolled.
    switch (voices)
    {
    case 2:
        runLanesMixedOf<2>(lanes, x, count, states, mix);
        break;
    case 4:
        runLanesMixedOf<4>(lanes, x, count, states, mix);
        break;
    case 6:
        runLanesMixedOf<6>(lanes, x, count, states, mix);
        break;
    default:
        runLanesMixedOf<8>(lanes, x, count, states, mix);
    }
#else
    (void)x, (void)voices, (void)count, (void)states, (void)mix;
#endif
}

void TwoStateKernel::runPair(float* x0, float* x1, int count, float* state0, float* state1,
                             bool flush) const noexcept
{
#if defined(VOMBRIX_FILTER_WIDE)
    // A block of whole groups (the usual case) in one call, its flush included.
    if (wide::on() && count % 4 == 0)
    {
        runWidePair(w, x0, x1, count, state0, state1, flush);
        return;
    }
#endif
    runPairInParts(k, w, x0, x1, count, state0, state1, flush);
}
