#pragma once

#include "audio/Interpolator.h"
#include "audio/Lossless.h"
#include "audio/StreamBuffer.h"
#include "filters/Filter.h"
#include "modulation/Mod.h"
#include "modulation/ModSrc.h"
#include "modulation/ModVoice.h"
#include "state/EngineConfig.h"

#include <algorithm>
#include <cstdint>
#include <memory>

class Bus;
class Context;
class Group;
class Instrument;
struct PhaseVoc;
class Sample;
class StreamServer;
class VoiceGroup;
class Zone;
struct ScriptEvent;

// One zone's sample played for one note event: it reads the sample from its preload regions and
// from the two stream buffers it requests ahead of itself, resamples it at the note's pitch with
// the group's quality, runs the group's per-voice elements over it, applies its modulation once
// per render call and mixes the result with ramped gain and pan into its group's bus.
//
// Everything a voice needs lives inside it (generators, routing records, element states, stream
// buffer records); the voice pool creates every voice before audio starts. All of it runs on the
// audio thread; the stream thread only fills the own stream buffers after they are requested, and
// the voice only reads buffers whose state is loaded, so it never waits for the stream thread.
class alignas(64) Voice : public VoiceInfo, public PhaseVocInput, public ModVoice
{
public:
    enum State : int32_t
    {
        Playing = 0,
        Released = 1,
        Stolen = 2,
    };
    enum Slot
    {
        SlotGain = 0,
        SlotPan = 1,
        SlotPitch = 2,
        SlotSampleStart = 3,
        NumSlots = 4,
    };

    Voice();
    ~Voice() override;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Starts the note; the voice must have been taken from the pool for the zone's group.
    // Every random value of the note comes from `noteSeed` (see RandomStreams).
    void noteOn(ScriptEvent* event, Zone* zone, uint64_t noteSeed = 0) noexcept;
    // Renders one span (at most one engine block) into the output bus, using the work bus (the
    // context's voice scratch bus) as scratch; the mixed signal is scaled by outputGain on the way
    // (a group that lets its only voice mix straight into its destination passes its own gain).
    // True when the voice has finished; the group then frees it.
    bool render(Bus* work, Bus* output, int offset, int frames, float outputGain = 1.0f) noexcept;
    // True when this voice and the other are mono with a chain of one and the same element that
    // filters two voices at once (Filter::rendersMonoPairs).
    bool pairsWith(const Voice& other) const noexcept
    {
        return pairElement != nullptr && other.pairElement == pairElement && pairElement->rendersMonoPairs();
    }
    // True when this voice may render beside `first`, a voice that pairs with another (so its
    // pairElement is set): the conditions of pairsWith on this side, without asking the element
    // again.
    bool rendersBeside(const Voice& first) const noexcept { return pairElement == first.pairElement; }
    // Renders such a pair as two renders of one span into the output would, the first voice
    // first; the second works in the work bus's second channel, which mono voices leave alone.
    // finished[i] as render's result.
    static void renderPair(Voice& first, Voice& second, Bus* work, Bus* output, int frames,
                           bool finished[2]) noexcept;
    // Renders `count` such voices (an even number, 4 to 8, each pair of them voices that pair) as
    // renderPair over them two at a time would, each in a work channel of its own; where they
    // all play and mix in one segment their element may filter and mix them in one run. Bit v of
    // the result is set where voice v has finished (render's result).
    static uint32_t renderLanes(Voice* const* voices, int count, Bus* work, Bus* output, int frames) noexcept;
    static constexpr int laneVoices = 8; // the most renderLanes takes
    // Release with the release clock and the two release sources.
    void release(int64_t clock, float releaseVelocitySource, float releaseTimerSource) noexcept;
    void noteOff() noexcept;
    // Fades out over the fade time and marks the voice stolen.
    void steal() noexcept;
    // A fade-out over the fade time without a change of state.
    void fadeToKill() noexcept;
    // Detaches from the event, frees the element states, cancels the own stream requests and
    // releases the current buffer.
    void free() noexcept;

    // The voice's gain before its fade, and its pan (0..1), of the current block, for elements
    // that send the voice elsewhere at its level; they take the fade from spanFade.
    float volumeGain() const noexcept { return gainUnfaded; }
    float panPosition() const noexcept { return std::clamp(slots[SlotPan], 0.0f, 1.0f); }

    // The fade of the span being rendered (an end fade after a release, a steal or a kill, a
    // script's fade in or out) as the voice's own mix applies it: one line from the factor heard
    // at the end of the last span to the factor at `corner`, where the fade meets 0 or 1, and a
    // second line from there to the factor at the span's end. Elements that send the voice
    // elsewhere apply it to their roads, so that whatever ends the voice's sound ends theirs
    // alike, frame for frame. Valid from the modulation step of a span until its mix.
    struct SpanFade
    {
        float start = 1.0f;
        float bend = 1.0f;
        float end = 1.0f;
        int corner = 0;
        bool flat() const noexcept { return start == 1.0f && bend == 1.0f && end == 1.0f; }
        // The factor of every frame of a span of `frames` (at most one engine block).
        void fill(float* factors, int frames) const noexcept;
    };
    SpanFade spanFade(int frames) const noexcept;

    // Play position 0..1 of the sample, and in frames for the group's meter.
    float getPlayPos() const noexcept;
    double playPosition() const noexcept { return static_cast<double>(position); }
    double sampleFrames() const noexcept;
    // True when both own stream buffers wait at the streaming service.
    bool allStreamBuffersBusy() const noexcept;
    // Drops the current buffer when it is the given one.
    void dropBuffer(StreamBuffer* buffer) noexcept;

    // VoiceInfo
    float* getPitch(bool takeOver) override;
    intptr_t getInfo(int kind) const override;
    void* getMemoryBuffer(int bytes) override;
    void setModSource(int index, float x) override;
    // PhaseVocInput
    void phaseVocInput(float* buffer, int& frames) override;
    // ModVoice
    const float* modValue(Value which) override;
    ModSrc* modGenerator(int index) override;
    int midiChannel() const override;
    ModSrc* amplitudeEnvelope() const override { return ampEnvelope; }
    void setAmplitudeEnvelope(ModSrc* generator) override { ampEnvelope = generator; }
    RandomGenerator& random() override;

    // The interpolators' source: decodes the next slice into the interpolation buffer.
    bool nextSlice() noexcept { return nextBufferSlice(nullptr, nullptr); }

    // A time-stretch element hands over the phase vocoder it placed in the scratch memory at
    // note start: the voice then takes its source frames from the vocoder.
    void placePhaseVoc(PhaseVoc* vocoder) noexcept { phaseVoc = vocoder; }

    // Replaces the scratch memory (the pool does this while no audio runs).
    void setMemory(int bytes);
    int memoryBytes() const noexcept { return scratchBytes; }

    // What a block of a sounding voice reads and writes comes first, in five lines of its own
    // (the voice is aligned to a line): the links the group walks to put voices side by side,
    // the modulation step's inputs, the span's source and the gains of its mix. With a few
    // hundred voices sounding, each block then fetches these few lines a voice rather than a
    // dozen scattered over its first kilobyte and more.
    //
    // Line 0: what the group reads to put the voice beside others.
    Voice* nextInGroup = nullptr;
    Sample* sample = nullptr;

private:
    Context* context = nullptr;
    // The chain's element where the voice could render beside others of it, else null:
    // filterStates[0].owner while filterCount is 1 and the voice plays one channel of a sample in
    // a context (its sample, context and channels change only at note start and free, where
    // this is set again). Kept beside the links, so that the group pairs the voice by one
    // comparison of this line's, without fetching the state's line.
    Filter* pairElement = nullptr;
    int32_t played = 0;
    int32_t filterCount = 0;

public:
    // Line 1: what the modulation step and the span's source start from.
    ScriptEvent* event = nullptr;
    Zone* zone = nullptr;
    StreamBuffer* current = nullptr;

private:
    Instrument* instrument = nullptr; // the group's, looked up once per note
    ModSrc* ampEnvelope = nullptr;
    int32_t position = 0;
    // A mono voice with four-point interpolation whose frames decode as they are (no scale, no
    // correction) need not keep a slice of them: each span decodes the few frames it reads into
    // a window on the stack, which every voice shares, instead of reading a slice of up to 520
    // floats that the voice holds. A block of a few hundred voices then touches a third less
    // memory and fits a core's cache. directFrom is the first frame of the slice
    // decoded last when it holds the frames that way, else -1; once the current frame lies seven
    // frames past it the voice goes `direct` (below): the slice is left as it is, the current
    // frame is position - 1, and spans read the buffer until one would reach the buffer's or the
    // loop's end (or the voice can go on no longer), where leaveDirect hands over to slices again.
    int32_t directFrom = -1;
    float increment = 1.0f;
    Quality quality = Quality::Lagrange;
    int32_t loopEndInUse = 0;
    int32_t generatorCount = 0;
    // Line 2: the inputs the last modulation step started from (see restKey).
    struct RestKey
    {
        uint64_t eventGainPan, inputStores;
        uint32_t eventTune;
    };
    RestKey restInputs = {};
    int32_t modCount = 0;
    // Set when the last modulation step found nothing to modulate and nothing moving; the
    // inputs it started from. Cleared at every note start.
    bool modAtRest = false;
    // Set when the last modulation step of a voice whose routings all aim at its own slots found
    // its gains at their targets: while the inputs above, the generators' outputs and every
    // routing stay as they were, the step only advances the generators. Cleared at every note
    // start.
    bool modSteady = false;
    bool sustainJump = false;
    bool hasData = false;

public:
    // Lines 3 and 4: the fade and the gains of the span's mix. Level and fades the pool reads:
    float gainCurrent = 0.0f; // centre gain, for "Quietest"
    float age = 0.0f;
    float fadeRate = 0.0f;
    float fadeFactor = 1.0f;
    // Identity and links; the pool and the groups keep them (the rest further down).
    Group* group = nullptr;
    bool fading = false;

private:
    bool direct = false;
    bool directInPlace = false; // the direct spans decode the buffer's 16-bit bytes themselves
    bool loop = false;
    // The gains heard at the end of the last span (fade included), and the smoothed gains
    // without the fade, which ramp by a 64th of their difference per sample. The fade factor
    // is a known line in time: it is applied exactly at each span's end, so that a fade lasts
    // as long however the host cuts its blocks.
    float gainLeft = 0.0f, gainRight = 0.0f;
    float fadeHeard = 1.0f; // the fade factor in those gains
    float smoothLeft = 0.0f, smoothRight = 0.0f, smoothCentre = 0.0f;
    float stepCentre = 0.0f, stepLeft = 0.0f, stepRight = 0.0f;
    float fadeTarget = 1.0f; // the fade factor applied at the end of the span being rendered
    // The span's fade as a line (factor at its start, change per frame) and the frame where the
    // line meets 0 or 1 and the applied factor bends; the span's frame count when it does not.
    float fadeFrom = 1.0f, fadePerFrame = 0.0f;
    int fadeCorner = 0;
    float slots[NumSlots] = {};
    // The rest of line 4: the slice's scalars, then its data.
    InterpolationBuffer interp;
    // A steady voice whose one generator holds its level in a flat segment (a sustain) keeps
    // what its held blocks read in one line of its own: the generator's position runs on here,
    // and its record is left as it was until a block needs more (the segment's end, a restart,
    // a routing's depth or offset moved, anything the full step would see), when the position
    // goes back into the generator (dropHeld) and the generator's own step takes that block. A
    // held block then reads this line and the shared generator and routing, not the generator's
    // and the first routing record's lines of every voice. `source` is null when not held;
    // `routing` is the first record's routing where that record reads the generator's output
    // (its depth and offset are then checked here, the rest of the records from `modsFrom`).
    // The end rule reads whether the generator has finished from here too.
    struct alignas(64) HeldGenerator
    {
        const ModSource* source = nullptr;
        const ModRouting* routing = nullptr;
        double position = 0.0, duration = 0.0;
        int32_t version = 0;
        float depth = 0.0f, offset = 0.0f;
        int32_t modsFrom = 0;
        bool recordsFrom = false; // records from modsFrom on to check (the count is the note's)
        bool synced = false;
        bool finished = false; // the generator's, which a held block leaves as it is
    };
    HeldGenerator held;

public:
    // The rest of the identity and links.
    VoiceGroup* voiceGroup = nullptr;
    Voice* next = nullptr; // instrument-wide list, also the free list
    Voice* nextInEvent = nullptr;
    Voice* nextInVoiceGroup = nullptr;
    Voice* poolNext = nullptr; // every voice the pool made
    int32_t state = Playing;
    int64_t releaseClock = 0;
    int32_t key = 0;
    // Views of the state for the groups: sounding and not stolen, and released.
    bool playing = false;
    bool released = false;
    bool active = false; // on the instrument-wide list
    int32_t fadeTimeMs = 10;

    StreamBuffer ownBuffers[2];

private:
    bool nextBufferSlice(float* dest, int* count) noexcept;
    bool nextVocoderSlice() noexcept;
    void requestNextBuffer() noexcept;
    // Where playback resumes after the loop end, and the loop end in use from there.
    int32_t nextLoopPos(int32_t& loopEnd) noexcept;
    void endCountdown() noexcept;
    // The modulation step of one span; `generatorsAdvanced` when the generators have already
    // been moved on by the span.
    void updateMod(int frames, bool generatorsAdvanced = false) noexcept;
    void advanceGenerators(int frames) noexcept;
    // The step of a steady voice (see modSteady): true when it has been done, the full step
    // included where something moved; false when the voice is not steady.
    bool heldStep(int frames) noexcept;
    // heldStep past a held block: the generators' own steps, and the full step where something
    // moved. `seconds` is the span's length.
    void steadyStep(int frames, float seconds) noexcept;
    // A held block (see HeldGenerator): true when it has been done; false, with nothing changed,
    // where the block needs the generator's own step.
    bool heldBlock(int frames, float seconds) noexcept;
    // Starts holding after a steady block, where the generator and the records allow it.
    void holdGenerator() noexcept;
    // Gives up the hold, the generator's position put back: before anything reads or moves the
    // generator.
    void dropHeld() noexcept
    {
        if (held.source != nullptr)
        {
            generators[0].setSegmentPosition(held.position);
            held.source = nullptr;
        }
    }

    // What the per-block modulation step of a voice without generators and routings starts
    // from (RestKey, above): the event's gain, pan and tune bit for bit, and for the zone's,
    // group's and instrument's gain, pan, tune and sample start the count of their stores
    // (VoiceInputs). While they stay the same the step would work the same gains and increment
    // out again.
    // `stores` is the count read before the values it stands for.
    RestKey restKey(uint64_t stores) const noexcept;
    bool restKeyUnchanged() const noexcept;
    void initMod() noexcept;
    void setFadeOut(float rate) noexcept;
    void endData() noexcept;
    int32_t boundaryForward() const noexcept;
    int32_t boundaryReverse() const noexcept;
    void deglitch() noexcept;
    void setState(int32_t s) noexcept;
    // `place` names the routing within the group (see routingPlace): its "Random" value comes
    // from it and the note's seed.
    void addRecord(ModRouting* routing, int place, float* base, float* destination,
                   bool multiplicative) noexcept;
    int renderInterpolated(float* const* dest, int frames) noexcept;
    // A span of a four-point mono voice from the few frames it reads (see `direct`); false, with
    // nothing rendered, where it cannot be (the slices then take the span).
    bool renderDirect(float* const* dest, int frames) noexcept;
    // Back from the sample's frames to the slice road: frames frame - 7 .. frame + 1 decoded as
    // a slice of one frame after seven kept ones would leave them, with `frame` current.
    void leaveDirect(int32_t frame) noexcept;
    // The two ends of a span's render around the elements: the modulation step and the sample in
    // the work channels (zeros past its end), returning the frames the interpolator produced; and
    // the ramped mix into the output with the end rule (true when the voice has finished).
    int renderSource(float** work, int frames) noexcept;
    bool finishSpan(float** work, Bus* output, int frames, float outputGain, int produced,
                    int channelCount) noexcept;
    // True when an element of the chain sends the voice on at a level that ignores its gain.
    bool sendsPastTheVoicesGain() const noexcept;
    // finishSpan's parts: the gains of the mix from frame `from` to `to` of the span (where each
    // starts and its change per frame, kept as the gains heard at `to`), whether the span mixes
    // in one such segment (the fade does not bend inside it), and the end of the span after its
    // mix (the smoothed gains moved on, and the end rule).
    struct SegmentGains
    {
        float left, leftStep, right, rightStep, centre, centreStep;
    };
    SegmentGains segmentGains(int from, int to, int frames) noexcept;
    bool mixesInOneSegment(int frames) const noexcept { return fadeCorner >= frames || fadeCorner <= 0; }
    bool endSpan(float** work, int frames, int produced, int channelCount) noexcept;
    // A whole span's gains (segmentGains(0, frames, frames)) with the smoothed gains moved on as
    // endSpan moves them, the same sums worked once; endRule is then the rest of endSpan.
    SegmentGains wholeSpanGains(int frames) noexcept;
    // The smoothed gains moved on to the span's end.
    void moveSmoothedGains(int frames) noexcept
    {
        const float n = static_cast<float>(frames);
        smoothLeft += stepLeft * n;
        smoothRight += stepRight * n;
        smoothCentre += stepCentre * n;
    }
    bool endRule(float** work, int frames, int produced, int channelCount) noexcept;
    // The work bus's channels as a voice in work channel `channel` sees them.
    static void workChannels(Bus* work, int channel, float** to) noexcept;
    // renderPair after the two voices' sources, x and y their work channels.
    static void finishPair(Voice& first, Voice& second, float** x, float** y, Bus* output, int frames,
                           int producedFirst, int producedSecond, bool finished[2]) noexcept;

    // The rest of the fields of a render call (the slice road's, the full modulation step's),
    // then the large per-voice states.
    StreamServer* server = nullptr;
    int32_t channels = 0;
    int32_t nextOwn = 0;
    StreamBuffer* nextBuffer = nullptr;
    int32_t pendingRestart = -1; // loop restart taken when the next buffer is entered
    int32_t pendingLoopEnd = 0;
    int32_t endCount = 0;
    float invFrames = 0.0f;
    int32_t streamFrames = 0;

    float fadeGain = 1.0f;
    float baseIncrement = 1.0f;
    // The last pitch exponent and its power of two: most blocks of a note repeat it.
    float pitchExponent = 0.0f, pitchFactor = 1.0f;
    float gainUnfaded = 0.0f; // the gain slot before the fade
    int32_t stageCount = 0;
    bool modsOnOwnSlots = false;
    bool reverse = false;
    bool pitchTaken = false;
    float values[ModVoice::NumValues] = {};

    InterpolatorState interpState;
    Lossless codec;

    ModSrc generators[config::maxModSourcesPerVoice];
    Mod mods[config::maxModRoutingsPerVoice];
    FilterState filterStates[config::filterSlotsPerVoice];

    std::unique_ptr<unsigned char[]> scratch;
    int32_t scratchBytes = 0;
    int32_t scratchTaken = 0;

    // The time stretch's vocoder in the scratch memory (or null), and what is left of its last
    // output hop.
    PhaseVoc* phaseVoc = nullptr;
    const float* vocoderPending = nullptr;
    int32_t vocoderPendingFrames = 0;
    // The note's random streams: the voice's own (randomised loop starts) and the one random()
    // hands the routing record being made, started again for each record.
    uint64_t noteSeed = 0;
    RandomGenerator ownRandom;
    RandomGenerator routingRandom;
};
