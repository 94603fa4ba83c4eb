/*
 * Shifts the spectrum of the voice by a fixed number of hertz by rotating a 90° signal pair with a
 * quadrature oscillator. The filter's render hands the block to the voice state, which reads the
 * module's parameters and the slots, and then the slots return to neutral. Feedback and mix ramp
 * within the block, whereas the shift frequency is set once per block. The allpass memories, the
 * last shifted samples and the oscillator's position carry over between blocks.
 */
#include "filters/FilterFreqShifter.h"

#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param freqShifterRows[] = {
    Filter::moduleRow("FilterFreqShifter"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Mode", nullptr, 0, 0, 3, 0, 1, Param::Int, 0, "Up|Down|Up/Down|Down/Up", nullptr},
    {"Range", "Hz", 0.05, 0.6, 5000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Keytrack", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Depth", "%", -100, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Feedback", "%", 0, 0.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mix", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterFreqShifter> reg("FilterFreqShifter");

// Allpass coefficients of the two chains, section by section.
const float chainA[FreqShifterState::sections] = {0.9989119f, 0.99120384f, 0.9700421f,
                                                  0.9196042f, 0.7095899f,  0.10223375f};
const float chainB[FreqShifterState::sections] = {0.9961192f, 0.98247117f, 0.95299226f,
                                                  0.8476858f, 0.47251996f, -0.48686132f};

void resetSlots(float* slots)
{
    // Range, depth and feedback slots are added to their parameters, so they rest at 0; the mix
    // slot multiplies and rests at 1.
    slots[FilterFreqShifter::SlotRange] = slots[FilterFreqShifter::SlotDepth] = 0.0f;
    slots[FilterFreqShifter::SlotFeedback] = 0.0f;
    slots[FilterFreqShifter::SlotMix] = 1.0f;
}
} // namespace

FilterFreqShifter::FilterFreqShifter(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &mode, &range, &keytrack, &depth, &feedback, &mix};
    initParams(freqShifterRows, storage);
}

void FilterFreqShifter::init(FilterState* state, VoiceInfo* voice, float samplePeriod)
{
    state->owner = this;
    FreqShifterState* s = state->emplace<FreqShifterState>();
    resetSlots(s->slots);
    s->dt = -samplePeriod;
    s->pitch = voice->getPitch(false);
    s->cosine = 1.0;
}

void FilterFreqShifter::render(FilterState* state, float** channels, int count, int& channelCount)
{
    FreqShifterState* s = state->get<FreqShifterState>();
    if (!isBypassed())
        s->render(channels[0], channels[1], count, channelCount, this);
    // This must follow the render call, which reads the slots, and it also runs under bypass so
    // that no modulation is left over.
    resetSlots(s->slots);
}

void FreqShifterState::render(float* left, float* right, int count, int& channelCount,
                              FilterFreqShifter* owner)
{
    // The halving caps the loop gain at 0.5: a "Feedback" of 100 % feeds back half of the shifted
    // signal, so repeats die away.
    const float feedbackTarget = std::clamp(
        0.5f * (static_cast<float>(owner->feedback) + slots[FilterFreqShifter::SlotFeedback]), 0.0f, 0.5f);
    const float mixTarget =
        std::clamp(static_cast<float>(owner->mix) * slots[FilterFreqShifter::SlotMix], 0.0f, 1.0f);
    float feedbackStep = 0.0f, mixStep = 0.0f;
    if (dt < 0.0f)
    {
        // Restoring the sign clears the first-block mark and gives the real sample period, which
        // the shift below needs to be positive.
        dt = -dt;
        feedback = feedbackTarget;
        mix = mixTarget;
    }
    else
    {
        feedbackStep = (feedbackTarget - feedback) * (1.0f / 64.0f);
        mixStep = (mixTarget - mix) * (1.0f / 64.0f);
    }

    // Bit 0 picks the left channel's direction and bit 1 makes the right one opposite: mode 3
    // shifts left down and right up.
    const int m = owner->mode;
    const bool opposite = (m & 2) != 0; // the right channel shifts the other way
    const float sign = (m & 1) != 0 ? -1.0f : 1.0f;
    bool stereo = channelCount >= 2;
    if (opposite && channelCount == 1)
    {
        // A mono voice becomes stereo, the first channel feeding both sides.
        std::copy(left, left + count, right);
        channelCount = 2;
        stereo = true;
    }

    float r = static_cast<float>(owner->range) + slots[FilterFreqShifter::SlotRange];
    if (owner->keytrack != 0)
        r += 0.06020599913264055f * *pitch; // one octave per octave of pitch
    // The law is 0.05 · 10^(5r) Hz, so r = 0.6 gives 50 Hz and r = 1 gives 5000 Hz, the ceiling
    // that key tracking cannot pass.
    const float shift = r >= 1.0f ? 5000.0f : 0.05f * std::exp(11.512925465f * std::max(r, -10.0f));
    // The stored 0 to 1 maps to -1 to 1: 0.5 means no shift, and values below it reverse the
    // direction.
    const float d = std::clamp(2.0f * static_cast<float>(owner->depth) - 1.0f +
                                   2.0f * slots[FilterFreqShifter::SlotDepth],
                               -1.0f, 1.0f);
    const double w = static_cast<double>(shift * sign * dt * d); // cycles per sample
    const double k = (6.2831853 - 10.25 * w * w) * w;

    // Section by section, the four lanes side by side.
    float coeffs[sections][lanes];
    for (int j = 0; j < sections; ++j)
    {
        coeffs[j][0] = coeffs[j][2] = chainA[j];
        coeffs[j][1] = coeffs[j][3] = chainB[j];
    }
    const float rightSign = opposite ? -1.0f : 1.0f;
    double c = cosine, sn = sine;
    for (int i = 0; i < count; ++i)
    {
        const float inL = left[i];
        const float inR = stereo ? right[i] : 0.0f;
        // The fed-back sample is already shifted, so each trip round the loop shifts it once more.
        const float xl = inL + feedback * lastShifted[0];
        const float xr = stereo ? inR + feedback * lastShifted[1] : 0.0f;
        float in[lanes] = {xl, xl, xr, xr};
        float inPrev[lanes];
        for (int lane = 0; lane < lanes; ++lane)
        {
            inPrev[lane] = input[lane];
            input[lane] = in[lane];
        }
        // y = a·(y' − x) + x' in every section, the output feeding the next.
        for (int j = 0; j < sections; ++j)
            for (int lane = 0; lane < lanes; ++lane)
            {
                const float out = coeffs[j][lane] * (output[j][lane] - in[lane]) + inPrev[lane];
                // A section's old output is the next section's previous input, so it has to be
                // saved before it is overwritten.
                inPrev[lane] = output[j][lane];
                output[j][lane] = out;
                in[lane] = out;
            }
        const float* y = in;
        // The sine update uses the cosine just computed; this order keeps the amplitude bounded
        // without renormalising. The sine then sits half a step away from the cosine, and
        // averaging its old and new values lines the two up.
        c -= k * sn;
        const double next = sn + k * c;
        const auto quadrature = static_cast<float>((sn + next) * 0.5);
        sn = next;
        const auto cosNow = static_cast<float>(c);
        const float shiftedL = y[1] * quadrature + y[0] * cosNow;
        // Taken before the mix, so "Mix" does not alter the feedback.
        lastShifted[0] = shiftedL;
        left[i] = inL + (shiftedL - inL) * mix;
        if (stereo)
        {
            // Flipping only the quadrature term selects the other sideband, giving the opposite
            // shift from the same oscillator.
            const float shiftedR = rightSign * y[3] * quadrature + y[2] * cosNow;
            lastShifted[1] = shiftedR;
            right[i] = inR + (shiftedR - inR) * mix;
        }
        feedback += feedbackStep;
        mix += mixStep;
    }
    cosine = c;
    sine = sn;
}
