/*
 * Moves one row of the parent effect by a smoothed source, optionally shaped by a step pattern.
 * Modulators on the same row form a chain in module order: the row's data pointer leads to the
 * first one's ownValue, each adds its share and writes into the next one's ownValue, and the last
 * writes the effect's real storage and notifies the effect. connectToDest builds and repairs these
 * links, and renderAudio relies on them. Rate and smoothing need a context, so initAudio derives
 * them before the pattern is first placed.
 */
#include "effects/EffectMod.h"

#include "audio/Context.h"
#include "audio/Instrument.h"
#include "audio/RowValues.h"
#include "effects/Effect.h"
#include "effects/EffectBus.h"
#include "state/EngineConfig.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr Param effectModTable[] = {
    {"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, "EffectMod", nullptr},
    {"Active", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Source", nullptr, 0, 0, 5, 0, 1, Param::Int, 0,
     "Constant|Pitch Bend|Aftertouch|MIDI CC|Env Follower|Prev Mod", nullptr},
    {"CC", nullptr, 0, 1, 127, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Smooth", "s", 0.01, 0, 10, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"LFO", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Steps", nullptr, -1, 0, 1, 0, 0, Param::Real, 23, nullptr, nullptr},
    {"Start", nullptr, 0, 0, 128, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Length", nullptr, 1, 16, 128, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Rate", nullptr, 0.01, 0.5, 100, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Sync", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "per sec|per beat", nullptr},
    {"Retrig", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Randomize", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Ramp", "%", 0, 1, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Rate Mod", "x", 0.01, 0.5, 100, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Depth Mod", "%", -100, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Invert", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Depth", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Dest", nullptr, 0, 0, 0, 0, 1, Param::Int, 0, "", nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr},
};
// One more than NumRows for the terminating entry; a row added to only the table or the enum stops
// the build.
static_assert(sizeof(effectModTable) / sizeof(effectModTable[0]) == EffectMod::NumRows + 1);

// One sine cycle, as single-precision values.
constexpr float defaultPattern[16] = {0.0f,     0.38268f,  0.70711f,  0.92388f,  1.0f,      0.92388f,
                                      0.70711f, 0.38268f,  -0.0f,     -0.38268f, -0.70711f, -0.92388f,
                                      -1.0f,    -0.92388f, -0.70711f, -0.38268f};

// What the constant source reads, and any source that has nothing to read.
const float constantOne = 1.0f;
const float nothing = 0.0f;

const ModuleRegistrar<EffectMod> registrar("EffectMod");
} // namespace

EffectMod::EffectMod(Module* parent) : Module(parent)
{
    // Null under a parent that is not an effect; there are then no destinations and connectToDest
    // does nothing.
    effect = dynamic_cast<Effect*>(parent);
    // Each instance needs its own table because the Dest options and maximum depend on the parent
    // effect.
    std::memcpy(ownTable, effectModTable, sizeof(ownTable));
    // The destinations are the parent effect's scalar normalised rows, in table order.
    int count = 0;
    if (effect != nullptr && effect->getParameterList() != nullptr)
    {
        const Param* rows = effect->getParameterList();
        for (int r = 0; rows[r].name != nullptr; ++r)
            if (rows[r].type == Param::Normalised && rows[r].elementCount == 1)
            {
                if (count > 0)
                    destOptions += '|';
                destOptions += rows[r].name;
                ++count;
            }
    }
    // The table keeps a bare pointer into destOptions, so the string must be complete here and
    // stay unchanged afterwards.
    ownTable[RowDest].options = destOptions.c_str();
    ownTable[RowDest].maximum = count > 0 ? count - 1 : 0;

    // Must follow the order of effectModTable, one pointer per row.
    void* const storage[] = {&typeNameStorage, &active,   &source, &cc,    &smooth, &lfo,       &steps,
                             &start,           &length,   &rate,   &sync,  &retrig, &randomize, &ramp,
                             &rateMod,         &depthMod, &invert, &depth, &dest};
    initParams(ownTable, storage, true);
    for (int i = 0; i < 16; ++i)
        steps[i] = defaultPattern[i];
    values[RowSteps].count = 16;
    // Either branch binds the source, so sourceValue points at something before any block is
    // rendered.
    if (effect != nullptr && effect->getContext() != nullptr)
        initAudio(effect->getContext());
    else
        bindSource();
}

EffectMod::~EffectMod()
{
    // Hands the row back, unless the whole effect goes.
    if (effect != nullptr && !effect->isDestroying())
    {
        // A negative dest means no row, so connectToDest only unlinks. Without this, the row or
        // the preceding modulator would keep a pointer into the freed ownValue.
        dest = -1;
        connectToDest();
    }
}

void EffectMod::setNumSteps(int n)
{
    values[RowSteps].count = n < 1 ? 1 : (n > maxSteps ? maxSteps : n);
}

// Stores a value and refreshes whatever is derived from it. For the Steps row, value.count is the
// index of the element to write, whereas values[RowSteps].count is the number of steps: writing
// index 20 into a 16-step pattern makes the count 21.
void EffectMod::setParameter(int row, ParamValue& value)
{
    if (row == RowSteps)
    {
        // The element index decides the count; indexes past the last slot are ignored.
        const int index = value.count;
        if (index < 0 || index >= maxSteps || value.data == nullptr)
            return;
        steps[index] = *static_cast<const double*>(value.data);
        if (index >= values[RowSteps].count)
            values[RowSteps].count = index + 1;
        return;
    }
    if (row < 0 || row >= rows)
        return;
    // Has to be read before the store overwrites dest.
    const int previousDest = dest;
    RowValues::storeClamped(*this, row, value);
    switch (row)
    {
    case RowSource:
    case RowCC:
        bindSource();
        break;
    case RowSmooth:
        if (context != nullptr)
            setSmoothing();
        break;
    case RowRate:
    case RowSync:
        if (context != nullptr)
            setRate();
        break;
    case RowRateMod:
    {
        const float v = static_cast<float>(rateMod);
        // 9.21034 is ln 10000, so at source value 1 the rate is multiplied by 100 at the top, by 1
        // at the centre and by 1/100 at the bottom. The small dead zone yields an exact 0, which
        // lets renderAudio skip the exponential.
        rateModExponent = std::fabs(v - 0.5f) > 0.0005f ? (v - 0.5f) * 9.21034f : 0.0f;
        break;
    }
    case RowDepthMod:
    {
        const float v = static_cast<float>(depthMod);
        // An S-curve from -1 through 0 at the centre to 1. The sign later selects whether a rising
        // source opens or closes the pattern.
        depthModFactor = 6.0f * v * v - 4.0f * v * v * v - 1.0f;
        break;
    }
    case RowInvert:
    case RowDepth:
    {
        const float v = static_cast<float>(depth);
        // Squared for finer control of small depths: 0.5 gives 0.25, or -0.25 when inverted.
        depthFactor = invert != 0 ? -v * v : v * v;
        break;
    }
    // A modulator with connected at 0 stays unconnected here; its first link takes a direct call
    // of connectToDest.
    case RowDest:
        // Only a move to another row needs the chains rebuilt.
        if (connected != 0 && dest != previousDest && effect != nullptr &&
            effect->modulationRow(dest) != connected)
            connectToDest();
        break;
    default:
        break;
    }
}

// Points sourceValue at a live value, so rendering needs only one read whatever the source. It
// must run again whenever the source, the CC number or the surroundings change. previousModValue
// is shared through the bus, which is how one modulator reads another's output; without a bus it
// falls back to this one's own last output.
void EffectMod::bindSource() noexcept
{
    auto* bus = effect != nullptr ? dynamic_cast<EffectBus*>(effect->parent) : nullptr;
    Instrument* instrument = bus != nullptr ? bus->getInstrument() : nullptr;
    previousModValue = bus != nullptr ? &bus->previousModValue : &ownPreviousModValue;
    switch (source)
    {
    case SourcePitchBend:
        sourceValue =
            instrument != nullptr ? &instrument->controllers.floats[ControllerValues::pitchBend] : &nothing;
        break;
    case SourceAftertouch:
        sourceValue = instrument != nullptr
                          ? &instrument->controllers.floats[ControllerValues::channelPressure]
                          : &nothing;
        break;
    case SourceMidiCC:
        sourceValue =
            instrument != nullptr ? &instrument->controllers.floats[std::clamp(cc, 0, 127)] : &nothing;
        break;
    case SourceEnvFollower:
        sourceValue = bus != nullptr ? &bus->envelope : &nothing;
        break;
    case SourcePrevMod:
        sourceValue = previousModValue;
        break;
    default:
        sourceValue = &constantOne;
        break;
    }
}

void EffectMod::setSmoothing() noexcept
{
    const double v = smooth;
    // Exponential from 10 ms to about 10 s, with 0.5 giving about 0.32 s. Settings up to 0.01 are
    // taken directly as seconds, so 0 really means no smoothing time.
    const float t = v <= 0.01 ? static_cast<float>(v) : static_cast<float>(std::exp(6.909 * v - 4.605));
    // At least one render block, which keeps the per-block coefficient in renderAudio at 1 or
    // below for blocks up to that size; above 1 the smoother would overshoot.
    const float frames = std::max(context->sampleRate * t, static_cast<float>(context->renderBlockSize));
    smoothing = 1.0f / frames;
}

void EffectMod::setRate() noexcept
{
    // 0.01 at the bottom, 1 at the middle, 100 at the top.
    const double r = std::exp(9.210340372 * rate) * 0.01;
    if (sync == 0)
    {
        // Steps per sample here, but steps per beat when synced; renderAudio and retriggerLFO
        // depend on sync to know which unit rateValue holds.
        rateValue = r * static_cast<double>(context->invSampleRate);
        return;
    }
    // Steps per beat; the hundredths snap to the musical fractions they approximate.
    const double whole = std::floor(r);
    // A rate of 1.33 gives 33 and becomes 1 + 1/3; left at 1.33 the pattern would fall a whole
    // step behind after 300 beats. Eighths such as 0.125 lie between two hundredths, so both
    // neighbours are accepted.
    const int h = static_cast<int>((r - whole) * 100.0 + 0.5);
    double fraction = h * 0.01;
    switch (h)
    {
    case 12:
    case 13:
        fraction = 0.125;
        break;
    case 16:
    case 17:
        fraction = 1.0 / 6.0;
        break;
    case 33:
        fraction = 1.0 / 3.0;
        break;
    case 37:
    case 38:
        fraction = 0.375;
        break;
    case 62:
    case 63:
        fraction = 0.625;
        break;
    case 66:
    case 67:
        fraction = 2.0 / 3.0;
        break;
    case 83:
        fraction = 5.0 / 6.0;
        break;
    case 87:
    case 88:
        fraction = 0.875;
        break;
    default:
        break;
    }
    rateValue = whole + fraction;
}

void EffectMod::initAudio(Context* newContext)
{
    context = newContext;
    smoothed = 0.0f;
    bindSource();
    if (context == nullptr)
        return;
    // Seeds once per audio start; a further initAudio within the same start continues the random
    // sequence instead of repeating it.
    if (!randomStarted || randomStart != context->audioStarts)
    {
        ownRandom.seed(context->random.startSeed(RandomStreams::effectSeed(this)));
        randomStart = context->audioStarts;
        randomStarted = true;
    }
    // The rate must be known before the retrigger, which uses it to find the position within the
    // bar.
    setSmoothing();
    setRate();
    retriggerLFO(sync != 0);
}

float EffectMod::stepValue(int index) const noexcept
{
    // Start plus position can run past the last slot; such steps repeat the last slot rather than
    // wrap.
    return static_cast<float>(steps[std::clamp(index, 0, maxSteps - 1)]);
}

void EffectMod::setNextLevel() noexcept
{
    const int len = std::max(length, 1);
    // Looks one step ahead, wrapping at Length: with 16 steps, index 15 is followed by 0. The
    // random draw is made once, here, so the glide's goal is also the level the next step takes
    // over.
    const int after = stepIndex >= len - 1 ? 0 : stepIndex + 1;
    nextLevel = stepValue(start + after);
    if (randomize > 0.0)
    {
        // u - 2 with u in [0, 2): randomising only lowers or flips the level.
        const float u = static_cast<float>(static_cast<double>(ownRandom.next()) * 0x1p-30);
        nextLevel *= 1.0f + static_cast<float>(randomize) * (u - 2.0f);
    }
}

// Synced, the position follows from the beats since the bar began; otherwise the pattern is set to
// begin at its first step. Both set lastClock, so the next block counts time from here.
void EffectMod::retriggerLFO(bool synced)
{
    if (context == nullptr)
        return;
    const int len = std::max(length, 1);
    if (synced)
    {
        // A negative script bar start means none is set, and the transport's bar is used.
        double bar = context->scriptBarStart;
        if (bar < 0.0)
            bar = context->barStart;
        const double pos = context->beatPosition;
        // A bar start slightly ahead, by less than 0.1 beat, counts as now; one further ahead is
        // dropped in favour of beat 0.
        if (bar > pos)
            bar = bar < pos + 0.1 ? pos : 0.0;
        // phase counts down from 1 to 0 within a step. At 2.75 beats into the bar and 2 steps per
        // beat, e is 5.5: phase becomes 0.5, and with a length of 4 the index is 5 mod 4 = 1.
        const double e = (pos - bar) * rateValue;
        const double w = std::trunc(e);
        phase = 1.0 - e + w;
        double s = std::fmod(w, static_cast<double>(len));
        // The negated test also catches a NaN, which would otherwise reach the integer conversion.
        if (!(s >= 0.0))
            s = s < 0.0 ? s + len : 0.0;
        stepIndex = static_cast<int32_t>(s);
        const int i = std::min(start + stepIndex, maxSteps - 1);
        playPosition = i;
        currentLevel = nextLevel = stepValue(i);
        setNextLevel();
    }
    else
    {
        // Phase 0 on the last step makes renderAudio advance at once, wrapping to index 0 with the
        // level prepared below.
        phase = 0.0;
        stepIndex = len - 1;
        // Start 128 is a slot no pattern reaches.
        currentLevel = nextLevel = start >= maxSteps ? 0.0f : stepValue(start);
    }
    rampFraction = ramp;
    lastClock = context->sampleClock;
}

void EffectMod::renderAudio(int frames, int flags)
{
    if (context == nullptr)
        return;
    // An inactive modulator still passes its base on, so the chain behind it keeps working.
    double value = ownValue;
    if (active != 0)
    {
        // One-pole smoothing applied once per block. The tiny offset keeps the state from decaying
        // into slow denormal numbers.
        smoothed += (*sourceValue + 1e-8f - smoothed) * (static_cast<float>(frames) * smoothing);
        float out = smoothed;
        if (lfo != 0)
        {
            bool restarted = false;
            if (flags != 0)
            {
                // With Retrig on, the pattern restarts from its first step, unless it is synced
                // and the script's bar began more than 0.01 beat away; then it joins at the
                // matching position. With Retrig off, a synced pattern is realigned to the bar and
                // a free one runs on.
                if (retrig != 0)
                {
                    const bool free = context->scriptBarStart < 0.0 || sync == 0 ||
                                      std::fabs(context->beatPosition - context->scriptBarStart) <= 0.01;
                    retriggerLFO(!free);
                    restarted = true;
                }
                else if (sync != 0)
                {
                    retriggerLFO(true);
                    restarted = true;
                }
            }
            if (!restarted)
            {
                // Unsigned 32-bit subtraction stays correct when the clock wraps: from 0xFFFFFFF0
                // to 0x10 gives 32.
                const uint32_t dt =
                    static_cast<uint32_t>(context->sampleClock) - static_cast<uint32_t>(lastClock);
                lastClock = context->sampleClock;
                double d = static_cast<double>(dt) * rateValue;
                if (sync != 0)
                    d *= context->beatsPerSample;
                if (rateModExponent != 0.0f)
                    d *= std::exp(static_cast<double>(rateModExponent) * smoothed);
                phase -= d;
            }
            if (phase <= 0.0)
            {
                const int len = std::max(length, 1);
                if (phase <= -1.0)
                {
                    // Whole steps passed within the block are skipped.
                    const double w = std::trunc(phase);
                    // With phase -2.3, index 3 and length 4, w is -2: phase becomes -0.3 and the
                    // index 5 mod 4 = 1. The common step below then gives phase 0.7 and index 2,
                    // three steps on in all.
                    phase -= w;
                    double s = std::fmod(static_cast<double>(stepIndex) - w, static_cast<double>(len));
                    stepIndex = s >= 0.0 ? static_cast<int32_t>(s) : 0;
                }
                phase += 1.0;
                if (++stepIndex >= len)
                    stepIndex = 0;
                playPosition = start + stepIndex;
                currentLevel = nextLevel;
                setNextLevel();
                // Taken over at each step boundary, so turning Ramp does not bend a glide already
                // under way.
                rampFraction = ramp;
                // Large jumps switch at the step boundary instead of gliding.
                if (ramp <= 0.99 && std::fabs(currentLevel - nextLevel) >= 0.99f)
                    rampFraction = 0.0;
            }
            // Holds the level, then glides during the last rampFraction of the step: from 1 to 0
            // with a fraction of 0.25, phase 0.1 gives 0.4. A fraction of 0 never divides, since
            // phase is not negative here. For the depth, factor 1 makes the output level times
            // source, while factor -1 makes it level times (1 - source).
            const float level =
                phase >= rampFraction
                    ? currentLevel
                    : static_cast<float>(nextLevel + (currentLevel - nextLevel) * (phase / rampFraction));
            // The source scales the pattern's depth.
            out = depthModFactor > 0.0f ? level * (1.0f + depthModFactor * (smoothed - 1.0f))
                                        : level * (1.0f + depthModFactor * smoothed);
        }
        *previousModValue = out;
        // Depth applies only to the destination; the value shared as the previous modulator's
        // output is at full scale.
        value = ownValue + static_cast<double>(out) * depthFactor;
    }

    if (target == nullptr)
        return;
    // Intermediate sums are not clamped: 0.9 plus 0.3, then minus 0.4, ends at 0.8, where clamping
    // midway would give 0.6.
    if (!lastInChain)
    {
        // The next modulator's base.
        *target = value;
        return;
    }
    double v = value;
    // Written as a negation so that a NaN becomes 0.
    if (!(v >= 0.0))
        v = 0.0;
    else if (v > 1.0)
        v = 1.0;
    // The effect is notified only when the value moves, which spares it needless recalculation.
    // The row's entry leads to the chain's base, not to target, so the result has to be stored
    // before the call.
    if (v != *target)
    {
        *target = v;
        effect->setParameter(connected, effect->getParameterValues()[connected]);
    }
}

// Unlinks this modulator from its old row and then inserts it into the new one at its place in
// module order. Row 0 stands for no connection on either side.
void EffectMod::connectToDest()
{
    if (effect == nullptr)
        return;
    const int oldRow = connected;
    const int newRow = dest < 0 ? 0 : effect->modulationRow(dest);
    if (oldRow == newRow && oldRow != 0)
        return;
    lastInChain = false;

    // Neighbours are gathered before any pointer changes, because the predecessor is recognised by
    // its target still being this ownValue.
    EffectMod* lastOnOld = nullptr;
    EffectMod* predecessor = nullptr;
    EffectMod* earlier = nullptr;
    EffectMod* later = nullptr;
    bool before = true;
    for (Module* m : effect->getModulators())
    {
        if (m == this)
        {
            before = false;
            continue;
        }
        auto* other = static_cast<EffectMod*>(m);
        if (oldRow != 0 && other->connected == oldRow)
        {
            lastOnOld = other;
            if (other->target == &ownValue)
                predecessor = other;
        }
        if (newRow != 0 && other->connected == newRow)
        {
            if (before)
                earlier = other;
            else if (later == nullptr)
                later = other;
        }
    }

    ParamValue* rowValues = effect->getParameterValues();
    // Leave the old row: the chain closes over the gap, or the row points at what this one
    // wrote into, with this one's base restored there.
    if (predecessor != nullptr)
        predecessor->target = target;
    else if (oldRow != 0 && target != nullptr)
    {
        *target = ownValue;
        rowValues[oldRow].data = target;
    }

    connected = newRow;
    target = nullptr;
    if (newRow != 0)
    {
        // Joining behind an earlier modulator takes over its target and redirects it into this
        // ownValue. With none before, this one becomes the head: the row's data pointer moves to
        // ownValue, so edits of the row now change the base.
        if (earlier != nullptr)
        {
            earlier->lastInChain = false;
            target = earlier->target;
            ownValue = *target;
            earlier->target = &ownValue;
        }
        else
        {
            target = static_cast<double*>(rowValues[newRow].data);
            ownValue = *target;
            rowValues[newRow].data = &ownValue;
        }
        // With a later modulator on the row, target is that one's ownValue, and the final clamp
        // and notification stay with the end of the chain.
        lastInChain = later == nullptr;
    }

    // If this one was the end, the last remaining modulator takes over writing to the effect. If
    // none remains, the effect is told directly, since no modulator will announce the restored
    // base.
    if (lastOnOld != nullptr)
        lastOnOld->lastInChain = true;
    else if (oldRow != 0)
        effect->setParameter(oldRow, rowValues[oldRow]);
}
