/*
 * Runs a linear filter with four states and constant offsets over sample blocks in place, four
 * frames per step instead of one. prepare works out in double what four single steps add up to and
 * stores it as float columns, once for one channel and once doubled for a stereo pair. run and
 * runPair take whole groups of four through those columns, then finish the last one to three
 * frames with the single-step coefficients. The caller's state array carries the filter from group
 * to leftover frames and from one call to the next.
 */
#include "filters/FourStateKernel.h"

#include "audio/WideKernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VOMBRIX_FILTER_WIDE 1
// Lets single functions use AVX2 while the rest of the file keeps the build's own target. Every
// helper that handles __m256 carries it too, so it can be inlined into runWidePair.
#define VOMBRIX_WIDE __attribute__((target("avx2")))
#endif

namespace
{
using Coefficients = FourStateKernel::Coefficients;
using WideCoefficients = FourStateKernel::WideCoefficients;

struct Matrix
{
    double m[4][4];
};

Matrix multiply(const Matrix& x, const Matrix& y)
{
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = (x.m[i][0] * y.m[0][j] + x.m[i][1] * y.m[1][j]) +
                        (x.m[i][2] * y.m[2][j] + x.m[i][3] * y.m[3][j]);
    return r;
}

float toFloat(double x)
{
    return static_cast<float>(x);
}

// The frames after the last group of four, one step at a time.
void singleSteps(const Coefficients& k, float* x, int from, int count, float* state)
{
    float s[4];
    std::memcpy(s, state, sizeof s);
    for (int j = from; j < count; ++j)
    {
        // The input is kept because x[j] is overwritten by the output before the state update
        // reads it. The output uses the states from before this frame.
        const float in = x[j];
        x[j] = (((k.c[0] * s[0] + k.c[1] * s[1]) + (k.c[2] * s[2] + k.c[3] * s[3])) + k.d * in) + k.f;
        // The new states are gathered apart, since each of the four sums needs all the old ones.
        float n[4];
        for (int r = 0; r < 4; ++r)
            n[r] = (((k.a[r][0] * s[0] + k.a[r][1] * s[1]) + (k.a[r][2] * s[2] + k.a[r][3] * s[3])) +
                    k.b[r] * in) +
                   k.e[r];
        std::memcpy(s, n, sizeof s);
    }
    std::memcpy(state, s, sizeof s);
}

#if defined(__SSE2__)
// One channel four lanes wide: a group's four frames, or the four states.
inline __m128 at(const float* v)
{
    // An aligned load: v must lie on a 16-byte boundary, so it is used for coefficients, while
    // samples and states go through unaligned loads.
    return _mm_load_ps(v);
}

template <int Lane> inline __m128 lane(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

// Delays the group by Frames: {x0, x1, x2, x3} becomes {0, x0, x1, x2} for back<1>. The lowest
// lane is the earliest frame.
template <int Frames> inline __m128 back(__m128 x)
{
    return _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4 * Frames));
}

// m[0]·v0 + m[1]·v1 + m[2]·v2 + m[3]·v3, added in pairs.
inline __m128 combine(const float (*m)[4], __m128 v0, __m128 v1, __m128 v2, __m128 v3)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(at(m[0]), v0), _mm_mul_ps(at(m[1]), v1)),
                      _mm_add_ps(_mm_mul_ps(at(m[2]), v2), _mm_mul_ps(at(m[3]), v3)));
}

// Each lane repeated across a register of its own, so that one state or input can scale a whole
// coefficient column.
struct Spread
{
    __m128 v0, v1, v2, v3;
    explicit Spread(__m128 v) : v0(lane<0>(v)), v1(lane<1>(v)), v2(lane<2>(v)), v3(lane<3>(v)) {}
};

// The four outputs at once. Frame 2, for example, gets h[0]·x2 + h[1]·x1 + h[2]·x0, its share of
// the states at the group's start, and outBias[2]. The zeros shifted in by back are right, because
// inputs from before the group already count through those states.
inline __m128 output(const Coefficients& k, __m128 in, const Spread& s)
{
    const __m128 fromInput = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(k.h[0]), in), _mm_mul_ps(_mm_set1_ps(k.h[1]), back<1>(in))),
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(k.h[2]), back<2>(in)),
                   _mm_mul_ps(_mm_set1_ps(k.h[3]), back<3>(in))));
    return _mm_add_ps(fromInput, _mm_add_ps(combine(k.p, s.v0, s.v1, s.v2, s.v3), at(k.outBias)));
}

// Runs the groups of four of one channel; returns the frames done.
int runLanes(const Coefficients& k, float* x, int count, float* state)
{
    __m128 s = _mm_loadu_ps(state);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x0 = _mm_loadu_ps(x + i);
        // Both the outputs and the next states are computed from the states at the group's start,
        // so s is spread once before it is replaced.
        const Spread s0(s), in0(x0);
        _mm_storeu_ps(x + i, output(k, x0, s0));
        s = _mm_add_ps(combine(k.m4, s0.v0, s0.v1, s0.v2, s0.v3),
                       _mm_add_ps(combine(k.q, in0.v0, in0.v1, in0.v2, in0.v3), at(k.bias4)));
    }
    _mm_storeu_ps(state, s);
    return i;
}
#else
// Without vectors: the same sums as the four-wide form, lane by lane.
struct Four
{
    float v[4];
};

Four combine(const float (*m)[4], const float* v)
{
    Four r;
    for (int l = 0; l < 4; ++l)
        r.v[l] = (m[0][l] * v[0] + m[1][l] * v[1]) + (m[2][l] * v[2] + m[3][l] * v[3]);
    return r;
}

// out must not overlap in: later frames still read up to three earlier inputs.
void output(const Coefficients& k, const float* in, const float* s, float* out)
{
    const Four fromStates = combine(k.p, s);
    for (int j = 0; j < 4; ++j)
    {
        const float i1 = j >= 1 ? in[j - 1] : 0.0f, i2 = j >= 2 ? in[j - 2] : 0.0f,
                    i3 = j >= 3 ? in[j - 3] : 0.0f;
        out[j] =
            ((k.h[0] * in[j] + k.h[1] * i1) + (k.h[2] * i2 + k.h[3] * i3)) + (fromStates.v[j] + k.outBias[j]);
    }
}

int runLanes(const Coefficients& k, float* x, int count, float* state)
{
    float s[4];
    std::memcpy(s, state, sizeof s);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        float in[4], y[4];
        std::memcpy(in, x + i, sizeof in);
        output(k, in, s, y);
        std::memcpy(x + i, y, sizeof y);
        // Both sums are complete before the loop below overwrites s.
        const Four fromStates = combine(k.m4, s), fromInput = combine(k.q, in);
        for (int l = 0; l < 4; ++l)
            s[l] = fromStates.v[l] + (fromInput.v[l] + k.bias4[l]);
    }
    std::memcpy(state, s, sizeof s);
    return i;
}
#endif

#if defined(VOMBRIX_FILTER_WIDE)
// The four-wide form with a stereo pair in one register: the first channel in the low half, the
// second in the high half; every operation works within its half. The coefficients are read
// from memory where they are used (they take more registers than there are).
VOMBRIX_WIDE inline __m256 wideAt(const float* v)
{
    // Needs 32-byte alignment, twice that of the four-wide load.
    return _mm256_load_ps(v);
}

template <int Lane> VOMBRIX_WIDE inline __m256 lane(__m256 v)
{
    return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

template <int Frames> VOMBRIX_WIDE inline __m256 back(__m256 x)
{
    // The byte shift works in each 128-bit half separately, so no sample of the first channel
    // slides into the second.
    return _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(x), 4 * Frames));
}

VOMBRIX_WIDE inline __m256 combine(const float (*m)[8], __m256 v0, __m256 v1, __m256 v2, __m256 v3)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wideAt(m[0]), v0), _mm256_mul_ps(wideAt(m[1]), v1)),
                         _mm256_add_ps(_mm256_mul_ps(wideAt(m[2]), v2), _mm256_mul_ps(wideAt(m[3]), v3)));
}

struct WideSpread
{
    __m256 v0, v1, v2, v3;
};

VOMBRIX_WIDE inline WideSpread spread(__m256 v)
{
    return WideSpread{lane<0>(v), lane<1>(v), lane<2>(v), lane<3>(v)};
}

VOMBRIX_WIDE inline __m256 wideOutput(const WideCoefficients& k, __m256 in, const WideSpread& s)
{
    const __m256 fromInput = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(wideAt(k.h[0]), in), _mm256_mul_ps(wideAt(k.h[1]), back<1>(in))),
        _mm256_add_ps(_mm256_mul_ps(wideAt(k.h[2]), back<2>(in)),
                      _mm256_mul_ps(wideAt(k.h[3]), back<3>(in))));
    return _mm256_add_ps(fromInput, _mm256_add_ps(combine(k.p, s.v0, s.v1, s.v2, s.v3), wideAt(k.outBias)));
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

// Runs the groups of four of both channels; returns the frames done.
VOMBRIX_WIDE int runWidePair(const WideCoefficients& coefficients, float* a, float* b, int count,
                             float* stateA, float* stateB)
{
    __m256 s = loadPair(stateA, stateB);
    const WideCoefficients* kp = &coefficients;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        // Seen afresh each step, so the coefficients are read where they are used rather than
        // gathered into registers (and spilled) before the loop.
        asm("" : "+r"(kp));
        const WideCoefficients& k = *kp;
        const __m256 x0 = loadPair(a + i, b + i);
        const WideSpread s0 = spread(s), in0 = spread(x0);
        storePair(a + i, b + i, wideOutput(k, x0, s0));
        s = _mm256_add_ps(combine(k.m4, s0.v0, s0.v1, s0.v2, s0.v3),
                          _mm256_add_ps(combine(k.q, in0.v0, in0.v1, in0.v2, in0.v3), wideAt(k.bias4)));
    }
    storePair(stateA, stateB, s);
    return i;
}
#endif
} // namespace

void FourStateKernel::prepare(const FourStateFilter& s) noexcept
{
    // Copied as raw bytes, so s.a has to be sixteen doubles, row by row.
    Matrix a{};
    std::memcpy(a.m, s.a, sizeof a.m);
    Matrix power[5];
    power[0] = Matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (int n = 1; n <= 4; ++n)
        power[n] = multiply(a, power[n - 1]);
    // c·A^n (the output's view of the states n frames on), A^n·b and A^n·e.
    double cp[4][4], ab[4][4], ae[4][4];
    for (int n = 0; n < 4; ++n)
        for (int i = 0; i < 4; ++i)
        {
            const Matrix& p = power[n];
            cp[n][i] = (s.c[0] * p.m[0][i] + s.c[1] * p.m[1][i]) + (s.c[2] * p.m[2][i] + s.c[3] * p.m[3][i]);
            ab[n][i] = (p.m[i][0] * s.b[0] + p.m[i][1] * s.b[1]) + (p.m[i][2] * s.b[2] + p.m[i][3] * s.b[3]);
            ae[n][i] = (p.m[i][0] * s.e[0] + p.m[i][1] * s.e[1]) + (p.m[i][2] * s.e[2] + p.m[i][3] * s.e[3]);
        }
    const auto dot = [](const double* x, const double* y)
    { return (x[0] * y[0] + x[1] * y[1]) + (x[2] * y[2] + x[3] * y[3]); };
    double bias = s.f;
    for (int lane = 0; lane < 4; ++lane)
    {
        for (int i = 0; i < 4; ++i)
            k.p[i][lane] = toFloat(cp[lane][i]);
        // Stored before the sum grows: frame 0 sees only f, frame 1 adds c·e, frame 2 adds c·A·e
        // as well. With c·e = 1 and A halving every state, the lanes are f, f + 1, f + 1.5 and f +
        // 1.75.
        k.outBias[lane] = toFloat(bias);
        bias += dot(cp[lane], s.e);
        // An input reaches its own frame through d. One from n frames earlier entered the states
        // through b and has since passed n - 1 state steps, hence c·A^(n-1)·b.
        k.h[lane] = toFloat(lane == 0 ? s.d : dot(cp[lane - 1], s.b));
    }
    for (int r = 0; r < 4; ++r)
    {
        // The offset e enters at each of the four steps and is carried through those that remain:
        // (I + A + A² + A³)·e.
        k.bias4[r] = toFloat((ae[0][r] + ae[1][r]) + (ae[2][r] + ae[3][r]));
        // Transposed: m4[i] is the column that state i scales in combine.
        for (int i = 0; i < 4; ++i)
            k.m4[i][r] = toFloat(power[4].m[r][i]);
        // The group's first input passes three more state steps, the last none. If A halves every
        // state, b is weighted by 0.125, 0.25, 0.5 and 1 for j = 0 to 3, and m4 holds 0.0625 on
        // its diagonal.
        for (int j = 0; j < 4; ++j)
            k.q[j][r] = toFloat(ab[3 - j][r]);
    }
    for (int r = 0; r < 4; ++r)
    {
        for (int i = 0; i < 4; ++i)
            k.a[r][i] = toFloat(s.a[r][i]);
        k.b[r] = toFloat(s.b[r]);
        k.e[r] = toFloat(s.e[r]);
        k.c[r] = toFloat(s.c[r]);
    }
    k.d = toFloat(s.d);
    k.f = toFloat(s.f);

    const auto twice = [](float* to, const float* from)
    {
        for (int l = 0; l < 8; ++l)
            to[l] = from[l & 3];
    };
    for (int i = 0; i < 4; ++i)
    {
        twice(w.p[i], k.p[i]);
        twice(w.m4[i], k.m4[i]);
        twice(w.q[i], k.q[i]);
        // Unlike the columns, h[i] is one number that scales a whole delayed group, so it fills
        // all eight lanes.
        for (int l = 0; l < 8; ++l)
            w.h[i][l] = k.h[i];
    }
    twice(w.outBias, k.outBias);
    twice(w.bias4, k.bias4);
}

void FourStateKernel::run(float* x, int count, float* state) const noexcept
{
    // With 10 frames, runLanes does 8 and leaves the states in the array, from which singleSteps
    // does frames 8 and 9.
    const int done = runLanes(k, x, count, state);
    if (done < count)
        singleSteps(k, x, done, count, state);
}

void FourStateKernel::runPair(float* x0, float* x1, int count, float* state0, float* state1) const noexcept
{
    int done;
#if defined(VOMBRIX_FILTER_WIDE)
    if (wide::on())
        done = runWidePair(w, x0, x1, count, state0, state1);
    else
#endif
    {
        done = runLanes(k, x0, count, state0);
        // The same count gives the same number of frames done, so the second result is not needed.
        runLanes(k, x1, count, state1);
    }
    if (done < count)
    {
        singleSteps(k, x0, done, count, state0);
        singleSteps(k, x1, done, count, state1);
    }
}

bool KeptFourStateKernel::holds(float a, float b, float c, float d) noexcept
{
    const float now[4] = {a, b, c, d};
    // Compares bits, not values: 0.0 and -0.0 count as different, and a NaN with the same bits
    // counts as equal.
    if (std::memcmp(key, now, sizeof key) == 0)
        return true;
    // The new key is kept at once, so a repeated call with the same values returns true. A caller
    // that gets false has to bring whatever depends on the key up to date then.
    std::memcpy(key, now, sizeof key);
    return false;
}
