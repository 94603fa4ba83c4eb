#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"

// A stereo flanger: per channel one gliding, polarity-inverted tap on its own line with
// feedback, swept by a smoothed triangle LFO; "Phase" puts the right sweep up to half a period
// after the left. The inverted tap makes the notches fall at the harmonics of the delay, the
// classic through-zero colour at Mix 100 %. Its ring-out is its own output: it stays awake while
// the feedback still sounds.
class EffectFlanger : public Effect
{
public:
    enum Row
    {
        RowRate = FirstOwnRow,
        RowDepth,
        RowDelay,
        RowFeedback,
        RowPhase,
        RowMix,
    };

    explicit EffectFlanger(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

private:
    void parameterChanged(int row) override;

    double rateRow = 0.25, depthRow = 0.25, delayRow = 0.1, feedbackRow = 0.5, phaseRow = 0.0, mixRow = 0.5;

    float rateHz = 0.0f;
    // Seconds.
    float depthSeconds = 0.0f, delaySeconds = 0.0f;
    EffectRamp feedback, mix;

    // LFO phase, -1 .. 1.
    float phase = 0.0f;
    DelayLine lines[2];
    DelayMod taps[2];
    // The inverted tap's smoothing states.
    float tapState[2] = {};
};
