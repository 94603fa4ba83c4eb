#pragma once

#include <atomic>

// 256-bit (AVX2) forms of the voices' hottest loops. The rest of the engine keeps to the baseline
// instruction set; these are compiled for AVX2 function by function and used only where the
// processor reports it (with fused multiply-adds). Each does the same sums in the same order as
// its four-wide and scalar forms, without fused multiply-adds, so the output is the same either
// way; but for the mono four-point run, which takes the same cubic in fewer operations, fused, and
// so lies within float rounding of the others (a few units in the last place of the peak).
namespace wide
{
namespace detail
{
extern std::atomic<bool> enabled;
}

// True when the kernels are in use.
inline bool on() noexcept
{
    return detail::enabled.load(std::memory_order_relaxed);
}
// Switches them on (where the processor has them) or off and returns whether they are in use;
// tests use it to compare both forms. Not for the audio thread. The functions below are called
// only while on() is true.
bool use(bool wanted) noexcept;

// Linear interpolation of a stereo run: output k lies at phase + (k + 1) * increment frames from
// base (interleaved L R frames); each channel is cur + (next - cur) * fraction. Returns `run`.
// The last outputs are worked out eight at a time like the others, with read indices held below
// readLimit - 4 (readLimit: floats from base that may be read, at least eleven beyond the run's
// last frame, so indices inside the run are never held), and only the outputs of the run are
// stored. Eight outputs that lie within nine frames (at or below the sample's rate) take their
// frames from one read of those frames where readLimit leaves room for it; the sums are the same.
int linearStereoRun(const float* base, float* __restrict o0, float* __restrict o1, int run, float phase,
                    float increment, int readLimit) noexcept;
// Four-point (Lagrange or Hermite) interpolation of a stereo run, output k at phase + (k + 1) *
// increment frames from base like the linear run, with the weights of SincInterpolation worked out
// per output; returns `run`, with the last outputs and the single read of close frames done as in
// linearStereoRun.
int fourPointStereo(const float* base, float* __restrict o0, float* __restrict o1, int run, float phase,
                    float increment, bool hermite, int readLimit) noexcept;
// The same for a mono run, but the cubic through each output's four frames taken in Horner's form
// with fused multiply-adds rather than the weights' sum: within float rounding of it.
int fourPointMono(const float* base, float* __restrict o, int run, float phase, float increment, bool hermite,
                  int readLimit) noexcept;
// The mono run straight from 16-bit little-endian frames (frame 0 at base, three frames before
// it readable; each frame decoded as value / 32768), the same outputs bit for bit as fourPointMono
// on the decoded frames, for increments up to 2.33 and runs whose reads lie within readLimit
// frames from base (up to 20 frames past the run's last position, which only spare lanes use);
// returns `run`, or 0 where it does not take the run (nothing is written then).
int fourPointMono16(const unsigned char* base, float* __restrict o, int run, float phase, float increment,
                    bool hermite, int readLimit) noexcept;
// outL[i] += (inL[i] * (gl + n[i] * sl)) * post and the same for the right, n[i] = i + 1, for all
// `frames` (the last ones one at a time); returns `frames`. A post gain of 1 changes nothing.
int rampedAddPair(float* __restrict outL, float* __restrict outR, const float* inL, const float* inR,
                  int frames, const float* n, float gl, float sl, float gr, float sr, float post) noexcept;
// The high-frequency correction s += k * (x - s) over interleaved stereo frames in place, four
// frames at a time in the sums of the four-wide form (state: left, right); returns the frames done,
// a multiple of four.
int hfCorrectionStereo(float* x, int frames, float k, float* state) noexcept;
// Eight-tap interpolation of a stereo run with the kernel table's rows (see sincStereoRun);
// returns `run` like linearStereoRun.
int sincStereo(const float (*table)[4], const float* base, float* __restrict o0, float* __restrict o1,
               int run, float phase, float increment, int readLimit) noexcept;
// 16-bit little-endian stereo frames decoded (value * g) and corrected as above in one pass;
// returns the frames done, a multiple of four.
int int16StereoCorrected(float* __restrict dest, const unsigned char* src, int frames, float g, float k,
                         float* state) noexcept;
// dest[i] = value i * g for 16-bit little-endian values; returns how many it did, a multiple of
// eight.
int int16ToFloat(float* __restrict dest, const unsigned char* src, int values, float g) noexcept;
// dest[i] += src[i] * gain, or dest[i] += src[i] when gain is 1, for the first n rounded down to
// eight; returns how many it did.
int mixConstant(float* dest, const float* src, int n, float gain) noexcept;
} // namespace wide
