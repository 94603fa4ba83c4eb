/*
 * Filters up to two channels of a bus in place with one of two engines, chosen by mode: a
 * state-variable filter or an allpass split. parameterChanged sets the ramp targets, and
 * renderAudio advances them once per block, settles any mode change, runs the engine and flushes
 * tiny states. The engines keep separate states, so modeInUse, the mode of the last rendered
 * block, decides what must be cleared. Cutoff needs the sample rate, so its target is computed
 * again in initAudio.
 */
#include "effects/EffectFilter.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/StateVariableCore.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Builds the same rows under a given type name, so the two kinds cannot drift apart. The order
// must match the constructor's storage list, and the array size counts the end row.
constexpr std::array<Param, 7> filterRows(const char* typeName)
{
    return {{
        Effect::moduleRow(typeName),
        Effect::bypassRow,
        Effect::effectModsRow,
        {"Mode", nullptr, 0, 0, 5, 0, 1, Param::Int, 0, "LP12|LP24|LP+|BP6|HP12|HP+", nullptr},
        {"Cutoff", "Hz", 20, 0.549, 25000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
        {"Resonance", "%", 0, 0, 100, 0, 1, Param::Normalised, 0, nullptr, nullptr},
        Effect::endRow,
    }};
}

constexpr std::array<Param, 7> filterTable = filterRows("EffectFilter");
constexpr std::array<Param, 7> vocoderTable = filterRows("EffectVocoder");

const ModuleRegistrar<EffectFilter> filterRegistrar("EffectFilter");
const ModuleRegistrar<EffectVocoder> vocoderRegistrar("EffectVocoder");

constexpr float pi = 3.14159265f;
// States that have decayed to this are flushed, so a silent tail never reaches denormals.
constexpr float flushBelow = 1e-8f;

void flush(float& state)
{
    if (std::fabs(state) < flushBelow)
        state = 0.0f;
}
} // namespace

EffectFilter::EffectFilter(Module* parent) : EffectFilter(parent, filterTable.data()) {}

EffectFilter::EffectFilter(Module* parent, const Param* rows) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass, nullptr, &mode, &cutoff, &resonance};
    initParams(rows, storage);
}

// The distinct row table is the sole difference; modes, ramps and rendering are inherited.
EffectVocoder::EffectVocoder(Module* parent) : EffectFilter(parent, vocoderTable.data()) {}

void EffectFilter::parameterChanged(int row)
{
    // Without a context there is no sample period, so the change is passed over until initAudio
    // repeats the call.
    if (row == RowCutoff && context != nullptr)
    {
        // 20 .. 25000 Hz as f T.
        const float b = static_cast<float>(20.0 * std::exp(7.1309 * cutoff)) * context->invSampleRate;
        angle.target = pi * b;
        // The split gets a frequency below half the sample rate: 25000 Hz at 44100 Hz is 0.567 and
        // becomes 0.49, while the angle keeps the full value.
        splitFrequency.target = std::min(b, 0.49f);
    }
    else if (row == RowResonance)
        reso.target = static_cast<float>(resonance);
}

void EffectFilter::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    setTailSeconds(0.5);
    parameterChanged(RowCutoff);
    modeInUse = -1;
}

void EffectFilter::wake()
{
    angle.snap();
    splitFrequency.snap();
    reso.snap();
}

void EffectFilter::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    // The ramps advance whichever engine runs, so a mode switch finds cutoff and resonance up to
    // date.
    angle.advance(frames, rampRate);
    splitFrequency.advance(frames, rampRate);
    reso.advance(frames, rampRate);

    // Compared here and not in parameterChanged, so a mode change takes effect at a block
    // boundary, and one made during sleep is settled by the next block that renders.
    if (mode != modeInUse)
    {
        const bool fresh = modeInUse < 0;
        if (isSplitMode(mode))
        {
            if (fresh || !isSplitMode(modeInUse))
                for (AllpassSplit& s : split)
                    s.reset();
        }
        else
        {
            if (fresh || isSplitMode(modeInUse))
                i1[0] = i1[1] = i2[0] = i2[1] = 0.0f;
            // The one-poles run in LP24 alone and otherwise hold what the last LP24 block left, so
            // each entry clears them even when the main filter carries on.
            if (mode == LP24)
                pole1[0] = pole1[1] = pole2[0] = pole2[1] = 0.0f;
        }
        modeInUse = mode;
    }

    const int channels = std::min(bus->numChannels, 2);
    if (isSplitMode(modeInUse))
        runSplit(*bus, channels, frames);
    else
        runStateVariable(*bus, channels, frames);

    for (int c = 0; c < 2; ++c)
    {
        flush(i1[c]);
        flush(i2[c]);
        flush(pole1[c]);
        flush(pole2[c]);
    }
    endTailBlock(*bus, frames, false);
}

void EffectFilter::runSplit(Bus& bus, int channels, int frames) noexcept
{
    // Coefficients are worked out once per block and shared; each channel has its own AllpassSplit
    // for the states.
    const AllpassSplit::Coefficients k = AllpassSplit::coefficientsFor(splitFrequency.current);
    const bool low = modeInUse == LPSplit;
    for (int c = 0; c < channels; ++c)
    {
        AllpassSplit& s = split[c];
        s.setCoefficients(k);
        float* x = bus.channels[c];
        if (low)
            for (int i = 0; i < frames; ++i)
                x[i] = 0.5f * s.process(x[i] + 1e-8f).low();
        else
            for (int i = 0; i < frames; ++i)
                x[i] = 0.5f * s.process(x[i] + 1e-8f).high();
    }
}

void EffectFilter::runStateVariable(Bus& bus, int channels, int frames) noexcept
{
    const float a = angle.current;
    // The one-pole coefficient below joins its limit without a jump: at a = 1.4 the parabola gives
    // 1.4 - 0.4 = 1. At about 1000 Hz and 44100 Hz, a is 0.071 and the coefficient 0.070.
    const StateVariableCore f = StateVariableCore::at(a, reso.current);
    // The one-poles of LP24, in step with the angle up to where they open fully.
    const float l = a >= 1.4f ? 1.0f : a - 0.204081f * a * a;
    for (int c = 0; c < channels; ++c)
    {
        float* x = bus.channels[c];
        float s1 = i1[c], s2 = i2[c], q1 = pole1[c], q2 = pole2[c];
        for (int i = 0; i < frames; ++i)
        {
            const float in = x[i];
            // Solves the feedback loop within the sample: bp comes from the input and the two
            // stored states, with no extra sample of delay.
            const float bp = (in - s2) * f.d + s1 * f.u;
            const float lp = s2 + f.g * bp;
            // Both integrators step by reflecting the old state about the new output, so bp and lp
            // must be final before these two lines.
            s1 = 2.0f * bp - s1;
            s2 = 2.0f * lp - s2;
            switch (modeInUse)
            {
            case LP24:
                q1 += (lp - q1) * l;
                q2 += (q1 - q2) * l;
                x[i] = q2;
                break;
            case BP6:
                x[i] = bp;
                break;
            case HP12:
                // The high-pass is what remains of the input, so in = hp + k bp + lp holds for
                // each sample.
                x[i] = in - f.k * bp - lp;
                break;
            default:
                x[i] = lp;
                break;
            }
        }
        i1[c] = s1;
        i2[c] = s2;
        pole1[c] = q1;
        pole2[c] = q2;
    }
}
