#include "effects/EffectBus.h"

#include "audio/Context.h"
#include "audio/Instrument.h"
#include "state/EngineConfig.h"
#include "state/ModuleFactory.h"

#include <cmath>
#include <cstring>

namespace
{
const Param effectBusTable[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "EffectBus", nullptr},
    {"Name", nullptr, 0, 0, 0, 0, 1, Param::Text, 0, "", nullptr},
    {"Volume", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Output", nullptr, -999, 0, 999, 0, 1, Param::Int, 8, nullptr, nullptr},
    {"Effects", nullptr, 0, 0, 0, Param::NeedsLock, 0, Param::ModuleRow, 0, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
};

const ModuleRegistrar<EffectBus> registrar("EffectBus");

Instrument* owningInstrument(Module* parent)
{
    return dynamic_cast<Instrument*>(parent);
}
} // namespace

float EffectBus::volumeGain(double v)
{
    if (std::fabs(v - 0.63) < 0.001)
        return 1.0f;
    return float(4.0 * v * v * v);
}

EffectBus::EffectBus(Module* parent) : EffectBusBase(parent)
{
    void* const storage[] = {&typeNameStorage, &name, &volume, &output, nullptr};
    initParams(effectBusTable, storage, false);
    effects.init(values[RowEffects]);
    targetVolume = volumeGain(volume);
}

EffectBus::~EffectBus()
{
    // Learned controllers and glides must not outlive the effects they point at.
    if (Instrument* instrument = owningInstrument(parent))
        for (Module* effect : effects)
            instrument->forgetModuleTree(effect);
}

void EffectBus::setParameter(int row, ParamValue& value)
{
    if (row == RowEffects)
    {
        Module* removed = effects.insertDelete(value.count, static_cast<Module*>(value.data));
        if (removed != nullptr)
        {
            if (Instrument* instrument = owningInstrument(parent))
                instrument->forgetModuleTree(removed);
            delete removed;
        }
        return;
    }
    Module::setParameter(row, value);
    if (row == RowVolume)
        targetVolume = volumeGain(volume);
}

bool EffectBus::acceptsChild(int row, const Module& child) const
{
    if (row != RowEffects)
        return true;
    const char* type = child.getTypeName();
    return std::strncmp(type, "Effect", 6) == 0 && std::strcmp(type, "EffectBus") != 0 &&
           std::strcmp(type, "EffectMod") != 0;
}

void EffectBus::initAudio(Context* newContext)
{
    context = newContext;
    currentVolume = targetVolume;
    silenceCount = 1000000;
    asleep = true;
    input.activeMask = (1u << input.numChannels) - 1;
    input.clear(config::renderBlockSize);
}

void EffectBus::renderAudio(int frames)
{
    if (context == nullptr)
        return;
    if (input.activeMask == 0)
    {
        silenceCount += frames;
        if (asleep)
            return;
    }
    const bool woke = asleep && input.activeMask != 0;
    if (input.activeMask != 0)
    {
        ++changeCounter;
        silenceCount = 0;
    }
    asleep = true;
    // The effect chain runs here once effect kinds exist; an empty chain passes the input on.
    if (input.activeMask == 0)
        return;

    float gain = targetVolume;
    Bus* destination = nullptr;
    auto* instrument = owningInstrument(parent);
    if (instrument != nullptr)
        destination = instrument->getBus(output, gain);
    if (woke)
        currentVolume = gain;
    if (destination != nullptr && destination != &input)
        input.mix(destination, 0, frames, currentVolume, gain);
    input.clear(frames);
    asleep = false;
}
