#pragma once

#include "audio/Context.h"
#include "audio/RandomGenerator.h"
#include "effects/EffectLaws.h"
#include "state/Module.h"

#include <cstdint>

class Bus;
class Context;
class EffectBus;
class EffectMod;
class Instrument;

// The base of every bus effect: an instrument module in the "Effects" chain of an EffectBus that
// processes the bus in place once per engine block. The base gives every kind its first three
// rows ("Module", "Bypass", "EffectMods"), the list of modulators that drive its normalised rows,
// the bypass crossfade position the bus runs, the tail countdown that lets a silent effect sleep,
// and the per-sample parameter ramps.
//
// How to add an effect kind (EffectSend is the smallest complete example):
//
//  1. Files source/effects/EffectKind.h and .cpp; class EffectKind : public Effect. The row
//     enum starts at FirstOwnRow; the members that store the rows come first, then the derived
//     values (ramps as EffectRamp members), then the DSP state (DelayLine, AllpassDelay, ...).
//  2. The row table, static constant data at the top of the .cpp, starts with the three common
//     rows and ends with endRow; the row defaults are the kind's default values:
//         constexpr Param kindRows[] = {Effect::moduleRow("EffectKind"), Effect::bypassRow,
//                                       Effect::effectModsRow, {"Time", ...}, Effect::endRow};
//     and registers the kind: const ModuleRegistrar<EffectKind> registrar("EffectKind");
//  3. Constructor: initParams(kindRows, storage) with storage naming the member of every row in
//     order (&typeNameStorage, &bypass, nullptr for the modulator list, then the kind's own);
//     every scalar default then passes through parameterChanged, so derived values exist before
//     audio starts. Register each ramp with addRamp.
//  4. parameterChanged(row): recompute what the row drives from the row's member (never from a
//     ParamValue: a modulated row's value arrives in the member). Setters change ramp targets only.
//  5. initAudio(context): call Effect::initAudio first, then set tailLength (the ring-out: how
//     long the effect keeps processing after its input stopped; setTailSeconds), size and clear
//     buffers (DelayLine::init, AllpassDelay::init) and work out the sample-rate dependent values.
//     The shared laws ("Mix", "Dry"/"Wet", one-pole coefficients) are in EffectLaws.h; bands
//     come from AllpassSplit.h (low and high at one frequency) and BandNetwork.h (three bands
//     at 6, 12 or 24 dB per octave); values that glide per block are BlockRamps.
//  6. renderAudio(bus, frames): the processing of the bus, usually
//         if (!beginTailBlock(*bus, frames)) return;   // asleep and silent: costs nothing
//         ... per sample: x = ramp.next(); process channels 0 and 1 ...
//         endTailBlock(*bus, frames, rearmByOutput);  // marks channels 0 and 1 active
//     Channels outside the active mask hold zeros. Never allocate, lock or touch files here.
//  7. wake(): what a sleeping effect resets when sound resumes (states, crossfade positions);
//     the registered ramps have already snapped to their targets.
//  8. The test: a row or two in tests/effects (EffectHarness.h); the speed: benchmarks/Effects.cpp
//     picks up every registered kind by itself.
class Effect : public Module
{
public:
    enum CommonRow
    {
        RowModule = 0,
        RowBypass = 1,
        RowEffectMods = 2,
        FirstOwnRow = 3,
    };

    // The effect's own random stream, as it stands, for telling streams apart.
    const RandomGenerator& randomStream() const noexcept { return ownRandom; }

    // The rows every effect table starts and ends with. Constant data, so a kind's table that
    // copies them is constant-initialised too.
    static constexpr Param moduleRow(const char* typeName)
    {
        return Param{"Module", nullptr, 0, 0, 0, 0, 1, Param::Text, 2, typeName, nullptr};
    }
    static constexpr Param bypassRow{"Bypass", nullptr, 0, 0, 1, 0, 1, Param::Int, 1, "Off|On", nullptr};
    static constexpr Param effectModsRow{"EffectMods",     nullptr, 0,       0,      0, Param::Structural, 0,
                                         Param::ModuleRow, 0,       nullptr, nullptr};
    static constexpr Param endRow{nullptr, nullptr, 0, 0, 0, 0, 0, Param::Normalised, 0, nullptr, nullptr};

    static constexpr int maxRamps = 16;

    explicit Effect(Module* parent);
    ~Effect() override;

    // Row 2 inserts or removes a modulator (an inserted one connects to its destination, a
    // removed one is deleted and gives the row back). Every other row is stored, integers
    // clamped to their range (they index tables and divide), and then passed to
    // parameterChanged; inside a block that the bus renders at its end, a number row may wait
    // there for the change's frame first (EffectBus::holdChange).
    void setParameter(int row, ParamValue& value) override;
    // The modulator list takes only modulators.
    bool acceptsChild(int row, const Module& child) const override;

    // Binds the context and puts the effect to sleep (the first sounding block wakes it with its
    // ramps snapped). Every kind calls this first.
    virtual void initAudio(Context* context);
    // Processes `frames` (at most one engine block) of the bus in place.
    virtual void renderAudio(Bus* bus, int frames) = 0;
    // Whether the effect may render an engine block in parts, each on its own frames of the
    // bus, as the bus does where a value changes inside the block. An effect that cannot (it
    // needs the whole block at once, or reaches other buses at the block's first frame) renders
    // the block whole once it is complete; the effects after it that can then render it in parts,
    // the changes to their number rows kept for their frames (EffectBus::holdChange).
    virtual bool rendersInParts() const noexcept { return true; }
    // Whether, rendering a block at its end, the effect may take it in stretches between the
    // frames of the block's changes, each on its frames of the bus and with its changes stored
    // where its stretch begins (EffectBus::holdChange). Every effect that renders in parts may; of
    // the others, one that needs only the whole block to be there (it reaches other buses at the
    // frames it renders, getBlockFrame) rather than the block in one piece.
    virtual bool rendersInStretches() const noexcept { return rendersInParts(); }
    // Such an effect hears that a value changes at `frame` of the block it will render whole:
    // what it keeps of the values in force before the change (ramp targets) lets the block's
    // frames before it sound with them. Most keep nothing and sound the block with the values
    // at its end.
    virtual void cutAt(int frame) noexcept { (void)frame; }
    // The block the cuts were made for is let go unrendered.
    virtual void dropCuts() noexcept {}

    bool isBypassed() const noexcept { return bypass != 0; }
    // Where the bus's bypass crossfade stands (1 processed, 0 bypassed).
    float getBypassGain() const noexcept { return bypassGain; }
    bool isAsleep() const noexcept { return tailCountdown < 0; }
    bool isDestroying() const noexcept { return destroying; }
    bool hasModulators() const noexcept { return modulated; }
    const ModuleList& getModulators() const noexcept { return modulators; }
    Context* getContext() const noexcept { return context; }
    // The bus the effect sits on and its instrument; bound by initAudio, null without them.
    EffectBus* getBus() const noexcept { return bus; }
    Instrument* getInstrument() const noexcept { return instrument; }
    int getTailLength() const noexcept { return tailLength; }
    // The frame of the engine block that the frames renderAudio is given start at: 0 but for a
    // part of a block or a stretch of one.
    int getBlockFrame() const noexcept { return blockFrame; }

    // Row index of the `index`-th (0-based) scalar normalised row of the table, the rows a
    // modulator can drive; 0 when there is none.
    int modulationRow(int index) const noexcept;

protected:
    // Binds the table and applies every scalar default through setParameter, then takes the
    // modulator list of row 2.
    void initParams(const Param* table, void* const* storage);

    // A row was stored: recompute what it drives.
    virtual void parameterChanged(int row);
    // The first block with input after a sleep; registered ramps have snapped.
    virtual void wake();

    // Ramped members the base steps at every processed block and snaps on a wake.
    void addRamp(EffectRamp& ramp) noexcept;

    // Tail protocol. Input is present when channel 0 or 1 is active. With input the countdown is
    // re-armed (waking a sleeping effect); without it a sleeping effect gets false and must
    // return leaving the bus untouched, an awake one counts down and processes the silent block.
    // Registered ramps get their block step.
    bool beginTailBlock(const Bus& bus, int frames) noexcept;
    // Marks channels 0 and 1 active. With rearmByOutput (effects whose ring-out is their own
    // output), a block without input whose output exceeds 1e-6 re-arms the countdown.
    void endTailBlock(Bus& bus, int frames, bool rearmByOutput) noexcept;
    // tailLength in frames for a time in seconds at the context's rate.
    void setTailSeconds(double seconds) noexcept;
    // The effect's own random stream, which every random value of the effect comes from: started
    // from the effect's place in the instrument whenever audio starts (Effect::initAudio), so no
    // other element's draws move it.
    RandomGenerator& random() noexcept { return ownRandom; }

    // Storage of rows 0 and 1.
    const char* typeNameStorage = nullptr;
    int32_t bypass = 0;

    Context* context = nullptr;
    RandomGenerator ownRandom;
    // context->audioStarts when ownRandom was last started; a structural change that runs
    // initAudio again leaves the stream where it is.
    uint32_t randomStart = 0;
    bool randomStarted = false;
    // Frames left before the effect may sleep; below 0 asleep. Effects without a tail use it as
    // a flag only (-1 asleep).
    int tailCountdown = -1;
    int tailLength = 0;
    // 60 T: the fraction of the remaining distance a ramp moves per sample.
    float rampRate = 0.0f;
    // Set by beginTailBlock: whether the current block had input.
    bool inputPresent = false;

private:
    friend class EffectBus;

    // The crossfade position the bus moves toward Bypass (1 processed, 0 bypassed).
    float bypassGain = 1.0f;
    bool modulated = false;
    // Set first thing in the destructor: modulators going with the effect leave its rows alone.
    bool destroying = false;
    ModuleList modulators;
    EffectBus* bus = nullptr;
    Instrument* instrument = nullptr;
    // Set by the bus before each render (getBlockFrame).
    int blockFrame = 0;
    EffectRamp* ramps[maxRamps] = {};
    int numRamps = 0;
};
