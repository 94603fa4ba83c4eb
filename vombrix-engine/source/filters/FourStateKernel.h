#pragma once

// A linear recursion of four states with one input, as the four-pole filters (the two-pole core
// with its two one-pole stages) and the four crossfaded stages of the damping filter are once
// their coefficients are fixed for a block:
//   out = c·s + d·x + f            (from the states before the step)
//   s <- A·s + b·x + e
// Run four frames a step: the four outputs of a group of four come straight from the states at
// its start and its four inputs, and the states four frames on likewise, so one pass does what two
// passes of two-state recursions did, with a chain from one step's states to the next of one
// multiply and three adds per four frames (short enough that the work, not the chain, sets the
// pace).
// The 256-bit form takes a stereo pair in one register, one channel per half; every form does the
// same sums in the same order, without fused multiply-adds, so the output is the same.
struct FourStateFilter
{
    double a[4][4] = {};
    double b[4] = {}, e[4] = {};
    double c[4] = {}, d = 0, f = 0;

    // The recursion of a frame step given in double precision: step(s, x, next) writes the
    // states after the frame into next and returns the output. The step must be linear in s and
    // x (plus constants); its coefficients are read off it.
    template <class Step> static FourStateFilter fromStep(Step step)
    {
        FourStateFilter r;
        double zero[4] = {}, next[4];
        r.f = step(zero, 0.0, next);
        for (int i = 0; i < 4; ++i)
            r.e[i] = next[i];
        r.d = step(zero, 1.0, next) - r.f;
        for (int i = 0; i < 4; ++i)
            r.b[i] = next[i] - r.e[i];
        for (int j = 0; j < 4; ++j)
        {
            double unit[4] = {};
            unit[j] = 1.0;
            r.c[j] = step(unit, 0.0, next) - r.f;
            for (int i = 0; i < 4; ++i)
                r.a[i][j] = next[i] - r.e[i];
        }
        return r;
    }
};

class FourStateKernel
{
public:
    // Works out the block coefficients (in double precision, each rounded once).
    void prepare(const FourStateFilter& filter) noexcept;
    // Runs count frames of one channel in place; state holds the four states.
    void run(float* x, int count, float* state) const noexcept;
    // The same for two channels at once (the same sums per channel as run).
    void runPair(float* x0, float* x1, int count, float* state0, float* state1) const noexcept;

    // Lane k (frame k of four): the output's view of state i (p[i]), the input j frames back
    // (h[j], for every lane) and its constant; lane r of the states four frames on: column i of
    // the step matrix to the fourth (m4[i]), input j of the group (q[j]) and the constant.
    struct Coefficients
    {
        alignas(16) float p[4][4], outBias[4];
        alignas(16) float m4[4][4], q[4][4], bias4[4];
        float h[4];
        // Single steps for the frames after the last four.
        float a[4][4], b[4], e[4], c[4], d, f;
    };
    // The same lanes twice over for the 256-bit form (a stereo pair, one channel per half); the
    // input taps spread over all eight lanes.
    struct WideCoefficients
    {
        alignas(32) float p[4][8], outBias[8], h[4][8];
        alignas(32) float m4[4][8], q[4][8], bias4[8];
    };

private:
    Coefficients k{};
    WideCoefficients w{};
};

// A kernel kept with the inputs it was worked out from, so the voices of an element that share
// them (and the blocks of one voice) work it out once. Voices render one after another.
struct KeptFourStateKernel
{
    float key[4] = {-1.0e30f, 0.0f, 0.0f, 0.0f};
    FourStateKernel kernel;

    // True when the kernel was made for these inputs (bit for bit); otherwise remembers them and
    // returns false (the caller then prepares the kernel).
    bool holds(float a, float b = 0.0f, float c = 0.0f, float d = 0.0f) noexcept;
};
