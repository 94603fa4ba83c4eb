/*
 * Runs one voice's copy of a generator: it walks the source's segments block by block and leaves
 * the value in slot 0. preInit binds the source and finds the start position, startSegments must
 * follow it to set up the first segment, and update then advances the position across as many
 * segments as the block spans. Each crossing goes through setStep, which fixes duration, target
 * and curve for the whole segment, so inputs and edited records take effect at a later crossing.
 * The rate, by contrast, is read from the shared source at each update.
 */
#include "modulation/ModSrc.h"

#include "audio/Context.h"
#include "modulation/ModRandom.h"
#include "modulation/ModSource.h"

#include <cmath>

namespace
{
// Bounds on values that reach an exponential, so that no input drives a law to infinity.
constexpr double maxCurve = 50.0;
constexpr double minCurve = 1.0e-6;
constexpr double maxInputExponent = 10.0;

double bounded(double x, double limit)
{
    if (!(x > -limit))
        return -limit;
    return x < limit ? x : limit;
}
} // namespace

void ModSrc::preInit(ModSource* src, Context* ctx)
{
    finished = false;
    segment = 0;
    current = 0.0f;
    startLevel = 0.0f;
    slot[0] = 0.0f;
    source = src;
    synced = src->synced != 0;
    versionSeen = src->version;
    src->context = ctx;

    if (src->retrigger != 0 && src->startPhase == 0.0)
    {
        position = 0.0;
        slot[0] = static_cast<float>(src->segments[0].level);
    }
    else
    {
        double p = 0.0;
        if (src->startPhase != 0.0)
        {
            const double x = (1.0 + input(1)) * src->startPhase;
            p = x - std::floor(x);
        }
        // A free-running generator takes its phase from the song or sample clock, so voices
        // started at different times agree. At rate 2 with a cycle of 16 steps, beat 9.25 gives
        // 18.5, wrapped to 2.5: the walk below passes two steps and starts halfway through the
        // third.
        if (src->retrigger == 0 && ctx)
        {
            if (synced)
                p += src->rate * ctx->beatPosition;
            else
                p += src->rate * static_cast<double>(ctx->sampleClock) * ctx->invSampleRate;
        }
        const double cycle = src->cycleLength;
        if (cycle > 0.0 && std::isfinite(p))
        {
            p = std::fmod(p, cycle);
            if (p < 0.0)
                p += cycle;
        }
        else
            p = 0.0;

        int i = 0;
        while (i < src->count && p > segmentTime(i))
        {
            p -= segmentTime(i);
            ++i;
        }
        if (i >= src->count && src->count > 0)
        {
            // Rounding can leave the phase a hair past the last segment: start at its end.
            i = src->count - 1;
            p = segmentTime(i);
        }
        if (i < src->count)
        {
            // setStep takes the start level from target, so target has to hold this record's level
            // first.
            target = static_cast<float>(src->segments[i].level);
            setStep(i, false);
            position = p;
            current = valueAt(p);
            slot[0] = current;
        }
    }
    // Cleared last, because the start phase and setStep above still read the inputs.
    for (int k = 1; k < numSlots; ++k)
        slot[k] = 0.0f;
}

void ModSrc::startSegments()
{
    const double m = source->randomAmount;
    // Gives a gliding random wave a random point to start its first segment from.
    if (m != 0.0)
        current = static_cast<float>(1.0 - m * ModRandom::next(ownRandom) * (1.0 / 1073741824.0));
    if (position == 0.0 && segment == 0)
    {
        double level = source->segments[0].level;
        const int map = source->levelInputMap[0];
        if (map < inputCount && input(map) != 0.0f)
            level += input(map);
        target = static_cast<float>(level);
        setStep(0, false);
    }
    current = startLevel;
    slot[0] = startLevel;
}

void ModSrc::restart()
{
    preInit(source, source->context);
    startSegments();
}

void ModSrc::update(double seconds, double beats)
{
    if (source->version != versionSeen)
        restart();

    double advance = source->rate * (synced ? beats : seconds);
    // The rate input works in decades: 1 runs ten times as fast, -1 at a tenth of the speed.
    if (slot[1] != 0.0f)
        advance *= std::pow(10.0, bounded(slot[1], maxInputExponent));
    if (!(advance >= 0.0))
        advance = 0.0;
    if (advance > maxSegmentTime)
        advance = maxSegmentTime;
    position += advance;

    // Each pass through the loop end counts; the second one in a block stops the walk, so zero-
    // length loops cannot spin. The step limit covers loops that run through the list's end.
    int wraps = 0;
    int steps = 4 * (source->count + 2);
    while (position >= duration)
    {
        // The overshoot carries into the next segment, so loops keep time whatever the block
        // length.
        position -= duration;
        const int next = segment + 1;
        const bool throughEnd = next >= source->count && source->loopEnd >= source->count;
        if (next == source->loopEnd || throughEnd)
        {
            // Without this the loop would start again from the level its last segment ended on.
            if (next == source->loopEnd && !source->loopFromCurrent && source->loopStart < source->count)
                target = static_cast<float>(source->segments[source->loopStart].level);
            const bool fromCurrent = next == source->loopEnd && source->loopFromCurrent;
            if (++wraps >= 2 || --steps <= 0)
            {
                setStep(next == source->loopEnd ? source->loopStart : next, fromCurrent);
                position = 0.0;
                break;
            }
            setStep(next == source->loopEnd ? source->loopStart : next, fromCurrent);
        }
        else
        {
            setStep(next, false);
            if (--steps <= 0)
            {
                position = 0.0;
                break;
            }
        }
    }

    current = valueAt(position);
    slot[0] = current;
    // Inputs last for one update: whatever feeds them has to write them again before the next.
    for (int k = 0; k < inputCount; ++k)
        slot[1 + k] = 0.0f;
}

void ModSrc::setStep(int index, bool fromCurrent)
{
    if (index < 0)
        index = 0;
    if (index >= source->count)
    {
        // Walking past the last segment ends the generator, unless the loop end also lies at or
        // past the list's end and the loop start is a real segment; then the walk goes on from the
        // loop start.
        if (source->loopEnd < source->count || source->loopStart >= source->count || source->loopStart < 0)
        {
            endGenerator();
            return;
        }
        index = source->loopStart;
    }
    segment = index;
    startLevel = fromCurrent ? current : target;

    double d = segmentTime(index);
    if (index < ModSource::inputMapSize)
    {
        const int map = source->timeInputMap[index];
        if (map < inputCount && input(map) != 0.0f)
        {
            double t = d;
            // A very short time is lifted before scaling, so even an instant segment can be
            // stretched: 0 becomes 0.0093, and an input of 0.5 multiplies that by about 41.5 to
            // 0.39. Both forms meet at 0.01, and results below 0.01 have the lift undone.
            if (t < 0.01)
                t = 0.0093 + 0.07 * t;
            d = t * std::exp(7.45228 * bounded(input(map), maxInputExponent));
            if (d < 0.01)
                d = d < 0.0093 ? 0.0 : (d - 0.0093) * 14.2857;
            if (d > maxSegmentTime)
                d = maxSegmentTime;
        }
    }
    duration = d;

    double curve = bounded(source->segments[index].curve, maxCurve);
    // Curves this close to 0 are straight lines; held off 0 so the curve factor stays finite.
    if (curve != 0.0 && std::fabs(curve) < minCurve)
        curve = std::copysign(minCurve, curve);

    double level = source->segments[index + 1].level;
    if (index + 1 < ModSource::inputMapSize)
    {
        const int map = source->levelInputMap[index + 1];
        if (map < inputCount && input(map) != 0.0f)
            level += input(map);
    }
    target = static_cast<float>(level);

    const double m = source->randomAmount;
    if (m != 0.0)
    {
        const float q = static_cast<float>(1.0 - m * ModRandom::next(ownRandom) * (1.0 / 1073741824.0));
        // A curved segment glides from the current value to the draw; a curve of 0 holds the draw,
        // since the curve factor below is then 0.
        if (curve != 0.0)
        {
            target = q;
            startLevel = current;
        }
        else
            startLevel = q;
    }
    else if (source->finishAtSilentLoop && index == source->loopStart && startLevel == 0.0f)
        finished = true;

    // Scaled so that the curve stands at startLevel at position 0 and at target at the end. A
    // segment from 0 to 1 with exponent -2.3 has reached about 0.76 halfway.
    curveFactor = curve != 0.0 ? static_cast<float>((target - startLevel) / (std::exp(curve) - 1.0)) : 0.0f;
    if (d > 0.0)
        curveRate = static_cast<float>(curve / d);
}

void ModSrc::enterRelease()
{
    // A loop that reaches the list's end leaves no segment to release into, so such a generator
    // keeps running.
    if (!source || source->loopEnd >= source->count)
        return;
    position = 0.0;
    // Release can come during any segment, so it starts from the current value to avoid a jump.
    setStep(source->loopEnd, true);
}

void ModSrc::endGenerator()
{
    finished = true;
    startLevel = target;
    curveRate = 0.0f;
    curveFactor = 0.0f;
    position = 0.0;
    // A duration above 0 lets the loop in update stop, and the zero curve factor holds the output
    // at the last target.
    duration = 1.0;
}

double ModSrc::segmentTime(int index) const
{
    const double t = source->segments[index].time;
    if (!(t >= 0.0))
        return 0.0;
    return t < maxSegmentTime ? t : maxSegmentTime;
}

float ModSrc::curvedValueAt(double x) const
{
    // Twice the curve bound leaves room for every exponent setStep allows, while exp stays finite
    // as a double.
    const double v = startLevel + curveFactor * (std::exp(bounded(curveRate * x, 2.0 * maxCurve)) - 1.0);
    // A segment far shorter than a sample makes a curve rate beyond any float, and the value
    // can then pass the float range even where the double is finite.
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : target;
}
