#pragma once

#include "effects/ConvolutionCore.h"
#include "effects/EffectLaws.h"
#include "state/EngineConfig.h"

#include <cstdint>
#include <memory>

class FFT;

// The stereo convolution engine under the convolution reverb, without the sample handling: a
// head of short partitions (64 frames, 32 for 32-frame engine blocks) that answers within the
// block, and a tail of 2048-frame partitions whose transforms and products are spread over the
// head's blocks; together they add no latency beyond one engine block. Around them: input width,
// a pre-delay that crossfades between settings, dry and wet, and the loading of an impulse one
// partition per step: resampled to the engine rate, shaped by a decay envelope and normalised by
// its energy. The input is differentiated before the cores and the output integrated after them
// by a leaky integrator, a gentle high-pass near 20 Hz.
//
// Channel modes: a mono impulse convolves the mean of both sides; a stereo one (two or three
// channels) convolves each side with its own channel; a true-stereo one (four or more) convolves
// the left input with channels 1 (to the left) and 2 (to the right) and the right input with
// channels 3 (to the left) and 4 (to the right).
//
// The owner supplies the impulse's frames (readImpulse) and calls, per block of exactly the head
// size, renderAudio. Everything is sized by setupImpulse and initAudio, outside rendering.
class Convolution
{
public:
    // The rows of the owning effect that the engine reads.
    enum Row
    {
        RowImpulse = 3,
        RowMode = 4,
        RowQuality = 5,
        RowInputWidth = 6,
        RowPreDelay = 7,
        RowDry = 8,
        RowWet = 9,
        RowDecay = 10,
        RowSelectImpulse = 11,
        RowMix = 12,
    };
    // The "Mode" status: none, the channel modes of a loaded impulse, loading.
    enum Status
    {
        NoImpulse = 0,
        Mono = 1,
        Stereo = 2,
        TrueStereo = 3,
        Loading = 4,
    };
    static constexpr int tailPartition = 2048;
    // Cores per part: one per impulse channel in use (four for true stereo).
    static constexpr int maxPaths = 4;
    // Floats of the source buffer that readImpulse fills: the previous frame, then as many
    // whole frames as fit.
    static constexpr int sourceFloats = 130;

    Convolution();
    virtual ~Convolution();
    Convolution(const Convolution&) = delete;
    Convolution& operator=(const Convolution&) = delete;

    // The next source frames of the impulse into the source buffer after the previous frame's
    // floats: the number of frames read, 0 when the impulse has no more, -1 when its data are not
    // in memory yet (the loading step is then tried again later).
    virtual int readImpulse() = 0;

    // The laws of the rows the engine reads (their members hold the new values).
    void setParameter(int row) noexcept;
    // The bandwidth the cores multiply: spectra above f/2 are left out, f = 4000 exp(2.303 q)
    // Hz below the top of the Quality range.
    void setBandwidth(double quality) noexcept;
    // Binds the rate; at the same rate as before the cores are only cleared.
    void initAudio(float sampleRate);
    // Sound resumes after a sleep: the ramps are at their targets, the pre-delay at its setting,
    // the differentiator and the integrators start from silence.
    void wakeUp() noexcept;
    // Sizes head and tail for an impulse of `length` engine frames and `channels` channels, for
    // engine blocks of `blockSize` frames. Nothing is loaded afterwards, and the effect is dry.
    void setupImpulse(int length, int channels, int blockSize);
    // Starts loading an impulse of `channels` channels at `ratio` source frames per engine frame
    // with the decay envelope's per-frame factor; the effect is dry until loading ends.
    void startLoading(int channels, double ratio, double decayFactor) noexcept;
    // One loading step: one partition of each core in use. False when nothing could be done
    // (the impulse's data are not in memory yet, or nothing is loading).
    bool loadImpulse() noexcept;
    // One block of exactly headSize() frames of both sides, in place. With skip the products are
    // left out (a faded-out bypass).
    void renderAudio(float* left, float* right, int frames, bool skip) noexcept;
    // A value changes at `frame` of the block the next renderAudio takes (a value that changed
    // inside the engine block, which the convolution can only take whole): until that frame the
    // width, dry and wet ramps head for the targets in force now and the pre-delay line is read at
    // the delay in force now, from it on at the next ones, as the other effects of the bus take
    // the block in two parts. The cuts last one block.
    void cutAt(int frame) noexcept;
    void dropCuts() noexcept { numCuts = 0; }

    // Whether the engine idles while the wet level has rested at 0 (on unless a comparison turns
    // it off): only the input history is kept then.
    void setIdleWhileDry(bool enabled) noexcept { idleWhileDry = enabled; }
    bool isIdle() const noexcept { return idling; }

    int headSize() const noexcept { return headPartition; }
    int status() const noexcept { return loadStatus; }
    float normalisationGain() const noexcept { return normGain; }

protected:
    // Row storage, bound by the owner.
    int32_t mode = NoImpulse;
    double quality = 1.0;
    double inputWidth = 1.0;
    double preDelay = 0.0;
    double dry = 1.0;
    double wet = 0.629960525;
    double decay = 0.501;
    double mix = 0.5;

    // What loading and processing are doing; the "Mode" row shows it and never sets it.
    int32_t loadStatus = NoImpulse;
    float sampleRate = 0.0f;
    // Filled by readImpulse: the previous frame's channels, then the frames read.
    float source[sourceFloats] = {};

private:
    void finishLoading() noexcept;
    // The next source frame through the pre-filter.
    void takeFrame() noexcept;
    int pathsFor(int processingMode) const noexcept;
    struct RampCut;
    // The block is done: the ramps keep the targets in force now, and the cuts are spent.
    void endCuts(const RampCut& last) noexcept;
    // The pre-delay line's read positions move toward `seconds`: a fade from the old delay to the
    // new one starts unless one is still under way (that one ends first; the next block or cut
    // starts the rest), as at the start of every block.
    void aimPreDelay(double seconds) noexcept;

    // The targets in force before each cut of the coming block, in the order of their frames.
    struct RampCut
    {
        int frame = 0;
        float width = 0.0f;
        float dry = 0.0f;
        float wet = 0.0f;
        // The pre-delay in seconds.
        double preDelay = 0.0;
    };

    float rampRate = 0.0f;
    RampCut cuts[config::renderBlockSize];
    int numCuts = 0;
    EffectRamp width;
    EffectRamp dryGain;
    EffectRamp wetGain;
    EffectLaws::MixFactors mixFactors{1.0f, 1.0f};
    double preDelaySeconds = 0.0;
    float normReference = 1.0f;
    float normGain = 0.0f;

    // Pre-delay: interleaved L R frames, positions moving down; read offsets in floats.
    std::unique_ptr<float[]> preLine;
    int preLength = 0;
    int preWrite = 0;
    int preCurrent = 0;
    int preNew = 0;
    float preFade = 1.0f;
    float previousInput[2] = {};
    float integrator[2] = {};
    float pole = 0.9f;

    int processingMode = NoImpulse;
    int pendingMode = NoImpulse;
    int headPartition = 64;
    int splitCount = 32;
    int sizedChannels = 1;
    std::unique_ptr<FFT> smallFFT;
    std::unique_ptr<FFT> largeFFT;
    ConvolutionCore head[maxPaths];
    ConvolutionCore tail[maxPaths];
    float* headInput[maxPaths] = {};
    float* tailInput[maxPaths] = {};
    // A wet level resting at 0 makes nothing of the products: after one tail block of it (a
    // level that only passes through 0 does not pay for the catching up that resuming costs)
    // the cores only take their input, and the output is the dry signal. Once the wet level
    // rises the head sounds at once as it would have; the tail sums its missing block in the
    // background and joins, faded in, at the next tail block boundary at which it is complete
    // (within 61 head blocks, before any of the new input reaches it), so that no block pays
    // for a whole tail block of products. The integrators start from silence again then, since
    // what they held came from the products.
    bool idleWhileDry = true;
    bool idling = false;
    int dryFrames = 0;

    // Loading.
    double readPosition = 1.0;
    double ratio = 1.0;
    int sourceChannels = 1;
    int sourceFrames = 0;
    int sourceIndex = 0;
    bool sourceStarted = false;
    bool sourceEnded = false;
    float filtered[maxPaths] = {};
    float filteredBefore[maxPaths] = {};
    double envelope = 1.0;
    double envelopeFactor = 1.0;
    double energy[2] = {};
    bool loadingHead = true;
    float* loadBuffer[maxPaths] = {};
};
