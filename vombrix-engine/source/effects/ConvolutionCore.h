#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

class FFT;

// One uniformly partitioned convolver: the impulse cut into partitions of P frames, each kept as
// the spectrum of an FFT of 2P points, and a ring of the spectra of the last input blocks;
// every block of output is the inverse transform of the sum of the products of each partition
// with the input block it lines up with, overlap-added (three output buffers rotate).
//
// Two ways to run it:
//  - process(): one block of P frames per call, no latency beyond the block.
//  - processSplit(): the block's work spread over S calls of P/S frames each (the long
//    partitions of a reverb's tail, carried along by the short blocks of its head). The steps of
//    one core take one half of the S calls (side 0 the first, side 1 the second), so the two
//    cores of a stereo tail never transform in the same call. The output of an input block
//    starts (2S - 1) calls of P/S frames after the block began, which is where the head that
//    covers the impulse's first (2S - 1) P/S frames ends.
//
// Spectra are kept split, the P real parts and then the P imaginary parts, so the products run
// four pairs at a time in plain vector code; the FFT's packed layout keeps the DC and Nyquist
// values in pair 0, which therefore multiply as two reals. Only the first `bins` pairs are
// multiplied (a limited bandwidth).
//
// Sized outside rendering (init); the rest runs on the audio thread and allocates nothing.
class ConvolutionCore
{
public:
    ConvolutionCore() = default;
    ConvolutionCore(const ConvolutionCore&) = delete;
    ConvolutionCore& operator=(const ConvolutionCore&) = delete;

    // Sizes for partitions of P frames covering `impulseLength` frames (an empty impulse has no
    // partition) with `fft` of 2P points and `splitCount` calls per block (1 for process). The
    // memory is reallocated only when P or the partition count changes, and always zeroed: no
    // partition is loaded. Returns where the first input goes.
    float* init(int partitionSize, int impulseLength, FFT* fft, int splitCount);
    // Silence in: zeroes the input spectra and the output, keeps the loaded impulse.
    void clear() noexcept;
    // Multiplies only the first `bins` pairs (at least 1, at most P).
    void setBins(int bins) noexcept;

    // Loading: the first partition's buffer, which the caller fills with P time samples; no
    // partition counts as loaded until the next call.
    float* getFirstImpulseBuffer() noexcept;
    // Transforms the partition just filled, counts it as loaded and returns the next one's
    // buffer, or null after the last.
    float* getNextImpulseBuffer() noexcept;

    // One block of P frames written at the input; output() and overlap() then hold its P frames
    // of output, to be added. With skip the products are left out (the input history stays
    // current). Returns where the next block's input goes.
    float* process(bool skip) noexcept;
    // One call of a split block (side 0 or 1): P/S input frames written, P/S output frames at
    // output() and overlap(). Returns where the next P/S input frames go.
    float* processSplit(int side, bool skip) noexcept;

    // The same calls while nobody listens: only the input history is kept (the forward
    // transforms), nothing is multiplied and there is no output. `skip` is what process() or
    // processSplit() would have been told.
    //
    // The first process() after a run of these works out the block it overlaps from the history,
    // so from that call on the output is bit for bit what it would have been had every call
    // produced it. A split core cannot redo its blocks in flight within one call (each is a whole
    // block's products): the first processSplit() after a rest starts to sum the one block it
    // lacks in the background, spread evenly over the calls until the next block boundary at
    // which both blocks it puts out are complete (14 to 61 calls of 64 frames later, 30 to 125
    // of 32), and puts out silence until then. From that boundary on it sounds bit for bit as if
    // it had never rested, its first calls faded in so that it does not start with a step.
    float* processInput(bool skip) noexcept;
    float* processSplitInput(int side, bool skip) noexcept;
    // Whether a split core puts out what it would had it never rested (false while it catches up,
    // and during its fade in).
    bool isSounding() const noexcept { return silentCalls == 0 && fadeCalls == 0; }

    const float* output() const noexcept { return out; }
    const float* overlap() const noexcept { return overlapOut; }
    int partitionSize() const noexcept { return size; }
    int partitionCount() const noexcept { return partitions; }
    int loadedCount() const noexcept { return loaded; }

private:
    struct AlignedFree
    {
        void operator()(float* p) const noexcept;
    };

    float* slot(int i) const noexcept { return inputs + static_cast<ptrdiff_t>(i) * 2 * size; }
    float* impulse(int i) const noexcept { return impulses + static_cast<ptrdiff_t>(i) * 2 * size; }
    float* outputBuffer(int i) const noexcept { return outputs + static_cast<ptrdiff_t>(i) * 2 * size; }
    // The packed spectrum in `data` rearranged into the split layout, and back.
    void split(float* data) noexcept;
    void pack(float* data) noexcept;
    // acc += partitions [from, to) times the input spectra they line up with (newest at `newest`),
    // over the first `pairsUsed` pairs.
    void accumulate(float* acc, int newest, int from, int to, int pairsUsed) const noexcept;
    // One block's whole sum into `acc` and its inverse transform, as the full path makes it.
    void sumBlock(float* acc, int newest, int products, int pairsUsed) noexcept;
    void rotateOutputs() noexcept;
    int ringAfter(int s, int k) const noexcept { return (s + k) % ringSize; }
    // Pairs the products run over: the bandwidth rounded up to whole groups of four, which P (a
    // multiple of four) keeps inside the spectrum.
    int pairsInUse() const noexcept { return std::min((bins + 3) & ~3, size); }
    // The step that an idle run left out, done at once before the first call that sounds.
    void catchUp() noexcept;
    // Plans the catching up of a split core that sounds again (see processSplitInput).
    void startSplitCatchUp(int side) noexcept;
    // One call's share of the background sum, and the output while it is not yet heard.
    void catchUpShare() noexcept;
    void silenceOrFade() noexcept;
    // One call's step of a split block: the input steps always, the products and the inverse
    // transform when `sums`.
    void splitStep(int side, bool skip, bool sums) noexcept;
    // The bookkeeping of a split call that happens whether it sounds or not.
    float* finishSplitCall() noexcept;
    // The input steps every call takes, sounding or resting: the filled slot's forward transform
    // and the move to the next slot; a split core's start of a block and its pending transform.
    void transformFilled() noexcept;
    float* nextFillSlot() noexcept;
    void startSplitBlock(bool skip) noexcept;
    void transformPending() noexcept;

    std::unique_ptr<float[], AlignedFree> storage;
    size_t storageFloats = 0;
    float* outputs = nullptr;  // 3 buffers of 2P
    float* scratch = nullptr;  // 2P
    float* impulses = nullptr; // N spectra of 2P
    float* inputs = nullptr;   // ringSize slots of 2P
    float* silence = nullptr;  // one call's frames, always zero
    float* faded = nullptr;    // one call's frames of a split core fading in
    FFT* fft = nullptr;
    int size = 0;
    int partitions = 0;
    int loaded = 0;
    int loadPosition = 0;
    int bins = 0;
    // Input ring: slots move down by one per block; partition i meets the slot i above the newest.
    // A split core keeps one spectrum more than its products need: a core that sounds again sums
    // in the background a block whose newest input is that far back, while the next block fills.
    int ringSize = 1;
    int fillSlot = 0;
    int pendingSlot = 0;
    // Output buffers: the block being put out, the one before it (its second half overlaps) and
    // the one being summed.
    int current = 0, previous = 1, summing = 2;
    // Split processing.
    int splitCount = 1;
    int step = 0;
    int splitLoaded = 0;
    // What the products of the latest blocks were made of (the partitions multiplied and the
    // pairs used), newest first, so that a core that rested can redo them exactly: for process()
    // the block before, for processSplit() the block being summed and the one before it.
    struct Products
    {
        int count = 0;
        int pairs = 0;
    };
    Products recent[2];
    // Calls since the last one that sounded were input only.
    bool idle = false;
    // A split core's catching up: the block summed in the background (its buffer, newest input
    // slot and products), the calls it is spread over and those done; whether the products of
    // the current block are the background sum's rather than the steps'; the calls still silent
    // and those still fading in.
    struct BackgroundSum
    {
        float* acc = nullptr;
        int newest = 0;
        Products products;
        int calls = 0;
        int done = 0;
    };
    BackgroundSum background;
    bool stepsSumNothing = false;
    int silentCalls = 0;
    int fadeCalls = 0;
    const float* out = nullptr;
    const float* overlapOut = nullptr;
};
