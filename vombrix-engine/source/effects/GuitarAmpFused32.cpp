// The fused loops again where the processor has AVX-512 as well: not for its wider vectors but
// for its 32 registers, which hold a model's states and constants that would otherwise go through
// the stack at every sample (GuitarAmpLoops.h).
#include "effects/GuitarAmpLoops.h"

#if defined(VOMBRIX_FUSED_AMPS)
namespace AmpLoops
{
namespace
{
// Only the loops are compiled for the instruction set: the entry points below are called from
// code built for the baseline processor.
template <class Loop>
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void inPlaceIn(Loop& loop, float* x, int count) noexcept
{
    inPlace<true>(loop, x, count);
}

template <class Loop>
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void
oversampledIn(Loop& loop, const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
              QuarterBandFilter& down) noexcept
{
    oversampledAt<true>(loop, in, out, frames, factor, up, down);
}
} // namespace

template <class Loop> void inPlaceFused32(Loop& loop, float* x, int count) noexcept
{
    inPlaceIn(loop, x, count);
}

template <class Loop>
void oversampledFused32(Loop& loop, const float* in, float* out, int frames, int factor,
                        QuarterBandFilter& up, QuarterBandFilter& down) noexcept
{
    oversampledIn(loop, in, out, frames, factor, up, down);
}

template void inPlaceFused32(Fender::Loop&, float*, int) noexcept;
template void inPlaceFused32(Vox::Loop&, float*, int) noexcept;
template void inPlaceFused32(Marshall::Loop&, float*, int) noexcept;
template void oversampledFused32(Fender::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                                 QuarterBandFilter&) noexcept;
template void oversampledFused32(Vox::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                                 QuarterBandFilter&) noexcept;
template void oversampledFused32(Marshall::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                                 QuarterBandFilter&) noexcept;
} // namespace AmpLoops
#endif
