/*
 * Convolves stereo audio with an impulse and mixes the result with the dry signal. The impulse is
 * divided between head cores with short partitions and tail cores with long ones. setupImpulse
 * sizes them, startLoading resets the loader, and repeated loadImpulse calls fill one partition
 * each until finishLoading sets the gain and the mode. renderAudio feeds the cores the difference
 * between successive pre-delayed samples, and a leaky integrator on their output undoes it.
 * Parameter changes set targets that the render glides to, and cutAt marks changes inside a block.
 * initAudio must run before rendering, as it allocates the pre-delay line.
 */
#include "effects/Convolution.h"

#include "audio/FFT.h"
#include "effects/EffectUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The pre-filter that the interpolating resampler's two half-steps undo: together they pass an
// impulse through nearly unchanged.
constexpr float preFilter = 1.33f;
constexpr float denormalGuard = 1e-8f;
// The envelope stops growing once it has raised the impulse by 40 dB.
constexpr double envelopeCap = 100.0;
// The leaky integrator's corner, 125 / 2 pi Hz; while loading it leaks fast.
constexpr float integratorCorner = 125.0f;
constexpr float loadingPole = 0.9f;
// Starting the energy above 0 keeps the division in finishLoading finite for a silent impulse and
// limits the gain to 10 times normReference.
constexpr double energyFloor = 0.01;
} // namespace

Convolution::Convolution() = default;

Convolution::~Convolution() = default;

// Any other mode gives 0, so the loops over paths do nothing and the wet signal stays empty.
int Convolution::pathsFor(int processing) const noexcept
{
    switch (processing)
    {
    case Mono:
        return 1;
    case Stereo:
        return 2;
    case TrueStereo:
        return maxPaths;
    default:
        return 0;
    }
}

void Convolution::setParameter(int row) noexcept
{
    switch (row)
    {
    case RowQuality:
        setBandwidth(quality);
        break;
    case RowInputWidth:
        // Full width gives 0, which leaves the channels apart; width 0 gives 0.5, which turns both
        // into their mean.
        width.target = static_cast<float>(0.5 - 0.5 * unitValue(inputWidth));
        break;
    case RowPreDelay:
    {
        const double v = unitValue(preDelay);
        // The square gives finer control of short delays: the middle setting is 50 ms, the top 200
        // ms, which fits the 0.21 s line made in initAudio.
        preDelaySeconds = 0.2 * v * v;
        break;
    }
    case RowDry:
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        break;
    case RowWet:
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * mixFactors.wet;
        break;
    case RowMix:
        // Both gain targets contain a mix factor, so a new mix has to work both out again.
        mixFactors = EffectLaws::mixFactors(unitValue(mix));
        dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * mixFactors.dry;
        wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * mixFactors.wet;
        break;
    default:
        break;
    }
}

void Convolution::setBandwidth(double q) noexcept
{
    int headBins = headPartition, tailBins = tailPartition;
    if (q < 0.99 && sampleRate > 0.0f)
    {
        // The factor 2.303 is close to ln 10, so f runs from 4000 towards 40000 as q rises. At q =
        // 0.5 and 44100 Hz it is about 12650, and a head partition of 64 gets 18 + 1 = 19 bins.
        const double f = 4000.0 * std::exp(2.303 * unitValue(q));
        const double perRate = f / sampleRate;
        tailBins = std::min(tailPartition, static_cast<int>(tailPartition * perRate) + 1);
        headBins = std::min(headPartition, static_cast<int>(headPartition * perRate) + 1);
    }
    for (int k = 0; k < maxPaths; ++k)
    {
        head[k].setBins(headBins);
        tail[k].setBins(tailBins);
    }
}

void Convolution::initAudio(float rate)
{
    if (rate != sampleRate)
        sampleRate = rate;
    else
        for (int k = 0; k < maxPaths; ++k)
        {
            head[k].clear();
            tail[k].clear();
        }
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // Left and right are interleaved, so the length is even and a pair never straddles the end of
    // the line.
    const int length = std::max(2 * static_cast<int>(0.21f * sr), 4);
    if (length != preLength || preLine == nullptr)
    {
        preLine = std::make_unique<float[]>(static_cast<size_t>(length));
        preLength = length;
    }
    std::fill(preLine.get(), preLine.get() + preLength, 0.0f);
    preWrite = 0;
    preCurrent = preNew = 0;
    preFade = 1.0f;
    previousInput[0] = previousInput[1] = 0.0f;
    integrator[0] = integrator[1] = 0.0f;
    normReference = std::sqrt(44100.0f / sr);
    rampRate = 60.0f / sr;
    // At 44100 Hz this is about 0.9972.
    pole = 1.0f - integratorCorner / sr;
}

// Jumps to the current targets, so the effect does not start with a glide from old settings. The
// delay must be worked out as in aimPreDelay, or the next block would begin a crossfade.
void Convolution::wakeUp() noexcept
{
    width.snap();
    dryGain.snap();
    wetGain.snap();
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    const int d = std::min(2 * static_cast<int>(sr * preDelaySeconds), preLength - 2);
    preCurrent = preNew = std::max(d, 0);
    preFade = 1.0f;
    previousInput[0] = previousInput[1] = 0.0f;
    integrator[0] = integrator[1] = 0.0f;
}

void Convolution::setupImpulse(int length, int channels, int blockSize)
{
    headPartition = blockSize == 32 ? 32 : 64;
    // If tailPartition were 1024 and the head partition 64, splitCount would be 16 and the head
    // would cover 31 * 64 = 1984 frames; an impulse of 5000 frames would leave 3016 to the tail.
    splitCount = tailPartition / headPartition;
    // The tail's output starts (2S - 1) head blocks after its input block began: the head covers
    // exactly those first frames.
    const int headFrames = (2 * splitCount - 1) * headPartition;
    if (smallFFT == nullptr || smallFFT->getSize() != 2 * headPartition)
        smallFFT = std::make_unique<FFT>(2 * headPartition);
    if (largeFFT == nullptr)
        largeFFT = std::make_unique<FFT>(2 * tailPartition);
    sizedChannels = std::max(channels, 1);
    const int paths = sizedChannels >= 4 ? maxPaths : (sizedChannels >= 2 ? 2 : 1);
    length = std::max(length, 0);
    // The unused cores are initialised too, with length 0: the FFT they were given earlier may
    // just have been replaced and destroyed.
    for (int k = 0; k < maxPaths; ++k)
    {
        const bool used = k < paths;
        headInput[k] =
            head[k].init(headPartition, used ? std::min(length, headFrames) : 0, smallFFT.get(), 1);
        tailInput[k] = tail[k].init(tailPartition, used ? std::max(length - headFrames, 0) : 0,
                                    largeFFT.get(), splitCount);
    }
    setBandwidth(quality);
    normGain = 0.0f;
    // No mode and a gain of 0 keep the wet signal silent until an impulse has been loaded.
    processingMode = pendingMode = NoImpulse;
    loadStatus = mode = NoImpulse;
}

void Convolution::startLoading(int channels, double sourceRatio, double decayFactor) noexcept
{
    sourceChannels = std::max(channels, 1);
    ratio = sourceRatio;
    envelope = 1.0;
    envelopeFactor = decayFactor;
    normGain = 0.0f;
    pole = loadingPole;
    energy[0] = energy[1] = energyFloor;
    // The first half-step takes the first source frame.
    readPosition = 1.0;
    sourceStarted = sourceEnded = false;
    sourceFrames = sourceIndex = 0;
    std::fill(filtered, filtered + maxPaths, 0.0f);
    std::fill(filteredBefore, filteredBefore + maxPaths, 0.0f);
    std::fill(source, source + sourceFloats, 0.0f);
    // A mode needs the cores it convolves with: the sizes follow the widest impulse listed.
    const int usable = std::min(sourceChannels, sizedChannels);
    // A four-channel source in cores sized for two channels loads as Stereo, from its first two
    // channels.
    pendingMode = usable >= 4 ? TrueStereo : (usable >= 2 ? Stereo : Mono);
    loadingHead = true;
    for (int k = 0; k < maxPaths; ++k)
    {
        loadBuffer[k] = head[k].getFirstImpulseBuffer();
        (void)tail[k].getFirstImpulseBuffer();
    }
    loadStatus = mode = Loading;
}

// Moves on by one source frame, keeping the previous filtered frame for the interpolation in
// loadImpulse. Once the source has ended it feeds zeros, so the filter rings out.
void Convolution::takeFrame() noexcept
{
    if (!sourceEnded && sourceIndex >= sourceFrames)
    {
        // Here 0 or less ends the source for good, unlike the first read in loadImpulse, where a
        // negative result means try again later.
        const int got = readImpulse();
        if (got <= 0)
            sourceEnded = true;
        else
        {
            sourceFrames = got;
            sourceIndex = 0;
        }
    }
    const int paths = pathsFor(pendingMode);
    // Frame i lies (i + 1) * sourceChannels floats into the buffer, so stereo frame 0 begins at
    // index 2.
    const float* frame = source + sourceChannels + static_cast<ptrdiff_t>(sourceIndex) * sourceChannels;
    for (int k = 0; k < paths; ++k)
    {
        const float x = sourceEnded ? 0.0f : frame[k];
        filteredBefore[k] = filtered[k];
        filtered[k] += preFilter * (x + denormalGuard - filtered[k]);
    }
    if (!sourceEnded)
        ++sourceIndex;
}

// Fills one partition per call, which spreads the work over many calls. False means that nothing
// was done, either because no load is running or because the source is not ready.
bool Convolution::loadImpulse() noexcept
{
    if (loadStatus != Loading)
        return false;
    if (!sourceStarted)
    {
        const int got = readImpulse();
        if (got < 0)
            return false; // not in memory yet: the next step asks again
        sourceStarted = true;
        sourceFrames = std::max(got, 0);
        sourceIndex = 0;
        sourceEnded = got == 0;
    }
    ConvolutionCore* cores = loadingHead ? head : tail;
    if (loadBuffer[0] == nullptr)
    {
        finishLoading();
        return true;
    }
    const int paths = pathsFor(pendingMode);
    const int frames = cores[0].partitionSize();
    // Each output frame adds two interpolated reads half a step apart. At ratio 1 they make half
    // the previous filtered frame plus one and a half of the current one, and the pre-filter's
    // pole at -0.33 nearly cancels that, leaving twice the input. The normalisation takes out the
    // factor.
    const double halfStep = 0.5 * ratio;
    for (int j = 0; j < frames; ++j)
    {
        float sum[maxPaths] = {};
        for (int half = 0; half < 2; ++half)
        {
            readPosition += halfStep;
            while (readPosition >= 1.0)
            {
                readPosition -= 1.0;
                takeFrame();
            }
            const auto u = static_cast<float>(readPosition);
            for (int k = 0; k < paths; ++k)
                sum[k] += filteredBefore[k] + (filtered[k] - filteredBefore[k]) * u;
        }
        const auto e = static_cast<float>(envelope);
        for (int k = 0; k < paths; ++k)
        {
            const float v = sum[k] * e;
            // The energy is summed after the envelope, so the final gain matches the impulse as it
            // is stored.
            loadBuffer[k][j] = v;
            // Cores 0 and 2 sound on the left, 1 and 3 on the right.
            energy[k & 1] += static_cast<double>(v) * v;
        }
        envelope *= envelopeFactor;
    }
    // Tested once per partition, so the envelope can pass the cap a little; from then on it holds
    // its level.
    if (envelope > envelopeCap)
        envelopeFactor = 1.0;
    for (int k = 0; k < paths; ++k)
        loadBuffer[k] = cores[k].getNextImpulseBuffer();
    // The head is full, so loading goes on in the tail, whose partition size the next call picks
    // up. Testing path 0 is enough because the used cores of a stage have the same length.
    if (loadBuffer[0] == nullptr && loadingHead)
    {
        loadingHead = false;
        for (int k = 0; k < maxPaths; ++k)
            loadBuffer[k] = tail[k].getFirstImpulseBuffer();
    }
    if (loadBuffer[0] == nullptr || sourceEnded)
        finishLoading();
    return true;
}

void Convolution::finishLoading() noexcept
{
    const double loudest = std::max(energy[0], energy[1]);
    // An impulse too loud to measure is no impulse: the effect stays dry rather than play noise.
    const bool measurable = std::isfinite(loudest);
    // The louder side sets one gain for both, which keeps the balance of the impulse: an energy of
    // 4 gives half of normReference.
    normGain = measurable ? static_cast<float>(normReference / std::sqrt(loudest)) : 0.0f;
    processingMode = measurable ? pendingMode : NoImpulse;
    loadStatus = mode = processingMode;
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    pole = 1.0f - integratorCorner / sr;
}

// Records the targets that hold up to this frame, so it must be called before the parameters
// change. Frames must rise: a second call for the same frame is ignored, which keeps the values
// from before the first change there.
void Convolution::cutAt(int frame) noexcept
{
    if (numCuts == config::renderBlockSize || (numCuts > 0 && frame <= cuts[numCuts - 1].frame))
        return;
    cuts[numCuts++] = RampCut{frame, width.target, dryGain.target, wetGain.target, preDelaySeconds};
}

void Convolution::renderAudio(float* left, float* right, int frames, bool skip) noexcept
{
    // With cuts the block starts toward the first part's targets; each cut turns the ramps to the
    // next part's, the last part's being the targets now.
    const RampCut last{frames, width.target, dryGain.target, wetGain.target, preDelaySeconds};
    bool wetAllZero = last.wet == 0.0f;
    if (numCuts > 0)
    {
        width.target = cuts[0].width;
        dryGain.target = cuts[0].dry;
        wetGain.target = cuts[0].wet;
        for (int i = 0; i < numCuts; ++i)
            wetAllZero = wetAllZero && cuts[i].wet == 0.0f;
    }
    const auto nextPart = [this, &last](int cut) -> const RampCut&
    { return cut + 1 < numCuts ? cuts[cut + 1] : last; };
    width.beginBlock(rampRate);
    dryGain.beginBlock(rampRate);
    wetGain.beginBlock(rampRate);
    // A later part with some wet level keeps the block from counting as dry, even if the wet gain
    // is 0 at its start.
    const bool wetResting = wetGain.current == 0.0f && wetGain.target == 0.0f && wetAllZero;
    dryFrames = wetResting ? std::min(dryFrames + frames, tailPartition) : 0;
    idling = idleWhileDry && dryFrames >= tailPartition;

    // The pre-delay line is read per frame: each cut aims it at the next part's delay there.
    aimPreDelay(numCuts > 0 ? cuts[0].preDelay : last.preDelay);
    // At 44100 Hz a delay crossfade takes 7350 frames, a sixth of a second.
    const float fadeStep = 0.1f * rampRate;

    // While an impulse loads, the cores of the coming mode already receive input; normGain is 0,
    // so none of it is heard.
    const int inputMode = loadStatus == Loading ? pendingMode : processingMode;
    const int paths = pathsFor(inputMode);
    float* pre = preLine.get();
    int widthCut = 0;
    for (int k = 0; k < frames; ++k)
    {
        if (widthCut < numCuts && k == cuts[widthCut].frame)
        {
            const RampCut& part = nextPart(widthCut++);
            width.target = part.width;
            width.beginBlock(rampRate);
            aimPreDelay(part.preDelay);
        }
        const float x = width.next();
        const float l = left[k];
        const float r = right[k];
        const float c = (r - l) * x;
        // The line is written backwards, so adding a delay to the write position reaches older
        // samples.
        preWrite = preWrite >= 2 ? preWrite - 2 : preLength - 2;
        pre[preWrite] = l + c;
        pre[preWrite + 1] = r - c;
        if (preFade <= 0.999f)
            preFade = std::min(preFade + fadeStep, 1.0f);
        int a = preWrite + preCurrent;
        if (a >= preLength)
            a -= preLength;
        int b = preWrite + preNew;
        if (b >= preLength)
            b -= preLength;
        const float dl = pre[a] + (pre[b] - pre[a]) * preFade;
        const float dr = pre[a + 1] + (pre[b + 1] - pre[a + 1]) * preFade;
        const float diffL = dl - previousInput[0];
        const float diffR = dr - previousInput[1];
        previousInput[0] = dl;
        previousInput[1] = dr;
        switch (inputMode)
        {
        case Mono:
            headInput[0][k] = tailInput[0][k] = 0.5f * (diffL + diffR);
            break;
        case Stereo:
            headInput[0][k] = tailInput[0][k] = diffL;
            headInput[1][k] = tailInput[1][k] = diffR;
            break;
        case TrueStereo:
            // Cores 0 and 1 take the left input, 2 and 3 the right; the outputs are later paired
            // the other way, 0 with 2 and 1 with 3.
            headInput[0][k] = tailInput[0][k] = diffL;
            headInput[1][k] = tailInput[1][k] = diffL;
            headInput[2][k] = tailInput[2][k] = diffR;
            headInput[3][k] = tailInput[3][k] = diffR;
            break;
        default:
            break;
        }
    }
    if (idling)
    {
        // The cores still take in the input while idle, so their history is current when the wet
        // level returns; only the output is left out.
        for (int p = 0; p < paths; ++p)
        {
            headInput[p] = head[p].processInput(skip);
            tailInput[p] = tail[p].processSplitInput(p & 1, skip);
        }
        integrator[0] = integrator[1] = 0.0f;
        int dryCut = 0;
        for (int k = 0; k < frames; ++k)
        {
            if (dryCut < numCuts && k == cuts[dryCut].frame)
            {
                dryGain.target = nextPart(dryCut++).dry;
                dryGain.beginBlock(rampRate);
            }
            const float dg = dryGain.next();
            left[k] *= dg;
            right[k] *= dg;
        }
        endCuts(last);
        return;
    }
    for (int p = 0; p < paths; ++p)
    {
        headInput[p] = head[p].process(skip);
        tailInput[p] = tail[p].processSplit(p & 1, skip);
    }

    const float norm = normGain;
    float yL = integrator[0], yR = integrator[1];
    // The output of a path is the sum of head and tail, each with its overlap from the block
    // before.
    auto core = [this](int p, int k)
    { return head[p].output()[k] + head[p].overlap()[k] + tail[p].output()[k] + tail[p].overlap()[k]; };
    int gainCut = 0;
    for (int k = 0; k < frames; ++k)
    {
        if (gainCut < numCuts && k == cuts[gainCut].frame)
        {
            const RampCut& part = nextPart(gainCut++);
            dryGain.target = part.dry;
            wetGain.target = part.wet;
            dryGain.beginBlock(rampRate);
            wetGain.beginBlock(rampRate);
        }
        float dL = 0.0f, dR = 0.0f;
        switch (inputMode)
        {
        case Mono:
            dL = dR = core(0, k);
            break;
        case Stereo:
            dL = core(0, k);
            dR = core(1, k);
            break;
        case TrueStereo:
            dL = core(0, k) + core(2, k);
            dR = core(1, k) + core(3, k);
            break;
        default:
            break;
        }
        yL = pole * yL + dL;
        yR = pole * yR + dR;
        const float dg = dryGain.next();
        const float wg = wetGain.next() * norm;
        left[k] = yL * wg + dg * left[k];
        right[k] = yR * wg + dg * right[k];
    }
    integrator[0] = yL;
    integrator[1] = yR;
    endCuts(last);
}

// A running crossfade is not interrupted: a new delay is taken up by a later call once the fade is
// done, and renderAudio calls this in every block. After a fade to the wanted delay, the next call
// starts one between two equal positions, which is inaudible, and the call after that ends it.
void Convolution::aimPreDelay(double seconds) noexcept
{
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    const int wanted = std::max(std::min(2 * static_cast<int>(sr * seconds), preLength - 2), 0);
    if (preCurrent == wanted && preNew == wanted)
        preFade = 1.0f;
    else if (preFade > 0.999f)
    {
        preCurrent = preNew;
        preNew = wanted;
        preFade = 0.0f;
    }
}

void Convolution::endCuts(const RampCut& last) noexcept
{
    // A cut at or past the block's end (none is made there) would leave a part's targets behind.
    width.target = last.width;
    dryGain.target = last.dry;
    wetGain.target = last.wet;
    numCuts = 0;
}
