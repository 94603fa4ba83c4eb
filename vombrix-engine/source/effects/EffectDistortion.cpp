/*
 * Distorts two channels in place, sample by sample, through one of three waveshapers set among a
 * rectifier, one-pole filters and a dry/wet sum. Parameter changes become ramp targets, filter
 * coefficients or a padded copy of the curve, which the render loop consumes; Mode and Rectify are
 * instead read at the start of a block. The filter coefficients follow their rows only once a
 * context exists, so audio initialisation computes them again. Filter states carry over between
 * blocks: the high-cut ones restart when the mode changes, the low-cut ones only at audio
 * initialisation.
 */
#include "effects/EffectDistortion.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <cmath>

namespace
{
constexpr Param distortionRows[] = {
    Effect::moduleRow("EffectDistortion"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Drive", "dB", 0, 0.5, 60, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Mode", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "Transistor|Tube|Curve...", nullptr},
    {"Low Cut", "Hz", 20, 0, 1000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Cut", "kHz", 1, 1.0, 25, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Dry", "dB", -100, 0, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.629960525, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Rectify", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Curve", nullptr, -1, 0, 1, 0, EffectDistortion::curvePoints, Param::Real, 23, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectDistortion> registrar("EffectDistortion");

// Keeps silence in the filters off the denormal range.
constexpr float guard = 1e-8f;
// The single-precision number just below 0.2: centres the transistor clipper's slope on 0.
constexpr float clipOffset = 0.19999999f;
// One over 11: the tube shaper's value at 0 before it is taken out.
constexpr float tubeRest = 0.09090909f;

// The tube stage: y / (1 + |y|) with y = a + 0.1, less its value at a = 0.
float tubeShape(float a) noexcept
{
    // Both branches are y / (1 + |y|) rearranged to need one division. The split at a = -0.1 keeps
    // each denominator at least 1 in size, so neither can reach zero. With the rest value removed
    // the output lies between about -1.09 and 0.91.
    const float y = a + 0.1f <= 0.0f ? 1.0f / (0.9f - a) - 1.0f : 1.0f / (-1.1f - a) + 1.0f;
    return y - tubeRest;
}
} // namespace

EffectDistortion::EffectDistortion(Module* parent) : Effect(parent)
{
    // One entry for each row of distortionRows before the end row, in the same order; a row added
    // or moved there must be added or moved here and in the Row enum.
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &drive,   &mode,     &lowCut,
                             &highCut,         &dry,    &wet,    &rectify, &curve[0], &mix};
    initParams(distortionRows, storage);
    // The curve starts as the identity line from -1 to 1.
    for (int k = 0; k < curvePoints; ++k)
        curve[k] = 0.02 * k - 1.0;
    // The loop wrote the points straight into storage, so the lookup table must be rebuilt
    // explicitly.
    parameterChanged(RowCurve);
    addRamp(driveGain);
    addRamp(dryGain);
    addRamp(wetGain);
}

void EffectDistortion::updateDryWet() noexcept
{
    dryGain.target = EffectLaws::dryWetGain(unitValue(dry)) * dryScale;
    wetGain.target = EffectLaws::dryWetGain(unitValue(wet)) * wetScale;
}

void EffectDistortion::parameterChanged(int row)
{
    switch (row)
    {
    case RowDrive:
        // Half of the Drive range in decibels, because the gain is applied twice on the way
        // through each shaper: at 1 this is about 31.6 (30 dB), and squared about 1000 (60 dB).
        driveGain.target = static_cast<float>(std::exp(3.454 * unitValue(drive)));
        break;
    case RowLowCut:
    case RowHighCut:
        setFilters();
        break;
    case RowDry:
    case RowWet:
        updateDryWet();
        break;
    case RowMix:
    {
        // Not the shared Mix law: each side doubles at its end and the middle is unity.
        const float m = static_cast<float>(unitValue(mix));
        wetScale = 2.0f * m;
        dryScale = 2.0f - 2.0f * m;
        updateDryWet();
        break;
    }
    case RowCurve:
        // Any element may have changed; the whole table is 105 copies.
        table[0] = curve[0];
        for (int k = 0; k < curvePoints; ++k)
            table[k + 1] = curve[k];
        table[curvePoints + 1] = table[curvePoints + 2] = table[curvePoints + 3] = curve[curvePoints - 1];
        break;
    default:
        // Mode and Rectify are read while rendering.
        break;
    }
}

void EffectDistortion::setFilters() noexcept
{
    if (context == nullptr)
        return;
    const float t = context->invSampleRate;
    // Exponential sweeps: the low cut runs from 20 Hz at 0 to about 1000 Hz at 1, the high cut
    // from 1 kHz to about 25 kHz.
    lowCutCoefficient =
        EffectLaws::onePoleCoefficient(static_cast<float>(20.0 * std::exp(3.912 * unitValue(lowCut))), t);
    highCutCoefficient =
        EffectLaws::onePoleCoefficient(static_cast<float>(1000.0 * std::exp(3.218 * unitValue(highCut))), t);
}

void EffectDistortion::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    for (Channel& c : channels)
        c.high = c.high1 = c.high2 = 0.0f;
    setFilters();
    rectifyAmount = static_cast<float>(unitValue(rectify));
    // No real mode is -1, so the next rendered block sees a mode change and clears the low-pass
    // states, which the loop above leaves alone.
    renderedMode = -1;
}

void EffectDistortion::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    rectifyAmount += (static_cast<float>(unitValue(rectify)) - rectifyAmount) * 0.01f;
    if (rectifyAmount < 0.001f)
        rectifyAmount = 0.0f;
    if (mode != renderedMode)
    {
        // Another shaper: its low-pass states start from rest.
        renderedMode = mode;
        for (Channel& c : channels)
            c.low = c.low1 = c.low2 = 0.0f;
    }

    const float r = rectifyAmount;
    // Positive samples pass unchanged and negative ones are scaled by 1 - 2r: -0.8 becomes -0.4 at
    // r = 0.25, 0 at 0.5 and 0.8 at 1.
    const auto rect = [r](float y) { return y + r * (std::fabs(y) - y); };
    const float cLow = lowCutCoefficient, cHigh = highCutCoefficient;
    float* io[2] = {bus->channels[0], bus->channels[1]};

    for (int k = 0; k < frames; ++k)
    {
        // The ramps advance once per frame, outside the channel loop, so both channels get the
        // same gains and a ramp does not run at double speed.
        const float g = driveGain.next();
        const float dryNow = dryGain.next();
        const float wetNow = wetGain.next();
        for (int ch = 0; ch < 2; ++ch)
        {
            Channel& s = channels[ch];
            const float x = io[ch][k];
            float out;
            if (renderedMode == Tube)
            {
                // Unlike the other modes, this one filters high frequencies before each shaper,
                // cuts lows after each, and rectifies only after the second.
                s.low1 += cHigh * (2.0f * g * x - s.low1);
                const float e1 = tubeShape(s.low1) - s.high1;
                s.high1 += cLow * e1;
                s.low2 += cHigh * (g * e1 - s.low2);
                const float y = rect(tubeShape(s.low2));
                const float e2 = y - s.high2;
                s.high2 += cLow * e2;
                out = wetNow * e2 + dryNow * x;
            }
            else if (renderedMode == CurveMode)
            {
                const float u = rect(x) * g * g + guard;
                const float e = u - s.high;
                s.high += cLow * e;
                // 50 clamp(e, -1, 1) + 50.00025; a signal that is not a number reads the start.
                float p = (std::fabs(e + 1.0f) + 2.00001f - std::fabs(e - 1.0f)) * 25.0f;
                // Written as a negated range test because ordered comparisons with NaN are false;
                // an infinite e also ends up as NaN here. Converting such a value to int would be
                // undefined, and the bound keeps i at 100 or less, inside the padded table.
                if (!(p >= 0.0f && p < 101.0f))
                    p = 0.0f;
                const int i = static_cast<int>(p);
                const double f = static_cast<double>(p - static_cast<float>(i));
                // The table is shifted by one, so c[1] is curve[i] and c[2] the next point. For e
                // = 0.5, p is about 75, and c[1] is curve[75], which is 0.5 on the initial line.
                // The cubic gives c[1] at f = 0 and c[2] at f = 1, so the curve passes through its
                // points.
                const double* c = table + i;
                const double y = (((2.0 * c[2] + c[0] - 2.5 * c[1] - 0.5 * c[3]) +
                                   (1.5 * (c[1] - c[2]) + 0.5 * (c[3] - c[0])) * f) *
                                      f +
                                  0.5 * (c[2] - c[0])) *
                                     f +
                                 c[1];
                s.low += cHigh * (static_cast<float>(y) + guard - s.low);
                out = wetNow * s.low + dryNow * x;
            }
            else
            {
                // The 0.5 cancels the clipper's slope of 2, so small signals leave the shaper at a
                // gain of g * g.
                const float u = rect(x) * g * g * 0.5f + guard;
                const float e = u - s.high;
                s.high += cLow * e;
                // Between -0.6 and 0.4 the two distances differ by 2e + 0.2, so e = 0.1 gives 0.2;
                // beyond either end the difference is constant, which makes the clip.
                const float y = std::fabs(e + 0.6f) - std::fabs(e - 0.4f) - clipOffset;
                s.low += cHigh * (y - s.low);
                out = wetNow * s.low + dryNow * x;
            }
            io[ch][k] = out;
        }
    }
    endTailBlock(*bus, frames, false);
}
