#include "effects/EffectMasterFilter.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/StateVariableCore.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr Param masterFilterRows[] = {
    Effect::moduleRow("EffectMasterFilter"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Cutoff", "Hz", -100, 0.5, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Low Reso", "%", 0, 0, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Low Reso Track", "%", -100, 0.5, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Reso", "%", 0, 0, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Reso Track", "%", -100, 0.5, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Low Boost", "dB", 0, 0, 12, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Low Freq", "Hz", 40, 0.333, 160, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Boost", "dB", 0, 0, 12, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Freq", "kHz", 1, 0.6, 8, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectMasterFilter> registrar("EffectMasterFilter");

constexpr double twoPi = 6.283185307179586;
} // namespace

EffectMasterFilter::EffectMasterFilter(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,       nullptr,       &cutoff,
                             &lowReso,         &lowResoTrack, &highReso,     &highResoTrack,
                             &lowBoostRow,     &lowFreqRow,   &highBoostRow, &highFreqRow};
    addRamp(mix);
    addRamp(lowBoost);
    addRamp(highBoost);
    initParams(masterFilterRows, storage);
}

void EffectMasterFilter::parameterChanged(int row)
{
    switch (row)
    {
    case RowCutoff:
    case RowLowReso:
    case RowLowResoTrack:
    case RowHighReso:
    case RowHighResoTrack:
        if (context != nullptr)
            updateFilterTargets();
        break;
    case RowLowBoost:
        lowBoost.target = static_cast<float>(4.0 * (lowBoostRow * lowBoostRow + lowBoostRow));
        break;
    case RowHighBoost:
        highBoost.target = static_cast<float>(highBoostRow * highBoostRow + highBoostRow);
        break;
    case RowLowFreq:
        if (context != nullptr)
            updateLowBoost();
        break;
    case RowHighFreq:
        if (context != nullptr)
            updateHighBoost();
        break;
    default:
        break;
    }
}

void EffectMasterFilter::updateFilterTargets() noexcept
{
    const double c = cutoff;
    double b = 2.0 * c;
    double r = 0.0, track = 0.5;
    if (b <= 1.0)
    {
        highPassRequested = false;
        r = lowReso;
        track = lowResoTrack;
        // Full strength up to 0.4, fading to nothing at the centre.
        mix.target = b < 0.8 ? 1.0f : static_cast<float>(5.0 - 10.0 * c);
    }
    else
    {
        highPassRequested = true;
        b -= 1.0;
        r = highReso;
        track = highResoTrack;
        mix.target = b > 0.2 ? 1.0f : static_cast<float>(10.0 * c - 5.0);
    }
    // pi times 20 * 1250^b Hz as f T: 20 Hz .. 25 kHz across each half.
    angle.target =
        static_cast<float>(20.0 * 3.141592653589793 * std::exp(7.1309 * b) * context->invSampleRate);
    reso.target = static_cast<float>(std::clamp(r * (1.0 + 4.0 * (b - 0.5) * (track - 0.5)), 0.0, 1.0));
}

void EffectMasterFilter::updateLowBoost() noexcept
{
    // 2 pi (40 .. 160 Hz) T. A one-pole overshoots from 1 and runs away from 2: held at 1, which
    // only a rate far below any audio rate (about 1 kHz) reaches.
    lowCoef =
        static_cast<float>(std::min((753.98224 * lowFreqRow + 251.32742) * context->invSampleRate, 1.0));
}

void EffectMasterFilter::updateHighBoost() noexcept
{
    // The corner as f T (2 .. 16 kHz, twice the frequency shown) and two one-pole coefficients
    // fitted to it. The fit holds up to the Nyquist frequency; beyond it (a 16 kHz corner below
    // a 32 kHz rate) the first coefficient passes 2 near f T = 0.65 and the boost runs away. The
    // corner is held at the Nyquist frequency, which no rate of 32 kHz or more reaches, so the
    // boost lifts the top of the band there and sounds as before at the usual rates.
    const double b = std::min(2000.0 * std::exp(2.079 * highFreqRow) * context->invSampleRate, 0.5);
    const double h1 = ((b * b - b) * 13.94 + twoPi) * b;
    highCoef1 = static_cast<float>(h1);
    highCoef2 = static_cast<float>(((0.046 * h1 * h1 + 0.105) * h1 + 0.25) * h1);
}

void EffectMasterFilter::clearFilter() noexcept
{
    i1[0] = i1[1] = i2[0] = i2[1] = 0.0f;
}

void EffectMasterFilter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.5);
    if (context != nullptr)
    {
        updateFilterTargets();
        updateLowBoost();
        updateHighBoost();
    }
    highPassInUse = highPassRequested;
    clearFilter();
    for (int c = 0; c < 2; ++c)
        p1[c] = p2[c] = q1[c] = q2[c] = xp[c] = 0.0f;
}

void EffectMasterFilter::wake()
{
    angle.snap();
    reso.snap();
    clearFilter();
}

void EffectMasterFilter::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    // Effect buses always carry eight channels; the first two are processed together.
    if (bus->numChannels < 2)
        return;
    // A channel that was silent holds zeros; the filter's ring-out reaches both.
    bus->activeMask |= 3u;
    if (highPassRequested != highPassInUse)
    {
        // Crossing the centre swaps a low-pass near the top for a high-pass near the bottom: the
        // new side starts from silence at its own cutoff rather than sweeping across.
        highPassInUse = highPassRequested;
        angle.snap();
        clearFilter();
    }
    angle.advance(frames, rampRate);
    reso.advance(frames, rampRate);
    float* const x[2] = {bus->channels[0], bus->channels[1]};
    if (mix.target > 0.01f || mix.current != mix.target)
    {
        if (highPassInUse)
            runFilter<true>(x, frames);
        else
            runFilter<false>(x, frames);
    }
    if (lowBoost.target > 0.0f || highBoost.target > 0.0f || lowBoost.current != lowBoost.target ||
        highBoost.current != highBoost.target)
        runBoosts(x, frames);
    endTailBlock(*bus, frames, false);
}

template <bool highPass> void EffectMasterFilter::runFilter(float* const x[2], int frames) noexcept
{
    const StateVariableCore f = StateVariableCore::at(angle.current, reso.current);
    // The right channel's integrator runs a little slower, up to the top of the high-pass range.
    const float offset = cutoff < 0.75 ? 0.975f : static_cast<float>(0.1 * cutoff + 0.9);
    const float g[2] = {f.g, f.g * offset};
    float s1[2] = {i1[0], i1[1]}, s2[2] = {i2[0], i2[1]};
    for (int i = 0; i < frames; ++i)
    {
        const float m = mix.next();
        for (int c = 0; c < 2; ++c)
        {
            const float in = x[c][i] + 1e-8f;
            const float bp = (in - s2[c]) * f.d + s1[c] * f.u;
            const float lp = s2[c] + g[c] * bp;
            s1[c] = 2.0f * bp - s1[c];
            s2[c] = 2.0f * lp - s2[c];
            x[c][i] = highPass ? in - (f.k * bp + lp) * m : in + (lp - in) * m;
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        i1[c] = s1[c];
        i2[c] = s2[c];
    }
}

void EffectMasterFilter::runBoosts(float* const x[2], int frames) noexcept
{
    const float c1 = lowCoef, h1 = highCoef1, h2 = highCoef2;
    float a1[2] = {p1[0], p1[1]}, a2[2] = {p2[0], p2[1]}, b1[2] = {q1[0], q1[1]}, b2[2] = {q2[0], q2[1]};
    float prev[2] = {xp[0], xp[1]};
    for (int i = 0; i < frames; ++i)
    {
        const float low = lowBoost.next();
        const float high = highBoost.next();
        for (int c = 0; c < 2; ++c)
        {
            const float in = x[c][i] + 1e-8f;
            a1[c] += (in - a1[c]) * c1;
            a2[c] += (a1[c] - a2[c]) * c1;
            const float s = prev[c] + in;
            b1[c] += (s - b1[c]) * h1;
            b2[c] += (s - b2[c]) * h2;
            x[c][i] = in + low * (a2[c] - 0.2f * a1[c]) + high * (2.0f * in - b1[c] + 0.6f * (b2[c] - b1[c]));
            prev[c] = in;
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        p1[c] = a1[c];
        p2[c] = a2[c];
        q1[c] = b1[c];
        q2[c] = b2[c];
        xp[c] = prev[c];
    }
}
