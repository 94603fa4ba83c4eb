#include "audio/Interpolator.h"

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
    const int c = b.channels;
    for (int ch = 0; ch < b.played; ++ch)
    {
        float state = s.hfState[ch];
        float* x = frames + ch;
        for (int i = 0; i < count; ++i, x += c)
        {
            state += k * (*x - state);
            *x = state;
        }
        s.hfState[ch] = state;
    }
}

void downsample(InterpolatorState& s, float* const* dest, int played, int count) noexcept
{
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
