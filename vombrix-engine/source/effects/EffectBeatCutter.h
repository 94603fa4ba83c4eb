#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"

#include <cstdint>

// A tempo-synced slicer. The input is recorded into a three-second stereo line and played back
// through a voice; at every slice of the "Grid" (straight or swung in pairs) a new voice starts
// and the old one fades out over "Smooth". Slice by slice, and by chance, the new voice gates
// (an optional low- or high-pass, then a cut after "Gate Length" of the slice), repeats the
// previous slice, plays backwards from "Reverse Offset" beats ago, or plays an octave up or
// down. "Beat Mask" allows the actions beat by beat, one digit per beat of a group of eight.
class EffectBeatCutter : public Effect
{
public:
    enum Row
    {
        RowGrid = FirstOwnRow,
        RowSwing,
        RowGridPerBeat,
        RowBeatMask,
        RowCanGate,
        RowGateLength,
        RowGateDepth,
        RowGateFilter,
        RowFilterRandom,
        RowCanRepeat,
        RowCanReverse,
        RowReverseOffset,
        RowCanRepitch,
        RowSmooth,
        RowMix,
    };

    explicit EffectBeatCutter(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

private:
    // A read head on the line with its gate and filter.
    struct Voice
    {
        int position = 0;
        // Line slots per frame: 2 forward, -2 backward, 4 an octave up, 1 an octave down.
        int step = 2;
        float gain = 1.0f;
        float depth = 0.0f;
        bool highPass = false;
        float coefficient = 1.0f;
        float s1[2] = {};
        float s2[2] = {};

        // One frame from the line into out[2]; the head then moves on.
        void play(const float* line, int length, float out[2]) noexcept;
    };

    void parameterChanged(int row) override;
    void wake() override;
    void setFadeRate() noexcept;
    // Starts a new voice: a slice (gateClosing false) or the cut inside one.
    void nextSlice(bool gateClosing) noexcept;
    void writeFrame(float left, float right) noexcept;
    int wrapped(int64_t position) const noexcept;

    int32_t grid = 6;
    double swing = 0.5;
    int32_t gridPerBeat = 4;
    int32_t beatMask = 77777777;
    double canGate = 1.0, gateLength = 0.7, gateDepth = 1.0, gateFilter = 0.5, filterRandom = 0.0;
    double canRepeat = 0.25, canReverse = 0.0, reverseOffset = 0.1, canRepitch = 0.0;
    double smooth = 0.25, mixRow = 1.0;

    // Beats: one slice of the grid, and the first slice of a pair.
    double gridBeats = 0.25, firstHalf = 0.25;
    // Beat k of each group of eight: 1 may gate, 2 may repeat, 4 may reverse or repitch.
    uint8_t beatFlags[8] = {};
    int fadeLength = 1;
    float fadeStep = 1.0f;
    EffectRamp mix;

    DelayLine line;
    Voice current, previous;
    // The slice about to start, counted from 0 at the reference.
    int64_t sliceCounter = 0;
    double reference = 0.0;
    int sliceStart = 0;
    int repeatCount = 0;
    bool gateActive = false;
    bool gateClosed = false;
    // 1 .. 0 while the previous voice fades out.
    float crossfade = 0.0f;
};
