/*
 * Equalises the first two channels of a bus in place, running each block through two shelves, two
 * peaking bands in series and an output gain. Row changes only set ramp targets and dirty flags in
 * parameterChanged; the coefficients follow in the next renderAudio, so several changes between
 * blocks cost one recomputation. Every filter adds its filtered signal, scaled by an amount, to
 * its dry input, so an amount of 0 leaves the audio as it was. Filter states carry over from block
 * to block, and initAudio clears them.
 */
#include "effects/EffectEQ.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// The equaliser's own rows keep the order of enum Row, and the constructor's storage list follows
// the same order, so a new row has to be added in all three places. The middle of the three
// leading numbers is the starting row value, not a display value: 0.25 for "Low Freq" is 100 Hz.
constexpr Param eqRows[] = {
    Effect::moduleRow("EffectEQ"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Low Gain", "dB", -20, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Low Freq", "Hz", 50, 0.25, 800, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mid 1 Gain", "dB", -20, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Mid 1 Freq", "Hz", 40, 0.5, 16000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mid 1 Width", "oct", 0.333, 0.5, 3, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mid 2 Gain", "dB", -20, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Mid 2 Freq", "Hz", 40, 0.6902, 16000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mid 2 Width", "oct", 0.333, 0.5, 3, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Gain", "dB", -20, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Freq", "kHz", 1, 0.75, 16, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Output", "dB", -20, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Low Contour", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"High Contour", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Type", nullptr, 0, 0, 1, 0, 1, Param::Int, 3, "I|II", nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectEQ> registrar("EffectEQ");

constexpr double twoPi = 6.283185307179586;
} // namespace

EffectEQ::EffectEQ(Module* parent) : Effect(parent)
{
    // One pointer per table row in table order, the end row excepted. The null entry belongs to
    // effectModsRow, which has no member here.
    void* const storage[] = {
        &typeNameStorage, &bypass,        nullptr,         &lowGainRow,    &lowFreqRow,
        &midGainRow[0],   &midFreqRow[0], &midWidthRow[0], &midGainRow[1], &midFreqRow[1],
        &midWidthRow[1],  &highGainRow,   &highFreqRow,    &outputRow,     &lowContour,
        &highContour,     &type};
    addRamp(highGain);
    addRamp(output);
    initParams(eqRows, storage);
}

float EffectEQ::gainAmount(double v) noexcept
{
    if (std::fabs(v - 0.5) <= 0.001)
        return 0.0f;
    // At v = 1 this is (e^2.3 - 1) / 2, about 4.49, a linear gain near 9.97. At v = 0 it is about
    // -0.45, the lowest amount runPeak has to cope with in its divisor.
    return static_cast<float>((std::exp(4.6 * (v - 0.5)) - 1.0) * 0.5);
}

// The two contour rows have no case because runShelves reads them afresh in each block it filters.
void EffectEQ::parameterChanged(int row)
{
    switch (row)
    {
    case RowLowGain:
        lowGain.target = gainAmount(lowGainRow);
        // A gain change also moves the shelf's corner, since both coefficients in
        // updateShelfTargets depend on their gain row.
        shelvesDirty = true;
        break;
    case RowHighGain:
        highGain.target = gainAmount(highGainRow);
        shelvesDirty = true;
        break;
    case RowLowFreq:
    case RowHighFreq:
        shelvesDirty = true;
        break;
    case RowMid1Gain:
    case RowMid2Gain:
    {
        const int b = row == RowMid1Gain ? 0 : 1;
        bands[b].gain.target = gainAmount(midGainRow[b]);
        bands[b].dirty = true;
        break;
    }
    case RowMid1Freq:
    case RowMid2Freq:
    {
        const int b = row == RowMid1Freq ? 0 : 1;
        // The ramp holds the row value, not Hz, so a glide moves evenly in octaves; runPeak
        // converts it.
        bands[b].freq.target = static_cast<float>(midFreqRow[b]);
        bands[b].dirty = true;
        break;
    }
    case RowMid1Width:
    case RowMid2Width:
    {
        const int b = row == RowMid1Width ? 0 : 1;
        // The centre of the row, 0.5, gives 0.67 + 5.38 * 0.25 = 2.015.
        bands[b].width.target = static_cast<float>(0.67 + 5.38 * midWidthRow[b] * midWidthRow[b]);
        bands[b].dirty = true;
        break;
    }
    case RowOutput:
        // Unlike gainAmount this is the linear gain itself, so rest is 1. The dead zone makes it
        // exactly 1, which lets renderAudio skip the multiplication.
        output.target = std::fabs(outputRow - 0.5) <= 0.001
                            ? 1.0f
                            : static_cast<float>(std::exp(4.6 * (outputRow - 0.5)));
        break;
    case RowType:
        // The type enters only through the bandwidth, which runPeak recomputes for a dirty band.
        bands[0].dirty = bands[1].dirty = true;
        break;
    default:
        break;
    }
}

void EffectEQ::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    for (int c = 0; c < 2; ++c)
    {
        shelfXp[c] = p0[c] = p1[c] = q0[c] = q1[c] = 0.0f;
        for (PeakBand& b : bands)
            b.s1[c] = b.s2[c] = b.xp[c] = 0.0f;
    }
    // The coefficients contain the sample period, so a new context makes the old ones stale.
    shelvesDirty = true;
    bands[0].dirty = bands[1].dirty = true;
}

// Jumps the values that glide per block to their targets, so that they do not sweep from old
// settings. highGain and output are left out; they are registered through addRamp.
void EffectEQ::wake()
{
    lowGain.snap();
    lowCoef.snap();
    highCoef.snap();
    for (PeakBand& b : bands)
    {
        b.gain.snap();
        b.freq.snap();
        b.width.snap();
    }
}

void EffectEQ::updateShelfTargets() noexcept
{
    const double t = context != nullptr ? context->invSampleRate : 1.0 / 44100.0;
    // The low corner (50 .. 800 Hz) moves down as the low gain rises, so a boost keeps its
    // shape around the corner shown.
    lowCoef.target = static_cast<float>(314.15927 * std::exp(2.773 * lowFreqRow) * t *
                                        std::exp(-2.3 * (lowGainRow - 0.5)));
    // The frequency in cycles per sample, capped to keep the coefficient below 2, where the
    // one-pole stops settling. At 32000 Hz, 16 kHz would give 0.5 and, at full gain, a coefficient
    // near 2.17; with the cap it stays under about 1.84.
    const double b = std::min(1000.0 * std::exp(2.773 * highFreqRow) * t, 0.363);
    const double c = highGainRow;
    const double a = (-11.7 * c + 10.5) * c + 3.3;
    const double f = (0.13 * c - 0.339) * c + 0.31;
    // The last two terms cancel at b = 0, so the coefficient starts from zero. With 0 dB and 8 kHz
    // at 44100 Hz, b is 0.181, a 5.625 and f 0.173, which gives about 0.78.
    highCoef.target = static_cast<float>(b * b * a + 0.2 / f - 0.2 / (f + b));
}

void EffectEQ::renderAudio(Bus* bus, int frames)
{
    // Done ahead of beginTailBlock, so the targets are current even for a block that is then
    // turned down.
    if (shelvesDirty)
    {
        shelvesDirty = false;
        updateShelfTargets();
    }
    if (!beginTailBlock(*bus, frames))
        return;
    // Effect buses always carry eight channels; both of the first two are processed together,
    // so the two channels' recursions run side by side.
    if (bus->numChannels < 2)
        return;
    float* const x[2] = {bus->channels[0], bus->channels[1]};
    runShelves(x, frames);
    for (PeakBand& band : bands)
        runPeak(band, x, frames);

    // Three cases: a moving gain is applied per sample, a settled one as a constant, and a settled
    // gain of exactly 1 not at all.
    if (output.step != 0.0f)
        for (int k = 0; k < frames; ++k)
        {
            const float g = output.next();
            x[0][k] *= g;
            x[1][k] *= g;
        }
    else if (output.current != 1.0f)
        for (int k = 0; k < frames; ++k)
        {
            x[0][k] *= output.current;
            x[1][k] *= output.current;
        }
    endTailBlock(*bus, frames, false);
}

void EffectEQ::runShelves(float* const x[2], int frames) noexcept
{
    // A target of 0 is not enough to skip the shelves: while an amount is still gliding down,
    // stopping early would cut the boost off with a step.
    const bool moving = lowGain.moving() || highGain.current != highGain.target;
    if (lowGain.target == 0.0f && highGain.target == 0.0f && !moving)
    {
        // Flat: the shelves are skipped and keep their states.
        lowCoef.snap();
        highCoef.snap();
        return;
    }
    lowGain.advance(frames, rampRate);
    lowCoef.advance(frames, rampRate);
    highCoef.advance(frames, rampRate);
    const float gl = lowGain.current;
    const float tl = lowCoef.current;
    const float th = highCoef.current;
    const float cl = 1.2f * static_cast<float>(lowContour);
    // The bump shrinks as the corner rises: the factor is 1.2 near th = 0 and about 0.75 at th =
    // 0.78.
    const float ch = static_cast<float>(highContour) * (1.2f - 0.576f * th);
    float xp[2] = {shelfXp[0], shelfXp[1]};
    float a0[2] = {p0[0], p0[1]}, a1[2] = {p1[0], p1[1]}, b0[2] = {q0[0], q0[1]}, b1[2] = {q1[0], q1[1]};
    for (int k = 0; k < frames; ++k)
    {
        const float gh = highGain.next();
        for (int c = 0; c < 2; ++c)
        {
            const float in = x[c][k];
            // The sum with the previous input doubles a constant signal and cancels at half the
            // sample rate. That is why the low shelf reaches 1 + 2 gl at the bottom and the high
            // shelf 1 + 2 gh at the top.
            const float s = in + xp[c];
            a0[c] += tl * (gl * s - a0[c]);
            a1[c] += 2.0f * tl * (gl * s - a1[c]);
            b0[c] += th * (s - b0[c]);
            b1[c] += 0.5f * th * (s - b1[c]);
            // a0 and a1 settle to the same value on a constant input, as do b0 and b1, so the
            // contour terms vanish there and act around the corner, where the two one-poles
            // differ.
            x[c][k] = in + a0[c] + cl * (a0[c] - a1[c]) + gh * (2.0f * in - b0[c] + ch * (b1[c] - b0[c]));
            xp[c] = in;
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        shelfXp[c] = xp[c];
        p0[c] = a0[c];
        p1[c] = a1[c];
        q0[c] = b0[c];
        q1[c] = b1[c];
    }
}

void EffectEQ::runPeak(PeakBand& band, float* const x[2], int frames) noexcept
{
    // A dirty band runs even at amount 0, because its gain may be about to rise and its glides
    // must finish.
    if (band.gain.current == 0.0f && !band.dirty)
        return;
    if (band.dirty)
    {
        // One value glides per block, gain first, so a sweep of several rows stays smooth
        // without recomputing the band at every sample.
        if (!band.gain.advance(frames, rampRate) && !band.freq.advance(frames, rampRate) &&
            !band.width.advance(frames, rampRate))
            band.dirty = false;
        const float g = band.gain.current;
        const float w = type == 0 ? band.width.current : 2.8f * band.width.current - 1.2f;
        // Boosts narrow the band and cuts widen it: the factor is about 0.11 at +20 dB, 0.36 at 0
        // dB and 1.0 at -20 dB. The divisor stays at 0.2 or more because g does not fall below
        // -0.45.
        band.bandwidth = (0.185f / (g + 0.65f) + 0.075f) * w;
        const double hz = 40.0 * std::exp(5.99146 * band.freq.current);
        const double t = context != nullptr ? context->invSampleRate : 1.0 / 44100.0;
        const float cs = static_cast<float>(std::cos(twoPi * hz * t));
        const float w2 = 0.5f * band.bandwidth * (1.0f - cs);
        const float d = 2.0f * (1.0f - cs) + w2 * w2;
        // For a narrow band k approaches 2 sin(pi f T). At 800 Hz, 44100 Hz, 0 dB and type I,
        // bandwidth is 0.725, w2 0.00235 and k about 0.112.
        band.k = d > 0.0f ? std::sqrt(d) - w2 : -w2;
    }
    const float g = band.gain.current;
    const float bw = band.bandwidth;
    const float k = band.k;
    float s1[2] = {band.s1[0], band.s1[1]}, s2[2] = {band.s2[0], band.s2[1]},
          xp[2] = {band.xp[0], band.xp[1]};
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const float in = x[c][i];
            // At the centre frequency s1 follows g times the input sum, which gives the 1 + 2 g
            // peak. The tiny offset makes s2 rest at 1e-8 on silence instead of decaying into
            // denormals.
            s1[c] += k * (1e-8f - s2[c] + bw * (g * (in + xp[c]) - s1[c]));
            // Takes the s1 just updated; with the old one the resonance would lose damping and
            // could grow.
            s2[c] += k * s1[c];
            x[c][i] = in + s1[c];
            xp[c] = in;
        }
    for (int c = 0; c < 2; ++c)
    {
        band.s1[c] = s1[c];
        band.s2[c] = s2[c];
        band.xp[c] = xp[c];
    }
}
