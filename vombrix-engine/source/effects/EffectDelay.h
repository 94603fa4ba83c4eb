#pragma once

#include "effects/DelayLine.h"
#include "effects/Effect.h"
#include "effects/EffectLaws.h"

#include <cstdint>

// A stereo echo of up to four seconds (or four beats) with damped feedback in five routings:
// each side on itself, crossed, both fed from the left or from the right, or ping-pong. "Ratio"
// shortens one side against the other. The delay re-reads its time every 50 ms and crossfades
// from the old read positions to the new ones over the next 50 ms, so a time change glides
// without a click and without bending the pitch. Channels 0 and 1; the others pass untouched.
class EffectDelay : public Effect
{
public:
    enum Row
    {
        RowTime = FirstOwnRow,
        RowSync,
        RowFeedback,
        RowFeedbackMode,
        RowRatio,
        RowDry,
        RowWet,
        RowDamping,
        RowMix,
    };

    enum FeedbackMode
    {
        Stereo = 0,
        Cross = 1,
        Left = 2,
        Right = 3,
        PingPong = 4,
    };

    explicit EffectDelay(Module* parent);

    void initAudio(Context* context) override;
    void renderAudio(Bus* bus, int frames) override;

    // The damping law: both one-pole coefficients for 1 kHz .. 20 kHz. Needs a context.
    void setHighCut() noexcept;

protected:
    void parameterChanged(int row) override;
    void wake() override;

private:
    // Works out the four read positions from time, sync, mode and ratio.
    void retarget() noexcept;

    // Row storage.
    double time = 0.5;
    int32_t sync = 0;
    double feedback = 0.5;
    int32_t feedbackMode = Stereo;
    double ratio = 0.5;
    double dry = 1.0;
    double wet = 0.629960525;
    double damping = 1.0;
    double mix = 0.5;

    EffectRamp feedbackGain;
    EffectRamp dryGain;
    EffectRamp wetGain;
    EffectLaws::MixFactors mixFactors{1.0f, 1.0f};

    // Interleaved L R pairs; the write index moves down by 2 per frame.
    DelayLine line;
    int maxDelay = 0;
    int writeIndex = 0;
    int oldLeft = -1, oldRight = -1, newLeft = -1, newRight = -1;
    // Crossfade from the old read positions (0) to the new ones (1).
    float fade = 1.0f;
    float dampLeft = 0.0f, dampRight = 0.0f;
    float coefLeft = 1.0f, coefRight = 1.0f;
};
