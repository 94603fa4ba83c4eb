#pragma once

#include "audio/WideKernels.h"
#include "filters/PairMix.h"
#include "state/EngineConfig.h"

// A linear recursion of two states with one input, as the linear per-voice filters are once
// their coefficients are fixed for a block:
//   out = c1·s1 + c2·s2 + d·x + f            (from the states before the step)
//   s1 <- a11·s1 + a12·s2 + b1·x + e1,  s2 <- a21·s1 + a22·s2 + b2·x + e2
// Frame by frame every step waits for the one before. Here eight frames are one step: the four
// outputs of a group of four come straight from the states at its start and its four inputs,
// the states four frames on likewise, and the states eight frames on straight from those at
// the start, so the chain from one state to the next is one multiply and two adds per eight
// frames. That is what lets a recursive filter cost no more than the voice's own resampling.
// The 256-bit form takes a stereo pair in one register, one channel per half, or one channel's
// eight frames; every form does the same sums in the same order, without fused multiply-adds, so
// the output is the same. Only the voices side by side (runLanesMixed, which only the 256-bit form
// has) take their own sums, fused, and lie within float rounding of the others.
struct TwoStateFilter
{
    double a11 = 0, a12 = 0, a21 = 0, a22 = 0;
    double b1 = 0, b2 = 0;
    double e1 = 0, e2 = 0;
    double c1 = 0, c2 = 0, d = 0, f = 0;
};

class TwoStateKernel
{
public:
    // Works out the block coefficients (in double precision, each rounded once).
    void prepare(const TwoStateFilter& filter) noexcept;
    // Runs count frames of one channel in place; state holds s1, s2. With `flush` as in runPair.
    void run(float* x, int count, float* state, bool flush = false) const noexcept;
    // The same for two channels at once (the same sums per channel as run). With `flush` each
    // state at or below 1e-8 in magnitude is set to 0 after the run, as flushDenormals does it.
    void runPair(float* x0, float* x1, int count, float* state0, float* state1,
                 bool flush = false) const noexcept;
    // True when runPairMixed takes a pair of `count` frames: with the 256-bit form, whole
    // eights of no more than a block. Inline: every pair of voices asks it every block.
    static bool mixesPairs(int count) noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        return count > 0 && count % 8 == 0 && count <= config::renderBlockSize && wide::on();
#else
        (void)count;
        return false;
#endif
    }
    // runPair (with its flush) whose outputs are added into the mix (PairMix) instead of being
    // written back; x0 and x1 keep their inputs. Only where mixesPairs(count).
    void runPairMixed(const float* x0, const float* x1, int count, float* state0, float* state1,
                      const PairMix& mix) const noexcept;
    // The same for `voices` mono voices (2, 4, 6 or 8) of this kernel at once, one voice a lane
    // of a vector, each voice's outputs added into the mix voice after voice as runPairMixed adds
    // a pair's (the flush too). Cheaper per voice than pairs: the states of eight voices step in
    // one vector, the coefficients are read once for all of them, and each step of eight frames
    // is two steps of four with fused multiply-adds, so the outputs and the states lie within
    // float rounding of runPairMixed's over the voices two at a time, not bit for bit. Only where
    // mixesPairs(count).
    void runLanesMixed(const float* const* x, int voices, int count, float* const* states,
                       const LaneMix& mix) const noexcept;

    // Lane k (frame k of four): the output from the states, from the input j frames back (h[j]
    // for every lane) and its constant; the states four frames on from the states (lanes 0, 1:
    // s1, s2), from input j, and their constant; and the same eight frames on.
    struct Coefficients
    {
        alignas(16) float p1[4], p2[4], h[4], outBias[4];
        alignas(16) float q1[4], q2[4], m1[4], m2[4], bias4[4];
        alignas(16) float r1[8], r2[8], n1[4], n2[4], bias8[4];
        // Single steps for the frames after the last four.
        float a11, a12, a21, a22, b1, b2, e1, e2, c1, c2, d, f;
    };
    // The same lanes twice over for the 256-bit form (a stereo pair, one channel per half),
    // laid out once here so the kernel reads them straight from memory. r1, r2 of eight lanes
    // become their first and second four (a and b). The eight-frame step works the states four
    // and eight frames on in one vector (lanes 0, 1 and 2, 3 of each half): mn1, mn2 and
    // bias48 hold m1, m2, bias4 and n1, n2, bias8 side by side for it.
    struct WideCoefficients
    {
        alignas(32) float p1[8], p2[8], outBias[8], h0[8], h1[8], h2[8], h3[8];
        alignas(32) float q1[8], q2[8], m1[8], m2[8], bias4[8];
        alignas(32) float r1a[8], r1b[8], r2a[8], r2b[8], mn1[8], mn2[8], bias48[8];
        // One channel's eight frames in one register (the first four low, the next four high):
        // q1 | r1a, q2 | r2a by those frames twice over, and -0 | r1b, -0 | r2b by 0 | the next
        // four, give the four sums of the other forms' state steps.
        alignas(32) float monoA1[8], monoA2[8], monoB1[8], monoB2[8];
    };

    // The coefficients of a group of four each spread over eight lanes, for voices side by side
    // (one voice a lane, runLanesMixed): laid out once here rather than spread again by every
    // run, which a block of many voices makes once per eight of them.
    struct LaneCoefficients
    {
        alignas(32) float h[4][8], p1[4][8], p2[4][8], outBias[4][8], q1[4][8], q2[4][8];
        alignas(32) float m1[2][8], m2[2][8], bias4[2][8];
    };

private:
    Coefficients k{};
    WideCoefficients w{};
    LaneCoefficients lanes{};
};

// A kernel kept with the coefficients it was worked out for, so the voices of an element that
// share them (and the blocks of one voice) work it out once. Voices render one after another.
struct KeptTwoStateKernel
{
    float key[4] = {-1.0e30f, 0.0f, 0.0f, 0.0f};
    TwoStateKernel kernel;

    // True when the kernel holds these coefficients; otherwise remembers them and returns false
    // (the caller then prepares the kernel).
    bool holds(float a, float b = 0.0f, float c = 0.0f, float d = 0.0f) noexcept
    {
        if (key[0] == a && key[1] == b && key[2] == c && key[3] == d)
            return true;
        key[0] = a;
        key[1] = b;
        key[2] = c;
        key[3] = d;
        return false;
    }
};

// Runs a kernel whose second state stays 0 (a one-state recursion) over the first n channels in
// place, a stereo pair at once; states[ch] is each channel's state.
inline void runOneState(const TwoStateKernel& kernel, float* states, float** channels, int count,
                        int n) noexcept
{
    if (n == 2)
    {
        float a[2] = {states[0], 0.0f}, b[2] = {states[1], 0.0f};
        kernel.runPair(channels[0], channels[1], count, a, b);
        states[0] = a[0];
        states[1] = b[0];
        return;
    }
    for (int ch = 0; ch < n; ++ch)
    {
        float st[2] = {states[ch], 0.0f};
        kernel.run(channels[ch], count, st);
        states[ch] = st[0];
    }
}
