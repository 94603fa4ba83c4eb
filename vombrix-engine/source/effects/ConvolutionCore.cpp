#include "effects/ConvolutionCore.h"

#include "audio/FFT.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Cache-line alignment for the vector loops over spectra.
constexpr std::align_val_t alignment{64};

void zero(float* p, size_t n) noexcept
{
    std::memset(p, 0, sizeof(float) * n);
}
} // namespace

void ConvolutionCore::AlignedFree::operator()(float* p) const noexcept
{
    ::operator delete[](p, alignment);
}

float* ConvolutionCore::init(int partitionSize, int impulseLength, FFT* transform, int splits)
{
    partitionSize = std::max(partitionSize, 4);
    const int count = impulseLength > 0 ? (impulseLength + partitionSize - 1) / partitionSize : 0;
    const size_t block = 2 * static_cast<size_t>(partitionSize);
    const size_t floats = block * (3 + static_cast<size_t>(count) + static_cast<size_t>(count) + 1);
    if (storage == nullptr || partitionSize != size || count != partitions)
    {
        storage.reset();
        storage.reset(static_cast<float*>(::operator new[](sizeof(float) * floats, alignment)));
        storageFloats = floats;
    }
    zero(storage.get(), storageFloats);
    size = partitionSize;
    partitions = count;
    outputs = storage.get();
    impulses = outputs + 3 * block;
    inputs = impulses + static_cast<size_t>(count) * block;
    fft = transform;
    splitCount = std::max(splits, 1);
    ringSize = count + 1;
    bins = size;
    loaded = 0;
    loadPosition = 0;
    clear();
    return slot(fillSlot);
}

void ConvolutionCore::clear() noexcept
{
    if (storage == nullptr)
        return;
    const size_t block = 2 * static_cast<size_t>(size);
    zero(outputs, 3 * block);
    zero(inputs, static_cast<size_t>(ringSize) * block);
    fillSlot = 0;
    pendingSlot = ringSize > 1 ? 1 : 0;
    current = 0;
    previous = 1;
    summing = 2;
    step = 0;
    splitLoaded = 0;
    out = outputBuffer(current);
    overlapOut = outputBuffer(previous) + size;
}

void ConvolutionCore::setBins(int count) noexcept
{
    bins = std::clamp(count, 1, std::max(size, 1));
}

float* ConvolutionCore::getFirstImpulseBuffer() noexcept
{
    loadPosition = 0;
    loaded = 0;
    return partitions > 0 ? impulse(0) : nullptr;
}

float* ConvolutionCore::getNextImpulseBuffer() noexcept
{
    if (loadPosition >= partitions)
        return nullptr;
    float* h = impulse(loadPosition);
    zero(h + size, static_cast<size_t>(size));
    fft->realForward(h);
    loaded = ++loadPosition;
    return loadPosition < partitions ? impulse(loadPosition) : nullptr;
}

void ConvolutionCore::accumulate(float* acc, int newest, int from, int to) const noexcept
{
    // The pairs are rounded up to a multiple of four by the multiply; P is one, so they stay
    // inside the spectrum.
    const int pairs = std::min((bins + 3) & ~3, size);
    for (int i = from; i < to; ++i)
    {
        int s = newest + i;
        if (s >= ringSize)
            s -= ringSize;
        const float* x = slot(s);
        const float* h = impulse(i);
        // Pair 0 is DC and Nyquist, two reals: the multiply treats it as one complex number,
        // so its sum is put right afterwards.
        const float dc = acc[0] + x[0] * h[0];
        const float nyquist = acc[1] + x[1] * h[1];
        FFT::complexMultiplyAccumulate(acc, x, h, pairs);
        acc[0] = dc;
        acc[1] = nyquist;
    }
}

void ConvolutionCore::rotateOutputs() noexcept
{
    const int oldPrevious = previous;
    previous = current;
    current = summing;
    summing = oldPrevious;
}

float* ConvolutionCore::process(bool skip) noexcept
{
    if (partitions == 0)
        return slot(fillSlot);
    float* x = slot(fillSlot);
    zero(x + size, static_cast<size_t>(size));
    fft->realForward(x);
    float* acc = outputBuffer(summing);
    zero(acc, 2 * static_cast<size_t>(size));
    if (!skip)
        accumulate(acc, fillSlot, 0, loaded);
    fft->realInverse(acc);
    rotateOutputs();
    out = outputBuffer(current);
    overlapOut = outputBuffer(previous) + size;
    fillSlot = fillSlot > 0 ? fillSlot - 1 : ringSize - 1;
    return slot(fillSlot);
}

float* ConvolutionCore::processSplit(int side, bool skip) noexcept
{
    const int chunk = size / splitCount;
    if (partitions == 0)
        return slot(fillSlot);
    const int half = splitCount / 2;
    const int g = step - side * half;
    if (g >= 0 && g < half)
    {
        float* pending = slot(pendingSlot);
        float* acc = outputBuffer(summing);
        if (g == 0)
        {
            zero(pending + size, static_cast<size_t>(size));
            zero(acc, 2 * static_cast<size_t>(size));
            // Partitions loaded while the block's products are under way join at the next block.
            splitLoaded = skip ? 0 : loaded;
        }
        else if (g == 1)
            fft->realForward(pending);
        else if (g == half - 1)
            fft->realInverse(acc);
        else
        {
            const int shares = half - 3;
            const int from = splitLoaded * (g - 2) / shares;
            const int to = splitLoaded * (g - 1) / shares;
            if (!skip)
                accumulate(acc, pendingSlot, from, to);
        }
    }
    if (step == splitCount - 1)
    {
        // The block whose products were summed in this period goes out from now on; the input
        // block just completed is transformed in the next period.
        rotateOutputs();
        pendingSlot = fillSlot;
        fillSlot = fillSlot > 0 ? fillSlot - 1 : ringSize - 1;
    }
    step = step + 1 < splitCount ? step + 1 : 0;
    // This call's frames: the emitted block's chunk after the one the step just done put out
    // (chunk 0 comes with the rotation).
    const int offset = step * chunk;
    out = outputBuffer(current) + offset;
    overlapOut = outputBuffer(previous) + size + offset;
    return slot(fillSlot) + static_cast<ptrdiff_t>(step) * chunk;
}
