#pragma once

#include "audio/RandomGenerator.h"
#include "state/Module.h"

#include <cstdint>
#include <string>

class Context;
class Effect;

// A modulator in an effect's "EffectMods" list. Once per block, just before its effect runs, it
// drives one normalised row of the effect (its "Dest") from a source: a constant, the pitch-bend
// wheel, channel aftertouch, a MIDI controller, the bus's envelope follower or the modulator that
// ran before it on the same bus. The source is smoothed and, with "LFO" on, scales a pattern of
// up to 128 step values played with glides, free in steps per second or locked to the song in
// steps per beat. The result, scaled by +-Depth^2, is added to the value the row would otherwise
// have.
//
// While connected the row's value lives in the modulator ("own value"): whatever sets the row
// sets the modulator's base, and the modulator writes base + modulation, clamped to 0..1, into
// the effect's storage. Modulators on the same row form a chain in list order, each one's result
// the next one's base; only the last one writes the effect and calls its setter, and only when
// the clamped value changed.
//
// Each instance owns a copy of the row table: its "Dest" choices are its parent's normalised rows.
class EffectMod : public Module
{
public:
    enum Row
    {
        RowModule = 0,
        RowActive,
        RowSource,
        RowCC,
        RowSmooth,
        RowLFO,
        RowSteps,
        RowStart,
        RowLength,
        RowRate,
        RowSync,
        RowRetrig,
        RowRandomize,
        RowRamp,
        RowRateMod,
        RowDepthMod,
        RowInvert,
        RowDepth,
        RowDest,
        NumRows
    };

    enum Source
    {
        SourceConstant = 0,
        SourcePitchBend,
        SourceAftertouch,
        SourceMidiCC,
        SourceEnvFollower,
        SourcePrevMod,
    };

    static constexpr int maxSteps = 128;

    explicit EffectMod(Module* parent);
    ~EffectMod() override;

    // Stores the row (integers clamped to their range) and works out what it drives.
    void setParameter(int row, ParamValue& value) override;

    void initAudio(Context* context);
    // One block: flags from the bus (EffectBus::flagResumed, EffectBus::flagBarJump).
    void renderAudio(int frames, int flags);
    // (Re)connects to the row named by Dest, or disconnects for Dest -1.
    void connectToDest();
    // Restarts the pattern: synced to the song position, or free from its first step.
    void retriggerLFO(bool synced);

    // Sets the step count, clamped to 1..128.
    void setNumSteps(int n);
    int numSteps() const { return values[RowSteps].count; }
    double step(int index) const { return steps[index]; }

    // The effect whose rows this modulator drives (its parent when it was made).
    const Effect* getEffect() const noexcept { return effect; }
    // The effect row driven now (0 while not connected), and the last value written there.
    int connectedRow() const noexcept { return connected; }
    double baseValue() const noexcept { return ownValue; }
    // Start + step index of the step playing, for display.
    double playhead() const noexcept { return playPosition; }
    // Steps per frame (per sec) or per beat (per beat).
    double stepRate() const noexcept { return rateValue; }
    // The modulator's own random stream (its random steps), for telling streams apart.
    const RandomGenerator& randomStream() const noexcept { return ownRandom; }

private:
    void bindSource() noexcept;
    void setSmoothing() noexcept;
    void setRate() noexcept;
    // Moves next to current and fetches the step value after `stepIndex`, randomised.
    void setNextLevel() noexcept;
    float stepValue(int index) const noexcept;

    Param ownTable[NumRows + 1];
    std::string destOptions;

    // Row storage.
    const char* typeNameStorage = nullptr;
    int32_t active = 1, source = 0, cc = 1, lfo = 0, start = 0, length = 16, sync = 0, retrig = 1, invert = 0,
            dest = 0;
    double smooth = 0, rate = 0.5, randomize = 0, ramp = 1, rateMod = 0.5, depthMod = 0.5, depth = 0.5;
    double steps[maxSteps] = {};

    Effect* effect = nullptr;
    Context* context = nullptr;
    const float* sourceValue = nullptr;
    float* previousModValue = nullptr;
    float smoothing = 1.0f / 64.0f;
    float smoothed = 0.0f;
    float rateModExponent = 0.0f;
    float depthModFactor = 0.0f;
    float depthFactor = 0.25f;
    int32_t stepIndex = 0;
    float currentLevel = 0.0f;
    float nextLevel = 0.0f;
    double phase = 0.0;
    double rampFraction = 1.0;
    double rateValue = 0.0;
    int32_t lastClock = 0;
    double playPosition = 0.0;

    double ownValue = 0.0;
    // The randomised steps' own stream, started from the modulator's place whenever audio starts
    // (not again when a structural change runs initAudio while audio runs).
    RandomGenerator ownRandom;
    uint32_t randomStart = 0;
    bool randomStarted = false;
    double* target = nullptr;
    int32_t connected = 0;
    bool lastInChain = false;
    // Where the previous-modulator value goes when the modulator is not on a bus.
    float ownPreviousModValue = 0.0f;
};
