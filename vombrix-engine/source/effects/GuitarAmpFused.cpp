// The guitar amplifiers' loops with fused multiply-adds, for processors with AVX2 and FMA
// (GuitarAmpLoops.h).
#include "effects/GuitarAmpLoops.h"

#if defined(VOMBRIX_FUSED_AMPS)
namespace AmpLoops
{
namespace
{
// Only the loops are compiled for the instruction set: the entry points below are called from
// code built for the baseline processor.
template <class Loop>
__attribute__((target("avx2,fma"))) void inPlaceIn(Loop& loop, float* x, int count) noexcept
{
    inPlace<true>(loop, x, count);
}

template <class Loop>
__attribute__((target("avx2,fma"))) void oversampledIn(Loop& loop, const float* in, float* out, int frames,
                                                       int factor, QuarterBandFilter& up,
                                                       QuarterBandFilter& down) noexcept
{
    oversampledAt<true>(loop, in, out, frames, factor, up, down);
}
} // namespace

template <class Loop> void inPlaceFused(Loop& loop, float* x, int count) noexcept
{
    inPlaceIn(loop, x, count);
}

template <class Loop>
void oversampledFused(Loop& loop, const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                      QuarterBandFilter& down) noexcept
{
    oversampledIn(loop, in, out, frames, factor, up, down);
}

template void inPlaceFused(Fender::Loop&, float*, int) noexcept;
template void inPlaceFused(Vox::Loop&, float*, int) noexcept;
template void inPlaceFused(Marshall::Loop&, float*, int) noexcept;
template void oversampledFused(Fender::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                               QuarterBandFilter&) noexcept;
template void oversampledFused(Vox::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                               QuarterBandFilter&) noexcept;
template void oversampledFused(Marshall::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                               QuarterBandFilter&) noexcept;
} // namespace AmpLoops
#endif
