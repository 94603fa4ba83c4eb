// The guitar amplifiers' loops for the baseline processor (GuitarAmpLoops.h).
#include "effects/GuitarAmpLoops.h"

namespace AmpLoops
{
// Fixes the loop variant flag to false at compile time; x is both input and output.
template <class Loop> void inPlacePlain(Loop& loop, float* x, int count) noexcept
{
    inPlace<false>(loop, x, count);
}

// The caller owns up and down, and each must be a separate filter because each carries its own
// running states.
template <class Loop>
void oversampledPlain(Loop& loop, const float* in, float* out, int frames, int factor, QuarterBandFilter& up,
                      QuarterBandFilter& down) noexcept
{
    oversampledAt<false>(loop, in, out, frames, factor, up, down);
}

// The template bodies are defined in this source, so callers elsewhere link against these
// instantiations. A new loop type needs a line for both functions, or its callers fail to link.
template void inPlacePlain(Fender::Loop&, float*, int) noexcept;
template void inPlacePlain(Vox::Loop&, float*, int) noexcept;
template void inPlacePlain(Marshall::Loop&, float*, int) noexcept;
template void oversampledPlain(Fender::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                               QuarterBandFilter&) noexcept;
template void oversampledPlain(Vox::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                               QuarterBandFilter&) noexcept;
template void oversampledPlain(Marshall::Loop&, const float*, float*, int, int, QuarterBandFilter&,
                               QuarterBandFilter&) noexcept;
} // namespace AmpLoops
