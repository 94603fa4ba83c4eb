/*
 * Derives one gain per frame from a detector signal and applies it to both channels of a bus. Row
 * changes arrive in parameterChanged, which turns them into coefficients and ramp targets; those
 * that depend on the sample rate wait for a context and are worked out again in initAudio. In
 * renderAudio each source frame passes through the optional emphasis filters, a peak detector and
 * its envelope, the logarithm of the level over the threshold and a second envelope, whose value
 * times the ratio exponent becomes the gain. The envelopes and filter states carry over from one
 * call to the next, so frames must be rendered in order.
 */
#include "effects/EffectBusCompressor.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectBus.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// The entries follow the Row enum, and the storage array in the constructor follows the same
// order; a row added or moved here must change in all three places.
constexpr Param busCompressorRows[] = {
    Effect::moduleRow("EffectBusCompressor"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Detector LF", "%", 0, 0, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Detector HF", "%", 0, 0, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Detector Att", "s", 0.001, 0, 1, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Detector Rel", "s", 0.001, 0, 1, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Detector Mode", nullptr, 0, 1, 2, 0, 1, Param::Int, 0, "Punch|Fast|Smooth", nullptr},
    {"Threshold", "dB", -60, 0.5, 0, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Ratio", ": 1", 1, 1.0, 20, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Slam", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Attack", "s", 0.001, 0.25, 1, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Release", "s", 0.01, 0.5, 10, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Output", "dB", 0, 0.5, 20, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Parallel Mix", "%", 0, 0, 100, 0, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Sidechain", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|Next Bus", nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectBusCompressor> registrar("EffectBusCompressor");

constexpr double twoPi = 6.283185307179586;
// Below this log-domain gain envelope a compressor without input is at rest.
constexpr float restingEnvelope = 0.001f;

// The detector's own attack and release: instant below 1 % of the row, which is where both
// rows start.
float detectorCoefficient(double v, double period)
{
    // A coefficient of 1 makes the envelope land on the peak within one frame. From 1 % up, the
    // exponential gives a rate that falls as the row rises, so higher settings are slower.
    return v < 0.01 ? 1.0f : EffectDynamics::rateCoefficient(std::exp(7.8 - 6.7 * v), period);
}
} // namespace

EffectBusCompressor::EffectBusCompressor(Module* parent) : Effect(parent)
{
    // One pointer per row of the table before its end row; the modulator row has no storage in
    // this class and passes null.
    void* const storage[] = {&typeNameStorage, &bypass,      nullptr,      &detectorLF,
                             &detectorHF,      &detectorAtt, &detectorRel, &detectorMode,
                             &threshold,       &ratio,       &slam,        &attack,
                             &release,         &output,      &parallelMix, &sidechain};
    initParams(busCompressorRows, storage);
}

EffectBusCompressor::~EffectBusCompressor()
{
    // Without this the bus would go on counting a listener that no longer exists and run its chain
    // for it.
    releaseSidechainUser();
}

void EffectBusCompressor::updateSidechainUser() noexcept
{
    // Null when the sidechain is off or the parent is not a bus, so in both cases a count raised
    // earlier is given back.
    EffectBus* wanted = sidechain != 0 ? dynamic_cast<EffectBus*>(parent) : nullptr;
    // Both a row change and initAudio lead here; returning when nothing changed keeps one
    // compressor from being counted twice.
    if (wanted == sidechainBus)
        return;
    releaseSidechainUser();
    if (wanted != nullptr)
    {
        ++wanted->sidechainUsers;
        sidechainBus = wanted;
    }
}

void EffectBusCompressor::releaseSidechainUser() noexcept
{
    // The bus may be tearing down its chain: only its counter is touched.
    if (sidechainBus != nullptr)
        --sidechainBus->sidechainUsers;
    // Clearing the pointer makes a second release do nothing, so the count falls once for each
    // time it was raised.
    sidechainBus = nullptr;
}

void EffectBusCompressor::parameterChanged(int row)
{
    // Rows that need no derived value, such as the detector mode, reach the default case;
    // renderAudio reads them directly.
    switch (row)
    {
    case RowDetectorLF:
    case RowDetectorHF:
        updateEmphasis();
        break;
    case RowDetectorAtt:
    case RowDetectorRel:
    case RowAttack:
    case RowRelease:
        updateTimes();
        break;
    case RowThreshold:
        // Maps the row to a gain that lifts the threshold level to 1, where the logarithm is zero:
        // 1 gives 1 (0 dB), 0.5 about 31.6 (30 dB), 0 about 1000 (60 dB).
        thresholdGain = static_cast<float>(std::exp(6.908 * (1.0 - threshold)));
        break;
    case RowRatio:
    case RowSlam:
        // On the log level above the threshold: -v gives the ratio 1 / (1 - v), -1 holds the
        // level at the threshold, and Slam pushes it below.
        exponent.target = static_cast<float>(-(ratio + (slam != 0 ? 1.0 : 0.0)));
        break;
    case RowOutput:
        // 0 gives unity, 0.5 about 3.16 (10 dB) and 1 about 10 (20 dB).
        outputGain.target = static_cast<float>(std::exp(2.303 * output));
        break;
    case RowParallelMix:
        mix.target = static_cast<float>(parallelMix * parallelMix);
        break;
    case RowSidechain:
        updateSidechainUser();
        break;
    default:
        break;
    }
}

void EffectBusCompressor::updateEmphasis() noexcept
{
    const bool active = detectorLF + detectorHF > 0.0;
    // Without a context there is no sample rate for the coefficients; initAudio calls this again.
    if (context == nullptr)
    {
        emphasis = active;
        return;
    }
    // The filters stand still while emphasis is off, so their states are cleared on the way in
    // rather than resuming from old signal.
    if (active && !emphasis)
        for (int c = 0; c < 2; ++c)
            highState[c] = lowCutState[c] = 0.0f;
    emphasis = active;
    const double period = context->invSampleRate;
    // The corner rises with the square of the row: about 1 Hz at 0, 81 Hz at 0.5 and 321 Hz at 1.
    lowCutCoefficient = static_cast<float>(twoPi * (320.0 * detectorLF * detectorLF + 1.0) * period);
    highPassCoefficient = static_cast<float>(twoPi * 4000.0 * period / (10800.0 * period + 1.0));
    highAmount = static_cast<float>(4.0 * detectorHF);
}

void EffectBusCompressor::updateTimes() noexcept
{
    if (context == nullptr)
        return;
    const double period = context->invSampleRate;
    detectorAttack = detectorCoefficient(detectorAtt, period);
    detectorRelease = detectorCoefficient(detectorRel, period);
    attackCoefficient = EffectDynamics::rateCoefficient(std::exp(7.8 - 6.7 * attack), period);
    releaseCoefficient = EffectDynamics::rateCoefficient(std::exp(5.5 - 6.7 * release), period);
}

void EffectBusCompressor::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    // Joining a bus (or a bus joining the instrument) settles which bus counts this listener.
    updateSidechainUser();
    // Makes updateEmphasis see a fresh switch-on, which clears the filter states when the rows ask
    // for emphasis.
    emphasis = false;
    updateEmphasis();
    allpassLeft.state = allpassRight.state = 0.0f;
    const float period = context != nullptr ? context->invSampleRate : 1.0f / 44100.0f;
    a42 = EffectDynamics::allpass42Coefficient(period);
    a280 = EffectDynamics::allpass280Coefficient(period);
    gainEnvelope = 0.0f;
    detectorEnvelope = 0.0f;
    meterValue = 0.0;
    updateTimes();
}

void EffectBusCompressor::renderAudio(Bus* bus, int frames)
{
    // The detector's input: this bus, or the bus after it in the instrument's list.
    const Bus* source = bus;
    if (sidechain != 0)
        if (EffectBus* owner = getBus())
            if (const Bus* next = owner->nextBus())
                source = next;

    // Bits 0 and 1 stand for the two channels handled here; this path needs both the bus and the
    // detector's source to be silent on them.
    if (((bus->activeMask | source->activeMask) & 3u) == 0)
    {
        // A negative envelope counts as rest too. The countdown of -1 set here tells the next
        // sounding block to snap its ramps.
        if (gainEnvelope <= restingEnvelope)
        {
            meterValue = 0.0;
            EffectDynamics::writeMeter(*this, meterValue);
            tailCountdown = -1;
            return;
        }
        // The release of a whole block in one step: a coefficient of 0.01 over 64 frames leaves
        // 0.99^64, about 0.53 of the envelope.
        const float decay = std::pow(1.0f - releaseCoefficient, static_cast<float>(frames));
        detectorEnvelope = 0.0f;
        gainEnvelope *= decay;
        meterValue *= decay;
        EffectDynamics::writeMeter(*this, meterValue);
        // Marking the silent channels active keeps the bus rendering until the envelope has come
        // to rest.
        bus->activeMask |= bus->numChannels >= 2 ? 3u : 1u;
        return;
    }
    if (tailCountdown < 0)
    {
        exponent.snap();
        outputGain.snap();
        mix.snap();
    }
    tailCountdown = 0;
    exponent.beginBlock(rampRate);
    outputGain.beginBlock(rampRate);
    mix.beginBlock(rampRate);

    // Read before this block's gain is applied: with the sidechain off the source is the bus.
    // The next bus is read at the frames of the block this render takes (the silence a missing
    // channel reads is a whole block long).
    const int at = source != bus ? getBlockFrame() : 0;
    const float* sourceLeft = EffectDynamics::readChannel(*source, 0) + at;
    const float* sourceRight = EffectDynamics::readChannel(*source, 1) + at;
    EffectDynamics::Channels io(*bus);
    float c = 1.0f;
    bool compressed = false;
    for (int k = 0; k < frames; ++k)
    {
        float x[2] = {sourceLeft[k] + 1e-8f, sourceRight[k] + 1e-8f};
        if (emphasis)
            for (int ch = 0; ch < 2; ++ch)
            {
                // The emphasis formula uses the low-pass state from before and after this frame,
                // so highState may take lp only once e is computed.
                const float lp = highState[ch] + highPassCoefficient * (x[ch] - highState[ch]);
                const float e = x[ch] + highAmount * (highState[ch] + lp - 2.0f * x[ch]) - lowCutState[ch];
                lowCutState[ch] += lowCutCoefficient * e;
                highState[ch] = lp;
                x[ch] = e;
            }
        const float y0 = allpassLeft.process(x[0], a42);
        const float r = std::fabs(x[1]);
        const float y1 = allpassRight.process(r, a280);
        // A single peak drives both channels, so they get the same gain and the stereo balance
        // holds.
        const float peak = std::max({std::fabs(x[0] + 1e-4f), r, std::fabs(y0), std::fabs(y1)});
        detectorEnvelope +=
            (peak - detectorEnvelope) * (peak > detectorEnvelope ? detectorAttack : detectorRelease);

        // The floor keeps the logarithm finite on silence. With the threshold row at 0.5, an
        // envelope of 0.1 gives ln(3.16), about 1.15, which is 10 dB over.
        float level = std::log(std::max(detectorEnvelope * thresholdGain, 1e-30f));
        if (detectorMode == Smooth && level < 0.0f)
            level = 0.0f;
        // Taken outside the branch below so that the output ramp advances on every frame,
        // compressed or not.
        const float out = outputGain.next();
        gainEnvelope +=
            (level - gainEnvelope) * (level > gainEnvelope ? attackCoefficient : releaseCoefficient);
        float j = out;
        // Below the threshold only the output gain applies. Fast resets a negative envelope to
        // zero here, while Punch lets it stay negative and delay the next compression.
        if (gainEnvelope > 0.0f)
        {
            // With an envelope of 1.15 and an exponent of -0.5 the gain is about 0.56, so 10 dB
            // over the threshold comes out as 5.
            c = std::exp(gainEnvelope * exponent.next());
            compressed = true;
            j = out * c;
        }
        else if (detectorMode == Fast)
            gainEnvelope = 0.0f;
        // Blends towards unity, not towards the output gain: j = 0.5 with a mix of 0.25 gives
        // 0.625.
        const float gain = j + (1.0f - j) * mix.next();
        io.left[k] *= gain;
        io.right[k] *= gain;
    }
    // Shows the reduction at the last compressed frame without the output gain: c = 0.7 reads as
    // 0.3.
    meterValue = compressed ? 1.0 - c : 0.0;
    EffectDynamics::writeMeter(*this, meterValue);
}
