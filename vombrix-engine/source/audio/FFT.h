#pragma once

#include <cstdint>

// A real FFT of power-of-two size N working in place on N floats. Spectra use the packed real
// layout: element 0 the DC value, element 1 the Nyquist value (both real), and for
// 1 <= k < N/2 elements 2k and 2k+1 the real and imaginary parts of bin k.
//
// Construction makes the transform plans, so an FFT is built when audio starts, never on the
// audio thread. Planning and plan destruction are serialised across the process because the
// underlying planner is not thread-safe; the transforms themselves are.
class FFT
{
public:
    // N is the requested size rounded up to a power of two, at least 2.
    explicit FFT(int size);
    ~FFT();
    FFT(const FFT&) = delete;
    FFT& operator=(const FFT&) = delete;

    int getOrder() const noexcept { return order; }
    int getSize() const noexcept { return 1 << order; }

    // The plain, unnormalised DFT X[k] = sum x[n] e^(-2 pi i k n / N) in the packed layout.
    void realForward(float* data) noexcept;
    // Inverse scaled by 1/N: the spectrum of realForward gives back its input.
    void realInverse(float* data) noexcept;
    // Inverse without scaling: N times the signal.
    void realInverseUnscaled(float* data) noexcept;

    // acc[k] += a[k] * b[k] on (real, imaginary) pairs k = 0 .. bins-1, bins rounded up to a
    // multiple of 4, so the arrays must hold that many pairs. Pair 0 is treated like any other
    // pair although a packed spectrum keeps DC and Nyquist there; callers correct it.
    static void complexMultiplyAccumulate(float* acc, const float* a, const float* b, int bins) noexcept;

private:
    void inverse(float* data, float scale) noexcept;

    int32_t order = 1;
    // Working arrays of N + 2 floats each, in the library's interleaved half-spectrum layout,
    // which differs from ours only at the Nyquist bin. The forward transform runs in place on
    // `work`; the inverse reads `spectrum` (and may overwrite it) and writes `work`, so that
    // neither needs memory at execution.
    float* work = nullptr;
    float* spectrum = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
