#pragma once

#include "modulation/ModRouting.h"

#include <cstring>

class ModVoice;

// One routing's record inside a playing voice: once per control block it moves a smoothed copy
// of its source toward the source's current value, optionally maps it through the routing's
// curve, and adds it into (or multiplies) its destination slot.
class Mod
{
public:
    // Note start. `base` is the destination's slot array (null when the voice aims the record
    // itself afterwards); `controllers` the instrument's 197 controller floats and
    // `channelControllers` its 16 per-channel blocks of 130 (either may be null: all read 0);
    // `blockTime` the control-block length in seconds.
    void init(ModRouting* routing, ModVoice* voice, float* base, const float* controllers,
              const float* channelControllers, float blockTime);
    // One control-block step.
    void apply();
    // True when a step now would add (or multiply) the same into its destination as the last
    // one did, bit for bit: the source, the routing's depth and offset are those of the last
    // step, and that step left the value where the smoothing keeps it.
    // Inline: the voice asks it of every routing of a held note every block.
    bool steady() const
    {
        return settled && sameBits(*source, lastSource) &&
               sameBits(routing->getDepthFactor(), appliedDepth) &&
               sameBits(routing->getMultiplyOffset(), appliedOffset);
    }
    // The curve value for a source value.
    float applyCurve(float x) const;

    void setDestination(float* slot) { destination = slot; }
    float* getDestination() const { return destination; }
    void setMultiplicative(bool on) { multiplicative = on; }
    bool isMultiplicative() const { return multiplicative; }
    float getValue() const { return value; }
    ModRouting* getRouting() const { return routing; }
    const float* getSource() const { return source; }
    // The depth factor and multiplying offset the last step applied (see steady).
    float appliedDepthFactor() const { return appliedDepth; }
    float appliedMultiplyOffset() const { return appliedOffset; }

private:
    static bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    int curveIndex(float x) const;
    // One smoothing step of a value toward the source value s.
    float smoothed(float current, float s) const;

    ModRouting* routing = nullptr;
    const float* source = nullptr;
    float* destination = nullptr;
    float value = 0.0f;
    bool multiplicative = false;
    bool curveActive = false;
    float raw = 0.0f;
    float curveOffset = 0.001f;
    float curveScale = 127.0f;
    float fixedSource = 0.0f; // a value drawn once at note start
    // The source value, the routing's depth factor and multiplying offset the last step
    // applied, and whether that step left the value where a step from the same source would.
    float lastSource = 0.0f;
    float appliedDepth = 0.0f, appliedOffset = 0.0f;
    bool settled = false;
};
