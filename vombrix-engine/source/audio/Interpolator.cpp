#include "audio/Interpolator.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace interp
{
void prepare(Quality quality, InterpolationBuffer& b, InterpolatorState& s) noexcept
{
    const int frames = b.fill == InterpolationBuffer::empty ? 0 : b.sliceFrames();
    switch (quality)
    {
    case Quality::Eco:
    case Quality::Mid:
        break;
    case Quality::High:
        for (int ch = 0; ch < InterpolatorState::maxChannels; ++ch)
            s.decimatorA[ch] = s.decimatorB[ch] = 0.0f;
        break;
    case Quality::Lagrange:
    case Quality::Hermite:
        if (frames >= 4)
        {
            s.sinc.init(b.played, 2, b.data + b.readIndex, b.channels);
            b.readIndex += b.channels;
        }
        else
            s.sinc.clear(b.played);
        break;
    case Quality::Sinc8:
        s.sincDownsampling = false;
        s.sincPosition = 0.0f;
        if (frames >= 6)
        {
            s.sinc.init(b.played, 4, b.data + b.readIndex, b.channels);
            b.readIndex += 3 * b.channels;
        }
        else
            s.sinc.clear(b.played);
        break;
    default:
        b.phase = 1.0f;
        for (int ch = 0; ch < InterpolatorState::maxChannels; ++ch)
            s.holdValue[ch] = s.holdNext[ch] = s.holdPartial[ch] = 0.0f;
        break;
    }
}

void applyHfCorrection(InterpolationBuffer& b, InterpolatorState& s, float* frames, int count,
                       float k) noexcept
{
    // s += k * (x - s) is s' = a * s + k * x with a = 1 - k. Four frames are taken at once, so the
    // chain from one state to the next is one multiply-add per four frames instead of per frame:
    // s3 = a^4 s + S3 with u = k * x and the running sums t_j = u_j + a u_(j-1), S0 = u0, S1 = t1,
    // S2 = t2 + a^2 u0, S3 = t3 + a^2 t1 (every form below adds in this order).
    const int c = b.channels;
    const float a = 1.0f - k, a2 = a * a, a3 = a2 * a, a4 = a2 * a2;
    if (c == 2 && b.played == 2)
    {
        // Stereo: both channels in one pass over the frames, the same sums per channel; the two
        // chains are independent, so they fill each other's latency.
        float state[2] = {s.hfState[0], s.hfState[1]};
        float* __restrict x = frames;
        int i = 0;
        if (wide::on())
        {
            i = wide::hfCorrectionStereo(x, count, k, state);
            x += 2 * i;
        }
#if defined(__SSE2__)
        // The same sums with both channels and two frames in each vector: lanes L R of frame j
        // and L R of frame j + 1. A factor of 0 leaves the lanes that do not need a term as they
        // are.
        const __m128 kk = _mm_set1_ps(k), aa = _mm_set1_ps(a), aa2 = _mm_set1_ps(a2);
        const __m128 m01 = _mm_setr_ps(a, a, a2, a2), m23 = _mm_setr_ps(a3, a3, a4, a4);
        const __m128 c0 = _mm_setr_ps(0.0f, 0.0f, a, a);
        __m128 st = _mm_setr_ps(state[0], state[1], state[0], state[1]);
        for (; i + 4 <= count; i += 4, x += 8)
        {
            const __m128 u01 = _mm_mul_ps(kk, _mm_loadu_ps(x));
            const __m128 u23 = _mm_mul_ps(kk, _mm_loadu_ps(x + 4));
            const __m128 t01 = _mm_add_ps(u01, _mm_mul_ps(c0, _mm_movelh_ps(u01, u01))); // u0, t1
            const __m128 u12 = _mm_shuffle_ps(u01, u23, _MM_SHUFFLE(1, 0, 3, 2));
            const __m128 t23 = _mm_add_ps(u23, _mm_mul_ps(aa, u12));
            const __m128 y01 = _mm_add_ps(_mm_mul_ps(m01, st), t01);
            const __m128 y23 = _mm_add_ps(_mm_mul_ps(m23, st), _mm_add_ps(t23, _mm_mul_ps(aa2, t01)));
            _mm_storeu_ps(x, y01);
            _mm_storeu_ps(x + 4, y23);
            st = _mm_movehl_ps(y23, y23);
            st = _mm_movelh_ps(st, st);
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, st);
        state[0] = lanes[0];
        state[1] = lanes[1];
#endif
        for (; i + 4 <= count; i += 4, x += 8)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float u0 = k * x[ch], u1 = k * x[2 + ch], u2 = k * x[4 + ch], u3 = k * x[6 + ch];
                const float t1 = u1 + a * u0, t2 = u2 + a * u1, t3 = u3 + a * u2;
                const float st = state[ch];
                const float y3 = a4 * st + (t3 + a2 * t1);
                x[ch] = a * st + u0;
                x[2 + ch] = a2 * st + t1;
                x[4 + ch] = a3 * st + (t2 + a2 * u0);
                x[6 + ch] = y3;
                state[ch] = y3;
            }
        for (; i < count; ++i, x += 2)
            for (int ch = 0; ch < 2; ++ch)
            {
                state[ch] += k * (x[ch] - state[ch]);
                x[ch] = state[ch];
            }
        s.hfState[0] = state[0];
        s.hfState[1] = state[1];
        return;
    }
    for (int ch = 0; ch < b.played; ++ch)
    {
        float state = s.hfState[ch];
        float* x = frames + ch;
        int i = 0;
        for (; i + 4 <= count; i += 4, x += 4 * c)
        {
            const float u0 = k * x[0], u1 = k * x[c], u2 = k * x[2 * c], u3 = k * x[3 * c];
            const float t1 = u1 + a * u0, t2 = u2 + a * u1, t3 = u3 + a * u2;
            const float y3 = a4 * state + (t3 + a2 * t1);
            x[0] = a * state + u0;
            x[c] = a2 * state + t1;
            x[2 * c] = a3 * state + (t2 + a2 * u0);
            x[3 * c] = y3;
            state = y3;
        }
        for (; i < count; ++i, x += c)
        {
            state += k * (*x - state);
            *x = state;
        }
        s.hfState[ch] = state;
    }
}

void downsample(InterpolatorState& s, float* const* dest, int played, int count) noexcept
{
#if defined(__SSE2__)
    if (played == 2 && (count & 1) == 0)
    {
        // Both allpass chains of both channels in one vector, lanes (A left, A right, B left,
        // B right), each lane doing the scalar loop's sums; two outputs per step, read before
        // they are overwritten.
        float* l = dest[0];
        float* r = dest[1];
        const __m128 coef = _mm_setr_ps(0.682f, 0.682f, 0.208f, 0.208f);
        const __m128 offset = _mm_setr_ps(1e-8f, 1e-8f, 0.0f, 0.0f);
        __m128 st = _mm_setr_ps(s.decimatorA[0], s.decimatorA[1], s.decimatorB[0], s.decimatorB[1]);
        const auto stage = [&](__m128 in)
        {
            in = _mm_add_ps(in, offset);
            const __m128 y = _mm_add_ps(_mm_mul_ps(coef, in), st);
            st = _mm_sub_ps(in, _mm_mul_ps(coef, y));
            return _mm_add_ps(_mm_movehl_ps(y, y), y); // left, right in the low lanes
        };
        for (int j = 0; j < count; j += 2)
        {
            const __m128 lv = _mm_loadu_ps(l + 2 * j), rv = _mm_loadu_ps(r + 2 * j);
            const __m128 o0 = stage(_mm_unpacklo_ps(lv, rv));
            const __m128 o1 = stage(_mm_unpackhi_ps(lv, rv));
            const __m128 both = _mm_unpacklo_ps(o0, o1); // l j, l j+1, r j, r j+1
            _mm_storel_pi(reinterpret_cast<__m64*>(l + j), both);
            _mm_storeh_pi(reinterpret_cast<__m64*>(r + j), both);
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, st);
        s.decimatorA[0] = lanes[0];
        s.decimatorA[1] = lanes[1];
        s.decimatorB[0] = lanes[2];
        s.decimatorB[1] = lanes[3];
        return;
    }
#endif
    for (int ch = 0; ch < played; ++ch)
    {
        float* x = dest[ch];
        float sa = s.decimatorA[ch], sb = s.decimatorB[ch];
        for (int j = 0; j < count; ++j)
        {
            // The tiny offset keeps the allpass states out of the denormal range in silence.
            const float a = x[2 * j] + 1e-8f;
            const float bIn = x[2 * j + 1];
            const float ya = 0.682f * a + sa;
            sa = a - 0.682f * ya;
            const float yb = 0.208f * bIn + sb;
            sb = bIn - 0.208f * yb;
            x[j] = ya + yb;
        }
        s.decimatorA[ch] = sa;
        s.decimatorB[ch] = sb;
    }
}
} // namespace interp
