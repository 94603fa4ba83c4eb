#pragma once

#include "audio/RandomGenerator.h"
#include "modulation/ModSource.h"
#include "state/EngineConfig.h"

#include <cmath>
#include <cstdint>

class Context;

// One voice's running copy of a modulation generator, advanced once per control block. Its
// slots are the generator's destinations: slot 0 the output (what routings read as "Mod n"),
// slot i >= 1 input i - 1 (additive, neutral 0), which routings aimed at the generator fill.
class ModSrc
{
public:
    static constexpr int numSlots = 1 + config::modSourceInputs;

    // Where the copy's random levels come from for this note (the voice starts it at note start
    // from the note's seed; a restart within the note keeps drawing on).
    void seedRandom(uint64_t seed) noexcept { ownRandom.seed(seed); }
    // Note start (and restart): begins the copy at the generator's start phase.
    void preInit(ModSource* source, Context* context);
    // The rest of a start once the voice has applied the routings of the generator stage: draws
    // the random start level, enters the first segment when the copy starts at its beginning,
    // and sets the output to the start level.
    void startSegments();
    // Advances by one block of `seconds` (or `beats` when synced).
    void update(double seconds, double beats);
    // update() for a block that stays inside the current segment, inline: the same sums, bit for
    // bit. False, with nothing changed, where the block needs more (a restart, a rate input, the
    // segment's end); the caller then runs update(). Most blocks of a note are such blocks.
    bool updateInSegment(double seconds, double beats)
    {
        if (source->version != versionSeen || slot[1] != 0.0f)
            return false;
        const double next = position + blockAdvance(source->rate, synced, seconds, beats);
        if (next >= duration)
            return false;
        position = next;
        current = valueAt(next);
        slot[0] = current;
        for (int k = 0; k < inputCount; ++k)
            slot[1 + k] = 0.0f;
        return true;
    }
    // How far a block moves a copy without a rate input: its rate times the block's seconds (or
    // beats when synced), held to 0 .. the longest segment.
    static double blockAdvance(double rate, bool synced, double seconds, double beats)
    {
        double advance = rate * (synced ? beats : seconds);
        if (!(advance >= 0.0))
            advance = 0.0;
        if (advance > maxSegmentTime)
            advance = maxSegmentTime;
        return advance;
    }
    // True when the copy's blocks inside its segment change nothing but its position: no input is
    // routed to it and the segment is flat (a sustain held at its level), so its output stays.
    bool holdsItsLevel() const
    {
        return inputCount == 0 && slot[1] == 0.0f && curveFactor == 0.0f && startLevel != 0.0f &&
               std::isfinite(startLevel) && current == startLevel && slot[0] == current;
    }
    bool isSynced() const { return synced; }
    int seenVersion() const { return versionSeen; }
    double segmentDuration() const { return duration; }
    // Enters segment `index`, from the current value or from the previous target.
    void setStep(int index, bool fromCurrent);
    // At release: a generator with a sustain loop (its loop end lies before its segment count)
    // leaves it for the segment after it, from its current value. Others run on unchanged.
    void enterRelease();

    float* slots() { return slot; }
    const float* slots() const { return slot; }
    float output() const { return slot[0]; }
    void setOutput(float value) { slot[0] = value; }
    float input(int i) const { return slot[1 + i]; }
    void setInput(int i, float value) { slot[1 + i] = value; }
    // Highest destination number routed to the generator; inputs below it are in use and are
    // cleared after every block.
    void setInputCount(int n)
    {
        inputCount = n < 0 ? 0 : (n > config::modSourceInputs ? config::modSourceInputs : n);
    }
    int getInputCount() const { return inputCount; }

    bool isFinished() const { return finished; }
    ModSource* getSource() const { return source; }
    int segmentIndex() const { return segment; }
    double segmentPosition() const { return position; }
    void setSegmentPosition(double p) { position = p; }
    float currentValue() const { return current; }

private:
    // The longest segment, and the most a block may advance.
    static constexpr double maxSegmentTime = 1.0e6;

    float valueAt(double x) const
    {
        // A flat segment (a sustain held at its level) is its start level: the curve term is a
        // zero and adding it changes no bit of a level that is neither zero nor infinite.
        if (curveFactor == 0.0f && startLevel != 0.0f && std::isfinite(startLevel))
            return startLevel;
        return curvedValueAt(x);
    }
    float curvedValueAt(double x) const;
    void endGenerator();
    double segmentTime(int index) const;
    void restart();

    float slot[numSlots] = {};
    int inputCount = 0;
    bool finished = false;
    bool synced = false;
    ModSource* source = nullptr;
    float startLevel = 0.0f;
    float curveFactor = 0.0f;
    float curveRate = 0.0f;
    float target = 0.0f;
    float current = 0.0f;
    double position = 0.0;
    double duration = 0.0;
    int segment = 0;
    int versionSeen = 0;
    RandomGenerator ownRandom;
};
