#include "effects/EffectGrainPitch.h"

#include "audio/Bus.h"
#include "audio/Context.h"
#include "effects/EffectUnit.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr Param grainPitchRows[] = {
    Effect::moduleRow("EffectGrainPitch"),
    Effect::bypassRow,
    Effect::effectModsRow,
    {"Delay", nullptr, 0, 0, 4, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Sync", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "sec|beats", nullptr},
    {"Random Delay", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Feedback", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Grain Size", "ms", 8, 0.6, 800, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Tempo Track", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Random Size", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Density", "x", 0, 0.5, 4, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Snap To Grid", nullptr, 0, 0, 7, 0, 1, Param::Int, 0, "Off|4|4T|8|8T|16|16T|32", nullptr},
    {"Direction", nullptr, 0, 0, 3, 0, 1, Param::Int, 0, "Forward|Reverse|Alt.|Random", nullptr},
    {"Pitch", "semi", -24, 0.5, 24, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"De-Glitch", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Alt. Pitch", "semi", 0, 0, 12, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Random Pitch", "semi", 0, 0, 12, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {"Alt. Pan", "%", -100, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Random Pan", "%", 0, 0, 200, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Low Cut", "Hz", 20, 0, 2000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Limiter", "s", 0.01, 1.0, 1, 0, 1, Param::Normalised, 11, nullptr, nullptr},
    {"Dry", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Wet", "dB", -100, 0.629960525, 12.04, 0, 1, Param::Normalised, 6, nullptr, nullptr},
    {"Mix", "%", 0, 0.5, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    Effect::endRow,
};

const ModuleRegistrar<EffectGrainPitch> registrar("EffectGrainPitch");

// Seconds of audio the ring holds, and the longest delay.
constexpr int ringSeconds = 6;
constexpr double longestDelaySeconds = 4.0;
// Grid lengths in beats for "Off", "4", "4T", "8", "8T", "16", "16T", "32".
constexpr double grids[8] = {0.0, 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};
// The timer of a grain that is never due: the density is zero.
constexpr int neverDue = INT_MAX;
// Frames kept clear of the oldest audio in the ring, against the rounding of a grain's
// position over a long grain.
constexpr double ringMargin = 8.0;
// De-Glitch looks for periods from 27.5 Hz up over 32 semitones.
constexpr int periodCandidates = 32;
constexpr double lowestPitch = 27.5;
constexpr double semitoneDown = 0.9438743126816893;
constexpr float guard = 1e-8f;

// x wrapped into [0, m) for any x: a true modulo.
int wrapIndex(long long x, int m) noexcept
{
    const long long r = x % m;
    return static_cast<int>(r < 0 ? r + m : r);
}
} // namespace

EffectGrainPitch::EffectGrainPitch(Module* parent) : Effect(parent)
{
    void* const storage[] = {&typeNameStorage, &bypass,      nullptr,    &delay,      &sync,
                             &randomDelay,     &feedback,    &grainSize, &tempoTrack, &randomSize,
                             &density,         &snapToGrid,  &direction, &pitch,      &deGlitch,
                             &altPitch,        &randomPitch, &altPan,    &randomPan,  &lowCut,
                             &limiter,         &dry,         &wet,       &mix};
    initParams(grainPitchRows, storage);
    addRamp(feedbackGain);
    addRamp(wetGain);
    addRamp(dryGain);
}

void EffectGrainPitch::parameterChanged(int row)
{
    const auto cubeLaw = [](double v)
    {
        const float x = static_cast<float>(unitValue(v));
        return 4.0f * x * x * x;
    };
    switch (row)
    {
    case RowDelay:
    case RowSync:
        updateDelay();
        break;
    case RowFeedback:
        feedbackGain.target = static_cast<float>(unitValue(feedback));
        break;
    case RowSnapToGrid:
        grid = grids[std::clamp(snapToGrid, 0, 7)];
        break;
    case RowLowCut:
    case RowLimiter:
        setLowCutAndLimiter();
        break;
    case RowDry:
        dryGain.target = cubeLaw(dry) * mixFactors.dry;
        break;
    case RowWet:
        wetGain.target = cubeLaw(wet) * mixFactors.wet;
        break;
    case RowMix:
        mixFactors = EffectLaws::mixFactors(unitValue(mix));
        dryGain.target = cubeLaw(dry) * mixFactors.dry;
        wetGain.target = cubeLaw(wet) * mixFactors.wet;
        break;
    default:
        // The others are read when a grain starts.
        break;
    }
}

void EffectGrainPitch::updateDelay() noexcept
{
    if (context == nullptr)
        return;
    const double sr = context->sampleRate;
    const double v = unitValue(delay);
    double d = v * v * (sync != 0 ? 4.0 * context->samplesPerBeat : longestDelaySeconds * sr);
    while (d > longestDelaySeconds * sr)
        d *= 0.5;
    delayFrames = d;
    delaySync = context->syncCounter;
}

void EffectGrainPitch::setLowCutAndLimiter() noexcept
{
    if (context == nullptr)
        return;
    const double t = context->invSampleRate;
    lowCutCoefficient = static_cast<float>(125.66371 * std::exp(4.60517 * unitValue(lowCut)) * t);
    const double v = unitValue(limiter);
    double release = std::exp(-std::exp(6.7 - 6.7 * v) * t);
    if (v < 0.01)
        release *= 100.0 * v;
    limiterRelease = static_cast<float>(release);
}

void EffectGrainPitch::initAudio(Context* newContext)
{
    Effect::initAudio(newContext);
    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    const int frames = ringSeconds * std::max(1, static_cast<int>(sr));
    tailLength = frames;
    ring.init(2 * frames, 2);
    writeIndex = 0;
    updateDelay();
    setLowCutAndLimiter();
    limiterEnvelope = 0.0f;
    lowCutState[0] = lowCutState[1] = 0.0f;
    emphasis[0] = emphasis[1] = 0.0f;
    feedbackLeft = feedbackRight = 0.0f;
    grainCount = 0;
    historyIndex = 0;
    decimationCountdown = 1;
    decimation = sr <= 64000.0f ? 2 : (sr <= 128000.0f ? 4 : 8);
    level = 0.0f;
    levelCoefficient = 1000.0f / sr;
    std::fill(history, history + 2 * historySlots, 0.0f);
}

void EffectGrainPitch::wake()
{
    grainCount = 0;
    grainTimer = 0;
    alternation = 1.0f;
}

double EffectGrainPitch::referenceDistance(float h) const noexcept
{
    for (int i = grainCount - 1; i >= 0; --i)
    {
        const Grain& g = grains[i];
        if (std::fabs(2.0f * g.rate - h) <= 0.01f * std::fabs(h))
            return wrapIndex(static_cast<long long>(g.position) - writeIndex, ring.length) / 2 +
                   static_cast<double>(g.fraction);
    }
    return -1.0;
}

double EffectGrainPitch::signalPeriod() const noexcept
{
    // The 1023 completed slots, oldest first (the current slot is still filling).
    const float* slots = history + historyIndex + 1;
    constexpr int count = historySlots - 1;
    const double sr = context != nullptr ? context->sampleRate : 44100.0;
    double candidate = sr / lowestPitch / decimation;
    bool pastNegative = false;
    double best = 0.0;
    int bestLag = 0;
    for (int c = 0; c < periodCandidates; ++c, candidate *= semitoneDown)
    {
        const int lag = static_cast<int>(std::lround(candidate));
        // A lag must leave slots to correlate: at rates just below a decimation step the
        // lowest candidates do not fit the history and are passed over.
        if (lag < 1 || lag >= count)
            continue;
        // Four sums side by side: the additions do not wait on each other.
        double sums[4] = {};
        const int overlap = count - lag;
        int j = 0;
        for (; j + 4 <= overlap; j += 4)
            for (int s = 0; s < 4; ++s)
                sums[s] += static_cast<double>(slots[j + s]) * slots[j + s + lag];
        for (; j < overlap; ++j)
            sums[0] += static_cast<double>(slots[j]) * slots[j + lag];
        const double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
        if (!pastNegative)
        {
            pastNegative = sum < 0.0;
            continue;
        }
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    return static_cast<double>(bestLag) * decimation;
}

EffectGrainPitch::Placement EffectGrainPitch::place(double rate, double length, double wanted,
                                                    int ringFrames) noexcept
{
    // A read at distance d (frames behind the newest) interpolates towards d + 1, and the
    // frame at ringFrames - 1 is the next to be overwritten.
    const double room = ringFrames - 2.0 - ringMargin;
    const double h = rate;
    // Over its length the grain drifts (1 + h) frames a frame away from the newest frame
    // (towards it for h < -1); a grain whose drift would not fit the ring is shortened.
    double t = length;
    if (h >= -1.0)
        t = std::min(t, std::max(2.0, (room - std::fabs(h)) / std::max(1.0 + h, 1e-9)));
    else
        t = std::min(t, std::max(2.0, (room - 1.0) / (-1.0 - h)));
    const double k = (-1.0 - h) * t;
    // A grain faster than the input starts far enough back not to overtake the newest frame;
    // one slower ends before it reaches the oldest.
    const double lowest = h >= -1.0 ? 0.0 : k;
    const double highest = std::max(lowest, h >= -1.0 ? room - (1.0 + h) * t - std::fabs(h) : room - 1.0);
    return {std::clamp(wanted + 0.5 * k, lowest, highest), t, lowest, highest};
}

void EffectGrainPitch::nextGrain() noexcept
{
    const double sr = context != nullptr ? context->sampleRate : 44100.0;
    const float den = static_cast<float>(unitValue(density));
    const double d = 4.0 * den * den;

    // Grain length t and the time to the next grain.
    const double o = unitValue(randomSize) * (random().next() * 1.2910831e-9 - 1.38629);
    double t = std::exp(4.60517 * unitValue(grainSize) + (d > 0.95 ? o : 0.0)) * 0.008 * sr;
    if (tempoTrack != 0 && context != nullptr && context->tempo > 0.0)
        t *= 120.0 / context->tempo;
    t = std::max(t, 2.0);
    const bool scheduled = d > 1e-4;
    if (scheduled)
    {
        const double spacing = d > 0.95 ? t : std::exp(o) * t;
        double timer = 0.5 * spacing / d;
        if (grid > 0.0 && context != nullptr && context->samplesPerBeat > 0.0)
        {
            // Onto the next grid line of the bar.
            const double bar = context->scriptBarStart >= 0.0 ? context->scriptBarStart : context->barStart;
            // The song position is the block's; the grain is due a few frames into it.
            const double position = context->beatPosition + blockFrame * context->beatsPerSample;
            const double r = bar < position ? position - bar : position;
            const double x = (0.2 * t + std::floor(timer)) * context->beatsPerSample + r;
            timer = std::floor(timer) + std::trunc((grid - std::fmod(x, grid)) * context->samplesPerBeat);
            const double line = grid * context->samplesPerBeat;
            if (timer <= 0.0)
                timer += line * std::ceil((1.0 - timer) / line);
        }
        grainTimer = static_cast<int>(std::clamp(timer, 1.0, static_cast<double>(neverDue / 2)));
    }
    else
        grainTimer = neverDue; // step 2 of the render shortens it once the density rises

    alternation = -alternation;
    if (grainCount >= maxGrains)
        return;
    const float sign = alternation;

    Grain g;
    const float gain = d > 1.0 ? static_cast<float>(0.575 - 0.075 * d) : 0.5f;
    g.leftGain = g.rightGain = gain;

    float c = (2.0f * static_cast<float>(unitValue(altPan)) - 1.0f) * sign;
    const float randomPanAmount = static_cast<float>(unitValue(randomPan));
    if (randomPanAmount > 0.0f)
        c += 4.0f * randomPanAmount * randomPanAmount * randomBipolar(random());
    c = std::clamp(c, -1.0f, 1.0f);
    if (c != 0.0f)
    {
        const float bulge = 0.2929f * c * c;
        g.leftGain *= 1.0f + c + bulge;
        g.rightGain *= 1.0f - c + bulge;
    }

    // Octaves: the alternate pitch on every other grain, the random pitch either way.
    const double alt = unitValue(altPitch);
    double octaves = alt * alt * sign;
    const double randomOctaves = unitValue(randomPitch);
    if (randomOctaves != 0.0)
        octaves += randomOctaves * randomOctaves * randomBipolar(random());
    double way = -1.0;
    switch (direction)
    {
    case Reverse:
        way = 1.0;
        break;
    case Alternate:
        way = sign;
        break;
    case RandomDirection:
        way = (random().next() & 1) != 0 ? 1.0 : -1.0;
        break;
    default:
        break;
    }
    // Frames the grain moves per frame: -1 plays forward at the original pitch.
    const double h = std::exp2(octaves - 2.0 + 4.0 * unitValue(pitch)) * way;

    double j = delayFrames;
    const double randomDelayAmount = unitValue(randomDelay);
    if (randomDelayAmount > 0.0)
        j *= 1.0 - randomDelayAmount * randomUnipolar(random());
    const Placement where = place(h, t, j, ringFrames());
    t = where.length;
    g.phaseStep = static_cast<float>(2.0 / t);
    g.phase = g.phaseStep - 1.0f;
    g.framesLeft = static_cast<int>(t);
    double start = where.start;
    const double lowest = where.lowest, highest = where.highest;

    if (deGlitch != 0)
    {
        const double n = referenceDistance(static_cast<float>(h));
        const double period = n >= 0.0 ? signalPeriod() : 0.0;
        if (period > 0.0)
        {
            // A whole number of periods from the grain of the same pitch before it.
            start += start > n ? period - std::fmod(start - n, period) : std::fmod(n - start, period);
            if (start > highest)
                start -= period * std::ceil((start - highest) / period);
            start = std::clamp(start, lowest, highest);
        }
    }

    g.rate = static_cast<float>(0.5 * h);
    const double whole = std::floor(start);
    g.fraction = static_cast<float>(start - whole);
    g.position =
        wrapIndex(static_cast<long long>(writeIndex) + 2 * static_cast<long long>(whole), ring.length);
    grains[grainCount++] = g;
}

void EffectGrainPitch::renderAudio(Bus* bus, int frames)
{
    if (!beginTailBlock(*bus, frames))
        return;
    if (context != nullptr && context->syncCounter != delaySync)
        updateDelay(); // a beat-synced delay follows the tempo

    const float sr = context != nullptr ? context->sampleRate : 44100.0f;
    const float den = static_cast<float>(unitValue(density));
    const float d = 4.0f * den * den;
    if (d > 1e-4f && grainTimer > sr)
        grainTimer = std::min(grainTimer, static_cast<int>(0.25f * sr / d));

    float* ringData = ring.buffer;
    const int length = ring.length;
    int tap = wrapIndex(static_cast<long long>(writeIndex) + 2 * static_cast<long long>(delayFrames), length);
    float* left = bus->channels[0];
    float* right = bus->channels[1];
    const bool tracking = deGlitch != 0;

    for (int n = 0; n < frames; ++n)
    {
        const float a = left[n], b = right[n];
        if (--grainTimer <= 0)
        {
            blockFrame = n;
            nextGrain();
        }

        // The newest frame, with the grains' last output fed back.
        const float g = feedbackGain.next();
        writeIndex -= 2;
        if (writeIndex < 0)
            writeIndex += length;
        ringData[writeIndex] = a + g * feedbackLeft;
        ringData[writeIndex + 1] = b + g * feedbackRight;
        if (writeIndex == 0)
        {
            ringData[length] = ringData[0];
            ringData[length + 1] = ringData[1];
        }

        if (tracking)
        {
            level += (ringData[tap] + guard + ringData[tap + 1] - level) * levelCoefficient;
            tap -= 2;
            if (tap < 0)
                tap += length;
            history[historyIndex] += level;
            if (--decimationCountdown <= 0)
            {
                decimationCountdown = decimation;
                history[historyIndex + historySlots] = history[historyIndex];
                historyIndex = (historyIndex + 1) & (historySlots - 1);
                history[historyIndex] = level;
            }
        }

        float yl = -lowCutState[0], yr = -lowCutState[1];
        for (int i = 0; i < grainCount;)
        {
            if (grains[i].tick(ringData, length, yl, yr))
                grains[i] = grains[--grainCount];
            else
                ++i;
        }
        lowCutState[0] += lowCutCoefficient * (yl + guard);
        lowCutState[1] += lowCutCoefficient * (yr + guard);

        // A soft knee up to 1.5, above it the envelope's inverse: the output stays within 1.
        limiterEnvelope = std::max(std::max(std::fabs(yl), std::fabs(yr)), limiterEnvelope * limiterRelease);
        const float e = limiterEnvelope;
        const float gain = e >= 1.5f ? 1.0f / e : 1.0f - 0.14814815f * e * e;
        yl *= gain;
        yr *= gain;
        feedbackLeft = yl;
        feedbackRight = yr;

        emphasis[0] += 1.31f * (yl + guard - emphasis[0]);
        emphasis[1] += 1.31f * (yr + guard - emphasis[1]);
        const float wetNow = wetGain.next();
        const float dryNow = dryGain.next();
        left[n] = wetNow * emphasis[0] + dryNow * a;
        right[n] = wetNow * emphasis[1] + dryNow * b;
    }
    endTailBlock(*bus, frames, true);
}
