/*
 * Runs a voice's channels through a drawn curve behind a ramped drive gain, then takes off the DC
 * a lopsided curve adds. Row changes pass through setParameter, which rebuilds the drive gain and
 * the padded copy of the curve that lookup reads, so render takes both ready-made. These and the
 * DC coefficient belong to the element; the running gain, DC estimates, input history and reducer
 * live in the per-voice State, which init must set up before render.
 */
#include "filters/FilterShaper.h"

#include "filters/ElementLaws.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param shaperRows[] = {
    Filter::moduleRow("FilterShaper"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Drive", "dB", -20, 0.3334, 40, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Curve", nullptr, -1, 0, 1, 0, FilterShaper::curvePoints, Param::Real, 23, nullptr, nullptr},
    {"Oversample", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterShaper> reg("FilterShaper");

constexpr float driveExponent = 6.908f; // 0.1 at 0, 1 at the default, 100 at 1
constexpr float dcRate = 160.0f;

float driveGainOf(float v)
{
    return 0.1f * std::exp(driveExponent * ElementLaws::boundedExponent(v, 10.0f));
}
} // namespace

FilterShaper::FilterShaper(Module* parent) : Filter(parent)
{
    void* const storage[] = {&typeName, &bypass, nullptr, &drive, points, &oversample};
    initParams(shaperRows, storage);
    // The identity curve, in the row too, so that what the row shows (and an instrument text
    // written from it) is the curve the shaper plays.
    for (int i = 0; i < curvePoints; ++i)
    {
        // Point i stands for the input -1 + 0.02·i and sits at curve[i + 1]: point 0 is -1, point
        // 50 is 0 and point 100 is 1.
        points[i] = -1.0 + 0.02 * i;
        curve[i + 1] = points[i];
    }
    curve[0] = -1.0;
    curve[curvePoints + 1] = curve[curvePoints + 2] = curve[curvePoints + 3] = 1.0;
}

void FilterShaper::setParameter(int row, ParamValue& value)
{
    // The base call has to come first, because the code below reads the new value back from drive
    // and points.
    Filter::setParameter(row, value);
    if (row == RowDrive)
        driveGain = driveGainOf(static_cast<float>(drive));
    else if (row == RowCurve)
    {
        // The count carries the index of the changed point; one outside the table leaves the curve
        // as it was.
        const int i = value.count;
        if (i < 0 || i >= curvePoints)
            return;
        // A point far outside the curve's range would make the interpolation overflow.
        const double v = std::isfinite(points[i]) ? std::clamp(points[i], -1000.0, 1000.0) : 0.0;
        curve[i + 1] = v;
        // The end points also fill the padding, so the interpolation sees a flat continuation
        // there instead of a stale neighbour.
        if (i == 0)
            curve[0] = v;
        if (i == curvePoints - 1)
            curve[curvePoints + 1] = curve[curvePoints + 2] = curve[curvePoints + 3] = v;
    }
}

void FilterShaper::init(FilterState* state, VoiceInfo*, float samplePeriod)
{
    state->owner = this;
    State* s = state->emplace<State>();
    // A real gain is a positive exponential, so a negative one can mark that no block has been
    // rendered.
    s->gain = -1.0f;
    dcCoeff = dcRate * samplePeriod;
}

float FilterShaper::lookup(float y) const noexcept
{
    // 50·(y + 1) within ±1, held at the ends outside; NaN lands on the first point.
    float p = 25.0f * (std::fabs(y + 1.0f) + 2.00001f - std::fabs(y - 1.0f));
    // The clamp bounds the index: i is at most 100, so the furthest read is curve[103]. The
    // surplus in 2.00001 lifts drawn points just past the integer: y = 0 gives p = 50.00025, so i
    // = 50 and c1 = curve[51], which is point 50.
    p = std::fmin(std::fmax(p, 0.0f), 100.00025f);
    const int i = static_cast<int>(p);
    const float t = p - static_cast<float>(i);
    const auto c0 = static_cast<float>(curve[i]), c1 = static_cast<float>(curve[i + 1]);
    const auto c2 = static_cast<float>(curve[i + 2]), c3 = static_cast<float>(curve[i + 3]);
    return c1 + t * (0.5f * (c2 - c0) + t * (c0 - 2.5f * c1 + 2.0f * c2 - 0.5f * c3 +
                                             t * (1.5f * (c1 - c2) + 0.5f * (c3 - c0))));
}

void FilterShaper::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    const float slot = s->slots[0];
    // Cleared before the bypass test, so a bypassed block leaves no modulation behind for a later
    // one.
    s->slots[0] = 0.0f;
    if (isBypassed())
        return;
    // The slot adds in the exponent and so multiplies the gain: 0.1 gives exp(0.6908), about twice
    // the drive.
    const float gain = slot != 0.0f
                           ? driveGain * std::exp(driveExponent * ElementLaws::boundedExponent(slot, 10.0f))
                           : driveGain;
    const float start = s->gain < 0.0f ? gain : s->gain;
    const float step = count > 0 ? (gain - start) / static_cast<float>(count) : 0.0f;
    s->gain = gain;
    const float k = dcCoeff;
    const int n = std::min(channelCount, config::busChannels);

    // The history holds two channels, so a wider signal takes the plain path even with
    // oversampling on.
    if (oversample == 0 || n > 2)
    {
        for (int c = 0; c < n; ++c)
        {
            float* x = channels[c];
            float m = s->dc[c], g = start;
            for (int i = 0; i < count; ++i)
            {
                const float out = lookup(x[i] * g) - m;
                // The estimate m closes in on the mean by k of what remains, about 0.0036 a sample
                // at 44100 Hz.
                m += k * out;
                x[i] = out;
                g += step;
            }
            s->dc[c] = m;
        }
    }
    else
    {
        for (int c = 0; c < n; ++c)
        {
            float* x = channels[c];
            float m = s->dc[c], g = start;
            float h1 = s->history[c][0], h2 = s->history[c][1], h3 = s->history[c][2];
            for (int i = 0; i < count; ++i)
            {
                // The newest driven input joins the history; the sub-samples sit at the sample
                // two back and half a sample after it.
                const float h0 = x[i] * g;
                const float a = lookup(h2);
                // The cubic midpoint between h2 and h1. Its weights sum to 1: a constant input of
                // 1 gives 1.125 - 0.125.
                const float b = lookup(0.5625f * (h1 + h2) - 0.0625f * (h0 + h3));
                const float out = 0.5f * s->reducer.reduce(c, a, b) - m;
                m += k * out;
                x[i] = out;
                h3 = h2;
                h2 = h1;
                h1 = h0;
                g += step;
            }
            s->dc[c] = m;
            s->history[c][0] = h1;
            s->history[c][1] = h2;
            s->history[c][2] = h3;
        }
    }
    flushDenormals(s->dc, config::busChannels);
}
