#pragma once

#include "audio/Bus.h"
#include "audio/EffectBusBase.h"
#include "state/EngineConfig.h"

#include <atomic>
#include <cstdint>
#include <thread>

class Context;
class Effect;
class Instrument;

// An effect bus of the instrument's "FX Busses" list: an input of 8 channels x 64 frames that
// voices, per-voice sends and sends of other buses mix into, and a chain of effects. Once per
// engine block the instrument asks every bus, in list order, to run its chain on the input in
// place and to mix the result at its volume into an instrument output or into another bus's
// input (which hears it in the same pass when that bus comes later in the list, one block later
// when it comes earlier); the input is then cleared.
//
// A value that changes inside an engine block whose voices render in spans (the instrument renders
// fixed blocks) reaches the buses at its frame: first the buses render the frames before it in a
// part of their own (renderPart), the rest at the block's end. The effects before the first one
// that cannot render in parts (a convolution, which takes the block whole, or an effect that
// reaches other buses) render each part; that one and those after it render the whole block at
// its end, with what they keep of the values before the change (Effect::cutAt), and the bus's
// output follows then, its gain (the bus's volume, the instrument's on an output) turning at each
// change's frame. A bus after such a bus in the list, or one whose output goes back to an earlier
// bus, renders its block whole at the end, its output gain turning at the frames as well.
//
// While a bus holds its block so, a number row of an effect that could render in parts but waits
// for the block's end (one after the effect that takes the block whole, or any on a bus that holds
// its block for the buses before it) is not stored when set on the thread that cut the block: the
// bus keeps the change (holdChange) and, at the block's end, once the effect before it has taken
// the block whole, renders such effects in parts, each change stored at its frame. The row reads
// back the newest kept value meanwhile (a script that sets it and reads it again, an editor): the
// kept value goes into the row's storage at once, the value it replaced is kept beside it, and the
// rows are put back as they were before the block's end renders, the effect none the wiser (its
// derived values never saw the kept ones). An effect that takes the block whole only because it
// reaches other buses (Effect::rendersInStretches: a send, a crossover, a keyed compressor) has its
// own rows kept so too and renders the block's end in stretches with the effects after it; one that
// needs the block in one piece (the convolution) keeps its own rows as they come (what it keeps of
// them is its cutAt). A stretch that switches a channel off leaves it on, silent over the stretch:
// the input's other frames still carry it.
//
// A bus sleeps: once its input has gone silent and its effects have rung out (no effect marked
// the bus active, no crossfade produced sound, the meter has fallen below 1e-4), a block of
// silence returns after a few comparisons. The first sounding block wakes it: the volume and the
// bypass crossfades jump to their targets and the effects snap their ramps, so the block is exact
// from its first frame.
//
// Audio thread: renderAudio, wakeUp. Everything else runs before audio starts or under the
// engine's render lock (the "Effects" row takes it when set by path).
class EffectBus : public EffectBusBase
{
public:
    enum Row
    {
        RowModule = 0,
        RowName = 1,
        RowVolume = 2,
        RowOutput = 3,
        RowEffects = 4,
    };
    static_assert(RowOutput == EffectBusBase::outputRow);

    // Modulator flags handed to EffectMod::renderAudio.
    static constexpr int flagResumed = 1; // input after more than a second of silence
    static constexpr int flagBarJump = 2; // the bar position did not advance by one bar

    explicit EffectBus(Module* parent);
    ~EffectBus() override;

    // Volume recomputes the target gain; Output is clamped to its range; Effects inserts (an
    // effect joining a bus with a context is prepared first) or removes and deletes an effect.
    void setParameter(int row, ParamValue& value) override;
    // The chain takes effects only.
    bool acceptsChild(int row, const Module& child) const override;

    Bus* getInputBus() override { return &input; }
    void initAudio(Context* context) override;
    void renderAudio(int frames) override;
    bool renderPart(int from, int to, bool held) override;
    // The parts' changes kept for the block's end are stored now, in their order, and the parts
    // are forgotten.
    void dropParts() noexcept override;
    // Keeps the change of `row` of `effect` for its frame when the effect waits for the block's
    // end (see above) and the caller is the thread that cut the block; false when the change is
    // to be stored now. Effect::setParameter asks it first.
    bool holdChange(const Effect& effect, int row, const ParamValue& value) noexcept;
    // Lets the next block with silent input run the chain (an effect whose output changes
    // without input, such as a convolution that loaded a new impulse).
    void wakeUp() noexcept { asleep = false; }
    // Gives an effect and its modulators the bus's context, its bypass crossfade at its end.
    void initEffectAndMods(Effect* effect);

    int numEffects() const noexcept { return effects.size(); }
    Effect* getEffect(int index) const noexcept;
    Instrument* getInstrument() const noexcept { return instrument; }
    Context* getContext() const noexcept { return context; }
    bool isAsleep() const noexcept { return asleep; }
    float getCurrentVolume() const noexcept { return currentVolume; }
    // The input a sidechain listening to "the next bus" hears: the next bus of the list, or the
    // instrument's default output after the last one.
    Bus* nextBus() const noexcept;

    // Bus volume law: 4 v^3, exactly unity around the default.
    static float volumeGain(double v) noexcept;

    // Published by an envelope follower on this bus and read by modulators; 0 after initAudio.
    float envelope = 0.0f;
    // The output of the last modulator that ran on this bus in the current block.
    float previousModValue = 0.0f;
    // Effects on this bus that listen to the next bus; while any does, the chain also runs in
    // blocks where only that bus sounds.
    int32_t sidechainUsers = 0;

private:
    // Whether the bar start is neither the last one nor the next bar's; takes it as the last one.
    bool barJumped() noexcept;
    // The output gain in force before a change's frame, while the output waits for the block end.
    struct GainCut
    {
        int frame = 0;
        float gain = 0.0f;
    };

    // A change kept for its frame of the held block (a number row's value, its element).
    struct HeldChange
    {
        Effect* effect = nullptr; // null once stored
        int frame = 0;
        int row = 0;
        int element = 0;
        double number = 0.0;
        int32_t integer = 0;
        // What the row's storage held before this change went in, to put back before the block
        // renders.
        double previousNumber = 0.0;
        int32_t previousInteger = 0;
    };

    // Runs the whole chain over `frames` of `bus` (the input, or the part view from `offset`),
    // mixes the result out at `offset` and clears what it took; `last` ends the block (a part
    // before a change keeps the activity of the frames still to come).
    void renderChain(Bus& bus, int offset, int frames, bool last) noexcept;
    // The end of a block whose output waited: the effects that render in parts take their frames
    // from `cut`, the others the whole block, and the output mixes out with its gain cuts.
    void renderHeld(int cut, int frames) noexcept;
    // Renders effects [first, end), which all render in parts, over the held block's `frames`:
    // in stretches between the frames of the kept changes that go to them, each change stored
    // where its stretch begins.
    void renderHeldRun(int first, int end, int frames, int flags) noexcept;
    // Stores a kept change through the effect's setter.
    static void storeHeld(HeldChange& change) noexcept;
    // Stores every kept change not stored yet, in their order.
    void storeAllHeld() noexcept;
    // Puts the rows of the kept changes back to what they held before the block's first change,
    // the newest first, so that the block's end renders from the values in force at its start.
    void restoreHeld() noexcept;
    // Points the part view at the input from `offset` on, with the input's activity.
    Bus& aimPart(int offset) noexcept;
    // Takes the activity of the part view after effects rendered frames [from, to) of the input,
    // which holds more of the block than those.
    void takeActivity(const Bus& view, int from, int to) noexcept;
    // How many effects from the first render in parts.
    int effectsInParts() const noexcept;
    // Whether the output goes to this bus or one before it in the list (heard one block later).
    bool feedsBack() const noexcept;
    void forgetParts() noexcept;
    void runEffect(Effect* effect, Bus& bus, int frames, int flags) noexcept;
    void crossfade(Effect* effect, Bus& bus, int frames) noexcept;
    void updateMeter(const Bus& bus, int frames) noexcept;

    // Row storage.
    const char* typeNameStorage = nullptr;
    const char* name = nullptr;
    double volume = 0.629960525;
    int32_t output = 0;
    ModuleList effects;

    Instrument* instrument = nullptr;
    Context* context = nullptr;
    Bus input{nullptr, Bus::maxOwnedChannels, config::renderBlockSize};
    float fadeStep = 0.0f;
    float currentVolume = 1.0f;
    float targetVolume = 1.0f;
    double lastBarStart = -1.0;
    int32_t silenceCount = 1000000;
    bool asleep = true;

    // Parts of the current block (renderPart): the frames they took (0 without parts), how many
    // effects render in parts (-1: the bus takes its block whole at the end), the modulator flags
    // and the wake the parts found, and the output's gains before each change.
    float* partChannels[Bus::maxOwnedChannels] = {};
    Bus part{partChannels, Bus::maxOwnedChannels, 0};
    int partOffset = 0;
    int partsEnd = 0;
    int partEffects = 0;
    int partFlags = 0;
    bool partWoke = false;
    GainCut gainCuts[config::renderBlockSize];
    int numGainCuts = 0;
    // The changes kept for their frames, in the order they came, and the thread that cut the
    // block (none while the bus keeps nothing): only that thread's changes wait. Another thread
    // may set a row meanwhile (a writer, under the render lock or on a plain row without it); it
    // reads the holder alone and stores its value at once.
    HeldChange heldChanges[config::heldEffectChanges];
    int numHeldChanges = 0;
    std::atomic<std::thread::id> holder{};
};
