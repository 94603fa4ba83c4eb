/*
 * Stores an effect's rows, manages its modulators and decides block by block whether it still has
 * to run. A row change is either held by the bus or clamped, stored and passed to
 * parameterChanged. A render brackets its work with beginTailBlock and endTailBlock, which share
 * the tail countdown and the input flag: the first wakes or ages the effect, the second can keep
 * it awake on its own output. initAudio binds the context and bus and leaves the effect asleep.
 */
#include "effects/Effect.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "audio/Instrument.h"
#include "audio/RowValues.h"
#include "audio/VectorMath.h"
#include "effects/EffectBus.h"
#include "effects/EffectMod.h"

#include <cmath>

Effect::Effect(Module* parent) : Module(parent) {}

Effect::~Effect()
{
    // The modulators are deleted with the list below; they must not reconnect to rows of an
    // effect that is going away.
    destroying = true;
}

void Effect::initParams(const Param* effectTable, void* const* storage)
{
    Module::initParams(effectTable, storage, true);
    modulators.init(values[RowEffectMods]);
}

void Effect::setParameter(int row, ParamValue& value)
{
    if (row == RowEffectMods)
    {
        auto* incoming = static_cast<Module*>(value.data);
        auto* mod = dynamic_cast<EffectMod*>(incoming);
        // A modulator's destinations are the rows of the effect it was made for.
        if (incoming != nullptr && (mod == nullptr || mod->getEffect() != this))
        {
            // Ownership came with the value; a module that cannot join goes.
            Module::destruct(incoming);
            return;
        }
        Module* removed = modulators.insertDelete(value.count, mod);
        modulated = modulators.size() > 0;
        if (mod != nullptr)
            mod->connectToDest();
        // Its destructor hands the row back to the effect.
        Module::destruct(removed);
        return;
    }
    if (row < 0 || row >= rows)
        return;
    // In a block its bus renders at the end the value waits there for its frame.
    if (bus != nullptr && bus->holdChange(*this, row, value))
        return;
    // The store comes first because parameterChanged works from the row's member. Until initAudio
    // has bound a bus nothing can be held, so the constructor's defaults get here directly.
    RowValues::storeClamped(*this, row, value);
    parameterChanged(row);
}

bool Effect::acceptsChild(int row, const Module& child) const
{
    if (row == RowEffectMods)
    {
        const auto* mod = dynamic_cast<const EffectMod*>(&child);
        return mod != nullptr && mod->getEffect() == this;
    }
    return Module::acceptsChild(row, child);
}

void Effect::parameterChanged(int) {}

void Effect::wake() {}

void Effect::initAudio(Context* newContext)
{
    context = newContext;
    tailCountdown = -1;
    rampRate = context != nullptr ? 60.0f * context->invSampleRate : 0.0f;
    bus = dynamic_cast<EffectBus*>(parent);
    instrument = bus != nullptr ? bus->getInstrument() : nullptr;
    if (context != nullptr && (!randomStarted || randomStart != context->audioStarts))
    {
        ownRandom.seed(context->random.startSeed(RandomStreams::effectSeed(this)));
        randomStart = context->audioStarts;
        randomStarted = true;
    }
}

int Effect::modulationRow(int index) const noexcept
{
    // The three common rows are not normalised, so counting starts in the effect's own rows and 0
    // can safely mean no such row.
    if (index < 0)
        return 0;
    int seen = 0;
    for (int r = 0; r < rows; ++r)
        if (table[r].type == Param::Normalised && table[r].elementCount == 1)
        {
            if (seen == index)
                return r;
            ++seen;
        }
    return 0;
}

void Effect::addRamp(EffectRamp& ramp) noexcept
{
    if (numRamps < maxRamps)
        ramps[numRamps++] = &ramp;
}

bool Effect::beginTailBlock(const Bus& input, int frames) noexcept
{
    inputPresent = (input.activeMask & 3u) != 0;
    if (inputPresent)
    {
        // Asleep until now: the ramps snap before wake runs, so wake already finds them at their
        // targets.
        if (tailCountdown < 0)
        {
            for (int i = 0; i < numRamps; ++i)
                ramps[i]->snap();
            wake();
        }
        tailCountdown = tailLength;
    }
    else
    {
        if (tailCountdown < 0)
            return false;
        // The sleep test comes before the subtraction, so the block that crosses zero is still
        // processed. A tail of 100 with blocks of 64 goes 100, 36, -28: two silent blocks run and
        // the third returns false.
        tailCountdown -= frames;
    }
    for (int i = 0; i < numRamps; ++i)
        ramps[i]->beginBlock(rampRate);
    return true;
}

void Effect::endTailBlock(Bus& output, int frames, bool rearmByOutput) noexcept
{
    output.activeMask |= output.numChannels >= 2 ? 3u : (output.numChannels == 1 ? 1u : 0u);
    if (!rearmByOutput || inputPresent)
        return;
    // The mask has one bit per channel, so the shift must stay below 32.
    for (int c = 0; c < output.numChannels && c < 32; ++c)
        if ((output.activeMask & (1u << c)) && VectorMath::peakLevel(output.channels[c], frames) > 1e-6f)
        {
            // The countdown may already have dropped below 0 in beginTailBlock; setting it again
            // here keeps the effect from falling asleep, and the next input from snapping its
            // ramps.
            tailCountdown = tailLength;
            return;
        }
}

void Effect::setTailSeconds(double seconds) noexcept
{
    const double sr = context != nullptr ? context->sampleRate : 44100.0;
    tailLength = static_cast<int>(seconds * sr);
}
