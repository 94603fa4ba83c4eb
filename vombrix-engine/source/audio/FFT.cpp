#include "audio/FFT.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>

namespace
{
// The planner keeps global state: every plan creation and destruction goes through this lock.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

FFT::FFT(int size)
{
    order = 1;
    while (order < 30 && (1 << order) < size)
        ++order;
    const int n = 1 << order;

    std::lock_guard<std::mutex> lock(plannerMutex());
    const size_t bytes = sizeof(float) * static_cast<size_t>(n + 2);
    work = static_cast<float*>(fftwf_malloc(bytes));
    spectrum = static_cast<float*>(fftwf_malloc(bytes));
    if (work == nullptr || spectrum == nullptr)
    {
        fftwf_free(work);
        fftwf_free(spectrum);
        throw std::bad_alloc();
    }
    std::memset(work, 0, bytes);
    std::memset(spectrum, 0, bytes);
    // Estimated plans: measuring would make start-up slow and its timing unpredictable. The
    // inverse runs out of place and may overwrite its input: an in-place inverse plan copies
    // through a buffer that the library allocates on every execution, which the audio thread
    // must not do. The out-of-place plan is the one such a buffered plan wraps, so its results
    // are the same to the bit.
    forwardPlan = fftwf_plan_dft_r2c_1d(n, work, reinterpret_cast<fftwf_complex*>(work), FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(spectrum), work,
                                        FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        if (forwardPlan != nullptr)
            fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
        fftwf_free(work);
        fftwf_free(spectrum);
        throw std::bad_alloc();
    }
}

FFT::~FFT()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
    fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
    fftwf_free(work);
    fftwf_free(spectrum);
}

void FFT::realForward(float* data) noexcept
{
    const int n = 1 << order;
    std::memcpy(work, data, sizeof(float) * static_cast<size_t>(n));
    fftwf_execute(static_cast<fftwf_plan>(forwardPlan));
    // work now holds bins 0..N/2 as (re, im) pairs; DC and Nyquist are real.
    data[0] = work[0];
    data[1] = work[n];
    std::memcpy(data + 2, work + 2, sizeof(float) * static_cast<size_t>(n - 2));
}

void FFT::realInverse(float* data) noexcept
{
    inverse(data, 1.0f / static_cast<float>(1 << order));
}

void FFT::realInverseUnscaled(float* data) noexcept
{
    inverse(data, 1.0f);
}

void FFT::inverse(float* data, float scale) noexcept
{
    const int n = 1 << order;
    spectrum[0] = data[0];
    spectrum[1] = 0.0f;
    std::memcpy(spectrum + 2, data + 2, sizeof(float) * static_cast<size_t>(n - 2));
    spectrum[n] = data[1];
    spectrum[n + 1] = 0.0f;
    fftwf_execute(static_cast<fftwf_plan>(inversePlan));
    if (scale == 1.0f)
        std::memcpy(data, work, sizeof(float) * static_cast<size_t>(n));
    else
        for (int i = 0; i < n; ++i)
            data[i] = work[i] * scale;
}

void FFT::complexMultiplyAccumulate(float* acc, const float* a, const float* b, int bins) noexcept
{
    const int pairs = (bins + 3) & ~3;
    for (int k = 0; k < pairs; ++k)
    {
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        acc[2 * k] += ar * br - ai * bi;
        acc[2 * k + 1] += ar * bi + ai * br;
    }
}
