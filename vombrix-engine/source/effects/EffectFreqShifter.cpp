#include "effects/EffectFreqShifter.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
constexpr Param freqShifterRows[] = {
    Effect::moduleRow("EffectFreqShifter"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Mode", nullptr, 0, 0, 3, 0, 1, Param::Int, 0, "Up|Down|Up/Down|Down/Up", nullptr},
    {"Range", "Hz", 0.05, 0.6, 5000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Depth", "%", -100, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Feedback", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mix", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectFreqShifter> registrar("EffectFreqShifter");

// The two allpass chains whose outputs stay 90 degrees apart over the audio band.
constexpr float chainA[EffectFreqShifter::sections] = {0.9989119f, 0.99120384f, 0.9700421f,
                                                       0.9196042f, 0.7095899f,  0.10223375f};
constexpr float chainB[EffectFreqShifter::sections] = {0.9961192f, 0.98247117f, 0.95299226f,
                                                       0.8476858f, 0.47251996f, -0.48686132f};

constexpr float guard = 1e-8f;
} // namespace

EffectFreqShifter::EffectFreqShifter(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &mode, &range, &depth, &feedback, &mix};
    initParams(freqShifterRows, storage);
    addRamp(mixAmount);
    addRamp(feedbackGain);
    addRamp(rotation);
}

void EffectFreqShifter::parameterChanged(int row)
{
    switch (row)
    {
    case RowFeedback:
        feedbackGain.target = 0.5f * static_cast<float>(unitValue(feedback));
        break;
    case RowMix:
        mixAmount.target = static_cast<float>(unitValue(mix));
        break;
    default:
        updateFreq();
        break;
    }
}

void EffectFreqShifter::updateFreq() noexcept
{
    if (context == nullptr)
        return;
    // 0.05 .. 5000 Hz, signed by the mode and by Depth (which runs through 0 at its middle).
    const double hz = std::exp(11.512925465 * unitValue(range)) * 0.05;
    const double direction = (mode & 1) != 0 ? -1.0 : 1.0;
    const float f =
        static_cast<float>(hz * direction * (2.0 * unitValue(depth) - 1.0)) * context->invSampleRate;
    // 2 sin(pi f) to third order: the step of the oscillator below for f cycles a sample.
    rotation.target = (6.2831853f - 10.25f * f * f) * f;
    rightSign = (mode & 2) != 0 ? -1.0f : 1.0f;
}

void EffectFreqShifter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    updateFreq();
    rotation.snap();
    leftA = leftB = rightA = rightB = Lane{};
    previousLeft = previousRight = 0.0f;
    sine = 0.0f;
    cosine = 1.0f;
}

void EffectFreqShifter::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    // Marked at once: the shifted tail of a stopped input still sounds.
    endTailBlock(*bus, frames, false);
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float sign = rightSign;
    for (int k = 0; k < frames; ++k)
    {
        const float a = left[k], b = right[k];
        const float g = feedbackGain.next();
        const float w = rotation.next();
        const float xl = a + guard + g * previousLeft;
        const float xr = b + guard + g * previousRight;
        const float la = leftA.run(xl, chainA);
        const float lb = leftB.run(xl, chainB);
        const float ra = rightA.run(xr, chainA);
        const float rb = rightB.run(xr, chainB);
        // A quadrature oscillator that keeps its amplitude: the cosine is half a sample ahead
        // of the sine, so their mean is taken.
        const float c = cosine;
        sine -= w * c;
        cosine = w * sine + c;
        const float m = 0.5f * (c + cosine);
        const float ol = lb * m + la * sine;
        const float orr = rb * (sign * m) + ra * sine;
        previousLeft = ol;
        previousRight = orr;
        const float x = mixAmount.next();
        left[k] = a + (ol - a) * x;
        right[k] = b + (orr - b) * x;
    }
}
