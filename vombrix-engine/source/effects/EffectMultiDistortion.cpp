#include "effects/EffectMultiDistortion.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
#define VOMBRIX_BAND_ROWS(n, on, pan, resonanceKind, tiltKind)                                                \
    {"Band " #n, nullptr, 0, on, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},                                  \
        {#n " Curve", nullptr, -100, 0, 100, 0, 1, Param::Int, 23, nullptr, nullptr},                         \
        {#n " Cutoff", "Hz", 31.25, 0.5, 8000, 0, 1, Param::Normalised, 12, nullptr, nullptr},                \
        {#n " Resonance", "%", -12.4, 0.1104, 100, 0, 1, Param::Normalised, resonanceKind, nullptr, nullptr}, \
        {#n " Tilt", "%", -100, 0.5, 100, 0, 1, Param::Normalised, tiltKind, nullptr, nullptr},               \
        {#n " Drive", "dB", -20, 0.25, 60, 0, 1, Param::Normalised, 22, nullptr, nullptr},                    \
        {#n " Level", "dB", -100, 0.629960525, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},              \
    {                                                                                                         \
#n " Pan", nullptr, -100, pan, 100, 0, 1, Param::Normalised, 9, nullptr, nullptr                      \
    }

constexpr Param multiDistortionRows[] = {
    Effect::moduleRow("EffectMultiDistortion"),
    Effect::bypassRow,
    Effect::effectModsRow,
    VOMBRIX_BAND_ROWS(1, 1, 0.0, 21, 22),
    VOMBRIX_BAND_ROWS(2, 1, 1.0, 21, 22),
    VOMBRIX_BAND_ROWS(3, 0, 0.0, 21, 22),
    VOMBRIX_BAND_ROWS(4, 0, 1.0, 22, 0),
    {"Low Bypass", "Hz", 10, 0, 1000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Bypass", "kHz", 1, 1.0, 25, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};
#undef VOMBRIX_BAND_ROWS

const ModuleRegistrar<EffectMultiDistortion> registrar("EffectMultiDistortion");

constexpr int tableSize = EffectMultiDistortion::tableSize;
constexpr int numTables = EffectMultiDistortion::numTables;
constexpr float restPosition = 131072.0f;
// A positive curve clips 32 table steps either side of rest.
constexpr int clipSteps = 32;
// Positions are held within +-2^30: far beyond any table step a signal reaches, and inside
// what an int holds, so a runaway input still converts to an index.
constexpr float positionLimit = 1073741824.0f;
constexpr float guard = 1e-8f;
// The highest band cutoff, as a fraction of the sample rate.
constexpr float maxCutoffPhase = 0.2f;

// Shape r at k = 0 .. 32 table steps from rest (32 is the clip point).
double shape(int r, int k)
{
    const double x = k;
    switch (r)
    {
    case 0:
        return std::min(x / 8.0, 1.0);
    case 1:
        return k <= 16 ? 1.0 - (1.0 - x / 16.0) * (1.0 - x / 16.0) : 1.0;
    case 2:
    {
        const double t = std::min(x / 12.0, 1.0);
        return 1.5 * t - 0.5 * t * t * t;
    }
    case 3:
    case 4:
        return std::tanh(x / 8.0);
    case 5:
        if (k <= 8)
            return x / 8.0;
        if (k <= 23)
            return 1.0;
        if (k <= 28)
            return 1.0 - 0.1 * (x - 23.0);
        return 0.5;
    case 6:
        return std::min(std::ceil(x / 2.0) / 8.0, 1.0);
    case 7:
        return std::max(0.0, std::min((x - 1.0) / 8.0, 1.0));
    case 8:
    {
        const double t = std::min(x / 16.0, 1.0);
        return 3.0 * t * t - 2.0 * t * t * t;
    }
    case 9:
        return x / 32.0;
    default:
        return std::sin(M_PI * x / 64.0);
    }
}

// The eleven tables one after another, and a guard entry after the last: a read at entry 127
// interpolates towards entry 128, which is the next table's first entry (0, the rest point of
// every table, so each table is periodic) or the guard.
struct ShapeTables
{
    float entries[numTables * tableSize + 1] = {};

    ShapeTables()
    {
        for (int r = 0; r < numTables; ++r)
        {
            float* t = entries + r * tableSize;
            for (int k = 0; k <= 32; ++k)
                t[k] = t[64 - k] = static_cast<float>(shape(r, k));
            // Negative inputs mirror the positive half, except that table 4 takes table 5's.
            for (int k = 0; k < 64; ++k)
                t[64 + k] = -static_cast<float>(r == 4 ? shape(5, std::min(k, 64 - k)) : t[k]);
        }
        entries[numTables * tableSize] = 0.0f;
    }
};

const ShapeTables shapes;

// Offsets of the shape into its table, in table steps, for the curve's last digit.
constexpr int shapeOffsets[10] = {0, 1, 3, 5, 8, 12, 16, 21, 26, 31};
} // namespace

EffectMultiDistortion::EffectMultiDistortion(Module* parent) : Effect(parent)
{
    void* storage[3 + bands * rowsPerBand + 3] = {&typeNameStorage, &bypass, nullptr};
    for (int b = 0; b < bands; ++b)
    {
        BandRows& r = rows[b];
        void** s = storage + RowBand1 + b * rowsPerBand;
        s[BandOn] = &r.on;
        s[BandCurve] = &r.curve;
        s[BandCutoff] = &r.cutoff;
        s[BandResonance] = &r.resonance;
        s[BandTilt] = &r.tilt;
        s[BandDrive] = &r.drive;
        s[BandLevel] = &r.level;
        s[BandPan] = &r.pan;
    }
    storage[RowLowBypass] = &lowBypass;
    storage[RowHighBypass] = &highBypass;
    storage[RowMix] = &mix;
    for (Band& b : band)
        b.table = shapes.entries;
    initParams(multiDistortionRows, storage);
    addRamp(mixAmount);
}

void EffectMultiDistortion::parameterChanged(int row)
{
    if (row >= RowBand1 && row < RowLowBypass)
    {
        const int b = (row - RowBand1) / rowsPerBand;
        switch ((row - RowBand1) % rowsPerBand)
        {
        case BandOn:
        case BandLevel:
            setLevel(b);
            break;
        case BandPan:
            band[b].pan = static_cast<float>(unitValue(rows[b].pan));
            setLevel(b);
            break;
        case BandCurve:
            setCurve(rows[b].curve, b);
            break;
        case BandCutoff:
            setCutoff(b);
            break;
        case BandResonance:
            setDrive(b);
            setLevel(b);
            break;
        default:
            setDrive(b);
            break;
        }
        return;
    }
    switch (row)
    {
    case RowLowBypass:
    case RowHighBypass:
        setFilters();
        break;
    case RowMix:
        mixAmount.target = static_cast<float>(unitValue(mix));
        break;
    default:
        break;
    }
}

void EffectMultiDistortion::setLevel(int b) noexcept
{
    const float l = static_cast<float>(unitValue(rows[b].level));
    const float p = band[b].pan;
    band[b].levelGain = rows[b].on != 0 ? (1.0f + p - p * p) * l * l * l : 0.0f;
}

void EffectMultiDistortion::setCurve(int curve, int b) noexcept
{
    const int c = std::clamp(curve, -100, 100);
    const int magnitude = c < 0 ? -c : c;
    const int tableNumber = magnitude / 10;
    // Odd tables count the offsets backwards, so sweeping the curve walks them up and down
    // without a jump.
    const int digit = tableNumber % 2 == 1 ? 9 - magnitude % 10 : magnitude % 10;
    Band& d = band[b];
    d.table = shapes.entries + tableNumber * tableSize;
    d.offsetPosition = static_cast<float>(shapeOffsets[digit]) + restPosition;
    if (c >= 0)
    {
        d.lower = static_cast<int32_t>(restPosition) - clipSteps;
        d.upper = static_cast<int32_t>(restPosition) + clipSteps;
    }
    else
    {
        d.lower = -static_cast<int32_t>(positionLimit);
        d.upper = static_cast<int32_t>(positionLimit);
    }
}

void EffectMultiDistortion::setCutoff(int b) noexcept
{
    if (context == nullptr)
        return;
    float phi =
        static_cast<float>(31.25 * std::exp(5.54518 * unitValue(rows[b].cutoff))) * context->invSampleRate;
    // The band's filter loop runs away once F passes about 1.24 (with its damping at 1); the top
    // cutoff gets there below about 38 kHz. A fifth of the rate keeps F at 1.2; at 44.1 kHz and
    // above the whole range lies below it.
    phi = std::min(phi, maxCutoffPhase);
    band[b].f = (6.2831853f - 1.5f * phi) * phi;
}

void EffectMultiDistortion::setDrive(int b) noexcept
{
    const float a = static_cast<float>(unitValue(rows[b].tilt));
    const float r = static_cast<float>(unitValue(rows[b].resonance));
    const float tri = 1.0f - std::fabs(2.0f * a - 1.0f);
    const float d = static_cast<float>(6.4 * std::exp(6.90776 * unitValue(rows[b].drive)));
    Band& o = band[b];
    o.z = std::min((1.0f + 0.5f * tri) * (1.01f - r), 1.0f);
    if (r > 0.3333f)
    {
        o.lowTarget = std::max(0.0f, 1.0f - 2.0f * a) * d;
        o.bandTarget = tri * d;
        o.highTarget = std::max(0.0f, 2.0f * a - 1.0f) * d;
    }
    else
    {
        const float q = 3.0f * r * tri;
        o.lowTarget = (1.0f - a) * (1.0f - q) * d;
        o.bandTarget = q * d;
        o.highTarget = a * (1.0f - q) * d;
    }
    o.lowTarget += 1e-8f;
    o.bandTarget += 1e-8f;
    o.highTarget += 1e-8f;
}

void EffectMultiDistortion::setFilters() noexcept
{
    if (context == nullptr)
        return;
    const double v = unitValue(lowBypass);
    // Below a tenth of the row the corner keeps falling, to about 0.31 Hz.
    const double w = v >= 0.1 ? v : 4.0 * v - 0.3;
    const float t = context->invSampleRate;
    lowBypassCoefficient = EffectLaws::onePoleCoefficient(static_cast<float>(2.0 * std::exp(6.2146 * w)), t);
    highBypassCoefficient = EffectLaws::onePoleCoefficient(
        static_cast<float>(1000.0 * std::exp(3.218 * unitValue(highBypass))), t);
}

void EffectMultiDistortion::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    for (int b = 0; b < bands; ++b)
    {
        band[b].bp = band[b].lp = 0.0f;
        setCutoff(b);
    }
    highState[0] = highState[1] = lowState[0] = lowState[1] = 0.0f;
    setFilters();
}

void EffectMultiDistortion::wake()
{
    for (Band& b : band)
    {
        b.low = b.lowTarget;
        b.band = b.bandTarget;
        b.high = b.highTarget;
        b.rightGain = b.levelGain * b.pan;
        b.leftGain = b.levelGain - b.rightGain;
    }
}

void EffectMultiDistortion::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    const float k = static_cast<float>(frames) / 1280.0f;
    float rest[bands];
    for (int b = 0; b < bands; ++b)
    {
        Band& o = band[b];
        o.low += (o.lowTarget - o.low) * k;
        o.band += (o.bandTarget - o.band) * k;
        o.high += (o.highTarget - o.high) * k;
        const float right = o.levelGain * o.pan;
        o.rightGain += (right - o.rightGain) * k;
        o.leftGain += (o.levelGain - right - o.leftGain) * k;
        rest[b] = o.table[static_cast<int>(o.offsetPosition) & (tableSize - 1)];
    }

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const float cHigh = highBypassCoefficient, cLow = lowBypassCoefficient;
    for (int n = 0; n < frames; ++n)
    {
        const float l = left[n] + guard;
        const float r = right[n] + guard;
        float sumL = 0.0f, sumR = 0.0f;
        for (int b = 0; b < bands; ++b)
        {
            Band& o = band[b];
            const float input = l + (r - l) * o.pan;
            const float hp = (input - o.bp) * o.z - o.lp;
            float position = hp * o.high + o.bp * o.band + o.lp * o.low + o.offsetPosition;
            o.bp += o.f * hp;
            o.lp += o.f * o.bp;
            // Held inside +-2^30 before it becomes an index (a signal that is not a number goes
            // to the bottom); the split is a floor, so the fraction is never negative, and the
            // index masked to the table never either.
            position = position > -positionLimit ? (position < positionLimit ? position : positionLimit)
                                                 : -positionLimit;
            const float whole = std::floor(position);
            const float fraction = position - whole;
            const int32_t i = std::clamp(static_cast<int32_t>(whole), o.lower, o.upper);
            const float* t = o.table + (i & (tableSize - 1));
            const float y = t[0] + (t[1] - t[0]) * fraction - rest[b];
            sumL += o.leftGain * y;
            sumR += o.rightGain * y;
        }
        const float m = mixAmount.next();
        highState[0] += cHigh * (sumL - l - highState[0]);
        left[n] = l + m * (highState[0] - lowState[0]);
        lowState[0] += cLow * (highState[0] - lowState[0]);
        highState[1] += cHigh * (sumR - r - highState[1]);
        right[n] = r + m * (highState[1] - lowState[1]);
        lowState[1] += cLow * (highState[1] - lowState[1]);
    }
    endTailBlock(*bus, frames, true);
}
