/*
 * Splits a stereo signal into three bands, limits each with its own gain follower and sums them
 * back in place. parameterChanged turns row values into ramp targets and per-sample coefficients;
 * renderAudio starts the ramps, picks the filter slope once per block and hands over to limit,
 * which runs the sample loop. The envelope array ties these together: limit moves it, the silent
 * path of renderAudio lets it recover, and writeMeter reports it. The time and frequency
 * coefficients contain the sample period, so initAudio has to come before rendering at a rate
 * other than 44.1 kHz.
 */
#include "effects/EffectMultiband.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// The order must match both the Row enum and the storage list in the constructor. Each group runs
// low, mid, high, because parameterChanged gets the band index by subtracting the group's first
// row.
constexpr Param multibandRows[] = {
    Effect::moduleRow("EffectMultiband"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Low Drive", "dB", 0, 0.5, 24, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Mid Drive", "dB", 0, 0.5, 24, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"High Drive", "dB", 0, 0.5, 24, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Low Out", "dB", 0, 0.79, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Mid Out", "dB", 0, 0.79, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"High Out", "dB", 0, 0.79, 0, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Low Attack", "ms", 0.001, 0.5, 250, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Mid Attack", "ms", 0.001, 0.5, 250, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"High Attack", "ms", 0.001, 0.5, 250, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Low Release", "s", 0.01, 0.5, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Mid Release", "s", 0.01, 0.5, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Release", "s", 0.01, 0.5, 10, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Low Freq", "Hz", 50, 0.5, 800, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"High Freq", "Hz", 500, 0.5, 8000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Slope", nullptr, 0, 0, 2, 0, 1, Param::Int, 0, "6 dB/oct|12 dB/oct|24 dB/oct", nullptr},
    {"Soft Knee", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Overshoot", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectMultiband> registrar("EffectMultiband");
} // namespace

EffectMultiband::EffectMultiband(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,      nullptr,     &drive[0],   &drive[1],
                             &drive[2],        &out[0],      &out[1],     &out[2],     &attack[0],
                             &attack[1],       &attack[2],   &release[0], &release[1], &release[2],
                             &lowFreqRow,      &highFreqRow, &slope,      &softKnee,   &overshoot};
    initParams(multibandRows, storage);
}

// Slope, Soft Knee and Overshoot have no branch here, since renderAudio reads them afresh on each
// block it filters.
void EffectMultiband::parameterChanged(int row)
{
    if (row >= RowLowDrive && row <= RowHighDrive)
    {
        // 0 .. 24 dB, with the factor that undoes the network's band gain (four for low and mid,
        // two for high).
        const int b = row - RowLowDrive;
        // exp(2.773) is about 16, or 24 dB. At the default 0.5 the exponential gives 4, so low and
        // mid end at a factor of 1 and high at 2.
        driveGain[b].target = static_cast<float>((b == 2 ? 0.5 : 0.25) * std::exp(2.773 * drive[b]));
    }
    else if (row >= RowLowOut && row <= RowHighOut)
    {
        const double v = out[row - RowLowOut];
        // A cubic fader law: 0.79 gives 0.493, about -6 dB, and 0 mutes the band.
        outGain[row - RowLowOut].target = static_cast<float>(v * v * v);
    }
    else if (row >= RowLowAttack && row <= RowHighAttack)
    {
        const int b = row - RowLowAttack;
        // The inner exponential is a rate per second. Attack 0.5 gives exp(7), about 1097, which
        // is a time constant near 0.9 ms and a coefficient of about 0.025 at 44.1 kHz.
        attackCoef[b] = static_cast<float>(1.0 - std::exp(-std::exp(12.0 - 10.0 * attack[b]) * samplePeriod));
    }
    else if (row >= RowLowRelease && row <= RowHighRelease)
    {
        const int b = row - RowLowRelease;
        // The same form with slower rates: release 0 has a time constant of about 11 ms, release 1
        // of about 9 s.
        releaseCoef[b] = static_cast<float>(1.0 - std::exp(-std::exp(4.5 - 6.7 * release[b]) * samplePeriod));
    }
    else if (row == RowLowFreq)
        coefficients.setLow(static_cast<float>(50.0 * std::exp(2.7726 * lowFreqRow)) * samplePeriod);
    else if (row == RowHighFreq)
        coefficients.setHigh(static_cast<float>(500.0 * std::exp(2.7726 * highFreqRow)) * samplePeriod);
}

void EffectMultiband::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.25);
    if (context != nullptr && context->invSampleRate != samplePeriod)
    {
        samplePeriod = context->invSampleRate;
        // These rows, contiguous in the enum, are the ones whose results depend on the sample
        // period.
        for (int row = RowLowAttack; row <= RowHighFreq; ++row)
            parameterChanged(row);
    }
    // Matches no slope, so the next filtered block resets both networks.
    slopeInUse = -1;
    for (float& e : envelope)
        e = 1.0f;
}

void EffectMultiband::writeMeter() noexcept
{
    if (meter == nullptr)
        return;
    int count = 0;
    double* values = meter->levelValues(count);
    for (int b = 0; b < std::min(count, 3) && values != nullptr; ++b)
        values[b] = 1.0 - envelope[b];
}

void EffectMultiband::renderAudio(Bus* bus, int frames)
{
    // Silent input skips the filters. Recovery here is linear, one release coefficient per frame,
    // and clamps at 1, so it comes to an end; the exponential approach in limit would only creep
    // towards 1.
    if ((bus->activeMask & 3u) == 0)
    {
        // No gain exceeds 1, so the sum reaches 3 only once all three have recovered, within float
        // rounding. The negative countdown set below makes the next sound start with its ramps
        // already at their targets.
        if (envelope[0] + envelope[1] + envelope[2] >= 3.0f)
        {
            if (meter != nullptr)
                if (int count = 0; double* values = meter->levelValues(count))
                    for (int b = 0; b < std::min(count, 3); ++b)
                        values[b] = 0.0;
            tailCountdown = -1;
            return;
        }
        // The limiters recover while the bus stays awake on the silent block.
        for (int b = 0; b < 3; ++b)
            envelope[b] = std::min(envelope[b] + static_cast<float>(frames) * releaseCoef[b], 1.0f);
        writeMeter();
        bus->activeMask |= bus->numChannels >= 2 ? 3u : 1u;
        return;
    }
    if (bus->numChannels < 2)
        return;
    if (tailCountdown < 0)
        for (int b = 0; b < 3; ++b)
        {
            driveGain[b].snap();
            outGain[b].snap();
        }
    tailCountdown = tailLength;
    // State left by one slope must not run on into another, so a change clears both networks
    // before any sample is processed.
    if (slope != slopeInUse)
    {
        for (BandNetwork& n : network)
            n.reset();
        slopeInUse = slope;
    }
    for (int b = 0; b < 3; ++b)
    {
        driveGain[b].beginBlock(rampRate);
        outGain[b].beginBlock(rampRate);
    }
    // Overshoot moves the knee below zero: a band is reduced only once its peak passes 1 - knee.
    const float knee =
        overshoot != 0 ? 3.0f * static_cast<float>(softKnee) - 3.0f : static_cast<float>(softKnee);
    // The slope is a template argument, so the choice is made once per block and not per sample.
    switch (slopeInUse)
    {
    case BandNetwork::Slope6:
        limit<BandNetwork::Slope6>(*bus, frames, knee);
        break;
    case BandNetwork::Slope12:
        limit<BandNetwork::Slope12>(*bus, frames, knee);
        break;
    default:
        limit<BandNetwork::Slope24>(*bus, frames, knee);
        break;
    }
    writeMeter();
}

// One envelope per band serves both sides, driven by the louder one, so limiting does not shift
// the stereo image.
template <int slope> void EffectMultiband::limit(Bus& bus, int frames, float knee) noexcept
{
    float* left = bus.channels[0];
    float* right = bus.channels[1];
    network[0].takeSplits(coefficients);
    network[1].takeSplits(coefficients);
    for (int k = 0; k < frames; ++k)
    {
        const BandNetwork::Bands l = network[0].process<slope>(left[k], 1.0f, coefficients);
        const BandNetwork::Bands r = network[1].process<slope>(right[k], 1.0f, coefficients);
        // Advanced once per frame and shared by both sides; a call per channel would run the ramps
        // at double speed.
        const float dl = driveGain[0].next(), dm = driveGain[1].next(), dh = driveGain[2].next();
        const float bandL[3] = {l.low * dl, l.mid * dm, l.high * dh};
        const float bandR[3] = {r.low * dl, r.mid * dm, r.high * dh};
        float yl = 0.0f, yr = 0.0f;
        for (int b = 0; b < 3; ++b)
        {
            // With knee 0.5 a driven peak of 1.5 gives p = 2 and a target gain of 0.5, so the band
            // settles at 0.75. A peak of 0.5 gives p = 1 and is left alone.
            const float p = std::max(std::fabs(bandL[b]), std::fabs(bandR[b])) + knee;
            const float t = p > 1.0f ? 1.0f / p : 1.0f;
            float& e = envelope[b];
            // A falling gain follows at the attack rate, a rising one at the release rate.
            e += (t - e) * (t >= e ? releaseCoef[b] : attackCoef[b]);
            // The output level comes after the detector, so changing it does not alter how much
            // the band is limited.
            const float g = outGain[b].next() * e;
            yl += g * bandL[b];
            yr += g * bandR[b];
        }
        left[k] = yl;
        right[k] = yr;
    }
}
