/*
 * Adds a zone's sample to the sound of a voice, either as one continuous stream or as grains that
 * fade from stream A to stream B. init chooses the zone and raises the region's reader count,
 * render splits the request into control blocks, and free lowers the count again. In a block,
 * parameters and modulation slots give rate and gain, renderStream fetches and resamples source
 * frames, and the result is mixed into the voice's channels. What must last from block to block
 * for a voice sits in its State.
 */
#include "audio/FilterSampleOsc.h"

#include "audio/Context.h"
#include "audio/Group.h"
#include "audio/Instrument.h"
#include "audio/Mapping.h"
#include "audio/Sample.h"
#include "audio/StreamBuffer.h"
#include "audio/Zone.h"
#include "filters/ElementLaws.h"
#include "modulation/ModRandom.h"
#include "state/ModuleFactory.h"

#include <algorithm>
#include <cmath>

namespace
{
// clang-format off
const Param sampleOscRows[] = {
    Filter::moduleRow("FilterSampleOsc"),
    Filter::bypassRow(),
    Filter::modRoutingsRow(),
    {"Mapping", nullptr, 1, 1, 9999, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Key Shift", nullptr, -128, 0, 128, 0, 1, Param::Int, 0, nullptr, nullptr},
    {"Tune", nullptr, -36, 0.5, 36, 0, 1, Param::Normalised, 23, nullptr, nullptr},
    {"Keytrack", nullptr, 0, 1, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Sample Pos", "%", 0, 0, 100, 0, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Mix", "%", 0, 1.0, 100, Param::ModTargetPlain, 1, Param::Normalised, 21, nullptr, nullptr},
    {"Grain Mode", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Grain Size", "ms", 0.1, 0.75, 1000, 0, 1, Param::Normalised, 12, nullptr, nullptr},
    {"Sample Speed", "%", -200, 0.75, 200, Param::ModTargetPlain, 1, Param::Normalised, 22, nullptr, nullptr},
    {"Tempo Track", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr},
    {"Random Pitch", "semi", 0, 0, 12, 0, 1, Param::Normalised, 5, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, 0, Param::Text, 0, nullptr, nullptr},
};
// clang-format on
ModuleRegistrar<FilterSampleOsc> reg("FilterSampleOsc");

// Close to 1, so at ordinary rates the first output frame already takes in source frame 0: at rate
// 1 the phase goes from 0.99 to 1.99 and wraps.
constexpr float startPhase = 0.99f;
constexpr int32_t farPosition = 1 << 30; // frames: beyond any sample a region holds
constexpr double farFrames = farPosition;

Instrument* instrumentOf(const Module* element)
{
    if (element == nullptr || element->parent == nullptr)
        return nullptr;
    if (auto* group = dynamic_cast<const Group*>(element->parent))
        return group->getInstrument();
    return dynamic_cast<Instrument*>(element->parent->parent);
}

void resetSlots(FilterSampleOsc::State* s)
{
    // Offsets rest at 0 because they are added to their parameters; the mix slot is a factor and
    // rests at the zone's gain.
    std::fill(s->slots, s->slots + FilterSampleOsc::NumSlots, 0.0f);
    s->slots[FilterSampleOsc::SlotMix] = s->zoneGain;
}
} // namespace

// Treats the source as a staircase and spreads each step over three output frames. building is the
// next frame to leave, partial the correction for the one behind it, and held the last source
// value; they persist between calls, so a stream can be rendered in pieces.
void SampleOscInterp::render(float* out0, float* out1, int n, const float* source, int fetchedCount,
                             int channels, float rate) noexcept
{
    // The fetch writes a guard frame after its frames; past that the last frame repeats.
    const int available = std::max(0, fetchedCount + 1);
    int next = 0;
    const int stereo = out1 != nullptr && channels > 1 ? 1 : 0;
    for (int i = 0; i < n; ++i)
    {
        phase += rate;
        float after[2] = {0.0f, 0.0f};
        while (phase >= 1.0f)
        {
            phase -= 1.0f;
            const int frame = next < available ? next : available - 1;
            ++next;
            // Time since the source frame fell due, in output frames: 0 is exactly now, near 1 is
            // shortly after the previous output.
            const float w = phase / rate;
            for (int c = 0; c <= stereo; ++c)
            {
                const float v = frame >= 0 ? source[frame * channels + c] : 0.0f;
                // A step from 0 to 1 at w = 0.5 makes q -0.0625, and the outputs run -0.0625, 0.5,
                // 1.0625, then 1.
                const float d = v - held[c];
                const float q = 0.25f * (w * w - w) * d;
                building[c] += q;
                partial[c] += w * d - d;
                after[c] -= q;
                held[c] = v;
            }
        }
        out0[i] = building[0];
        building[0] = held[0] + partial[0];
        partial[0] = after[0];
        if (out1 != nullptr)
        {
            const int c = stereo;
            out1[i] = building[c];
            if (c == 1)
            {
                building[1] = held[1] + partial[1];
                partial[1] = after[1];
            }
        }
    }
}

FilterSampleOsc::FilterSampleOsc(Module* parent) : Filter(parent)
{
    instrument = instrumentOf(this);
    void* const storage[] = {&typeName,  &bypass,      nullptr,     &mapping,    &keyShift,
                             &tune,      &keytrack,    &samplePos,  &mix,        &grainMode,
                             &grainSize, &sampleSpeed, &tempoTrack, &randomPitch};
    initParams(sampleOscRows, storage);
}

void FilterSampleOsc::initAudio(Context* audioContext, int)
{
    context = audioContext;
    voices = 0;
    lastClock = -1;
    if (context != nullptr)
        minGrain = context->sampleRate * 0.0001f;
    if (Instrument* i = instrumentOf(this))
        instrument = i;
}

void FilterSampleOsc::init(FilterState* state, VoiceInfo* voice, float dt)
{
    state->owner = this;
    State* s = state->emplace<State>();
    s->random = &state->random;
    // Counted before the early returns, because free lowers the count even for a voice that found
    // no sample.
    ++voices;
    // A negative gain marks a voice that has not rendered yet; renderBlock then starts at the
    // target without a ramp.
    s->gain = -1.0f;
    s->pitch = &zero;
    samplePeriod = dt;
    resetSlots(s);

    // The zone: "Mapping" counts from 1; an index outside the list, on either side, plays nothing.
    Mapping* map = instrument != nullptr && mapping >= 1 ? instrument->getMapping(mapping - 1) : nullptr;
    if (map == nullptr)
        return;
    // Added in 64 bits so that an extreme shift cannot overflow; key 10 shifted by -20 gives -10
    // and looks up key 0.
    const int key = static_cast<int>(
        std::clamp(static_cast<int64_t>(voice->key()) + keyShift, int64_t{0}, int64_t{config::numKeys - 1}));
    const int velocity = std::clamp(voice->velocity(), 0, 127);
    Zone* zone = map->findZone(key, velocity);
    Sample* sample = zone != nullptr ? zone->sampleRef.sample : nullptr;
    // The negated comparison rejects a NaN rate along with zero and negative ones. Leaving here
    // keeps player.buffer null, which render and free take as nothing to play.
    if (sample == nullptr || sample->firstRegion() == nullptr || sample->channels < 1 ||
        sample->channels > 2 || sample->format == 0 || !(sample->sampleRate > 0.0f))
        return;
    zone->countStart(key, velocity);

    s->player.init(sample, zone);
    if (s->player.buffer == nullptr)
        return;
    // Paired with the decrement in free, which relies on player.buffer staying set; clearing it
    // earlier would leave the reader count raised.
    s->player.buffer->readers.fetch_add(1, std::memory_order_acq_rel);
    s->channels = static_cast<int8_t>(sample->channels);
    s->a.interp.phase = s->b.interp.phase = startPhase;
    s->a.pitchFactor = s->b.pitchFactor = 1.0f;
    s->directionA = s->directionB = 1;

    // tune runs from 0 to 1 and renderBlock adds 6 * tune octaves, so the -3 here makes the centre
    // value 0.5 neutral.
    double pitch = zone->tuneOctaves - 3.0;
    if (keytrack != 0)
    {
        // Kept as a pointer because renderBlock reads the pitch anew for each block. Without key
        // tracking, keyShift affects the choice of zone but not the pitch.
        s->pitch = voice->getPitch(false);
        pitch += (static_cast<double>(std::clamp(keyShift, -128, 128)) + 60.0 - zone->rootKey) / 12.0;
    }
    // Source frames per output frame at the recorded pitch: a 44100 Hz sample with dt = 1/88200
    // gives 0.5.
    s->sampleRatio = dt * sample->sampleRate;
    s->baseIncrement = static_cast<float>(std::exp2(pitch) * s->sampleRatio);
    s->zoneGain = zone->gainFactor;
    s->slots[SlotMix] = s->zoneGain;
    s->grainMode = grainMode != 0 ? 1 : 0;
    s->tempoFactor = zone->origTempo >= 1.0 ? static_cast<float>(1.0 / zone->origTempo) : 1.0f / 120.0f;
}

void FilterSampleOsc::free(FilterState* state)
{
    State* s = state->get<State>();
    if (s->player.buffer != nullptr)
    {
        s->player.buffer->readers.fetch_sub(1, std::memory_order_acq_rel);
        s->player.buffer = nullptr;
    }
    if (voices > 0)
        --voices;
    // Nothing plays: the meter rests at the start.
    if (voices == 0 && meter != nullptr)
        meter->setValue(0.0);
}

void FilterSampleOsc::render(FilterState* state, float** channels, int count, int& channelCount)
{
    State* s = state->get<State>();
    if (isBypassed() || s->player.buffer == nullptr)
    {
        // The slots go back to rest here too, or their values would carry over into later blocks.
        resetSlots(s);
        return;
    }
    // One control block at a time: the scratch holds one block's frames.
    float* offsetChannels[config::busChannels];
    for (int done = 0; done < count;)
    {
        const int n = std::min(count - done, static_cast<int>(config::renderBlockSize));
        for (int c = 0; c < channelCount && c < config::busChannels; ++c)
            offsetChannels[c] = channels[c] + done;
        // A mono voice still needs a valid second pointer, since a stereo sample writes there and
        // raises channelCount for the blocks that follow.
        if (channelCount < 2)
            offsetChannels[1] = channels[1] + done;
        renderBlock(s, offsetChannels, n, channelCount);
        done += n;
    }
}

void FilterSampleOsc::renderStream(State* s, Stream& stream, int8_t direction, float rate, float** out,
                                   int offset, int frames) noexcept
{
    // Predicts the phase wraps: rate 1.5 over 64 frames from phase 0.99 gives 96.99, so 96 source
    // frames. The cap below leaves room for the guard frame.
    const int k = static_cast<int>(rate * static_cast<float>(frames) + stream.interp.phase);
    const int fetchedCount = std::clamp(k, 0, fetchFrames - 2);
    int position = stream.position;
    s->player.fetch(fetched, direction < 0 ? -fetchedCount : fetchedCount, position);
    // Far outside the sample the player reads zeros; held there, a stream that runs on for hours
    // never takes its position past what an integer holds.
    stream.position = std::clamp(position, -farPosition, farPosition);
    stream.interp.render(out[0] + offset, s->channels > 1 ? out[1] + offset : nullptr, frames, fetched,
                         fetchedCount, s->channels, rate);
}

void FilterSampleOsc::restartB(State* s, float grainLength, float rate) noexcept
{
    const double range = static_cast<double>(s->player.end) - s->player.start;
    double q = static_cast<double>(grainLength) * rate * s->crossfade + s->player.start + s->anchor +
               range * (samplePos + s->slots[SlotSamplePos]);
    // The direction follows the drift of the start point once it exceeds 10 frames. Smaller moves
    // leave lastAnchor alone, so a slow drift adds up until it counts.
    if (std::fabs(q - s->lastAnchor) > 10.0)
    {
        const double previous = s->lastAnchor;
        s->lastAnchor = q;
        if (s->directionB * (q - previous) < 0.0)
            s->directionB = static_cast<int8_t>(-s->directionB);
    }
    q = std::clamp(q, -farFrames, farFrames);
    s->b.interp = SampleOscInterp{};
    if (s->directionB < 0)
    {
        // A grain lasts two grain lengths, fading in as B and out as A. A backward one starts at
        // its far end: length 1000 at rate 1 and crossfade 0 begins 2000 frames on and reads down
        // to q.
        q += (1.0 - s->crossfade) * 2.0 * grainLength * rate;
        q = std::clamp(q, -farFrames, farFrames);
        s->b.position = static_cast<int32_t>(q);
        // Reading down from 10.25 gives position 10 and phase 0.75; reading up, the phase would be
        // 0.25.
        s->b.interp.phase = static_cast<float>(1.0 - (q - std::trunc(q)));
    }
    else
    {
        s->b.position = static_cast<int32_t>(q);
        s->b.interp.phase = static_cast<float>(q - std::trunc(q));
    }
    // Squaring makes small settings gentler: v = 0.5 with a draw of 0 lowers the grain by 0.25
    // octave. At v = 0 nothing is drawn, so the random stream does not advance.
    const float v = std::clamp(static_cast<float>(randomPitch) + s->slots[SlotRandomPitch], 0.0f, 2.0f);
    s->b.pitchFactor =
        v > 0.0f
            ? std::exp2(v * v *
                        (static_cast<float>(ModRandom::next(*s->random)) * (1.0f / 1073741824.0f) - 1.0f))
            : 1.0f;
    s->restartB = 1;
}

void FilterSampleOsc::renderBlock(State* s, float** channels, int n, int& channelCount) noexcept
{
    float* slots = s->slots;
    const float pitchSource = *s->pitch;
    const float rate = std::min(
        s->baseIncrement * std::exp2(ElementLaws::boundedExponent(
                               6.0f * static_cast<float>(tune) + slots[SlotTune] + pitchSource, 30.0f)),
        static_cast<float>(maxRate));
    const float m = static_cast<float>(mix) * slots[SlotMix];
    const float target = m <= 0.0f ? 0.0f : (m >= 1.0f ? 1.0f : m * m);
    float gain = s->gain;
    if (gain < 0.0f)
    {
        gain = target;
        const double range = static_cast<double>(s->player.end) - s->player.start;
        const double first = s->player.start + range * (samplePos + slots[SlotSamplePos]);
        s->a.position = s->b.position = static_cast<int32_t>(std::clamp(first, -farFrames, farFrames));
        // The grains' motion starts from here; each grain adds the start position again itself.
        s->anchor = 0.0;
    }
    const float gainStep = (target - gain) / static_cast<float>(n);

    float* bufferA[2] = {grainA[0], grainA[1]};
    if (s->grainMode == 0)
        renderStream(s, s->a, s->directionA, rate, bufferA, 0, n);
    else
    {
        // Travel through the sample per output frame, separate from pitch: 0.75 is normal speed,
        // 0.5 stands still and 0 runs backwards at double speed.
        float speed =
            ((static_cast<float>(sampleSpeed) + slots[SlotSampleSpeed]) * 4.0f - 2.0f) * s->sampleRatio;
        if (tempoTrack != 0 && context != nullptr)
            speed *= static_cast<float>(context->tempo) * s->tempoFactor;
        // 2^13.287712 is about 10000, so settings from 0 to 1 span 0.1 ms to 1 s, and 0.75 gives
        // 100 ms. The floor keeps 1 / grainLength finite.
        const float grainLength = std::max(
            context != nullptr
                ? context->sampleRate * 0.0001f *
                      std::exp2(13.287712f * ElementLaws::boundedExponent(
                                                 static_cast<float>(grainSize) + slots[SlotGrainSize], 2.0f))
                : minGrain,
            minGrain);
        float* bufferB[2] = {grainB[0], grainB[1]};
        const int stereo = s->channels > 1 ? 2 : 1;
        for (int done = 0; done < n;)
        {
            // Runs just past the end of the crossfade: length 100 at crossfade 0.25 gives 76
            // frames and ends at 1.01. The + 1 also makes sure the loop advances.
            const int chunk =
                std::min(n - done, static_cast<int>(grainLength - s->crossfade * grainLength) + 1);
            const float rateA = std::min(s->a.pitchFactor * rate, static_cast<float>(maxRate));
            renderStream(s, s->a, s->directionA, rateA, bufferA, done, chunk);
            // A fresh interpolator's first output has no source level in it yet, so after a
            // restart B renders one extra frame and the mix skips it. grainB must therefore hold n
            // + 1 frames.
            const int r = s->restartB;
            s->restartB = 0;
            const float rateB = std::min(s->b.pitchFactor * rate, static_cast<float>(maxRate));
            renderStream(s, s->b, s->directionB, rateB, bufferB, done, r + chunk);
            float x = s->crossfade;
            const float step = 1.0f / grainLength;
            for (int t = done; t < done + chunk; ++t)
            {
                const float shape = (3.0f - 2.0f * x) * x * x;
                for (int c = 0; c < stereo; ++c)
                    bufferA[c][t] += (bufferB[c][t + r] - bufferA[c][t]) * shape;
                x += step;
            }
            s->crossfade = x;
            s->anchor += static_cast<double>(chunk) * speed;
            if (s->crossfade >= 1.0f)
            {
                s->crossfade -= 1.0f;
                // B has reached full weight, so handing its position, phase and history to A
                // causes no jump. The remainder of crossfade, 0.01 from 1.01, counts towards the
                // new grain.
                s->a = s->b;
                s->directionA = s->directionB;
                restartB(s, grainLength, rate);
            }
            done += chunk;
        }
        slots[SlotRandomPitch] = slots[SlotSampleSpeed] = slots[SlotGrainSize] = slots[SlotSamplePos] = 0.0f;
    }
    slots[SlotTune] = 0.0f;
    slots[SlotSamplePos] = 0.0f;
    slots[SlotMix] = s->zoneGain;

    // Once per engine block, from the voice rendered first (the newest): where stream A reads.
    if (meter != nullptr && context != nullptr && context->sampleClock != lastClock)
    {
        lastClock = context->sampleClock;
        const Sample* sample = s->player.buffer->sample;
        const double frames = sample != nullptr ? static_cast<double>(sample->frames) : 0.0;
        meter->setValue(frames > 0.0 ? std::clamp(static_cast<double>(s->a.position) / frames, 0.0, 1.0)
                                     : 0.0);
    }

    // Mix in with the gain ramp; a stereo sample makes a mono voice stereo.
    float* left = channels[0];
    float* right = channels[1];
    const bool stereoSample = s->channels > 1;
    if (channelCount == 1 && !stereoSample)
    {
        float g = gain;
        for (int i = 0; i < n; ++i)
        {
            g += gainStep;
            left[i] += bufferA[0][i] * g;
        }
    }
    else
    {
        const float* sourceRight = stereoSample ? bufferA[1] : bufferA[0];
        const bool widen = channelCount == 1;
        float g = gain;
        for (int i = 0; i < n; ++i)
        {
            g += gainStep;
            // The right channel comes first: when widening it copies left before the sample is
            // added there, otherwise the sample would enter the right channel twice.
            right[i] = (widen ? left[i] : right[i]) + sourceRight[i] * g;
            left[i] += bufferA[0][i] * g;
        }
        if (widen)
            channelCount = 2;
    }
    // Stored as the exact target, not the ramp's rounded end; being at least 0, it also ends the
    // first-block state.
    s->gain = target;
}
