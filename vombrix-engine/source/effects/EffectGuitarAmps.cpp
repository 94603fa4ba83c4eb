/*
 * Plays channel 0 through one of four amp models at a raised sample rate and writes the result to
 * both channels. Control changes go straight to the chosen model, while a change of model is only
 * noted in `selected` and carried out by the next rendered block. That block compares `selected`
 * with `initialised`, restarts the model if they differ, then upsamples, renders, filters and
 * thins the samples out again. initAudio has to come before rendering, since it sets the
 * oversampling factor and starts the first model with the context's sample period.
 */
#include "effects/EffectGuitarAmps.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "effects/TriodeTables.h"
#include "state/ModuleFactory.h"

#include <algorithm>

namespace
{
constexpr Param guitarAmpRows[] = {
    Effect::moduleRow("EffectGuitarAmps"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Model", nullptr, 0, 0, 3, 0, 1, Param::Int, 0, "F|V|M|M HOT", nullptr},
    {"Gain", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Bass", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mid", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Treble", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Volume", "%", 0, 1.0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Output", "dB", -100, 0.629960525, 12, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectGuitarAmps> registrar("EffectGuitarAmps");
} // namespace

EffectGuitarAmps::EffectGuitarAmps(Module* parent) : Effect(parent)
{
    // The triode curves are built here, never on the audio thread.
    TriodeTables::curve(TriodeTables::FenderAX7_2);
    // The slots follow the order of the names in the "Model" row, because the row's value is used
    // directly as the index.
    models[0] = std::make_unique<Fender>();
    models[1] = std::make_unique<Vox>();
    models[2] = std::make_unique<Marshall>();
    models[3] = std::make_unique<MarshallHotRod>();
    void* const storage[] = {&typeNameStorage, &bypass, nullptr,   &model, &gain, &bass, &mid,
                             &treble,          &volume, &outputRow};
    addRamp(output);
    // Storage is matched to the table by position, so a new row needs its entry at the same place
    // in both lists. The nullptr stands at the effect-mods row.
    initParams(guitarAmpRows, storage);
}

EffectGuitarAmps::~EffectGuitarAmps() = default;

float EffectGuitarAmps::controlValue(int control) const noexcept
{
    // The order must match RowGain .. RowVolume, as callers pass the distance from RowGain.
    // Control 3, for instance, is Treble.
    const double values[] = {gain, bass, mid, treble, volume};
    return static_cast<float>(unitValue(values[std::clamp(control, 0, 4)]));
}

void EffectGuitarAmps::parameterChanged(int row)
{
    switch (row)
    {
    case RowModel:
        // The switch is made by the next block.
        selected = std::clamp(model, 0, modelCount - 1);
        break;
    case RowGain:
    case RowBass:
    case RowMid:
    case RowTreble:
    case RowVolume:
    {
        const int control = row - RowGain;
        // Only the selected model hears the change. The others catch up in setCurrent, which sends
        // all five controls again.
        models[selected]->setParameter(control, controlValue(control));
        break;
    }
    case RowOutput:
    {
        // 0.025 at the default, whatever the decibels of the display say.
        const double v = unitValue(outputRow);
        // The default 0.629960525 cubed is 0.25, which gives 0.025; the top value 1.0 gives 0.1.
        output.target = static_cast<float>(0.1 * v * v * v);
        break;
    }
    default:
        break;
    }
}

void EffectGuitarAmps::setCurrent() noexcept
{
    // Reads the context without a check, so it may run only once audio has been initialised.
    GuitarAmp& amp = *models[selected];
    amp.init(context->invSampleRate / static_cast<float>(factor));
    for (int control = 0; control < 5; ++control)
        amp.setParameter(control, controlValue(control));
    initialised = selected;
}

void EffectGuitarAmps::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    if (context == nullptr)
        return;
    setTailSeconds(0.5);
    const float sr = context->sampleRate;
    // 44.1 kHz runs at 176.4 kHz, 48 and 96 kHz both at 192 kHz, and 192 kHz stays as it is.
    factor = sr < 64000.0f ? 4 : (sr < 128000.0f ? 2 : 1);
    setCurrent();
    upFilter.reset();
    downFilter.reset();
}

void EffectGuitarAmps::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (bus->numChannels < 2 || frames <= 0)
        return;
    if (selected != initialised)
        setCurrent();

    const int f = factor;
    // Limits the block to what `work` holds: 64 frames at factor 4 fill all 256 entries.
    const int count = std::min(frames, 64) * f;
    float* in = bus->channels[0];
    // Zero stuffing; the quarter-band filter's gain of 2 makes up half of it, so the model
    // hears the input at 2 / F of its level.
    std::fill(work, work + count, 0.0f);
    for (int i = 0; i < count / f; ++i)
        work[f * i] = in[i] + 1e-8f;
    upFilter.process(work, count);
    models[initialised]->render(work, count);
    // Must come before the samples are thinned out, or content above the host's Nyquist frequency
    // would fold back.
    downFilter.process(work, count);

    float* left = bus->channels[0];
    float* right = bus->channels[1];
    for (int i = 0; i < count / f; ++i)
    {
        // The ramp advances once per host sample, not per oversampled one, so its speed does not
        // depend on the factor.
        const float y = output.next() * work[f * i];
        left[i] = y;
        right[i] = y;
    }
    endTailBlock(*bus, frames, false);
}
