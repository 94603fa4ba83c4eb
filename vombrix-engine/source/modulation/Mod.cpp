#include "modulation/Mod.h"

#include "modulation/ModRandom.h"
#include "modulation/ModRouting.h"
#include "modulation/ModSource.h"
#include "modulation/ModSrc.h"
#include "modulation/ModVoice.h"
#include "state/EngineConfig.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
const float constantOne = 1.0f;
const float silentSource = 0.0f;

// Curve mappings of unipolar (0..1), bipolar (-1..1) and key-like (octaves around key 60) sources.
constexpr float unipolarScale = 127.0f, unipolarOffset = 0.001f;
constexpr float bipolarScale = 63.5f, bipolarOffset = 63.5001f;
constexpr float keyScale = 12.0f, keyOffset = 60.001f;

// No source legitimately leaves this range (key tracking spans about ±5 octaves); values
// beyond it, and values that are not numbers, come from broken input and read as 0.
constexpr float maxSourceMagnitude = 1.0e6f;

float finiteOrZero(float x)
{
    return std::fabs(x) <= maxSourceMagnitude ? x : 0.0f;
}
} // namespace

void Mod::init(ModRouting* r, ModVoice* voice, float* base, const float* controllers,
               const float* channelControllers, float blockTime)
{
    routing = r;
    // Nothing applied yet: never steady before the first step.
    settled = false;
    appliedDepth = appliedOffset = std::numeric_limits<float>::quiet_NaN();
    multiplicative = r->getDestMultiplies();
    curveActive = r->isCurveActive();
    float scale = unipolarScale, offset = unipolarOffset;

    auto controller = [&](int n) -> const float*
    {
        if (r->usesMidiChannel())
        {
            if (!channelControllers)
                return &silentSource;
            int channel = voice->midiChannel();
            channel =
                channel < 0 ? 0 : (channel >= config::midiChannels ? config::midiChannels - 1 : channel);
            return channelControllers + config::channelControllerValues * channel + n;
        }
        return controllers ? controllers + n : &silentSource;
    };

    const int kind = r->getSource();
    ModSrc* generator = nullptr;
    switch (kind)
    {
    case ModRouting::Constant:
        source = &constantOne;
        break;
    case ModRouting::Random:
        fixedSource = ModRandom::bipolar(voice->random());
        source = &fixedSource;
        scale = bipolarScale, offset = bipolarOffset;
        break;
    case ModRouting::RandomPlus:
        fixedSource = ModRandom::unipolar(voice->random());
        source = &fixedSource;
        break;
    case ModRouting::PitchBend:
        if (r->isGroupRouting())
            r->updateDepth(); // the instrument's bend range may have changed since the last note
        source = controller(128);
        scale = bipolarScale, offset = bipolarOffset;
        break;
    case ModRouting::Aftertouch:
        source = controller(129);
        break;
    case ModRouting::MidiCC:
        source = controller(r->getCC());
        break;
    case ModRouting::Key:
        source = voice->modValue(r->isToElement() ? ModVoice::Pitch : ModVoice::KeyTrack);
        scale = keyScale, offset = keyOffset;
        break;
    case ModRouting::Velocity:
        source = voice->modValue(ModVoice::Velocity);
        break;
    case ModRouting::ReleaseTimer:
        source = voice->modValue(ModVoice::ReleaseTimer);
        break;
    case ModRouting::Glide:
        source = voice->modValue(ModVoice::Glide);
        scale = keyScale, offset = keyOffset;
        break;
    case ModRouting::EventParam0:
    case ModRouting::EventParam0 + 1:
    case ModRouting::EventParam0 + 2:
    case ModRouting::EventParam0 + 3:
        source = voice->modValue(
            static_cast<ModVoice::Value>(ModVoice::EventParam0 + kind - ModRouting::EventParam0));
        scale = bipolarScale, offset = bipolarOffset;
        break;
    case ModRouting::ReleaseVelocity:
        source = voice->modValue(ModVoice::ReleaseVelocity);
        scale = bipolarScale, offset = bipolarOffset;
        break;
    case ModRouting::VelocityInZone:
        source = voice->modValue(ModVoice::VelocityInZone);
        scale = bipolarScale, offset = bipolarOffset;
        break;
    case ModRouting::ZoneParam1:
        source = voice->modValue(ModVoice::ZoneParam1);
        scale = bipolarScale, offset = bipolarOffset;
        break;
    case ModRouting::ZoneParam2:
        source = voice->modValue(ModVoice::ZoneParam2);
        scale = bipolarScale, offset = bipolarOffset;
        break;
    default:
        generator = voice->modGenerator(kind - ModRouting::Mod1);
        source = generator ? generator->slots() : &silentSource;
        scale = bipolarScale, offset = bipolarOffset;
        break;
    }
    curveScale = scale;
    curveOffset = offset;

    // The first group routing from a sustaining generator to the volume shapes the voice.
    if (generator && r->getDestMultiplies() && r->getDestNames()[0] == 0 && generator->getSource() &&
        generator->getSource()->loopFromCurrent && !voice->amplitudeEnvelope())
        voice->setAmplitudeEnvelope(generator);

    value = finiteOrZero(*source);
    if (curveActive)
    {
        raw = value;
        const int index = curveIndex(raw);
        r->curvePosition = index;
        value = r->getCurve()[index];
    }
    destination = base ? base + r->getDest() : nullptr;
    r->setBlockTime(blockTime);
}

float Mod::smoothed(float current, float s) const
{
    return current != s ? current + (0.00000001f - current + s) * routing->getSmoothCoeff() : current;
}

void Mod::apply()
{
    const float s = finiteOrZero(*source);
    if (!curveActive)
        value = smoothed(value, s);
    else if (raw != s)
    {
        raw = smoothed(raw, s);
        const int index = curveIndex(raw);
        routing->curvePosition = index;
        value = routing->getCurve()[index];
    }
    // Whether a step from the same source would leave the value where it is: the smoothing may
    // settle a step beside its source rather than on it. A curved value beside its source is
    // read from the curve again each step, which may have changed: never settled.
    lastSource = *source;
    settled = curveActive ? raw == s : sameBits(smoothed(value, s), value);
    appliedDepth = routing->getDepthFactor();
    appliedOffset = routing->getMultiplyOffset();
    if (!destination)
        return;
    const float out = value * appliedDepth;
    if (multiplicative)
        *destination = (out + appliedOffset) * *destination;
    else
        *destination += out;
}

float Mod::applyCurve(float x) const
{
    return routing->getCurve()[curveIndex(x)];
}

int Mod::curveIndex(float x) const
{
    // Clamped before the conversion, so no source value can index past the table.
    const float f = x * curveScale + curveOffset;
    if (!(f > 0.0f))
        return 0;
    if (f >= static_cast<float>(config::modCurvePoints - 1))
        return config::modCurvePoints - 1;
    return static_cast<int>(f);
}
