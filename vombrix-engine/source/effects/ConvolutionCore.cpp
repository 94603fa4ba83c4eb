#include "effects/ConvolutionCore.h"

#include "audio/FFT.h"
#include "audio/WideKernels.h"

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

// Where share k of `shares` equal shares of `count` partitions begins (share `shares` is the end).
// The steps of a split block and a background sum cut their products the same way.
int shareStart(int count, int k, int shares) noexcept
{
    return count * k / shares;
}

// Calls over which a split core that sounds again fades its first output in.
constexpr int fadeInCalls = 4;

// The calls of one core's half of a split block, by what they do: the block starts (the input
// slot's zero padding, the sum cleared), the input block is transformed, the products follow in
// equal shares, and the half's last call transforms the sum back.
enum SplitStep : int
{
    StartStep = 0,
    TransformStep = 1,
    FirstProductStep = 2,
};
// The calls of a half that make no products: its start, its transform and its inverse transform.
constexpr int stepsBesideProducts = 3;
constexpr int inverseStep(int half) noexcept
{
    return half - 1;
}
constexpr int productSteps(int half) noexcept
{
    return half - stepsBesideProducts;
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
    const int ring = count + (splits > 1 ? 2 : 1);
    const size_t block = 2 * static_cast<size_t>(partitionSize);
    const size_t chunk = static_cast<size_t>(std::max(partitionSize / std::max(splits, 1), 1));
    const size_t floats = block * (4 + static_cast<size_t>(count) + static_cast<size_t>(ring)) + 2 * chunk;
    if (storage == nullptr || partitionSize != size || count != partitions || floats != storageFloats)
    {
        storage.reset();
        storage.reset(static_cast<float*>(::operator new[](sizeof(float) * floats, alignment)));
        storageFloats = floats;
    }
    zero(storage.get(), storageFloats);
    size = partitionSize;
    partitions = count;
    outputs = storage.get();
    scratch = outputs + 3 * block;
    impulses = scratch + block;
    inputs = impulses + static_cast<size_t>(count) * block;
    silence = inputs + static_cast<size_t>(ring) * block;
    faded = silence + chunk;
    fft = transform;
    splitCount = std::max(splits, 1);
    ringSize = ring;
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
    for (Products& p : recent)
        p = {};
    idle = false;
    background = {};
    stepsSumNothing = false;
    silentCalls = fadeCalls = 0;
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
    split(h);
    loaded = ++loadPosition;
    return loadPosition < partitions ? impulse(loadPosition) : nullptr;
}

void ConvolutionCore::split(float* data) noexcept
{
    const int n = size;
    for (int k = 0; k < n; ++k)
    {
        scratch[k] = data[2 * k];
        scratch[n + k] = data[2 * k + 1];
    }
    std::memcpy(data, scratch, sizeof(float) * 2 * static_cast<size_t>(n));
}

void ConvolutionCore::pack(float* data) noexcept
{
    const int n = size;
    for (int k = 0; k < n; ++k)
    {
        scratch[2 * k] = data[k];
        scratch[2 * k + 1] = data[n + k];
    }
    std::memcpy(data, scratch, sizeof(float) * 2 * static_cast<size_t>(n));
}

namespace
{
// acc += x h over `pairs` complex numbers in the split layout (x and h: `size` real parts, then
// the imaginary parts). Plain loops that the compiler turns into vector code: four pairs at a
// time in the baseline instruction set, eight in the 256-bit form, with the same sums in the
// same order, so both give the same result.
#define VOMBRIX_PRODUCTS(name, attributes)                                                                   \
    attributes void name(float* __restrict accRe, float* __restrict accIm, const float* __restrict x,        \
                         const float* __restrict h, int size, int pairs) noexcept                            \
    {                                                                                                        \
        for (int k = 0; k < pairs; ++k)                                                                      \
        {                                                                                                    \
            const float a = x[k], b = x[size + k], c = h[k], d = h[size + k];                                \
            accRe[k] += a * c - b * d;                                                                       \
            accIm[k] += a * d + b * c;                                                                       \
        }                                                                                                    \
    }

VOMBRIX_PRODUCTS(multiplyAccumulate, )
#if defined(__x86_64__) || defined(__i386__)
VOMBRIX_PRODUCTS(multiplyAccumulateWide, __attribute__((target("avx2"))))
#define VOMBRIX_WIDE_PRODUCTS 1
#endif
#undef VOMBRIX_PRODUCTS
} // namespace

void ConvolutionCore::accumulate(float* acc, int newest, int from, int to, int pairs) const noexcept
{
    float* accIm = acc + size;
#if defined(VOMBRIX_WIDE_PRODUCTS)
    const bool wideVectors = wide::on();
#endif
    // Pair 0 is DC and Nyquist, two reals: the products treat it as one complex number, so its
    // sums are worked out apart and put in afterwards.
    float dc = acc[0], nyquist = accIm[0];
    for (int i = from; i < to; ++i)
    {
        int s = newest + i;
        if (s >= ringSize)
            s -= ringSize;
        const float* x = slot(s);
        const float* h = impulse(i);
        dc += x[0] * h[0];
        nyquist += x[size] * h[size];
#if defined(VOMBRIX_WIDE_PRODUCTS)
        if (wideVectors)
        {
            multiplyAccumulateWide(acc, accIm, x, h, size, pairs);
            continue;
        }
#endif
        multiplyAccumulate(acc, accIm, x, h, size, pairs);
    }
    acc[0] = dc;
    accIm[0] = nyquist;
}

void ConvolutionCore::sumBlock(float* acc, int newest, int products, int pairs) noexcept
{
    zero(acc, 2 * static_cast<size_t>(size));
    accumulate(acc, newest, 0, products, pairs);
    pack(acc);
    fft->realInverse(acc);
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
    transformFilled();
    if (idle)
        catchUp();
    const int pairs = pairsInUse();
    sumBlock(outputBuffer(summing), fillSlot, skip ? 0 : loaded, pairs);
    recent[0] = {skip ? 0 : loaded, pairs};
    rotateOutputs();
    out = outputBuffer(current);
    overlapOut = outputBuffer(previous) + size;
    return nextFillSlot();
}

float* ConvolutionCore::processInput(bool skip) noexcept
{
    if (partitions == 0)
        return slot(fillSlot);
    transformFilled();
    recent[0] = {skip ? 0 : loaded, pairsInUse()};
    idle = true;
    return nextFillSlot();
}

void ConvolutionCore::transformFilled() noexcept
{
    float* x = slot(fillSlot);
    zero(x + size, static_cast<size_t>(size));
    fft->realForward(x);
    split(x);
}

float* ConvolutionCore::nextFillSlot() noexcept
{
    fillSlot = fillSlot > 0 ? fillSlot - 1 : ringSize - 1;
    return slot(fillSlot);
}

void ConvolutionCore::catchUp() noexcept
{
    // The block this one overlaps: its inputs are the ring's older slots, which the current
    // input has not reached.
    sumBlock(outputBuffer(current), ringAfter(fillSlot, 1), recent[0].count, recent[0].pairs);
    idle = false;
}

float* ConvolutionCore::processSplit(int side, bool skip) noexcept
{
    if (partitions == 0)
        return slot(fillSlot);
    if (idle)
        startSplitCatchUp(side);
    splitStep(side, skip, !stepsSumNothing);
    if (background.calls > 0)
        catchUpShare();
    const bool wasSounding = isSounding();
    float* next = finishSplitCall();
    if (!wasSounding)
        silenceOrFade();
    return next;
}

float* ConvolutionCore::processSplitInput(int side, bool skip) noexcept
{
    if (partitions == 0)
        return slot(fillSlot);
    // Resting again before the catching up is done drops it: the next call that sounds plans anew.
    idle = true;
    background = {};
    stepsSumNothing = false;
    silentCalls = fadeCalls = 0;
    splitStep(side, skip, false);
    return finishSplitCall();
}

void ConvolutionCore::splitStep(int side, bool skip, bool sums) noexcept
{
    const int half = splitCount / 2;
    const int g = step - side * half;
    if (g < 0 || g >= half)
        return;
    float* acc = outputBuffer(summing);
    if (g == StartStep)
    {
        startSplitBlock(skip);
        if (sums)
            zero(acc, 2 * static_cast<size_t>(size));
    }
    else if (g == TransformStep)
        transformPending();
    else if (!sums)
        return;
    else if (g == inverseStep(half))
    {
        pack(acc);
        fft->realInverse(acc);
    }
    else if (!skip)
    {
        const int share = g - FirstProductStep, shares = productSteps(half);
        accumulate(acc, pendingSlot, shareStart(splitLoaded, share, shares),
                   shareStart(splitLoaded, share + 1, shares), pairsInUse());
    }
}

void ConvolutionCore::startSplitBlock(bool skip) noexcept
{
    zero(slot(pendingSlot) + size, static_cast<size_t>(size));
    // Partitions loaded while the block's products are under way join at the next block.
    splitLoaded = skip ? 0 : loaded;
    recent[1] = recent[0];
    recent[0] = {splitLoaded, pairsInUse()};
}

void ConvolutionCore::transformPending() noexcept
{
    float* pending = slot(pendingSlot);
    fft->realForward(pending);
    split(pending);
}

void ConvolutionCore::startSplitCatchUp(int side) noexcept
{
    // The block being put out and the one it overlaps were never summed, nor, once this side's
    // products of the current block have begun, the current block. Summing a whole block takes
    // far too long for one call, so the output waits for a block boundary at which both blocks
    // put out are complete: the steps still to come make every later block, and one block is
    // summed in the background. Before this side's products begin, its steps make the current
    // block and the background sums the one before it, for the next boundary; once they have
    // begun, the background sums the current block and the steps make the next one, for the
    // boundary after that.
    const int half = splitCount / 2;
    const int g = step - side * half;
    // Calls up to the boundary: the one that rotates the outputs puts out the first frames of the
    // next block already.
    const int toBoundary = splitCount - 1 - step;
    if (g < FirstProductStep)
    {
        // recent[0] is the current block's once its first step has run.
        const Products& summed = recent[g == TransformStep ? 1 : 0];
        background = {outputBuffer(current), ringAfter(pendingSlot, 1), summed, 0, 0};
        silentCalls = toBoundary;
        stepsSumNothing = false;
        if (g == TransformStep)
            zero(outputBuffer(summing), 2 * static_cast<size_t>(size));
    }
    else
    {
        background = {outputBuffer(summing), pendingSlot, recent[0], 0, 0};
        silentCalls = toBoundary + splitCount;
        stepsSumNothing = true;
    }
    // The background sum ends with the last silent call on the left side and the one before on the
    // right: not in the rotating call, where the right side's own inverse transform falls, and a
    // call apart from the other side's.
    background.calls = silentCalls - side;
    fadeCalls = fadeInCalls;
    idle = false;
}

void ConvolutionCore::catchUpShare() noexcept
{
    // The products in equal shares over all calls but the last, which transforms the sum back.
    BackgroundSum& b = background;
    const int shares = b.calls - 1;
    if (b.done == 0)
        zero(b.acc, 2 * static_cast<size_t>(size));
    if (b.done < shares)
        accumulate(b.acc, b.newest, shareStart(b.products.count, b.done, shares),
                   shareStart(b.products.count, b.done + 1, shares), b.products.pairs);
    else
    {
        pack(b.acc);
        fft->realInverse(b.acc);
    }
    if (++b.done == b.calls)
        b = {};
}

void ConvolutionCore::silenceOrFade() noexcept
{
    // Called after the call's bookkeeping, for the frames it has just pointed the output at.
    if (silentCalls > 0)
    {
        --silentCalls;
        out = overlapOut = silence;
        return;
    }
    const int chunk = size / splitCount;
    const int done = fadeInCalls - fadeCalls;
    const float ramp = 1.0f / static_cast<float>(fadeInCalls * chunk);
    for (int i = 0; i < chunk; ++i)
        faded[i] = (out[i] + overlapOut[i]) * (static_cast<float>(done * chunk + i + 1) * ramp);
    out = faded;
    overlapOut = silence;
    --fadeCalls;
}

float* ConvolutionCore::finishSplitCall() noexcept
{
    const int chunk = size / splitCount;
    if (step == splitCount - 1)
    {
        // The block whose products were summed in this period goes out from now on; the input
        // block just completed is transformed in the next period.
        rotateOutputs();
        pendingSlot = fillSlot;
        fillSlot = fillSlot > 0 ? fillSlot - 1 : ringSize - 1;
    }
    step = step + 1 < splitCount ? step + 1 : 0;
    // The current block's products are the steps' again from the next block on.
    if (step == 0)
        stepsSumNothing = false;
    // This call's frames: the emitted block's chunk after the one the step just done put out
    // (chunk 0 comes with the rotation).
    const int offset = step * chunk;
    out = outputBuffer(current) + offset;
    overlapOut = outputBuffer(previous) + size + offset;
    return slot(fillSlot) + static_cast<ptrdiff_t>(step) * chunk;
}
