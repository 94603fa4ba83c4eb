#pragma once

#include "audio/Lossless.h"
#include "effects/Convolution.h"
#include "effects/Effect.h"

#include <cstdint>
#include <memory>
#include <vector>

class Sample;
class SampleRef;
class SamplePool;
class StreamBuffer;

// The convolution reverb of an effect bus: channels 0 and 1 convolved with an impulse response
// taken from a sample of the instrument's content. "Impulse" lists sample names (one per line),
// "Select Impulse" picks one (1-based). An impulse is loaded one partition per engine block,
// with all convolution effects of an engine taking turns at one step per block, so loading never
// stalls the audio thread; the effect is dry meanwhile and "Mode" shows "Calculating...". The
// impulse is preloaded whole into memory and read from there.
//
// A convolution works in whole engine blocks: creating one marks its instrument as needing fixed
// blocks, and the engine then reports one block (64 frames) of latency to the host.
//
// Threads: the Impulse row is set before audio starts or under the engine's render lock (it
// re-initialises the instrument's audio), since it resizes the convolver; the other rows and all
// loading steps run where the effect renders.
class EffectConvolution : public Effect, public Convolution
{
public:
    // Impulses of more channels than this are refused (the source buffer holds two frames).
    static constexpr int maxImpulseChannels = 64;
    // Longer impulses are cut to this many seconds at the engine rate.
    static constexpr double maxImpulseSeconds = 60.0;
    // Impulse values beyond this (corrupt float data) are held at it.
    static constexpr float maxImpulseValue = 1.0e15f;

    explicit EffectConvolution(Module* parent);
    ~EffectConvolution() override;

    using Effect::setParameter;

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;
    // Its partitions take the engine block whole; a value that changes inside one reaches its
    // ramps and its pre-delay line at the change's frame all the same (Convolution::cutAt). A new
    // decay or impulse is set up from the block's start: it reshapes the partitions.
    bool rendersInParts() const noexcept override { return false; }
    void cutAt(int frame) noexcept override { Convolution::cutAt(frame); }
    void dropCuts() noexcept override { Convolution::dropCuts(); }
    int readImpulse() override;

    // Picks the impulse "Select Impulse" names and starts loading it; nothing changes when that
    // sample is missing, empty or unusable.
    void setupImpulse();
    // Sizes the convolver for the longest and widest sample listed, and asks for every listed
    // sample to be kept in memory whole.
    void setupConvolution();
    // Takes references to the samples a name list names in the instrument's sample pool.
    void setSamplePaths(const char* text);

    int impulseCount() const noexcept { return static_cast<int>(references.size()); }

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    SamplePool* samplePool() const noexcept;
    void releaseSource() noexcept;
    // A new impulse or decay: the next block sets it up, even while the bus is silent.
    void impulseChanged() noexcept;

    const char* impulseText = nullptr;
    int32_t selectImpulse = 1;
    std::vector<std::unique_ptr<SampleRef>> references;
    Sample* chosen = nullptr;
    int32_t changes = 1;
    int32_t changesSetUp = 0;
    double lastDecay = 0.501;

    // The stretch of the chosen sample's memory being read while loading, held against unloading.
    StreamBuffer* region = nullptr;
    int32_t readFrame = 0;
    // Frames the last read put into the source buffer.
    int lastRead = 0;
    int32_t impulseFrames = 0;
    Lossless codec;
};
