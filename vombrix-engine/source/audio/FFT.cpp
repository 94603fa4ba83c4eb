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
    work = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(n + 2)));
    if (work == nullptr)
        throw std::bad_alloc();
    std::memset(work, 0, sizeof(float) * static_cast<size_t>(n + 2));
    auto* spectrum = reinterpret_cast<fftwf_complex*>(work);
    // Estimated plans: measuring would make start-up slow and its timing unpredictable.
    forwardPlan = fftwf_plan_dft_r2c_1d(n, work, spectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d(n, spectrum, work, FFTW_ESTIMATE);
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        if (forwardPlan != nullptr)
            fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
        fftwf_free(work);
        throw std::bad_alloc();
    }
}

FFT::~FFT()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
    fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
    fftwf_free(work);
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
    work[0] = data[0];
    work[1] = 0.0f;
    std::memcpy(work + 2, data + 2, sizeof(float) * static_cast<size_t>(n - 2));
    work[n] = data[1];
    work[n + 1] = 0.0f;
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
